// Sends one typed request and yields its typed response: the road of a call
// inside the process (the in-process client builds its API on it).
#pragma once

#include "ovanti-api/future.hpp"

namespace zelmor_api {

class ZelmorRequest;
class ZelmorResponse;

class ZelmorApiTypedCaller {
 public:
  virtual ~ZelmorApiTypedCaller() = default;
  // Completes with the response or the call's `ApiError`.
  virtual ovanti_api::ApiFuture<ZelmorResponse> call(ZelmorRequest request) = 0;
};

}  // namespace zelmor_api

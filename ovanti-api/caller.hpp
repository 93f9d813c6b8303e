// Calls an operation by its name with a JSON parameter object: the road of a
// call from outside the process (the JSON client builds its API on it).
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "ovanti-api/future.hpp"

namespace ovanti_api {

class Caller {
 public:
  virtual ~Caller() = default;
  // Completes with the answer's JSON value or the call's `ApiError`.
  virtual ApiFuture<nlohmann::json> call(std::string_view method, nlohmann::json params) = 0;
};

}  // namespace ovanti_api

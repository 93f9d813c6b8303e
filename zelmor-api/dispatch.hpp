// Runs one request on any implementation of the API: operation k is called
// with request variant k's fields, and its value comes back as response
// variant k, or its `ApiError` unchanged.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>

#include "ovanti-api/future.hpp"
#include "zelmor-api/api.hpp"
#include "zelmor-api/request.hpp"
#include "zelmor-api/response.hpp"

namespace zelmor_api {

// A future: its first poll calls the operation and polls the operation's
// future at once; later polls poll that same future again, handing on each
// poll's waker. Dropped before its first poll it calls nothing; dropped while
// waiting it drops the operation's future unpolled. The implementation must
// outlive it.
class ZelmorDispatch {
 public:
  ZelmorDispatch(ZelmorRequest request, ZelmorApi& api) : request_(std::move(request)), api_(&api) {}

  std::optional<std::expected<ZelmorResponse, ApiError>> poll(const ovanti_api::Waker& waker);

 private:
  std::optional<ZelmorRequest> request_;
  ZelmorApi* api_;
  std::size_t operation_ = 0;
  std::unique_ptr<ovanti_api::PollerBase> future_;
};

ZelmorDispatch dispatch(ZelmorRequest request, ZelmorApi& api);

}  // namespace zelmor_api

// One call of the typed client, apart from its result type, so that the
// client's code is compiled once rather than once per operation: the request
// until the first poll, then the caller's future until it completes. Used by
// the generated client only.
#pragma once

#include <expected>
#include <memory>
#include <optional>

#include "ovanti-api/future.hpp"
#include "zelmor-api/request.hpp"
#include "zelmor-api/response.hpp"
#include "zelmor-api/typed_caller.hpp"

namespace zelmor_api::detail {

class TypedCall {
 public:
  TypedCall(std::shared_ptr<ZelmorApiTypedCaller> caller, ZelmorRequest request);

  // Nothing while pending; then the response of the request's own
  // alternative, or the caller's error unchanged, or `failed`: "<operation>:
  // unexpected response variant <debug text>". Not polled after that.
  std::optional<std::expected<ZelmorResponse, ovanti_api::ApiError>> poll(const ovanti_api::Waker& waker);

 private:
  std::shared_ptr<ZelmorApiTypedCaller> caller_;
  Operation operation_;
  std::optional<ZelmorRequest> request_;
  std::optional<ovanti_api::ApiFuture<ZelmorResponse>> answer_;
};

// The call's future for result type T: `take` moves the result out of the
// response.
template <class T>
class Unpack final : public ovanti_api::ApiFuture<T>::Poller {
 public:
  Unpack(std::shared_ptr<ZelmorApiTypedCaller> caller, ZelmorRequest request, T (*take)(ZelmorResponse&&))
      : call_(std::move(caller), std::move(request)), take_(take) {}

  std::optional<std::expected<T, ovanti_api::ApiError>> poll(const ovanti_api::Waker& waker) override {
    auto out = call_.poll(waker);
    if (!out) return std::nullopt;
    if (!*out) return std::unexpected(std::move(out->error()));
    return take_(std::move(**out));
  }

 private:
  TypedCall call_;
  T (*take_)(ZelmorResponse&&);
};

}  // namespace zelmor_api::detail

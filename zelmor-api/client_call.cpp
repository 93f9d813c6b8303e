/*
 * Hands one typed request to the caller on the first poll, passes on what the future yields, and
 * turns an answer belonging to another operation into an error.
 */
#include "zelmor-api/client_call.hpp"

#include "zelmor-api/api.hpp"

namespace zelmor_api::detail {

// operation_ is declared before request_, so it is read while the parameter still holds the
// request.
TypedCall::TypedCall(std::shared_ptr<ZelmorApiTypedCaller> caller, ZelmorRequest request)
    : caller_(std::move(caller)), operation_(request.operation()), request_(std::move(request)) {}

std::optional<std::expected<ZelmorResponse, ovanti_api::ApiError>> TypedCall::poll(
    const ovanti_api::Waker& waker) {
  // Moving from request_ leaves it engaged; without the reset the next poll would call again.
  if (request_) {
    answer_.emplace(caller_->call(std::move(*request_)));
    request_.reset();
  }
  if (!answer_) return std::nullopt;  // finished before: nothing more comes
  auto out = answer_->poll(waker);
  if (!out) return std::nullopt;
  answer_.reset();  // the caller's future goes before the answer is looked at
  if (*out && (*out)->operation() != operation_)
    return std::unexpected(ovanti_api::ApiError::about(ovanti_api::ApiErrorKind::failed,
                                                       ZELMOR_API_META.methods[index_of(operation_)].name,
                                                       "unexpected response variant " + (*out)->debug()));
  return out;
}

}  // namespace zelmor_api::detail

#include "zelmor-api/remote.hpp"

#include "ovanti-base/json.hpp"

#include "zelmor-api/request.hpp"
#include "zelmor-api/response.hpp"

namespace zelmor_api {
namespace {

using ovanti_api::ApiErrorKind;

// The typed road over a caller by name: the request's parameters go out as
// JSON in memory, and the JSON answer comes back as the request's own
// response alternative.
class ByName final : public ZelmorApiTypedCaller {
 public:
  explicit ByName(std::shared_ptr<ovanti_api::Caller> caller) : caller_(std::move(caller)) {}

  ApiFuture<ZelmorResponse> call(ZelmorRequest request) override {
    const Operation op = request.operation();
    const std::string_view name = request.method();
    auto params = request.params();
    if (!params)
      return ApiFuture<ZelmorResponse>::ready(std::unexpected(ApiError::about(
          ApiErrorKind::failed, name, "parameters failed to serialize: " + params.error().to_string())));
    return caller_->call(name, std::move(*params))
        .then([op, name](
                  std::expected<nlohmann::json, ApiError> answer) -> std::expected<ZelmorResponse, ApiError> {
          if (!answer) return std::unexpected(std::move(answer.error()));
          auto response = ZelmorResponse::read(op, *answer);
          if (!response)
            return std::unexpected(ApiError::about(ApiErrorKind::failed, name,
                                                   "invalid response: " + response.error().to_string()));
          return std::move(*response);
        });
  }

 private:
  std::shared_ptr<ovanti_api::Caller> caller_;
};

}  // namespace

RemoteZelmorApi::RemoteZelmorApi(std::shared_ptr<ovanti_api::Caller> caller)
    : LocalZelmorApi(std::make_shared<ByName>(std::move(caller))) {}

}  // namespace zelmor_api

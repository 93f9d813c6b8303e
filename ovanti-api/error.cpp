#include "ovanti-api/error.hpp"

#include "ovanti-serial/define.hpp"

namespace ovanti_api {

ApiError ApiError::not_supported(std::string_view what) {
  return {ApiErrorKind::not_supported, std::string(what) + " is not supported by this service yet"};
}

ApiError ApiError::about(ApiErrorKind kind, std::string_view operation, std::string_view what) {
  return {kind, std::string(operation) + ": " + std::string(what)};
}

using namespace ovanti_serial::declare;

constexpr auto describe(type<ApiErrorKind>) {
  return enumeration<ApiErrorKind>(
      "ApiErrorKind", "What sort of failure an API error is.",
      value(ApiErrorKind::not_supported, "not_supported",
            "The service that answered does not offer the operation or facility asked for."),
      value(ApiErrorKind::invalid_params, "invalid_params", "What was given does not fit the operation."),
      value(ApiErrorKind::failed, "failed", "Any other failure."));
}
OVANTI_DEFINE(ApiErrorKind)

constexpr auto describe(type<ApiError>) {
  return record<ApiError>(
      "ApiError", "An operation's failure: its kind and the whole message.",
      field("kind", &ApiError::kind, "What sort of failure it is."),
      field("message", &ApiError::message, "The human-readable message, complete in itself."));
}
OVANTI_DEFINE(ApiError)

}  // namespace ovanti_api

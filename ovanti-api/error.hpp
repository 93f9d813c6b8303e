// The one error that crosses the hub's API: a coarse kind for programs and a
// complete message for people.
#pragma once

#include <string>
#include <string_view>

#include "ovanti-serial/declare.hpp"

namespace ovanti_api {

enum class ApiErrorKind {
  not_supported,   // the service that answered does not offer the operation or facility
  invalid_params,  // what was given does not fit the operation
  failed,          // every other failure
};
OVANTI_DESCRIBED(ApiErrorKind)

struct ApiError {
  ApiErrorKind kind = ApiErrorKind::failed;
  std::string message;

  // "<what> is not supported by this service yet", with nothing in front.
  static ApiError not_supported(std::string_view what);
  static ApiError invalid_params(std::string message) {
    return {ApiErrorKind::invalid_params, std::move(message)};
  }
  static ApiError failed(std::string message) { return {ApiErrorKind::failed, std::move(message)}; }
  // A client's error about one call, beginning with the operation's name:
  // "<operation>: <what>" (what: "invalid response: …", "parameters failed to
  // serialize: …").
  static ApiError about(ApiErrorKind kind, std::string_view operation, std::string_view what);

  // The text form: the message alone, without the kind.
  const std::string& text() const { return message; }

  bool operator==(const ApiError&) const = default;
};
OVANTI_DESCRIBED(ApiError)

}  // namespace ovanti_api

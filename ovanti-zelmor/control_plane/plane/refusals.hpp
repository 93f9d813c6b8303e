// The words of a refusal as the store's operations make them: a caller's
// text quoted as a string literal, and an error of each kind.
#pragma once

#include <string>
#include <string_view>

#include "ovanti-api/error.hpp"
#include "ovanti-base/text.hpp"

namespace zelmor::plane::refusal {

using ovanti_base::text::q;
inline ovanti_api::ApiError invalid(std::string message) {
  return ovanti_api::ApiError::invalid_params(std::move(message));
}
inline ovanti_api::ApiError failed(std::string message) {
  return ovanti_api::ApiError::failed(std::move(message));
}

}  // namespace zelmor::plane::refusal

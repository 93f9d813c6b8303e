// Unicode white space at the ends of a text, as names and hosts are judged.
#pragma once

#include <string_view>

#include "ovanti-base/text.hpp"

namespace zelmor_api {

using ovanti_base::text::is_white_space;
using ovanti_base::text::trim_white_space;

// Empty, or white space alone.
inline bool is_blank(std::string_view text) {
  return trim_white_space(text).empty();
}

}  // namespace zelmor_api

// Unicode white space at the ends of a text, as names and hosts are judged.
#pragma once

#include <string_view>

namespace zelmor_api {

// Whether the character has the Unicode White_Space property.
bool is_white_space(char32_t c);

// The text without the characters of the Unicode White_Space property at
// either end. Bytes that are not UTF-8 are never taken off.
std::string_view trim_white_space(std::string_view text);

// Empty, or white space alone.
inline bool is_blank(std::string_view text) {
  return trim_white_space(text).empty();
}

}  // namespace zelmor_api

#include "zelmor-api/white_space.hpp"

#include <cstdint>

namespace zelmor_api {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

namespace {

// The length of the UTF-8 sequence that starts at `at` when it encodes a
// white-space character, else 0.
std::size_t white_at_front(std::string_view text) {
  if (text.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) return is_white_space(b0) ? 1 : 0;
  auto cont = [&](std::size_t i) {
    return i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
  };
  if ((b0 & 0xE0) == 0xC0 && cont(1)) {
    char32_t c = ((b0 & 0x1F) << 6) | (static_cast<unsigned char>(text[1]) & 0x3F);
    return is_white_space(c) ? 2 : 0;
  }
  if ((b0 & 0xF0) == 0xE0 && cont(1) && cont(2)) {
    char32_t c = ((b0 & 0x0F) << 12) | ((static_cast<unsigned char>(text[1]) & 0x3F) << 6) |
                 (static_cast<unsigned char>(text[2]) & 0x3F);
    return is_white_space(c) ? 3 : 0;
  }
  return 0;
}

// The length of the white-space character that ends the text, else 0.
std::size_t white_at_back(std::string_view text) {
  // A white-space character is at most three bytes long: try each start.
  for (std::size_t len = 1; len <= 3 && len <= text.size(); ++len) {
    auto tail = text.substr(text.size() - len);
    if ((static_cast<unsigned char>(tail[0]) & 0xC0) == 0x80) continue;
    return white_at_front(tail) == len ? len : 0;
  }
  return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  while (auto n = white_at_front(text)) text.remove_prefix(n);
  while (auto n = white_at_back(text)) text.remove_suffix(n);
  return text;
}

}  // namespace zelmor_api

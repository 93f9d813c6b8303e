/*
 * Builds the code one character at a time, folding case and look-alike letters before testing each
 * against the alphabet, and gives up at the first misfit.
 */
#include "ovanti-hooks/device.hpp"

#include "ovanti-base/text.hpp"

namespace ovanti_hooks::device {

std::optional<std::string> normalize_code(std::string_view typed) {
  constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  constexpr std::size_t kLength = 12;
  std::string code;
  for (char c : ovanti_base::text::trim_white_space(typed)) {
    if (c == ' ' || c == '-') continue;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == 'I' || c == 'L') c = '1';
    if (c == 'O') c = '0';
    // A thirteenth character is refused here; trailing spaces and hyphens were skipped earlier and
    // do not count.
    if (kAlphabet.find(c) == std::string_view::npos || code.size() == kLength) return std::nullopt;
    code += c;
  }
  if (code.size() != kLength) return std::nullopt;
  return code;
}

}  // namespace ovanti_hooks::device

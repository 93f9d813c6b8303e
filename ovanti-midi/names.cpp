#include "ovanti-midi/names.hpp"

#include <locale.h>
#include <wctype.h>

#include "ovanti-base/utf8.hpp"

namespace ovanti_midi {
namespace {

// The C library's Unicode tables, whatever locale the process runs in.
locale_t utf8_locale() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

char32_t lower_char(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  const locale_t loc = utf8_locale();
  if (loc == static_cast<locale_t>(nullptr)) return c;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc));
}

}  // namespace

std::string lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const std::size_t len = ovanti_base::utf8::decode(text, i, c);
    if (len == 0) {
      out.push_back(text[i]);
      ++i;
      continue;
    }
    ovanti_base::utf8::append(out, lower_char(c));
    i += len;
  }
  return out;
}

bool name_matches(std::string_view name, std::string_view wanted) {
  if (wanted.empty()) return true;
  return lower(name).find(lower(wanted)) != std::string::npos;
}

}  // namespace ovanti_midi

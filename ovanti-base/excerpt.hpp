// Quoting a value a user gave without echoing all of it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ovanti_base::text {

// How many characters (Unicode scalar values) a UTF-8 text holds.
std::size_t characters(std::string_view value);
// The text cut to its first `max` characters with "…" after them when it is
// longer.
std::string excerpt(std::string_view value, std::size_t max = 40);

// Whether the text is valid UTF-8 without a character that `quoted` writes
// as an escape other than the double quote and the backslash: a text a log
// line can carry as it stands.
bool printable(std::string_view value);

}  // namespace ovanti_base::text

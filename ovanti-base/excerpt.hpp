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

}  // namespace ovanti_base::text

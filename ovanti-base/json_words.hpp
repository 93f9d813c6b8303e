// A JSON reader's message in the words a person reads.
#pragma once

#include <string_view>

namespace ovanti_base::text {

// The message without the code in brackets the library opens it with
// ("[json.exception.parse_error.101] "); any other text as it is.
std::string_view json_words(std::string_view what);

}  // namespace ovanti_base::text

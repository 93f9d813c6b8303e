// Finding a port or device by the name a user gave.
#pragma once

#include <string>
#include <string_view>

namespace ovanti_midi {

// Whether `wanted` occurs in `name`, both lower-cased (Unicode); an empty
// `wanted` matches every name. "*" means nothing special here.
bool name_matches(std::string_view name, std::string_view wanted);

// The lower-case form of a UTF-8 text; bytes that are not UTF-8 stay as
// they are.
std::string lower(std::string_view text);

}  // namespace ovanti_midi

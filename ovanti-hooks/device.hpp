// This machine's link to a Discord member, made with a one-time code that
// the member got from the maker's Discord server.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ovanti_hooks::device {

// A typed linking code as the service knows it: trimmed, spaces and "-"
// dropped, letters made capital, I and L read as 1 and O as 0; valid only as
// exactly 12 characters of Crockford's base 32
// ("0123456789ABCDEFGHJKMNPQRSTVWXYZ"), none otherwise.
std::optional<std::string> normalize_code(std::string_view typed);

}  // namespace ovanti_hooks::device

// The naming rule of the names users give: channels, destinations and
// audio mixes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelmor_api::state {

// The rule every name of a channel, a destination and an audio mix keeps:
// 1 to 32 characters, none of them '·', '/' or a control character (U+0000
// to U+001F, U+007F to U+009F), not blank, and not "." or ".." (a name is
// also a part of addresses and of the files the hub writes). The refusal,
// in words, names the kind: "<name> is not a <kind> name (…)".
std::optional<std::string> name_problem(std::string_view name, std::string_view kind);

// Whether a text holds a control character (U+0000 to U+001F, U+007F to
// U+009F), as the rule above refuses it.
bool has_control(std::string_view text);

}  // namespace zelmor_api::state

/*
 * Builds and splits `<hub>·<channel>` ids, names the hubs of replays and checks the names users
 * give. The name check refuses the dot, which is what lets an id be cut at its first dot without
 * doubt. The splitting functions return views into the caller's text, so that text must outlive
 * their results.
 */
#include "zelmor-api/state/names.hpp"
#include "zelmor-api/state/name_rule.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "ovanti-base/excerpt.hpp"
#include "ovanti-base/text.hpp"

namespace zelmor_api::state {

// U+0000 to U+001F and U+007F as single bytes; U+0080 to U+009F as C2 80 … C2 9F.
bool has_control(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // In UTF-8 the dot `·` is C2 B7, past the tested range, so it does not count as a control
    // character here; name_problem refuses it through is_id.
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F &&
        static_cast<unsigned char>(s[i + 1]) >= 0x80)
      return true;
  }
  return false;
}

std::optional<std::string> name_problem(std::string_view name, std::string_view kind) {
  // The trimmed text serves only the blank test: " mic " passes and keeps its spaces.
  if (ovanti_base::text::trim_white_space(name).empty() || is_id(name) || name.find('/') != std::string_view::npos ||
      has_control(name) || name == "." || name == ".." || ovanti_base::text::characters(name) > 32) {
    return fmt::format("{} is not a {} name (1–32 characters, no '·', '/' or control characters, not '.' or '..')",
                       ovanti_base::text::quoted(ovanti_base::text::excerpt(name)), kind);
  }
  return std::nullopt;
}

std::string channel_id(std::string_view hub, std::string_view name) {
  std::string id;
  id.reserve(hub.size() + ID_DOT.size() + name.size());
  id.append(hub).append(ID_DOT).append(name);
  return id;
}

std::optional<IdParts> split_id(std::string_view id) {
  const std::size_t at = id.find(ID_DOT);
  if (at == std::string_view::npos) return std::nullopt;
  return IdParts{id.substr(0, at), id.substr(at + ID_DOT.size())};
}

std::string full_id(std::string_view reference) {
  return is_id(reference) ? std::string(reference) : channel_id(LOCAL_HUB, reference);
}

std::string_view channel_part(std::string_view id) {
  const auto parts = split_id(id);
  return parts ? parts->channel : id;
}

// `local·mic` gives `mic`, while an id of another hub stays whole, so full_id turns either result
// back into the id it came from.
std::string_view local_name(std::string_view id) {
  const auto parts = split_id(id);
  return parts && parts->hub == LOCAL_HUB ? parts->channel : id;
}

std::string replay_hub(std::uint32_t n) {
  if (n <= 1) return "replay";
  return "replay-" + std::to_string(n);
}

bool is_replay_hub(std::string_view name) {
  if (name == "replay") return true;
  constexpr std::string_view prefix = "replay-";
  // all_of is true for an empty range, so a bare "replay-" has to be refused by its size first.
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return false;
  return std::all_of(name.begin() + prefix.size(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string unplugged_words(std::string_view device) {
  return std::string(device) + " isn't plugged in";
}

}  // namespace zelmor_api::state

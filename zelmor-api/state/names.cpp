#include "zelmor-api/state/names.hpp"

#include <algorithm>

namespace zelmor_api::state {

std::string replay_hub(std::uint32_t n) {
  if (n <= 1) return "replay";
  return "replay-" + std::to_string(n);
}

bool is_replay_hub(std::string_view name) {
  if (name == "replay") return true;
  constexpr std::string_view prefix = "replay-";
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return false;
  return std::all_of(name.begin() + prefix.size(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string unplugged_words(std::string_view device) {
  return std::string(device) + " isn't plugged in";
}

}  // namespace zelmor_api::state

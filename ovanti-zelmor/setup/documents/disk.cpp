/*
 * Compares configuration texts section by section and carries names across renames. Both texts are
 * parsed and stripped of the live keys before the comparison, so a difference in those keys alone
 * reports nothing. The two rename helpers work only on the maps and the callback handed to them.
 */
#include "ovanti-zelmor/setup/documents/disk.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "ovanti-toml/data.hpp"

namespace zelmor::documents {
namespace {

// The keys the hub applies while it runs, by section.
ovanti_toml::data::Table without_live_keys(ovanti_toml::data::Table table) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> live{
      {{"mesh", "enabled"}, {"api", "mcp"}, {"audio", "buffer_frames"}, {"audio", "sample_clock"}}};
  for (const auto& [section, key] : live) {
    auto at = std::find_if(table.members.begin(), table.members.end(),
                           [&](const ovanti_toml::data::Member& m) { return m.key == section; });
    if (at == table.members.end()) continue;
    auto* inner = std::get_if<ovanti_toml::data::Table>(&at->value.data);
    if (inner == nullptr) continue;
    std::erase_if(inner->members, [&](const ovanti_toml::data::Member& m) { return m.key == key; });
    // A section left empty counts as absent: adding [mesh] with only `enabled` compares equal to
    // having no [mesh]. The second audio key may then find its section already gone.
    if (inner->members.empty()) table.members.erase(at);
  }
  return table;
}

}  // namespace

std::vector<std::string> at_start(std::string_view before, std::string_view after) {
  auto a = ovanti_toml::data::read(before);
  auto b = ovanti_toml::data::read(after);
  if (!a || !b) return {};
  const ovanti_toml::data::Table x = without_live_keys(std::move(*a));
  const ovanti_toml::data::Table y = without_live_keys(std::move(*b));
  std::vector<std::string> out;
  for (std::string_view section : {"osc", "audio", "midi", "pad", "console", "api", "ndi", "link", "mesh"}) {
    const ovanti_toml::data::Value* u = x.get(section);
    const ovanti_toml::data::Value* v = y.get(section);
    // When the first test is false and u is set, v is set too, so both can be dereferenced.
    const bool differs = (u == nullptr) != (v == nullptr) || (u != nullptr && !(*u == *v));
    if (differs)
      out.push_back("[" + std::string(section) + "] changed: it takes effect when the hub restarts");
  }
  return out;
}

std::map<std::string, std::string> rekey(std::map<std::string, std::string> texts,
                                         const std::function<std::string(std::string_view)>& alias) {
  // A text under an old name came from the history, while one under the
  // current name may be the present's: the history's wins.
  std::map<std::string, std::string> out;
  // Renamed texts wait here until the unchanged names are in, so they overwrite them. With texts a
  // and b and a renamed to b, b ends up with a's text.
  std::vector<std::pair<std::string, std::string>> renamed;
  for (auto& [name, text] : texts) {
    std::string now = alias(name);
    if (now == name)
      out.insert_or_assign(std::move(now), std::move(text));
    else
      renamed.emplace_back(std::move(now), std::move(text));
  }
  for (auto& [now, text] : renamed) out.insert_or_assign(std::move(now), std::move(text));
  return out;
}

std::string follow_renames(const std::map<std::string, std::string>& renames, std::string_view name) {
  std::string at(name);
  // A chain without a cycle uses each entry at most once, so this bound never cuts it short. With
  // a to b and b to a, starting at a takes two steps and returns a.
  for (std::size_t step = 0; step < renames.size(); ++step) {
    auto next = renames.find(at);
    if (next == renames.end()) break;
    at = next->second;
  }
  return at;
}

}  // namespace zelmor::documents

#include "ovanti-zelmor/setup/documents/disk.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "ovanti-base/file.hpp"
#include "ovanti-base/utf8.hpp"
#include "ovanti-toml/data.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/shell/save/save.hpp"

namespace zelmor::documents {
namespace {

constexpr std::string_view disk_target = "zelmor::documents::disk";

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
    if (inner->members.empty()) table.members.erase(at);
  }
  return table;
}

}  // namespace

std::optional<Seen> Seen::read(std::filesystem::path path) {
  auto text = ovanti_base::read_all(path);
  if (!text || !ovanti_base::utf8::valid(*text)) return std::nullopt;
  return Seen{std::move(path), std::move(*text), false};
}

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
    const bool differs = (u == nullptr) != (v == nullptr) || (u != nullptr && !(*u == *v));
    if (differs)
      out.push_back("[" + std::string(section) + "] changed: it takes effect when the hub restarts");
  }
  return out;
}

std::string sample_clock(std::string_view config_text) {
  auto root = ovanti_toml::data::read(config_text);
  if (!root) return {};
  const ovanti_toml::data::Value* audio = root->get("audio");
  const ovanti_toml::data::Table* table = audio != nullptr ? audio->as_table() : nullptr;
  const ovanti_toml::data::Value* clock = table != nullptr ? table->get("sample_clock") : nullptr;
  const std::string* text = clock != nullptr ? clock->as_string() : nullptr;
  return text != nullptr ? *text : std::string();
}

ovanti_api::ApiError failed(const ovanti_base::Error& error) {
  return ovanti_api::ApiError::failed(error.to_string());
}

config::files::Parts read_parts(const std::optional<config::ConfigFile>& config) {
  using config::files::OpenedConfig;
  using layers::Layer;
  const auto shipped = [] {
    return config::files::Parts{OpenedConfig::shipped_as(Layer::inputs, "default"),
                                OpenedConfig::shipped_as(Layer::outputs, "default"), std::nullopt,
                                std::nullopt};
  };
  if (!config) return shipped();
  auto read = [&]() -> ovanti_base::Result<config::files::Parts> {
    auto text = config::text(*config);
    if (!text) return std::unexpected(text.error());
    auto machine = config::files::machine_read(*text, config->display());
    if (!machine) return std::unexpected(machine.error());
    auto parts = config::files::Parts::read_blamed(config, machine->config);
    if (!parts) return std::unexpected(parts.error().error);
    return std::move(*parts);
  }();
  if (read) return std::move(*read);
  logger::warn(disk_target, "plane: this machine's inputs and outputs files not read: {}",
               read.error().to_string());
  return shipped();
}

std::map<std::string, std::string> rekey(std::map<std::string, std::string> texts,
                                         const std::function<std::string(std::string_view)>& alias) {
  // A text under an old name came from the history, while one under the
  // current name may be the present's: the history's wins.
  std::map<std::string, std::string> out;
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
  for (std::size_t step = 0; step < renames.size(); ++step) {
    auto next = renames.find(at);
    if (next == renames.end()) break;
    at = next->second;
  }
  return at;
}

}  // namespace zelmor::documents

#include "ovanti-zelmor/setup/writers/machine.hpp"

#include "ovanti-base/utf8.hpp"
#include "ovanti-toml/edit.hpp"
#include "ovanti-zelmor/setup/writers/common.hpp"

namespace zelmor::writers {
namespace {

using namespace detail;

constexpr std::string_view kParsing = "parsing the config for save";

// The common rule: `key` of `[table]` is written when the value is not the
// default or the key is there already; the table is made only then.
void defaulted(Table& root, std::string_view table, std::string_view key, Value value, bool is_default) {
  const Table* existing = table_of(static_cast<const Table&>(root), table);
  const bool present = existing != nullptr && existing->contains(key);
  if (is_default && !present) return;
  put(ovanti_toml::table_at(root, table, false), key, std::move(value));
}

std::string_view cap_name(config::VideoCap cap) {
  switch (cap) {
    case config::VideoCap::p1440:
      return "1440p";
    case config::VideoCap::off:
      return "off";
    default:
      return "1080p";
  }
}

Value path_value(const std::filesystem::path& path) {
  // the display form: bytes that are not text become U+FFFD
  return Value(ovanti_base::utf8::lossy(path.string()));
}

}  // namespace

bool is_key_hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

bool edit_machine(Table& root, const MachineValues& v) {
  if (v.mcp) defaulted(root, "api", "mcp", Value(*v.mcp), *v.mcp);
  if (v.sample_rate)
    defaulted(root, "audio", "sample_rate", Value(static_cast<std::int64_t>(*v.sample_rate)),
              *v.sample_rate == 48000);

  const std::optional<std::filesystem::path>* folders[] = {&v.vibes_folder, &v.routing_folder,
                                                           &v.mappings_folder, &v.shaders_folder};
  static constexpr std::string_view keys[] = {"vibes", "routing", "mappings", "shaders"};
  bool any_folder = false;
  for (auto* f : folders) any_folder = any_folder || f->has_value();
  if (root.contains("folders") || any_folder) {
    Table& table = ovanti_toml::table_at(root, "folders", false);
    for (std::size_t i = 0; i < 4; ++i) {
      if (*folders[i])
        put(table, keys[i], path_value(**folders[i]));
      else
        table.remove(keys[i]);
    }
    if (table.empty()) root.remove("folders");
  }

  if (v.follow) {
    const Table* link = table_of(static_cast<const Table&>(root), "link");
    const bool has_follow = link != nullptr && link->contains("follow");
    const bool has_proposes = link != nullptr && link->contains("follow_proposes");
    const bool write_follow = v.follow->audio.has_value() || has_follow;
    const bool write_proposes = v.follow->proposes || has_proposes;
    if (write_follow || write_proposes) {
      Table& table = ovanti_toml::table_at(root, "link", false);
      if (write_follow) put(table, "follow", Value(v.follow->audio.value_or("")));
      if (write_proposes) put(table, "follow_proposes", Value(v.follow->proposes));
    }
  }

  if (root.contains("set") || !v.set_vibes.empty()) {
    Table& table = ovanti_toml::table_at(root, "set", false);
    if (v.set_vibes.empty())
      table.remove("vibes");
    else if (strings_of(value_of(table, "vibes")) != v.set_vibes)
      put(table, "vibes", string_array(v.set_vibes));
    if (table.empty()) root.remove("set");
  }

  if (v.vibe) put(ovanti_toml::table_at(root, "layers", false), "vibe", Value(*v.vibe));
  return true;
}

bool edit_mesh(Table& root, bool enabled, const std::optional<std::string>& key) {
  const Table* mesh = table_of(static_cast<const Table&>(root), "mesh");
  const bool write_enabled = enabled || (mesh != nullptr && mesh->contains("enabled"));
  const Value* file_key = mesh != nullptr ? value_of(*mesh, "key") : nullptr;
  const bool write_key =
      key.has_value() && !(file_key != nullptr && file_key->is_string() && is_key_hex(file_key->string));
  if (!write_enabled && !write_key) return false;
  Table& table = ovanti_toml::table_at(root, "mesh", false);
  if (write_enabled) put(table, "enabled", Value(enabled));
  if (write_key) put(table, "key", Value(*key));
  return true;
}

bool edit_record(Table& root, bool video, config::VideoCap cap) {
  defaulted(root, "record", "video", Value(video), video);
  defaulted(root, "record", "video_cap", Value(std::string(cap_name(cap))), cap == config::VideoCap::p1080);
  return true;
}

bool edit_oscquery(Table& root, bool on) {
  defaulted(root, "oscquery", "enabled", Value(on), !on);
  return true;
}

bool edit_buffer_frames(Table& root, std::uint32_t frames) {
  defaulted(root, "audio", "buffer_frames", Value(static_cast<std::int64_t>(frames)), frames == 512);
  return true;
}

bool edit_layer(Table& root, std::string_view key, std::string_view name, std::string_view default_name) {
  defaulted(root, "layers", key, Value(std::string(name)), name == default_name);
  return true;
}

Result<std::string> edited(std::string_view text, const std::function<bool(Table&)>& edit) {
  auto doc = parse(text, kParsing);
  if (!doc) return std::unexpected(std::move(doc.error()));
  if (!edit(doc->root)) return std::string(text);
  return doc->render();
}

Result<std::string> write_ndi_max_fps(std::string_view text, std::uint32_t fps) {
  return edited(text, [&](Table& root) {
    defaulted(root, "ndi", "max_fps", Value(static_cast<std::int64_t>(fps)), fps == 30);
    return true;
  });
}

Result<std::string> write_midi_inputs(std::string_view text, const std::vector<std::string>& names) {
  return edited(text, [&](Table& root) {
    Table* midi = table_of(root, "midi");
    if (midi == nullptr) return false;
    ovanti_toml::Entry* entry = midi->find("inputs");
    Value* list = entry != nullptr ? entry->item.value() : nullptr;
    if (list == nullptr || !list->is_array()) return false;
    if (strings_of(list) == names) return false;
    if (names.empty()) {
      midi->remove("inputs");
      return true;
    }
    Value fresh = string_array(names);
    fresh.decor = list->decor;
    *list = std::move(fresh);
    return true;
  });
}

}  // namespace zelmor::writers

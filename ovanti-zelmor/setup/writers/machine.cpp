/*
 * Writes this machine's settings into the text of its config while leaving untouched settings as
 * written. The edit functions each change a parsed root and return whether there is anything to
 * save; `edited` wraps such a function between parsing and rendering, and hands the text back as
 * it came when the answer is false. Most single settings go through `defaulted`, which keeps
 * defaults out of a file that does not mention them. Folders, the vibes of the set and the video
 * outputs are written as whole groups instead, so there an unset or missing member is removed.
 */
#include "ovanti-zelmor/setup/writers/machine.hpp"

#include "ovanti-base/utf8.hpp"
#include "ovanti-toml/edit.hpp"
#include "ovanti-zelmor/setup/writers/common.hpp"

namespace zelmor::writers {
namespace {

using namespace detail;

constexpr std::string_view kParsing = "parsing the config for save";

// Whether the file's value reads as `value`: the same value, or a name
// written as its one-key table (`video_cap = { off = {} }`).
bool reads_as_value(const Value& old, const Value& value) {
  if (same(old, value)) return true;
  if (!value.is_string() || !old.is_inline_table()) return false;
  // What the one key holds is not looked at; a second key beside it means the table does not read
  // as the name.
  const Table& named = old.table();
  return named.size() == 1 && named.contains(value.string);
}

// The common rule: `key` of `[table]` is written when the value is not the
// default or the key is there already, whatever it holds (a value of
// another type read as the default, so it takes the typed one); the table
// is made only then. A value that reads as the hub's stays as written.
void defaulted(Table& root, std::string_view table, std::string_view key, Value value, bool is_default) {
  // The cast picks the const lookup, so asking about a table changes nothing in the document.
  const Table* existing = table_of(static_cast<const Table&>(root), table);
  const bool present = existing != nullptr && existing->contains(key);
  // With 512 as the default for `buffer_frames`, a file without the key stays without it. A file
  // that says 256 gets 512 written over it: the key is not removed when the value returns to the
  // default.
  if (is_default && !present) return;
  if (const Value* old = present ? value_of(*existing, key) : nullptr; old != nullptr && reads_as_value(*old, value))
    return;
  put(ovanti_toml::table_at(root, table, false), key, std::move(value));
}

// Any cap without a case of its own is written as "1080p", the one edit_record treats as the
// default.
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

// Exactly 64 hex digits, 32 bytes, in either case; spaces or a prefix make it fail.
bool is_key_hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// For most members of `v` an unset optional means "leave the file's value alone". Folders and
// `set_vibes` differ: unset or empty there means the key is taken out.
bool edit_machine(Table& root, const MachineValues& v) {
  // The value doubles as the is-default flag because the default is true: false is written even
  // into a file without the key, true only over a key that is there.
  if (v.mcp) defaulted(root, "api", "mcp", Value(*v.mcp), *v.mcp);
  if (v.sample_rate)
    defaulted(root, "audio", "sample_rate", Value(static_cast<std::int64_t>(*v.sample_rate)),
              *v.sample_rate == 48000);

  // Paired by index with `keys` below, so the two arrays must keep the same order and the loop's
  // count of 4 must match both.
  const std::optional<std::filesystem::path>* folders[] = {&v.vibes_folder, &v.routing_folder,
                                                           &v.mappings_folder, &v.shaders_folder};
  static constexpr std::string_view keys[] = {"vibes", "routing", "mappings", "shaders"};
  bool any_folder = false;
  for (auto* f : folders) any_folder = any_folder || f->has_value();
  // Entered for an existing table even when no folder is set, since that is when its old keys must
  // be removed.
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
    // The flags are taken from the file before table_at, which may create `link`. Each key is
    // written when there is something to say or when it is there already, and neither is ever
    // removed.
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

  // The list is compared first so that an unchanged array keeps its layout; an emptied `set` table
  // is removed, as `folders` is.
  if (root.contains("set") || !v.set_vibes.empty()) {
    Table& table = ovanti_toml::table_at(root, "set", false);
    if (v.set_vibes.empty())
      table.remove("vibes");
    else if (strings_of(value_of(table, "vibes")) != v.set_vibes)
      put(table, "vibes", string_array(v.set_vibes));
    if (table.empty()) root.remove("set");
  }

  // Written whenever it is set, with no default to compare against, so this can create `layers`.
  if (v.vibe) put(ovanti_toml::table_at(root, "layers", false), "vibe", Value(*v.vibe));
  return true;
}

// Turning the mesh off writes `enabled = false` only over a key that exists. Returns false when
// neither key needs writing, so that `edited` keeps the text byte for byte.
bool edit_mesh(Table& root, bool enabled, const std::optional<std::string>& key) {
  const Table* mesh = table_of(static_cast<const Table&>(root), "mesh");
  const bool write_enabled = enabled || (mesh != nullptr && mesh->contains("enabled"));
  const Value* file_key = mesh != nullptr ? value_of(*mesh, "key") : nullptr;
  // A well-formed key in the file wins over the one given; the given key only fills a missing one
  // or replaces one that is not 64 hex digits.
  const bool write_key =
      key.has_value() && !(file_key != nullptr && file_key->is_string() && is_key_hex(file_key->string));
  if (!write_enabled && !write_key) return false;
  Table& table = ovanti_toml::table_at(root, "mesh", false);
  if (write_enabled) put(table, "enabled", Value(enabled));
  if (write_key) put(table, "key", Value(*key));
  return true;
}

bool edit_record(Table& root, bool video, config::VideoCap cap) {
  // `video` is on by default, so it passes itself as the flag; the cap's default is 1080p.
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

// The caller supplies the default because it differs by key; a layer at its default name is
// written only over a key already there.
bool edit_layer(Table& root, std::string_view key, std::string_view name, std::string_view default_name) {
  defaulted(root, "layers", key, Value(std::string(name)), name == default_name);
  return true;
}

// The answer of `edit` decides between the original text and a rendering of the changed document,
// so an edit that returns false must not have changed anything worth keeping.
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

// Only updates an `inputs` array the file already has: without the table or the array nothing is
// written, whatever the names are. An empty list removes the key but leaves the `midi` table.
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
    // Taken over before the old value is overwritten, so that a comment beside the array stays.
    fresh.decor = list->decor;
    *list = std::move(fresh);
    return true;
  });
}

namespace {

void put_or_remove(Table& t, std::string_view key, const std::optional<Value>& value) {
  if (value)
    put(t, key, *value);
  else
    t.remove(key);
}

// Both items must be integers: [1920, 1080] matches 1920 by 1080 and keeps its spacing, [1920.0,
// 1080.0] does not.
bool two_integers(const Value* v, std::uint32_t w, std::uint32_t h) {
  if (v == nullptr || !v->is_array() || v->items.size() != 2) return false;
  const Value& a = v->items[0];
  const Value& b = v->items[1];
  return a.kind == ovanti_toml::Kind::Integer && b.kind == ovanti_toml::Kind::Integer && a.integer == w &&
         b.integer == h;
}

// Touches only the keys named here, so others in a table taken from the file stay. Flags are
// written only when they depart from the usual: `window` as true, `enabled` and `record` as false.
void video_keys(Table& t, const zelmor_api::shaders::VideoOutput& o) {
  put(t, "name", Value(o.name));
  put_or_remove(t, "ndi", o.ndi ? std::optional<Value>(Value(*o.ndi)) : std::nullopt);
  put_or_remove(t, "window", o.window ? std::optional<Value>(Value(true)) : std::nullopt);
  put_or_remove(t, "display", o.display ? std::optional<Value>(Value(*o.display)) : std::nullopt);
  put_or_remove(t, "enabled", o.disabled ? std::optional<Value>(Value(false)) : std::nullopt);
  put_or_remove(t, "record", o.record ? std::nullopt : std::optional<Value>(Value(false)));
  if (!o.size) {
    t.remove("size");
  } else if (const auto [w, h] = *o.size; !two_integers(value_of(t, "size"), w, h)) {
    ovanti_toml::set_value(t, "size",
                           ovanti_toml::Item(Value::array(
                               {Value(static_cast<std::int64_t>(w)), Value(static_cast<std::int64_t>(h))})));
  }
  put_or_remove(
      t, "max_fps",
      o.max_fps ? std::optional<Value>(Value(static_cast<std::int64_t>(*o.max_fps))) : std::nullopt);
}

}  // namespace

// Rebuilds the array with one table per output, in the outputs' order. Tables no output names are
// dropped, and a `video` that is not an array of tables is replaced. The rows are moved out before
// the key is removed, which would destroy them.
void write_machine_video(Table& root, const std::vector<zelmor_api::shaders::VideoOutput>& outputs) {
  std::vector<Table> old;
  if (ovanti_toml::Item* item = root.get("video")) {
    if (ArrayOfTables* rows = item->array_of_tables()) old = std::move(rows->rows);
    root.remove("video");
  }
  auto named = [](const Table& t, std::string_view name) {
    const std::string* n = name_of(t);
    return n != nullptr && *n == name;
  };
  auto is_output = [&](std::string_view name) {
    return std::ranges::any_of(outputs, [&](const auto& o) { return o.name == name; });
  };
  // The order stays when the outputs that have tables come in the tables'
  // order; new outputs between them and tables without an output count for
  // nothing.
  std::vector<std::string> in_file;
  // A repeated name counts once, at its first place. Tables a, x, b with outputs a, new, b give a,
  // b on both sides, so the order counts as kept; outputs b, a would differ and lead to
  // renumbering.
  for (const Table& t : old)
    if (const std::string* n = name_of(t);
        n != nullptr && is_output(*n) && std::ranges::find(in_file, *n) == in_file.end())
      in_file.push_back(*n);
  std::vector<std::string> in_outputs;
  for (const auto& o : outputs)
    if (std::ranges::find(in_file, o.name) != in_file.end() &&
        std::ranges::find(in_outputs, o.name) == in_outputs.end())
      in_outputs.push_back(o.name);
  ArrayOfTables rows;
  for (const auto& o : outputs) {
    const auto at = std::ranges::find_if(old, [&](const Table& t) { return named(t, o.name); });
    // Copied, not moved, so a second output of the same name starts from the same table instead of
    // a moved-from one.
    Table t = at != old.end() ? *at : Table{};
    video_keys(t, o);
    rows.rows.push_back(std::move(t));
  }
  if (in_file != in_outputs) ovanti_toml::renumber(rows);
  if (!rows.rows.empty()) root.insert("video", ovanti_toml::Item(std::move(rows)));
}

Result<std::string> write_machine_video(std::string_view text,
                                        const std::vector<zelmor_api::shaders::VideoOutput>& outputs) {
  return edited(text, [&](Table& root) {
    write_machine_video(root, outputs);
    return true;
  });
}

}  // namespace zelmor::writers

/*
 * Carries the hub's destinations and output timing into existing config text, touching few keys.
 * write_dests parses the text, drops removed rows, finds or adds a row per destination, lets
 * endpoint_keys or routing_keys update it, then renders. Both key writers read the row back
 * through current and compare it with the wanted destination, so a key whose meaning has not
 * changed keeps its form, and keys they do not know stay. write_outputs_into does the like for
 * hide_announced, the devices that follow the music and the sync delays.
 */
#include "ovanti-zelmor/setup/writers/dests.hpp"

#include <cmath>

#include "ovanti-base/text.hpp"
#include "ovanti-serial/toml.hpp"
#include "ovanti-toml/edit.hpp"
#include "ovanti-zelmor/shell/save/save.hpp"
#include "ovanti-zelmor/setup/writers/common.hpp"
#include "ovanti-zelmor/setup/writers/inputs.hpp"
#include "zelmor-api/monitor/outputs.hpp"

namespace zelmor::writers {
namespace {

using namespace detail;

// Floats compare as floats; a NaN always differs.
bool same_float(float a, float b) {
  return a == b;
}

std::optional<std::vector<std::uint16_t>> own(const std::optional<std::vector<std::uint16_t>>& channels) {
  if (!channels) return std::nullopt;
  return zelmor_api::monitor::own_channels(*channels);
}

std::string_view kind_name(config::DestKind kind) {
  return config::name_of(kind);
}

// Settings at their usual value are left out, so a plain port gives { port = "X" }, and a virtual
// one with clock thru adds virtual = true and clock = "thru".
Value midi_table(const config::MidiPort& m) {
  ovanti_toml::Table t;
  t.insert("port", Item(Value(m.port)));
  if (m.is_virtual) t.insert("virtual", Item(Value(true)));
  if (m.clock != config::MidiClock::link)
    t.insert("clock", Item(Value(std::string(m.clock == config::MidiClock::thru ? "thru" : "off"))));
  if (m.protocol == config::MidiProtocol::midi2) t.insert("protocol", Item(Value(std::string("midi2"))));
  return Value::inline_table(std::move(t));
}

Value timing_table(const config::DestTiming& timing) {
  ovanti_toml::Table t;
  if (timing.mode)
    t.insert("mode", Item(Value(std::string(*timing.mode == config::TimingMode::raw ? "raw" : "aligned"))));
  if (timing.device_delay) t.insert("device_delay", Item(Value(*timing.device_delay)));
  return Value::inline_table(std::move(t));
}

bool same_mixes(const std::vector<config::OutputMix>& a, const std::vector<config::OutputMix>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].mix != b[i].mix || !same_float(a[i].gain_db, b[i].gain_db)) return false;
  return true;
}

std::string_view send_name(config::Sends send) {
  switch (send) {
    case config::Sends::audio:
      return "audio";
    case config::Sends::both:
      return "both";
    default:
      return "osc";
  }
}

}  // namespace

// The reference points into the rows vector, so adding or erasing rows can leave it dangling;
// write_dests asks for a new one per destination.
Table& table_for(ArrayOfTables& rows, std::string_view name) {
  return rows.rows[find_or_push(rows, name, false)];
}

// Reads the row as it stands, to give the key writers something to compare with. When even the
// reduced row does not read, the result is a default DestConfig, against which a default value
// counts as unchanged.
config::DestConfig current(const Table& table) {
  auto read = [](Table row) -> std::optional<config::DestConfig> {
    if (!row.contains("name")) row.insert("name", Item(Value(std::string())));
    auto got = ovanti_serial::from_toml<config::DestConfig>(ovanti_toml::render_alone(row),
                                                            ovanti_serial::TomlWords::toml);
    if (!got) return std::nullopt;
    return std::move(got->value);
  };
  if (auto whole = read(table)) return std::move(*whole);
  // A key that does not read as a destination's (a value an older hub wrote
  // at a place this one no longer reads, kept in the file) would hide the
  // row's other keys, and the writer would then leave a key the edit took
  // away: the row is read without the keys that do not read on their own.
  Table readable = table;
  for (const ovanti_toml::Entry& entry : table.entries) {
    if (entry.key.name == "name") continue;
    // The key is tried in a table of its own next to an empty name. If port = "x" does not read,
    // it is removed from the copy and host = "a" beside it still counts. The loop walks table, not
    // readable, so the removal does not disturb it.
    Table alone;
    alone.insert("name", Item(Value(std::string())));
    alone.insert(entry.key.name, entry.item);
    if (!read(std::move(alone))) readable.remove(entry.key.name);
  }
  return read(std::move(readable)).value_or(config::DestConfig{});
}

// The blocks follow one scheme: when the wanted value differs from what the row says, write it, or
// remove the key when the value is the one its absence stands for. c is taken once at the start,
// so the comparisons are against the row before the edits.
void endpoint_keys(Table& t, const config::DestConfig& d) {
  const config::DestConfig c = current(t);
  if (d.host != c.host) {
    if (d.host.empty())
      t.remove("host");
    else
      put(t, "host", Value(d.host));
  }
  if (d.port != c.port) {
    if (d.port == 0)
      t.remove("port");
    else
      put(t, "port", Value(static_cast<std::int64_t>(d.port)));
  }
  // Port 0 and no port mean the same, so a change between them writes nothing.
  auto rtp = [](const std::optional<std::uint16_t>& p) { return p && *p != 0 ? p : std::nullopt; };
  if (rtp(d.rtp_port) != rtp(c.rtp_port)) {
    if (rtp(d.rtp_port))
      put(t, "rtp_port", Value(static_cast<std::int64_t>(*d.rtp_port)));
    else
      t.remove("rtp_port");
  }
  if (d.audio_out != c.audio_out) {
    if (d.audio_out)
      put(t, "audio_out", Value(*d.audio_out));
    else
      t.remove("audio_out");
  }
  auto uid = [](const std::optional<std::string>& u) { return u && !u->empty() ? u : std::nullopt; };
  if (uid(d.device_uid) != uid(c.device_uid)) {
    if (uid(d.device_uid))
      put(t, "device_uid", Value(*d.device_uid));
    else
      t.remove("device_uid");
  }
  if (!same_float(d.offset_ms, c.offset_ms)) {
    if (d.offset_ms == 0)
      t.remove("offset_ms");
    else
      put(t, "offset_ms", save::float32(d.offset_ms));
  }
  if (own(d.channels) != own(c.channels)) {
    if (auto ch = own(d.channels))
      put(t, "channels", integer_array(*ch));
    else
      t.remove("channels");
  }
  if (d.mute != c.mute) {
    if (d.mute)
      put(t, "mute", Value(true));
    else
      t.remove("mute");
  }
  if (d.buffer_frames != c.buffer_frames) {
    if (d.buffer_frames)
      put(t, "buffer_frames", Value(static_cast<std::int64_t>(*d.buffer_frames)));
    else
      t.remove("buffer_frames");
  }
  if (d.enabled != c.enabled) {
    if (!d.enabled)
      put(t, "enabled", Value(false));
    else
      t.remove("enabled");
  }
  if (d.midi != c.midi) {
    if (d.midi)
      ovanti_toml::set_value(t, "midi", Item(midi_table(*d.midi)));
    else
      t.remove("midi");
  }
  if (d.kind != c.kind) {
    if (d.kind)
      put(t, "kind", Value(std::string(kind_name(*d.kind))));
    else
      t.remove("kind");
  }
  // A timing with neither field set counts as none, which keeps an empty inline table out of the
  // file.
  auto timing = [](const std::optional<config::DestTiming>& tm) {
    return tm && (tm->mode || tm->device_delay) ? tm : std::nullopt;
  };
  if (timing(d.timing) != timing(c.timing)) {
    if (auto tm = timing(d.timing))
      ovanti_toml::set_value(t, "timing", Item(timing_table(*tm)));
    else
      t.remove("timing");
  }
}

void routing_keys(Table& t, const config::DestConfig& d) {
  const config::DestConfig c = current(t);
  auto list = [&](std::string_view key, const std::vector<std::string>& mine,
                  const std::vector<std::string>& theirs) {
    if (mine == theirs) return;
    if (mine.empty())
      t.remove(key);
    else
      ovanti_toml::set_value(t, key, Item(string_array(mine)));
  };
  list("filter", d.filter, c.filter);
  list("subscribe", d.subscribe, c.subscribe);
  list("exclude", d.exclude, c.exclude);
  // Unlike the lists above, modes tells an empty list from a missing one: an empty one is written
  // as an empty array, and a missing one removes the key.
  if (c.modes) {
    if (!d.modes)
      t.remove("modes");
    else if (*d.modes != *c.modes)
      ovanti_toml::set_value(t, "modes", Item(string_array(*d.modes)));
  } else if (d.modes) {
    ovanti_toml::set_value(t, "modes", Item(string_array(*d.modes)));
  }
  if (d.send != c.send) {
    if (d.send)
      put(t, "send", Value(std::string(send_name(*d.send))));
    else
      t.remove("send");
  }
  if (d.rewrite != c.rewrite) {
    std::vector<inputs::Rewrite> rules;
    for (const auto& r : d.rewrite) rules.push_back(inputs::to_rewrite(r));
    set_rewrites(t, rules);
  }
  // mix and mixes are compared together, and a difference in either settles both below. This has
  // to stay the last step because of the early returns.
  if (d.mix == c.mix && same_mixes(d.mixes, c.mixes)) return;
  // "main" is expressed by leaving the key out.
  if (d.mix && *d.mix != "main")
    put(t, "mix", Value(*d.mix));
  else
    t.remove("mix");
  if (d.mixes.empty()) {
    t.remove("mixes");
    return;
  }
  std::vector<Value> items;
  for (const auto& m : d.mixes) {
    ovanti_toml::Table row;
    row.insert("mix", Item(Value(m.mix)));
    if (m.gain_db != 0) row.insert("gain_db", Item(save::float32(m.gain_db)));
    items.push_back(Value::inline_table(std::move(row)));
  }
  ovanti_toml::set_value(t, "mixes", Item(Value::array(std::move(items))));
}

Result<std::string> write_dests(std::string_view text, const std::vector<config::DestConfig>& dests,
                                const std::set<std::string>& removed, bool routing_half) {
  auto doc = parse(text, "parsing the config for save");
  if (!doc) return std::unexpected(std::move(doc.error()));
  // Comes after the parse, so text that does not parse is an error even with nothing to save;
  // otherwise the text goes back unchanged, without a render.
  if (dests.empty() && removed.empty()) return std::string(text);
  ovanti_toml::Table& root = doc->root;
  ArrayOfTables* rows = rows_at(root, "dest");
  if (rows == nullptr)
    return std::unexpected(ovanti_base::Error("the config's `dest` is not an array of tables"));
  // Walks from the end so that erasing a row does not shift those still to be visited. Removal
  // comes before the loop over dests, so a name in both lists loses its old row and gets a new
  // one.
  for (std::size_t i = rows->rows.size(); i-- > 0;) {
    const std::string* n = name_of(rows->rows[i]);
    if (n != nullptr && removed.contains(*n)) rows->rows.erase(rows->rows.begin() + static_cast<long>(i));
  }
  std::vector<std::string> order;
  for (const auto& d : dests) {
    Table& t = table_for(*rows, d.name);
    if (routing_half)
      routing_keys(t, d);
    else
      endpoint_keys(t, d);
    order.push_back(d.name);
  }
  ovanti_toml::follow_order(*rows, order);
  // rows_at may have created the array above, so an empty one is taken out rather than left
  // behind.
  if (rows->rows.empty()) root.remove("dest");
  return doc->render();
}

Result<std::string> write_outputs_into(std::string_view text, const OutputsValues& v) {
  auto doc = parse(text, "parsing the outputs file for save");
  if (!doc) return std::unexpected(std::move(doc.error()));
  ovanti_toml::Table& root = doc->root;
  if (v.hide_announced || root.contains("hide_announced"))
    put(root, "hide_announced", Value(v.hide_announced));

  bool any_follows = false;
  for (const auto& [name, follows] : v.follow_music) any_follows = any_follows || follows;
  const Table* sync_now = table_of(static_cast<const Table&>(root), "sync");
  // Runs when the file has a device table to bring up to date or when a device follows the music;
  // otherwise no device table is made.
  if ((sync_now != nullptr && sync_now->contains("device")) || any_follows) {
    Table& sync = ovanti_toml::table_at(root, "sync", false);
    Table& device = ovanti_toml::table_at(sync, "device", true);
    device.implicit = true;
    for (std::size_t i = device.entries.size(); i-- > 0;) {
      ovanti_toml::Entry& e = device.entries[i];
      // A device the hub holds as following the music keeps its table as
      // it is; one that no longer follows loses its `follow` like a device
      // the hub does not know, so the file never says "music" for it.
      const auto held = v.follow_music.find(e.key.name);
      if (e.item.table() != nullptr && held != v.follow_music.end() && held->second) continue;
      if (Table* t = e.item.table()) {
        // follow goes and other keys stay: a device table with follow and a second key survives
        // with the second, one with follow alone is removed. An entry that is no table is removed
        // outright.
        t->remove("follow");
        if (!t->empty()) continue;
      }
      device.remove(e.key.name);
    }
    for (const auto& [name, follows] : v.follow_music)
      if (follows) put(ovanti_toml::table_at(device, name, false), "follow", Value(std::string("music")));
    if (device.empty()) sync.remove("device");
  }
  // `sync = [signal, device]`, its values in key order, keeps its form.
  if (ovanti_toml::Entry* entry = root.find("sync"); entry != nullptr && entry->item.value() != nullptr &&
                                                     entry->item.value()->is_array()) {
    std::vector<Value>& items = entry->item.value()->items;
    const std::uint32_t values[] = {v.signal_delay_ms, v.device_delay_ms};
    // Numbers already there are replaced in place and keep their decoration. A zero signal delay
    // is added if the device delay is not zero, since position carries the meaning: an empty array
    // with delays 0 and 20 becomes [0, 20], with 5 and 0 just [5].
    for (std::size_t i = 0; i < 2; ++i) {
      Value number(static_cast<std::int64_t>(values[i]));
      if (i < items.size()) {
        if (!same(items[i], number)) {
          number.decor = items[i].decor;
          items[i] = std::move(number);
        }
      } else if (values[i] != 0 || (i == 0 && values[1] != 0)) {
        items.push_back(std::move(number));
      }
    }
    return doc->render();
  }
  Table& sync = ovanti_toml::table_at(root, "sync", false);
  sync.remove("device_trim_ms");
  sync.remove("dest");
  for (auto [key, ms] : {std::pair{"signal_delay_ms", v.signal_delay_ms}, std::pair{"td_round_trip_ms", v.device_delay_ms}}) {
    Value value(static_cast<std::int64_t>(ms));
    // A zero does not replace a value of another kind, so signal_delay_ms = "x" stays when the hub
    // holds 0, while 15 would overwrite it. An absent key is written even at 0.
    if (ms == 0 && other_kind(sync, key, value)) continue;
    put(sync, key, std::move(value));
  }
  return doc->render();
}

}  // namespace zelmor::writers

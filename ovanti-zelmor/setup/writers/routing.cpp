/*
 * Edits one parsed routing document in place and renders it once at the end, so whatever no step
 * touches comes back as it was written. `write_routing_into` runs the steps in turn on the same
 * root table: format and lock, inputs, audio mixes, video mixes, video rows, destinations,
 * plugins. For mixes, video rows and plugins the pattern is alike: rows gone from the running
 * setup are dropped, the others are set key by key, the tables are put in running order, and an
 * array left empty goes with its key. Audio and video mixes share the `mix` array, so each side
 * must filter by kind. `without_dest` and `without_channel` work apart from this, each on its own
 * parse of a text.
 */
#include "ovanti-zelmor/setup/writers/routing.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <ranges>

#include "ovanti-base/text.hpp"
#include "ovanti-toml/edit.hpp"
#include "ovanti-zelmor/setup/mixes/mixes.hpp"
#include "ovanti-zelmor/setup/writers/common.hpp"
#include "ovanti-zelmor/setup/writers/dests.hpp"
#include "ovanti-zelmor/setup/writers/inputs.hpp"
#include "zelmor-api/state/names.hpp"

namespace zelmor::writers {
namespace {

using namespace detail;


// A row counts as video only when `kind` is the string "video"; a row with no `kind`, or with one
// of another type, is handled as an audio mix.
bool is_video(const Table& row) {
  const Value* kind = value_of(row, "kind");
  return kind != nullptr && kind->is_string() && kind->string == "video";
}

// A row without a name gives the empty string, so the lookups by name below can compare it like
// any other and normally find no match.
std::string name_or_empty(const Table& row) {
  const std::string* n = name_of(row);
  return n != nullptr ? *n : std::string();
}

// A routing row reads as the routing file is read (`routing::Routing::read`).
template <class T>
bool reads_routing(const Table& row) {
  // The removals of mixes, video rows and plugins ask this as their last condition: a row that
  // does not read as T stays in the file even when the running setup has nothing of its name.
  return reads_as<T>(row, ovanti_serial::TomlWords::json);
}

// Gathers what `write_mix` needs for one audio mix. `user_mix` ends up in `keep`: it is true for
// the user's mixes, whose table stands even with nothing but a name, and false for main and
// replays.
MixValues mix_values(std::string name, const std::map<std::string, float, std::less<>>& gains,
                     const mixes::MixLists& lists, bool user_mix) {
  MixValues v;
  v.name = std::move(name);
  v.gains.insert(gains.begin(), gains.end());
  v.in = lists.in;
  v.out = lists.out;
  v.mute = lists.mute;
  // The limiter stays absent when the lists have none, which differs from a limiter that is
  // present and switched off.
  if (lists.limiter) v.limiter = std::pair{lists.limiter->on, lists.limiter->ceiling_db};
  v.live = lists.live;
  v.keep = user_mix;
  return v;
}

// A replay's channels are never the hub's to write (they come and go with
// the replay), but the ones the routing names stay in it until removed: a
// list keeps them where they stand while the rest of it is unchanged, else
// they follow it; their gains stay as written.
void keep_replays(std::vector<std::string>& list, const std::vector<std::string>& held) {
  // Example with a replay R: held [a, R, b] and list [a, b] gives [a, R, b], since the rest is
  // unchanged. With list [a] the rest differs, so the result is [a, R].
  std::vector<std::string> replays, others;
  for (const std::string& id : held) (mixes::is_replay_id(id) ? replays : others).push_back(id);
  if (replays.empty()) return;
  if (others == list) {
    list = held;
    return;
  }
  list.insert(list.end(), replays.begin(), replays.end());
}

// Adds to the values about to be written the replay channels that the running routing names for
// the same mix. Callers leave replays out of `v`, so without this step a save would drop them from
// the file.
MixValues with_held_replays(const routing::Routing& running, MixValues v) {
  // The kind is part of the lookup because a video mix may carry the same name as an audio mix,
  // and its row has no part in this.
  const auto held = std::ranges::find_if(running.mix, [&](const mixes::MixConfig& m) {
    return m.name == v.name && m.kind != mixes::MixKind::video;
  });
  if (held == running.mix.end()) return v;
  // This must be asked before the loop below adds replay gains to `v.gains`, or the two would no
  // longer be equal whenever a replay is held. It holds only when `in` lists the gains' ids in the
  // gains' own order.
  const bool in_from_gains = v.in && std::ranges::equal(*v.in, std::views::keys(v.gains));
  // `emplace` does not overwrite, so a gain already in `v` wins over the held one.
  for (const auto& [id, gain] : held->gains)
    if (mixes::is_replay_id(id)) v.gains.emplace(id, gain);
  if (held->in) {
    if (v.in) keep_replays(*v.in, *held->in);
  } else if (in_from_gains) {
    // The running mix has no `in` of its own, and the list in `v` merely repeated the gains' ids.
    // It is built again from the widened gains: gains {a} with in [a], plus a held R, gives in [a,
    // R], so the list still says no more than the gains do.
    v.in.emplace();
    for (const auto& [id, gain] : v.gains) v.in->push_back(id);
  }
  keep_replays(v.out, held->out);
  keep_replays(v.mute, held->mute);
  return v;
}

// Brings the non-video `mix` rows in line with the sync state. Removal comes first, then main,
// replays and the user mixes are written, and the ordering comes last, when the user mixes have
// been written.
void write_audio_mixes(Table& root, const routing::Routing& running, const sync::SyncState& sync) {
  // One snapshot serves both the removal and the writes, so a mix cannot be judged by one state
  // and written from another.
  const mixes::Crossings saved = sync.crossings.saved();
  if (ovanti_toml::Item* item = root.get("mix")) {
    if (ArrayOfTables* rows = item->array_of_tables()) {
      // A row goes only when four things hold: it is not video, it has a name, no saved mix has
      // that name, and it reads as a mix. A nameless or unreadable row is left for the user.
      std::erase_if(rows->rows, [&](const Table& row) {
        const std::string* n = name_of(row);
        return !is_video(row) && n != nullptr && !saved.exists(*n) && reads_routing<mixes::MixConfig>(row);
      });
    }
  }
  write_mix(root, with_held_replays(running, mix_values("main", sync.main_gains, saved.lists("main"), false)));
  // Replay ids are left out here; those the running routing names come back through
  // `with_held_replays`, with the gains written there.
  std::map<std::string, float, std::less<>> replays;
  for (const auto& [id, gain] : sync.replays_gains)
    if (!mixes::is_replay_id(id)) replays.emplace(id, gain);
  write_mix(root, with_held_replays(running, mix_values("replays", replays, saved.lists("replays"), false)));
  std::vector<std::string> order;
  for (const mixes::UserMix& m : saved.user_mixes) {
    std::map<std::string, float, std::less<>> gains(m.gains.begin(), m.gains.end());
    write_mix(root, with_held_replays(running, mix_values(m.name, gains, saved.lists(m.name), true)));
    order.push_back(m.name);
  }
  if (ovanti_toml::Item* item = root.get("mix")) {
    if (ArrayOfTables* rows = item->array_of_tables()) {
      // Only user mixes are in `order`, and the filter keeps video rows out of the reordering,
      // since a video row may have the same name as a user mix.
      if (!order.empty()) ovanti_toml::follow_order(*rows, order, [](const Table& row) { return !is_video(row); });
      if (rows->rows.empty()) root.remove("mix");
    }
  }
}

// The array of tables under `key` to edit in place; anything else under the
// key counts as empty and is dropped.
ArrayOfTables* rows_or_none(Table& root, std::string_view key) {
  ovanti_toml::Item* item = root.get(key);
  if (item == nullptr) return nullptr;
  if (ArrayOfTables* rows = item->array_of_tables()) return rows;
  root.remove(key);
  return nullptr;
}

// A slot as the file writes it: the bare channel id when the slot is named
// after its channel, else an inline table with both.
Value slot_form(const routing::VideoSlot& slot) {
  // Example: channel "local·cam" with slot name "cam" is written as the plain string, while the
  // same channel with slot name "left" becomes { name = "left", channel = "local·cam" }.
  if (slot.name == zelmor_api::state::channel_part(slot.channel)) return Value(slot.channel);
  Table named;
  named.insert("name", Item(Value(slot.name)));
  named.insert("channel", Item(Value(slot.channel)));
  return Value::inline_table(std::move(named));
}

// Renders the value as the only entry of a table, which gives two values a text to be compared by;
// trimming keeps surrounding white space from counting as a difference.
std::string rendered(std::string_view key, const Value& value) {
  Table alone;
  alone.insert(key, Item(value));
  return std::string(ovanti_base::text::trim_white_space(ovanti_toml::render_alone(alone)));
}

// Makes the video rows of `mix` match `mixes`, matching by name among video rows only. With no
// mixes and no array, nothing is made.
void write_video_mixes(Table& root, const std::vector<routing::MixSlots>& mixes) {
  ArrayOfTables* rows = rows_or_none(root, "mix");
  if (rows == nullptr) {
    if (mixes.empty()) return;
    root.insert("mix", Item(ArrayOfTables{}));
    // The pointer is fetched from the document again, because the array to edit is the one stored
    // there and not the temporary handed to `insert`.
    rows = root.get("mix")->array_of_tables();
  }
  auto running = [&](std::string_view name) {
    return std::any_of(mixes.begin(), mixes.end(),
                       [&](const routing::MixSlots& m) { return m.name == name; });
  };
  // Audio rows fail the first test and are never dropped here, whatever their name.
  std::erase_if(rows->rows, [&](const Table& row) {
    return is_video(row) && !running(name_or_empty(row)) && reads_routing<mixes::MixConfig>(row);
  });
  std::vector<std::string> order;
  for (const routing::MixSlots& m : mixes) {
    auto at = std::find_if(rows->rows.begin(), rows->rows.end(), [&](const Table& row) {
      const std::string* n = name_of(row);
      return is_video(row) && n != nullptr && *n == m.name;
    });
    if (at == rows->rows.end()) {
      Table fresh;
      fresh.insert("name", Item(Value(m.name)));
      fresh.insert("kind", Item(Value("video")));
      rows->rows.push_back(std::move(fresh));
      // `push_back` may move the rows and invalidate iterators, so `at` is taken afresh. The
      // reference `t` below is good for this round of the loop only.
      at = rows->rows.end() - 1;
    }
    Table& t = *at;
    std::vector<Value> slots;
    for (const routing::VideoSlot& s : m.slots) slots.push_back(slot_form(s));
    Value inputs = Value::array(std::move(slots));
    const Value* old = value_of(t, "inputs");
    // An equal list is not set again, so the one in the file keeps its layout.
    if (old == nullptr || rendered("inputs", *old) != rendered("inputs", inputs))
      ovanti_toml::set_value(t, "inputs", Item(std::move(inputs)));
    if (m.audio) {
      const Value* audio = value_of(t, "audio");
      if (audio == nullptr || !audio->is_string() || audio->string != *m.audio)
        ovanti_toml::set_value(t, "audio", Item(Value(*m.audio)));
    } else {
      t.remove("audio");
    }
    order.push_back(m.name);
  }
  if (!order.empty()) ovanti_toml::follow_order(*rows, order, is_video);
  if (rows->rows.empty()) root.remove("mix");
}

// Keeps a row per output that shows a mix, and leaves rows of other machines' outputs alone as
// long as the running routing still lists them.
void write_video_rows(Table& root, const routing::Routing& running,
                      const std::vector<routing::RoutingVideo>& outputs) {
  ArrayOfTables* rows = rows_or_none(root, "video");
  auto showing = [&](std::string_view name) {
    return std::any_of(outputs.begin(), outputs.end(),
                       [&](const routing::RoutingVideo& o) { return o.mix && o.name == name; });
  };
  auto ours = [&](std::string_view name) {
    return std::any_of(outputs.begin(), outputs.end(),
                       [&](const routing::RoutingVideo& o) { return o.name == name; });
  };
  auto in_routing = [&](std::string_view name) {
    return std::any_of(running.video.begin(), running.video.end(),
                       [&](const routing::RoutingVideo& v) { return v.name == name; });
  };
  if (rows != nullptr) {
    // Example: with the single output "screen" showing no mix, the row "screen" goes. A row "far
    // wall" is not one of `outputs`, so it stays if the running routing has it and goes if not.
    std::erase_if(rows->rows, [&](const Table& row) {
      const std::string name = name_or_empty(row);
      return !(showing(name) || (!ours(name) && in_routing(name))) &&
             reads_routing<routing::RoutingVideo>(row);
    });
  }
  std::vector<std::string> order;
  for (const routing::RoutingVideo& o : outputs) {
    if (!o.mix) continue;
    // The array is made only once an output with a mix turns up, so outputs without mixes add
    // nothing to the file.
    if (rows == nullptr) {
      root.insert("video", Item(ArrayOfTables{}));
      rows = root.get("video")->array_of_tables();
    }
    Table& t = rows->rows[find_or_push(*rows, o.name, false)];
    const Value* mix = value_of(t, "mix");
    if (mix == nullptr || !mix->is_string() || mix->string != *o.mix)
      ovanti_toml::set_value(t, "mix", Item(Value(*o.mix)));
    order.push_back(o.name);
  }
  if (rows == nullptr) return;
  if (!order.empty()) ovanti_toml::follow_order(*rows, order);
  if (rows->rows.empty()) root.remove("video");
}

// Updates a table for each running destination. Tables of destinations that are not running are
// not removed here; `without_dest` takes a destination out by name.
Result<void> write_dests(Table& root, const routing::Routing& running,
                         const std::vector<config::DestConfig>& dests) {
  // With no running destinations `dest` is not looked at, so the refusal below arises only when
  // there is something to write.
  if (running.dest.empty()) return {};
  if (!root.contains("dest")) root.insert("dest", Item(ArrayOfTables{}));
  ArrayOfTables* rows = root.get("dest")->array_of_tables();
  if (rows == nullptr) return ovanti_base::fail("the routing's `dest` is not an array of tables");
  for (const routing::Dest& d : running.dest) {
    Table& t = table_for(*rows, d.name);
    auto configured = std::find_if(dests.begin(), dests.end(),
                                   [&](const config::DestConfig& c) { return c.name == d.name; });
    // A destination this machine configures takes its routing keys from the configuration, not
    // from `running`. For others, just the three lists and `modes` are set, and keys such as
    // `send` and `mix` stay as written.
    if (configured != dests.end()) {
      routing_keys(t, *configured);
      continue;
    }
    set_strs(t, "filter", d.filter);
    set_strs(t, "subscribe", d.subscribe);
    set_strs(t, "exclude", d.exclude);
    if (!d.modes)
      t.remove("modes");
    else if (strings_of(value_of(t, "modes")) != *d.modes)
      ovanti_toml::set_value(t, "modes", Item(string_array(*d.modes)));
  }
  return {};
}

}  // namespace

void set_strs(Table& table, std::string_view key, const std::vector<std::string>& values) {
  const Value* old = value_of(table, key);
  // Three outcomes follow: an equal list of strings is left alone, a different one is replaced,
  // even by an empty array, and an absent key or a value that is not purely strings is replaced
  // only when there are strings to write.
  if (old != nullptr && old->is_array() &&
      std::all_of(old->items.begin(), old->items.end(), [](const Value& v) { return v.is_string(); })) {
    if (strings_of(old) == values) return;
  } else if (values.empty()) {
    return;
  }
  ovanti_toml::set_value(table, key, Item(string_array(values)));
}

void put_params(Table& row, const std::map<std::string, double>& params) {
  if (params.empty()) {
    row.remove("params");
    return;
  }
  // In the ids' numeric order: a shorter decimal is the smaller number.
  std::vector<const std::pair<const std::string, double>*> order;
  for (const auto& entry : params) order.push_back(&entry);
  // Example: the map holds 10, 2, 9 in text order; comparing length first and text second gives 2,
  // 9, 10.
  std::ranges::sort(order, [](const auto* a, const auto* b) {
    return std::pair(a->first.size(), a->first) < std::pair(b->first.size(), b->first);
  });
  Table values;
  for (const auto* entry : order) values.insert(entry->first, Item(Value(entry->second)));
  put(row, "params", Value::inline_table(std::move(values)));
}

void write_plugins(Table& root, const std::vector<routing::RoutingPlugin>& plugins) {
  // With no plugins and no key there is nothing to write or remove, so the document is left
  // untouched.
  if (plugins.empty() && !root.contains("plugin")) return;
  ArrayOfTables* rows = rows_at(root, "plugin");
  if (rows == nullptr) return;  // not tables: left as the user wrote it
  // The removal runs before the loop that adds tables, so a slot replaced by a new one loses its
  // table first and the new one is placed among those that remain.
  std::erase_if(rows->rows, [&](const Table& row) {
    const std::string* n = name_of(row);
    return (n == nullptr ||
            std::ranges::none_of(plugins, [&](const routing::RoutingPlugin& p) { return p.name == *n; })) &&
           reads_routing<routing::RoutingPlugin>(row);
  });
  std::vector<std::string> order;
  // An absent optional takes the key away, so a slot that moves from a channel to a mix does not
  // keep both.
  auto text_key = [](Table& t, std::string_view key, const std::optional<std::string>& value) {
    if (value)
      put(t, key, Value(*value));
    else
      t.remove(key);
  };
  for (const routing::RoutingPlugin& p : plugins) {
    // A key the table has keeps its place; a new one goes at the end, in
    // the order these are set.
    Table& t = table_for(*rows, p.name);
    text_key(t, "channel", p.channel);
    text_key(t, "mix", p.mix);
    text_key(t, "output", p.output);
    // A slot that is not bypassed loses the key, so a `bypass = false` in the file is removed too.
    if (p.bypass)
      put(t, "bypass", Value(true));
    else
      t.remove("bypass");
    text_key(t, "format", p.format);
    text_key(t, "id", p.id);
    text_key(t, "path", p.path);
    text_key(t, "state", p.state);
    put_params(t, p.params);
    order.push_back(p.name);
  }
  ovanti_toml::follow_order(*rows, order);
  if (rows->rows.empty()) root.remove("plugin");
}

// The edits stay in the local document until `render`; a failure on the way returns the error and
// no half-edited text. The `video` argument matters even when left at its default: with no mixes
// in it, the readable video mix tables are dropped from the text.
Result<std::string> write_routing_into(std::string_view text, const routing::Routing& running,
                                       const sync::SyncState& sync,
                                       const std::vector<config::DestConfig>& dests,
                                       const RunningVideo& video) {
  auto doc = parse(text, "parsing the routing for save");
  if (!doc) return std::unexpected(std::move(doc.error()));
  Table& root = doc->root;
  // A format already there is never changed, so a file with `format = 7` keeps it.
  if (!root.contains("format")) ovanti_toml::set_value(root, "format", Item(Value(std::int64_t{1})));
  // The key appears when the routing is locked; once in the file it is kept up to date, so
  // unlocking writes `false` and does not remove it.
  if (running.locked || root.contains("locked")) put(root, "locked", Value(running.locked));
  write_inputs(root, sync.inputs, true);
  write_audio_mixes(root, running, sync);
  write_video_mixes(root, video.mixes);
  write_video_rows(root, running, video.outputs);
  if (Result<void> ok = write_dests(root, running, dests); !ok) return std::unexpected(std::move(ok.error()));
  write_plugins(root, running.plugin);
  return doc->render();
}

std::string without_dest(std::string_view text, std::string_view name) {
  auto doc = ovanti_toml::parse(text);
  if (!doc) return std::string(text);
  ovanti_toml::Item* item = doc->root.get("dest");
  ArrayOfTables* rows = item != nullptr ? item->array_of_tables() : nullptr;
  if (rows == nullptr) return std::string(text);
  const std::size_t before = rows->rows.size();
  std::erase_if(rows->rows, [&](const Table& row) {
    const std::string* n = name_of(row);
    return n != nullptr && *n == name;
  });
  // Returning the input and not a render is what makes an unchanged text come back byte for byte.
  if (rows->rows.size() == before) return std::string(text);
  if (rows->rows.empty()) doc->root.remove("dest");
  return doc->render();
}

// Works in two passes: the first takes the channel out of every input table of that name, the
// second drops those inputs that hold nothing but their name.
std::string without_channel(std::string_view text, std::string_view input, std::string_view channel) {
  auto doc = ovanti_toml::parse(text);
  if (!doc) return std::string(text);
  ovanti_toml::Item* item = doc->root.get("input");
  ArrayOfTables* inputs = item != nullptr ? item->array_of_tables() : nullptr;
  if (inputs == nullptr) return std::string(text);
  bool removed = false;
  for (Table& in : inputs->rows) {
    const std::string* n = name_of(in);
    if (n == nullptr || *n != input) continue;
    ovanti_toml::Item* ch = in.get("channel");
    ArrayOfTables* channels = ch != nullptr ? ch->array_of_tables() : nullptr;
    if (channels == nullptr) continue;
    const std::size_t before = channels->rows.size();
    std::erase_if(channels->rows, [&](const Table& row) {
      const std::string* c = name_of(row);
      return c != nullptr && *c == channel;
    });
    if (channels->rows.size() == before) continue;
    removed = true;
    // The emptied key must go, or the count of entries in the second pass would still include it.
    if (channels->rows.empty()) in.remove("channel");
  }
  // Leaving here also means that a table holding only its name is not tidied away unless a channel
  // was really removed.
  if (!removed) return std::string(text);
  std::erase_if(inputs->rows, [&](const Table& in) {
    const std::string* n = name_of(in);
    // Size 1 means the name alone. An input with name and channel goes from 2 entries to 1 and is
    // dropped; one that also has a filter goes from 3 to 2 and stays.
    return n != nullptr && *n == input && in.size() == 1;
  });
  if (inputs->rows.empty()) doc->root.remove("input");
  return doc->render();
}

}  // namespace zelmor::writers

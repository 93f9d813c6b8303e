/*
 * Applies a change of name to TOML text, a parsed routing, a vibe, a shader chain and
 * control-action strings. A Rename holds the old name, the new name, the kind and, for a look, its
 * video mix; the applying methods pick the places to touch by kind. References to channels go
 * through Rename::channel, which answers nothing for other kinds, so callers may ask it without
 * checking the kind. Text edits change the parsed tree in place through the small helpers and
 * carry decoration over before the tree is rendered. The text and routing methods visit matching
 * places, so a new key that holds a name concerns both.
 */
#include "ovanti-zelmor/setup/rename/rename.hpp"

#include <algorithm>
#include <utility>

#include "ovanti-toml/edit.hpp"
#include "zelmor-api/state/names.hpp"

namespace zelmor::rename {
namespace {

using ovanti_toml::ArrayOfTables;
using ovanti_toml::Entry;
using ovanti_toml::Item;
using ovanti_toml::Table;
using ovanti_toml::Value;


// Null covers a missing key, an item that holds no value and a value of another type, so callers
// need one test. The pointer leads into the table and must not be used after that entry is
// replaced or removed.
const std::string* str_of(const Table& table, std::string_view key) {
  const Item* item = table.get(key);
  const Value* v = item != nullptr ? item->value() : nullptr;
  return v != nullptr && v->is_string() ? &v->string : nullptr;
}

// A missing or non-string key compares as false, even against an empty `want`.
bool str_is(const Table& table, std::string_view key, std::string_view want) {
  const std::string* s = str_of(table, key);
  return s != nullptr && *s == want;
}

// Sets a string key that holds `from` to `to`, keeping its decoration.
void swap_str(Table& table, std::string_view key, std::string_view from, std::string_view to) {
  // The check comes first because set_value would otherwise write to rows that hold another name
  // or lack the key.
  if (str_is(table, key, from)) ovanti_toml::set_value(table, key, Item(Value(std::string(to))));
}

// Gives pointers into the parsed document, so edits through them show up in the rendered text. The
// result is empty when the key is missing or is no array of tables, and the pointers hold only
// while no row is added to or removed from that array.
std::vector<Table*> rows(Table& table, std::string_view key) {
  std::vector<Table*> out;
  if (Item* item = table.get(key))
    if (ArrayOfTables* a = item->array_of_tables())
      for (Table& t : a->rows) out.push_back(&t);
  return out;
}

// Unlike str_of this hands back a value of any type, so callers check for null and then for the
// array or inline table they need.
Value* value_at(Table& table, std::string_view key) {
  Item* item = table.get(key);
  return item != nullptr ? item->value() : nullptr;
}

// A new string in an old element's place, its spacing and comments kept.
void replace_item(Value& old, std::string text) {
  Value fresh(std::move(text));
  // The decoration has to be copied before the assignment below overwrites `old`.
  fresh.decor = old.decor;
  old = std::move(fresh);
}

// A slot named after its channel reads its name from the part after the hub.
std::string slot_name(std::string_view id) { return std::string(zelmor_api::state::channel_part(id)); }

// An inline table's entry renamed and moved to the end; the spacing before
// "}" stays at the end.
void move_to_end(Table& inline_table, std::string_view from, std::string_view to) {
  auto& entries = inline_table.entries;
  auto at = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.key.name == from; });
  // With `to` already present both entries stay as they are, so no key is doubled and no value
  // lost.
  if (at == entries.end() || inline_table.contains(to)) return;
  // A copy, because the removal below invalidates `at`.
  Entry moved = *at;
  moved.key = ovanti_toml::Key(std::string(to));
  // The last entry's suffix holds the space before the brace. In { "local·mic" = 0.5, bass = 1 }
  // that space belongs to bass; the swap gives it to the moved value, and the result reads { bass
  // = 1, "local·drums" = 0.5 }. An entry that is already last keeps its own suffix.
  if (Value* v = moved.item.value(); v != nullptr && at + 1 != entries.end()) {
    if (Value* last = entries.back().item.value()) std::swap(v->decor.suffix, last->decor.suffix);
  }
  inline_table.remove(from);
  inline_table.insert(to, std::move(moved.item));
  // insert builds a new entry, so the text that stood in front of the old one is put back by hand.
  if (Entry* fresh = inline_table.find(to)) fresh->leading = moved.leading;
}

// Audio and video mixes share the [[mix]] array; a row without a kind counts as audio here.
bool is_video(const Table& t) {
  return str_is(t, "kind", "video");
}

}  // namespace

Rename Rename::make(RenameKind kind, std::string from, std::string to) {
  return Rename{std::move(from), std::move(to), std::string(), kind};
}

// A look's name counts only within its mix, so the mix goes into `scope` and later matches need
// both.
Rename Rename::shader(std::string mix, std::string from, std::string to) {
  return Rename{std::move(from), std::move(to), std::move(mix), RenameKind::look};
}

// The scope stays, since a look remains in the same mix: glow to haze in wall turns into haze to
// glow in wall.
Rename Rename::reversed() const {
  return Rename{to, from, scope, kind};
}

// The result keeps the form of the reference. With mic to drums, "mic" gives "drums" and
// "local·mic" gives "local·drums", while "replay·mic" and "mic2" give nothing.
std::optional<std::string> Rename::channel(std::string_view reference) const {
  if (kind != RenameKind::channel) return std::nullopt;
  if (reference == from) return to;
  const auto parts = zelmor_api::state::split_id(reference);
  if (parts && parts->hub == zelmor_api::state::LOCAL_HUB && parts->channel == from)
    return zelmor_api::state::channel_id(zelmor_api::state::LOCAL_HUB, to);
  return std::nullopt;
}

// Parses, edits the tree by kind and renders it. Keys are looked up by their spelling in the file,
// and a key of an unexpected type is passed over, so a half-valid document still gets the edits
// that fit.
std::string Rename::text(std::string_view document) const {
  auto doc = ovanti_toml::Document::parse(document);
  if (!doc) return std::string(document);
  Table& root = doc->root;
  switch (kind) {
    case RenameKind::channel: {
      for (Table* in : rows(root, "input")) {
        // Only the local input's channel rows are renamed; a channel of the same name under
        // another input is a different one.
        if (!str_is(*in, "name", "local")) continue;
        for (Table* c : rows(*in, "channel")) {
          swap_str(*c, "name", from, to);
          // `of` holds another local channel's name, so it has to follow that channel.
          swap_str(*c, "of", from, to);
        }
      }
      for (Table* m : rows(root, "mix")) {
        if (Value* gains = value_at(*m, "gains"); gains != nullptr && gains->is_inline_table()) {
          Table& g = gains->table();
          // The new keys are collected first because move_to_end removes and inserts entries,
          // which would break a walk over the same list. Both "mic" and "local·mic" may be present
          // and are moved separately.
          std::vector<std::pair<std::string, std::string>> moves;
          for (const auto& e : g.entries)
            if (auto renamed = channel(e.key.name)) moves.emplace_back(e.key.name, *renamed);
          for (const auto& [old_key, new_key] : moves) move_to_end(g, old_key, new_key);
        }
        // These lists may mix bare and hub-qualified references; elements that are no strings are
        // skipped.
        for (std::string_view key : {"in", "out", "mute"}) {
          Value* list = value_at(*m, key);
          if (list == nullptr || !list->is_array()) continue;
          for (Value& v : list->items)
            if (v.is_string())
              if (auto renamed = channel(v.string)) replace_item(v, *renamed);
        }
        // Audio mixes are finished at this point; the slots below are read for video mixes alone.
        if (!is_video(*m)) continue;
        Value* inputs = value_at(*m, "inputs");
        if (inputs == nullptr || !inputs->is_array()) continue;
        for (Value& v : inputs->items) {
          // A bare string serves as both slot name and channel. To keep the slot's name, "mic"
          // becomes { name = "mic", channel = "drums" }; for "local·mic" the name is the part
          // after the hub, again "mic". The name must be taken before `v` is overwritten.
          if (v.is_string()) {
            auto renamed = channel(v.string);
            if (!renamed) continue;
            Table named;
            named.insert("name", Item(Value(slot_name(v.string))));
            named.insert("channel", Item(Value(*renamed)));
            Value slot = Value::inline_table(std::move(named));
            // The new table takes over the string's spacing and comments, so the array keeps its
            // layout.
            slot.decor = v.decor;
            v = std::move(slot);
          } else if (v.is_inline_table()) {
            if (const std::string* c = str_of(v.table(), "channel"))
              if (auto renamed = channel(*c))
                ovanti_toml::set_value(v.table(), "channel", Item(Value(*renamed)));
          }
        }
      }
      for (Table* p : rows(root, "plugin"))
        if (const std::string* c = str_of(*p, "channel"))
          if (auto renamed = channel(*c)) ovanti_toml::set_value(*p, "channel", Item(Value(*renamed)));
      break;
    }
    case RenameKind::video_output:
      for (Table* v : rows(root, "video")) swap_str(*v, "name", from, to);
      break;
    // The mix row must be a video one, since an audio mix may have the same name. The `mix` keys
    // of outputs and looks are compared without that test.
    case RenameKind::video_mix:
      for (Table* m : rows(root, "mix"))
        if (is_video(*m)) swap_str(*m, "name", from, to);
      for (Table* v : rows(root, "video")) swap_str(*v, "mix", from, to);
      for (Table* l : rows(root, "look")) swap_str(*l, "mix", from, to);
      break;
    case RenameKind::audio_mix:
      break;
    case RenameKind::look:
      for (Table* l : rows(root, "look")) {
        // Looks of other video mixes may share the name and stay untouched.
        if (!str_is(*l, "mix", scope)) continue;
        swap_str(*l, "name", from, to);
        if (Value* bind = value_at(*l, "bind"); bind != nullptr && bind->is_inline_table()) {
          // A binding's value can name a look, so values equal to `from` follow; the keys on the
          // left do not change.
          for (auto& e : bind->table().entries)
            if (Value* v = e.item.value(); v != nullptr && v->is_string() && v->string == from)
              replace_item(*v, to);
        }
      }
      break;
    case RenameKind::destination:
      for (Table* d : rows(root, "dest")) swap_str(*d, "name", from, to);
      // The keys of [sync.device] are destination names, so here the key is renamed and its value
      // kept.
      if (Item* sync = root.get("sync"); sync != nullptr && sync->table() != nullptr)
        if (Item* device = sync->table()->get("device"); device != nullptr && device->table() != nullptr)
          rename_table_key(*device->table(), from, to);
      for (Table* p : rows(root, "plugin")) swap_str(*p, "output", from, to);
      break;
  }
  return doc->render();
}

// Looks for `name` where a thing of this kind is declared, not where it is referred to. `from`,
// `to` and `scope` play no part, so a Rename with empty names will do for asking.
bool Rename::written(std::string_view document, std::string_view name) const {
  auto doc = ovanti_toml::Document::parse(document);
  if (!doc) return false;
  Table& root = doc->root;
  auto any = [&](std::string_view key, auto&& pred) {
    auto all = rows(root, key);
    return std::any_of(all.begin(), all.end(), [&](Table* t) { return pred(*t); });
  };
  switch (kind) {
    case RenameKind::channel:
      return any("input", [&](Table& in) {
        if (!str_is(in, "name", "local")) return false;
        auto channels = rows(in, "channel");
        return std::any_of(channels.begin(), channels.end(),
                           [&](Table* c) { return str_is(*c, "name", name); });
      });
    case RenameKind::video_output:
      return any("video", [&](Table& v) { return str_is(v, "name", name); });
    case RenameKind::video_mix:
      return any("mix", [&](Table& m) { return is_video(m) && str_is(m, "name", name); });
    case RenameKind::destination:
      return any("dest", [&](Table& d) { return str_is(d, "name", name); });
    // Audio mixes and looks are not searched for; the answer is false whatever the document holds.
    case RenameKind::audio_mix:
    case RenameKind::look:
      return false;
  }
  return false;
}

// The in-memory counterpart of text(): the same choice by kind, made on parsed records, with no
// layout to look after.
void Rename::routing(routing::Routing& r) const {
  // Rewrites a reference in place and leaves it alone when channel() has no answer.
  auto follow = [&](std::string& reference) {
    if (auto renamed = channel(reference)) reference = *renamed;
  };
  switch (kind) {
    case RenameKind::channel:
      for (config::InputConfig& in : r.input) {
        if (in.name != "local") continue;
        for (config::ChannelConfig& c : in.channel) {
          if (c.name == from) c.name = to;
          if (c.of && *c.of == from) c.of = to;
        }
      }
      for (mixes::MixConfig& m : r.mix) {
        // Collected before the map is changed, so the loop above does not walk a map that is
        // losing and gaining nodes. The ids come from the map itself, so extract finds a node for
        // them.
        std::vector<std::pair<std::string, std::string>> moves;
        for (const auto& [id, gain] : m.gains)
          if (auto renamed = channel(id)) moves.emplace_back(id, *renamed);
        for (const auto& [old_id, new_id] : moves) {
          auto node = m.gains.extract(old_id);
          node.key() = new_id;
          m.gains.insert_or_assign(new_id, node.mapped());
        }
        // `in` is optional and may be absent; `out` and `mute` are plain lists.
        if (m.in) std::for_each(m.in->begin(), m.in->end(), follow);
        std::for_each(m.out.begin(), m.out.end(), follow);
        std::for_each(m.mute.begin(), m.mute.end(), follow);
      }
      for (routing::RoutingPlugin& p : r.plugin)
        if (p.channel) follow(*p.channel);
      // Only the slot's channel follows. Its own name stays, as in the text.
      for (routing::MixSlots& v : r.video_mixes)
        for (routing::VideoSlot& s : v.slots) follow(s.channel);
      break;
    case RenameKind::video_output:
      for (routing::RoutingVideo& v : r.video)
        if (v.name == from) v.name = to;
      break;
    case RenameKind::video_mix:
      for (routing::MixSlots& v : r.video_mixes)
        if (v.name == from) v.name = to;
      for (routing::RoutingVideo& v : r.video)
        if (v.mix && *v.mix == from) v.mix = to;
      break;
    case RenameKind::destination:
      for (routing::Dest& d : r.dest)
        if (d.name == from) d.name = to;
      for (routing::RoutingPlugin& p : r.plugin)
        if (p.output && *p.output == from) p.output = to;
      break;
    case RenameKind::audio_mix:
    case RenameKind::look:
      break;
  }
}

void Rename::vibe(vibes::Vibe& v) const {
  for (vibes::VibeLook& look : v.look) {
    // A renamed video mix is followed by the looks that belong to it.
    if (kind == RenameKind::video_mix && look.mix == from) look.mix = to;
    // `scope` and `from` must both match: in wall, glow becomes haze, while floor's glow stays.
    if (kind == RenameKind::look && look.mix == scope) {
      if (look.name == from) look.name = to;
      for (auto& [slot, value] : look.bind)
        if (value == from) value = to;
    }
  }
}

void Rename::shaders(std::string_view mix, std::vector<zelmor_api::shaders::ShaderSlot>& chain) const {
  // The chain does not say which mix it belongs to, so the caller passes `mix` and a chain of
  // another mix is left alone.
  if (kind != RenameKind::look || scope != mix) return;
  for (auto& slot : chain) {
    if (slot.name == from) slot.name = to;
    for (auto& [name, value] : slot.bind)
      if (value == from) value = to;
  }
}

std::optional<std::string> Rename::action(std::string_view text) const {
  // The action forms are paths of segments; only the segments that name the
  // renamed thing change.
  std::vector<std::string> seg;
  // Splits at the slashes and keeps empty pieces, so "a//b" gives three segments with an empty one
  // in the middle. The check below refuses such a text.
  for (std::size_t at = 0;;) {
    const std::size_t slash = text.find('/', at);
    seg.emplace_back(text.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at));
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  if (seg.size() < 2 || std::any_of(seg.begin(), seg.end(), [](const std::string& s) { return s.empty(); }))
    return std::nullopt;
  bool changed = false;
  auto set = [&](std::string& s, std::string_view value) {
    s = std::string(value);
    changed = true;
  };
  // A reference into `seg`, so the vector must not grow from here on.
  const std::string& head = seg[0];
  // Takes exactly five segments, as in mix/main/channel/mic/gain. The two tests answer to
  // different kinds, so at most one segment changes.
  if (head == "mix" && seg.size() == 5 && seg[2] == "channel") {
    if (auto renamed = channel(seg[3])) set(seg[3], *renamed);
    if (kind == RenameKind::audio_mix && seg[1] == from) set(seg[1], to);
  } else if (head == "osc" && seg.size() >= 3) {
    // Only the destination's segment is compared; what follows is an address that may contain the
    // same word.
    if (kind == RenameKind::destination && seg[1] == from) set(seg[1], to);
  } else if (head == "video" && (seg.size() == 3 || seg.size() == 4)) {
    if (kind == RenameKind::look && seg[1] == scope && seg[2] == from) set(seg[2], to);
    if (kind == RenameKind::video_mix && seg[1] == from) set(seg[1], to);
  } else if (head == "swap" && seg.size() >= 4 && seg[1] == "video") {
    if (kind == RenameKind::video_mix && seg[2] == from) set(seg[2], to);
    // The fourth segment tells what the rest of the list names: looks of this mix, or channels.
    // With glow to haze in wall, swap/video/wall/shader/glow/x becomes
    // swap/video/wall/shader/haze/x.
    const bool looks = seg[3] == "shader" && kind == RenameKind::look && seg[2] == scope;
    const bool channels = (seg[3] == "input" || seg[3] == "fade") && kind == RenameKind::channel;
    for (std::size_t i = 4; i < seg.size(); ++i) {
      if (looks && seg[i] == from) set(seg[i], to);
      if (channels)
        if (auto renamed = channel(seg[i])) set(seg[i], *renamed);
    }
  } else if (head == "swap" && seg.size() >= 4 && seg[1] == "mix" && seg[2] == "main") {
    // Every segment after swap/mix/main is tried as a channel reference; for other kinds channel()
    // answers nothing.
    for (std::size_t i = 3; i < seg.size(); ++i)
      if (auto renamed = channel(seg[i])) set(seg[i], *renamed);
  }
  if (!changed) return std::nullopt;
  std::string out = seg[0];
  for (std::size_t i = 1; i < seg.size(); ++i) out += "/" + seg[i];
  return out;
}

void rename_table_key(Table& table, std::string_view from, std::string_view to) {
  // The value under an existing `to` wins: with a = 10 and b = 20, renaming a to b leaves both
  // lines.
  if (table.contains(to) || !table.contains(from)) return;
  Entry* entry = table.find(from);
  // Value and leading text are copied out first, because `entry` points into the table and is dead
  // after remove.
  Item moved = entry->item;
  std::optional<std::string> leading = entry->leading;
  table.remove(from);
  table.insert(to, std::move(moved));
  if (Entry* fresh = table.find(to)) fresh->leading = std::move(leading);
}

}  // namespace zelmor::rename

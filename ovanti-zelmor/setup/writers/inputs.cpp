/*
 * Writes the local input, the audio mixes and the controllers into a parsed TOML document by
 * changing the tables already there, so keys it does not deal with keep their text.
 * write_inputs_into parses, runs write_inputs for the machine half, rebuilds the controller rows
 * and renders; write_inputs for the routing half and write_mix work on a root the caller holds.
 * Rows are matched by `name`, through find and find_or_push or, for channels, through an index
 * map. An unset optional value removes its key, and name-only tables are dropped last because that
 * test relies on those removals.
 */
#include "ovanti-zelmor/setup/writers/inputs.hpp"

#include <algorithm>
#include <cmath>
#include <ranges>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "ovanti-base/text.hpp"
#include "ovanti-serial/toml.hpp"
#include "ovanti-toml/edit.hpp"
#include "ovanti-zelmor/setup/inputs/source.hpp"
#include "ovanti-zelmor/shell/save/save.hpp"
#include "ovanti-zelmor/setup/writers/common.hpp"

namespace zelmor::writers {
namespace {

using namespace detail;

using zelmor_api::state::InputKind;
using zelmor_api::state::TapMute;

// A value outside the named kinds leaves the switch and is written as "osc", the kind channel_keys
// takes as implied for a channel with neither `device` nor `of`.
std::string_view kind_name(InputKind kind) {
  switch (kind) {
    case InputKind::osc:
      return "osc";
    case InputKind::audio:
      return "audio";
    case InputKind::video:
      return "video";
    case InputKind::midi:
      return "midi";
    case InputKind::device:
      return "device";
    case InputKind::pad:
      return "pad";
  }
  return "osc";
}

// Whatever is not one of the two named cases becomes "muted", so an enumerator added later is
// written as that until it gets a case here.
std::string_view tap_mute_name(TapMute mute) {
  switch (mute) {
    case TapMute::unmuted:
      return "unmuted";
    case TapMute::muted_when_tapped:
      return "muted_when_tapped";
    default:
      return "muted";
  }
}

// A rate as written by hand: whole as an integer, else the shortest text
// that reads back as the same 32-bit value (29.97, not 29.969999313354492).
Value frame_rate(float fps) {
  Value v = whole_or_float(static_cast<double>(fps));
  if (v.kind == ovanti_toml::Kind::Float && std::isfinite(fps)) v.repr = ovanti_base::text::number(fps);
  return v;
}

// Serves optionals whose type Value takes directly; integers that need widening and enums that
// need a name are handled one by one in channel_keys.
template <class T>
void put_or_remove(Table& table, std::string_view key, const std::optional<T>& value) {
  if (value)
    put(table, key, Value(*value));
  else
    table.remove(key);
}

// Tests that `name` is there, not its type or text. An empty `channel` array would count as a
// second key, which is why write_inputs removes that first.
bool holds_only_name(const Table& table) {
  return table.size() == 1 && table.contains("name");
}

// Blank lines and spaces do not count as a comment; it takes a `#`.
bool commented(const std::optional<std::string>& text) {
  return text && text->find('#') != std::string::npos;
}

// A table holding its name alone that carries no comment of its own (above
// or beside its header, above or beside its keys): nothing in it is the
// hand's, so it can go.
bool holds_only_name_bare(const Table& table) {
  if (!holds_only_name(table) || commented(table.header_leading) || commented(table.header_suffix)) return false;
  // An entry whose item is not a plain value has no suffix to look at, so only the text above it
  // is tested.
  return std::ranges::none_of(table.entries, [](const ovanti_toml::Entry& e) {
    const ovanti_toml::Value* v = e.item.value();
    return commented(e.leading) || (v != nullptr && commented(v->decor.suffix));
  });
}

// Clip data alone is not enough: the channel must be audio or video and its device one that
// inputs::is_clip accepts. The device is tested before it is dereferenced.
bool is_clip_channel(const inputs::InputChannel& c) {
  return c.clip && c.device && (c.kind == InputKind::audio || c.kind == InputKind::video) &&
         inputs::is_clip(*c.device);
}

// Brings one row in step with what the machine half keeps of a channel. The row may come from the
// file, so each setting needs its removing branch, or an old value would outlive the channel's.
// `mute` is not touched, since it belongs to the routing half.
void channel_keys(Table& t, const inputs::InputChannel& c) {
  // The kind is left unsaid when the other keys imply it: a channel with a device and kind audio
  // gets no `kind`, while one with a device and kind midi gets `kind = "midi"`. A row that already
  // has the key gets the current kind, or a stale one would contradict the channel.
  const InputKind implied = (c.device || c.of) ? InputKind::audio : InputKind::osc;
  if (c.kind != implied || t.contains("kind")) put(t, "kind", Value(std::string(kind_name(c.kind))));
  if (c.port)
    put(t, "port", Value(static_cast<std::int64_t>(*c.port)));
  else
    t.remove("port");
  put_or_remove(t, "source", c.device);
  if (c.tap_mute)
    put(t, "tap_mute", Value(std::string(tap_mute_name(*c.tap_mute))));
  else
    t.remove("tap_mute");
  put_or_remove(t, "of", c.of);
  // Only true is written, and false is said by leaving the key out; `enabled` at the end works the
  // other way round.
  if (c.one_mix)
    put(t, "one_mix", Value(true));
  else
    t.remove("one_mix");
  if (c.device_channels)
    put(t, "device_channels", integer_array(*c.device_channels));
  else
    t.remove("device_channels");
  if (c.buffer_frames)
    put(t, "buffer_frames", Value(static_cast<std::int64_t>(*c.buffer_frames)));
  else
    t.remove("buffer_frames");
  put_or_remove(t, "device_uid", c.device_uid);
  if (c.video.width)
    put(t, "width", Value(static_cast<std::int64_t>(*c.video.width)));
  else
    t.remove("width");
  if (c.video.height)
    put(t, "height", Value(static_cast<std::int64_t>(*c.video.height)));
  else
    t.remove("height");
  if (c.video.fps)
    put(t, "fps", frame_rate(*c.video.fps));
  else
    t.remove("fps");
  // A channel that stops being a clip loses all three keys, so a tempo from its clip days does not
  // stay in the row. For a clip `bpm` is written every time, while `bars` and `start_beat` are
  // optional.
  if (is_clip_channel(c)) {
    put(t, "bpm", whole_or_float(c.clip->bpm));
    if (c.clip->bars)
      put(t, "bars", Value(static_cast<std::int64_t>(*c.clip->bars)));
    else
      t.remove("bars");
    if (c.clip->start_beat)
      put(t, "start_beat", whole_or_float(*c.clip->start_beat));
    else
      t.remove("start_beat");
  } else {
    t.remove("bpm");
    t.remove("bars");
    t.remove("start_beat");
  }
  if (c.offset_ms != 0)
    put(t, "offset_ms", Value(static_cast<std::int64_t>(c.offset_ms)));
  else
    t.remove("offset_ms");
  // An unset filter removes the key, but a filter set to an empty list is passed on as a list of
  // its own. For the prefix there is no such difference: empty means no key.
  set_list(t, "filter", c.filter);
  if (!c.prefix.empty())
    put(t, "prefix", Value(c.prefix));
  else
    t.remove("prefix");
  set_rewrites(t, c.rewrites);
  if (!c.enabled)
    put(t, "enabled", Value(false));
  else
    t.remove("enabled");
}

}  // namespace

// Rows whose `name` is missing or not a string are passed over. With `skip_video`, a row with no
// `kind`, or one that is not a string, still matches, so only an explicit "video" is ruled out.
std::optional<std::size_t> find(const ArrayOfTables& rows, std::string_view name, bool skip_video) {
  for (std::size_t i = 0; i < rows.rows.size(); ++i) {
    const Table& row = rows.rows[i];
    const std::string* n = name_of(row);
    if (n == nullptr || *n != name) continue;
    if (skip_video) {
      const Value* kind = value_of(row, "kind");
      if (kind != nullptr && kind->is_string() && kind->string == "video") continue;
    }
    return i;
  }
  return std::nullopt;
}

// Gives an index and not a reference because the push can move the rows: a reference to a row
// taken before the call must not be used after it.
std::size_t find_or_push(ArrayOfTables& rows, std::string_view name, bool skip_video) {
  if (auto at = find(rows, name, skip_video)) return *at;
  Table fresh;
  fresh.insert("name", Item(Value(std::string(name))));
  rows.rows.push_back(std::move(fresh));
  return rows.rows.size() - 1;
}

void set_list(Table& table, std::string_view key, const std::optional<std::vector<std::string>>& list) {
  if (!list) {
    table.remove(key);
    return;
  }
  // Returning here keeps the array as laid out in the file, with its line breaks and comments.
  if (strings_of(value_of(table, key)) == *list) return;
  ovanti_toml::set_value(table, key, Item(string_array(*list)));
}

// Unlike set_list this does not compare with what is there: the rows are made anew on each call,
// and comments inside the old ones are not carried over.
void set_rewrites(Table& table, const std::optional<std::vector<inputs::Rewrite>>& rules) {
  if (!rules || rules->empty()) {
    table.remove("rewrite");
    return;
  }
  ArrayOfTables rows;
  for (const auto& rule : *rules) {
    Table row;
    row.insert("from", Item(Value(rule.from)));
    row.insert("to", Item(Value(rule.to)));
    if (rule.range)
      row.insert("range",
                 Item(Value::array({save::float32((*rule.range)[0]), save::float32((*rule.range)[1])})));
    if (rule.keep) row.insert("keep", Item(Value(true)));
    rows.rows.push_back(std::move(row));
  }
  table.insert("rewrite", Item(std::move(rows)));
}

// Runs in a fixed order: find or make the "local" table, drop stale channel rows (machine half),
// write each channel, put the rows in the channels' order, then remove what ended up empty. With
// nothing to say it still goes on when `input` exists, so that old values in it are cleared.
void write_inputs(Table& root, const inputs::Inputs& input, bool routing_half) {
  bool any_mute = false;
  for (const auto& c : input.channels) any_mute = any_mute || c.mute;
  // The routing half has something to say only when a channel is muted. The machine half counts
  // channels, and a filter or rewrite that is set even if its list is empty.
  const bool nothing = routing_half ? !any_mute : input.channels.empty() && !input.filter && !input.rewrite;
  if (nothing && !root.contains("input")) return;

  ArrayOfTables* tables = rows_at(root, "input");
  if (tables == nullptr) return;
  // Has to be asked before find_or_push, which adds the table; the clean-up below uses it to tell
  // a table from the file from one made in this call.
  const bool had_local = find(*tables, "local", false).has_value();
  Table& local = tables->rows[find_or_push(*tables, "local", false)];
  if (!routing_half) {
    set_list(local, "filter", input.filter);
    set_rewrites(local, input.rewrite);
  }

  if (ArrayOfTables* channels = rows_at(local, "channel")) {
    // Rows found by name through indexes: a file of many channels is written
    // in step with its length.
    if (!routing_half) {
      std::unordered_set<std::string_view> kept;
      kept.reserve(input.channels.size());
      for (const auto& c : input.channels) kept.insert(c.name);
      // A row no channel claims goes only when it reads as a channel. One that does not read could
      // not have been loaded as a channel, so its absence from the input does not mean it was
      // deleted, and it stays.
      std::erase_if(channels->rows, [&](const Table& row) {
        const std::string* n = name_of(row);
        return !kept.contains(n != nullptr ? std::string_view(*n) : std::string_view()) &&
               reads_as<config::ChannelConfig>(row);
      });
    }
    // Built after the erase above, which shifts the indexes. try_emplace keeps the first row of a
    // repeated name, the same choice find makes.
    std::unordered_map<std::string, std::size_t> row_at;
    row_at.reserve(channels->rows.size() + input.channels.size());
    for (std::size_t i = 0; i < channels->rows.size(); ++i)
      if (const std::string* n = name_of(channels->rows[i])) row_at.try_emplace(*n, i);
    auto row_of = [&](const std::string& name) -> Table& {
      // The index offered is the one a pushed row will get: with three rows, a new name is entered
      // as 3 and the push puts its row there. The reference returned holds only until the next
      // call that adds a row.
      auto [at, fresh] = row_at.try_emplace(name, channels->rows.size());
      if (fresh) {
        Table row;
        row.insert("name", Item(Value(name)));
        channels->rows.push_back(std::move(row));
      }
      return channels->rows[at->second];
    };
    for (const auto& c : input.channels) {
      if (routing_half) {
        // An unmuted channel without a row needs none. One that has a row goes on, so that its old
        // `mute` is removed.
        if (!c.mute && !row_at.contains(c.name)) continue;
        Table& t = row_of(c.name);
        if (c.mute)
          put(t, "mute", Value(true));
        else
          t.remove("mute");
      } else {
        channel_keys(row_of(c.name), c);
      }
    }
    // The routing half holds only mutes: an unmuted channel's table that is
    // left with its name alone goes, unless the hand wrote a comment in it.
    if (routing_half) std::erase_if(channels->rows, holds_only_name_bare);
    // Built from all channels, including those that have no row in the routing half. The erase
    // above has made the indexes in row_at stale, so row_of must not be called from here on.
    std::vector<std::string> order;
    for (const auto& c : input.channels) order.push_back(c.name);
    ovanti_toml::follow_order(*channels, order);
  }
  // the local table may have lost its reference: look it up again
  if (auto at = find(*tables, "local", false)) {
    // An empty `channel` array has to go before the test below, or a table with nothing else to
    // say would hold two keys and stay.
    Table& row = tables->rows[*at];
    if (const ovanti_toml::Item* ch = row.get("channel");
        ch != nullptr && ch->array_of_tables() != nullptr && ch->array_of_tables()->rows.empty())
      row.remove("channel");
  }
  // A commented table the routing file had stays, so its comments are not
  // lost; one made here for nothing goes again whatever it holds.
  if (routing_half) {
    std::erase_if(tables->rows, [&](const Table& row) {
      const std::string* n = name_of(row);
      const bool made_here = !had_local && n != nullptr && *n == "local";
      return made_here ? holds_only_name(row) : holds_only_name_bare(row);
    });
  } else {
    std::erase_if(tables->rows, holds_only_name);
  }
  if (tables->rows.empty()) root.remove("input");
}

// Brings one mix's row in step with `mix`. With nothing to say and no audio row of that name it
// returns before rows_at, so saving an empty mix adds nothing; with such a row it goes on and
// clears the old keys.
void write_mix(Table& root, const MixValues& mix) {
  const bool nothing = !mix.in && mix.gains.empty() && mix.out.empty() && mix.mute.empty() && !mix.limiter &&
                       !mix.live && !mix.keep;
  if (nothing) {
    const Item* item = root.get("mix");
    const ArrayOfTables* rows = item != nullptr ? item->array_of_tables() : nullptr;
    if (rows == nullptr || !find(*rows, mix.name, true)) return;
  }
  ArrayOfTables* rows = rows_at(root, "mix");
  if (rows == nullptr) return;
  Table& t = rows->rows[find_or_push(*rows, mix.name, true)];

  // gains: left as written while every number in them says the same
  bool same_gains = false;
  if (const Value* old = value_of(t, "gains"); old != nullptr && old->is_inline_table()) {
    // Compared as 32-bit floats, since that is what the mix holds: 0.7 in the file narrows to the
    // same float as a gain of 0.7f, whereas the doubles would differ. An integer 1 equals a gain
    // of 1.0. Entries that are not numbers are left out of the comparison.
    std::map<std::string, float> read;
    for (const auto& e : old->table().entries) {
      const Value* v = e.item.value();
      if (v == nullptr) continue;
      if (v->kind == ovanti_toml::Kind::Integer) read[e.key.name] = static_cast<float>(v->integer);
      if (v->kind == ovanti_toml::Kind::Float) read[e.key.name] = static_cast<float>(v->floating);
    }
    same_gains = read == mix.gains;
  }
  if (!same_gains) {
    if (mix.gains.empty()) {
      t.remove("gains");
    } else {
      Table gains;
      for (const auto& [channel, gain] : mix.gains) gains.insert(channel, Item(save::float32(gain)));
      ovanti_toml::set_value(t, "gains", Item(Value::inline_table(std::move(gains))));
    }
  }
  // A mix of the user's own takes its members from its gains when it has no
  // `in`: a table that never had one is left without.
  const bool in_said = mix.keep && value_of(t, "in") == nullptr && mix.in &&
                       std::ranges::equal(*mix.in, std::views::keys(mix.gains));
  // The comparison follows the order of the gains map, which is sorted by name: with gains for a
  // and b, an `in` of a, b is left unsaid, but b, a is written because its order would be lost.
  if (!in_said) set_list(t, "in", mix.in);
  // set_list would write an empty list as [], so empty ones are turned into no list, which removes
  // the key.
  set_list(t, "out", mix.out.empty() ? std::nullopt : std::optional(mix.out));
  set_list(t, "mute", mix.mute.empty() ? std::nullopt : std::optional(mix.mute));
  if (!mix.limiter) {
    t.remove("limiter");
  } else {
    const auto [on, ceiling] = *mix.limiter;
    // Rounding to two decimals drops the noise of widening a float: -0.3f widens to about
    // -0.300000012, times 100 rounds to -30, and the result is -0.3. The file's number is compared
    // with this rounded value, so an untouched -0.3 matches exactly.
    const double rounded = std::round(static_cast<double>(ceiling) * 100.0) / 100.0;
    bool same_limiter = false;
    if (const Value* old = value_of(t, "limiter"); old != nullptr && old->is_inline_table()) {
      const Value* o = value_of(old->table(), "on");
      const Value* c = value_of(old->table(), "ceiling_db");
      const bool on_same = o != nullptr && o->kind == ovanti_toml::Kind::Boolean && o->boolean == on;
      const bool ceiling_same =
          c != nullptr &&
          ((c->kind == ovanti_toml::Kind::Float && c->floating == rounded) ||
           (c->kind == ovanti_toml::Kind::Integer && static_cast<double>(c->integer) == rounded));
      // Both keys must match for the inline table to stay as written; otherwise it is replaced
      // whole by one holding just these two.
      same_limiter = on_same && ceiling_same;
    }
    if (!same_limiter) {
      Table limiter;
      limiter.insert("on", Item(Value(on)));
      limiter.insert("ceiling_db", Item(Value(rounded)));
      ovanti_toml::set_value(t, "limiter", Item(Value::inline_table(std::move(limiter))));
    }
  }
  if (mix.live)
    put(t, "timing", Value(std::string("live")));
  else
    t.remove("timing");
  if (!mix.keep) {
    // A video mix of the same name is not dropped here, because its `kind` is a second key. `t`
    // must not be used after this erase.
    std::erase_if(rows->rows, [&](const Table& row) {
      const std::string* n = name_of(row);
      return n != nullptr && *n == mix.name && holds_only_name(row);
    });
  }
  if (rows->rows.empty()) root.remove("mix");
}

Result<std::string> write_inputs_into(std::string_view text, const inputs::Inputs& local,
                                      const std::vector<Controller>& controllers) {
  auto doc = parse(text, "parsing the inputs file for save");
  if (!doc) return std::unexpected(std::move(doc.error()));
  ovanti_toml::Table& root = doc->root;
  write_inputs(root, local, false);

  // Without controllers to write and without the key in the file, the document is left alone.
  // Otherwise the rows are taken out, edited apart from the root and put back, which also turns an
  // inline array of tables into `[[controller]]` tables.
  if (!controllers.empty() || root.contains("controller")) {
    ArrayOfTables rows;
    if (ovanti_toml::Item* item = root.get("controller")) {
      if (ArrayOfTables* a = item->array_of_tables()) {
        rows = std::move(*a);
      } else if (const Value* v = item->value(); v != nullptr && v->is_array()) {
        for (Table* t : item->rows()) {
          Table row = *t;
          // Spacing and comments kept for keys inside an inline table do not fit keys that stand
          // on lines of their own, so they are dropped from the copy.
          for (auto& e : row.entries) {
            e.leading.reset();
            e.eol.reset();
            if (Value* inner = e.item.value()) inner->decor = {};
          }
          rows.rows.push_back(std::move(row));
        }
      }
      root.remove("controller");
    }
    // The rule used for channels: a row no controller claims goes only if it reads as a controller
    // setting.
    std::erase_if(rows.rows, [&](const Table& row) {
      const std::string* n = name_of(row);
      if (n != nullptr)
        for (const auto& c : controllers)
          if (c.name == *n) return false;
      return reads_as<config::ControllerSetting>(row);
    });
    // A controller without an encoder setting still keeps a row with its name alone; there is no
    // clean-up of such rows here.
    for (const auto& c : controllers) {
      Table& row = rows.rows[find_or_push(rows, c.name, false)];
      if (c.encoders)
        put(row, "encoders",
            Value(std::string(*c.encoders == config::Encoders::absolute ? "absolute" : "relative")));
      else
        row.remove("encoders");
    }
    if (!rows.rows.empty()) root.insert("controller", Item(std::move(rows)));
  }
  return doc->render();
}

}  // namespace zelmor::writers

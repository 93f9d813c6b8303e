/*
 * Turns routing text into a checked Routing, lays it over the machine configuration and finds
 * routings by name in a folder. Text enters through Routing::read, which reads the rows, tells
 * audio mixes from video mixes and refuses the whole text at the first rule broken;
 * OpenedRouting::parse adds the name, text and file time. At start, the configured name is opened
 * through the free read function, the shipped routing stands in when that fails, and apply then
 * writes the choice into the configuration. No state is kept between calls, so each open goes back
 * to the file or to the shipped text.
 */
#include "ovanti-zelmor/setup/routing/routing.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-serial/toml.hpp"
#include "ovanti-zelmor/setup/channels/channels.hpp"
#include "ovanti-zelmor/setup/config/folders.hpp"
#include "ovanti-zelmor/setup/config/keys.hpp"
#include "ovanti-zelmor/setup/config/loose.hpp"
#include "ovanti-zelmor/setup/config/shipped.hpp"
#include "ovanti-zelmor/setup/config/twice.hpp"
#include "ovanti-zelmor/osc/filter/filter.hpp"
#include "ovanti-zelmor/setup/inputs/inputs.hpp"
#include "ovanti-zelmor/setup/layers/library.hpp"
#include "ovanti-zelmor/setup/routing/file.hpp"
#include "ovanti-zelmor/setup/vibes/vibes.hpp"
#include "zelmor-api/monitor/outputs.hpp"
#include "zelmor-api/state/names.hpp"

namespace zelmor::routing {
namespace {

using ovanti_base::text::q;

std::unexpected<ovanti_base::Error> refuse(std::string_view source, std::string_view message) {
  return ovanti_base::fail(fmt::format("{}: {}", source, message));
}

bool blank(std::string_view s) {
  return zelmor::inputs::trim(s).empty();
}

// A video mix's slots from its `inputs`: a bare channel id names its slot
// after the channel.
Result<std::vector<VideoSlot>> slots_of(const std::vector<mixes::FileSlot>& specs) {
  // The slots keep the order of `inputs`; the set beside them exists to spot a name used twice.
  std::vector<VideoSlot> slots;
  std::set<std::string> names;
  for (const mixes::FileSlot& spec : specs) {
    VideoSlot slot;
    if (const auto* id = std::get_if<std::string>(&spec)) {
      slot = VideoSlot{std::string(zelmor_api::state::channel_part(*id)), *id};
    } else {
      const auto& named = std::get<mixes::NamedSlot>(spec);
      slot = VideoSlot{named.name, named.channel};
    }
    // The set takes its own copy of the name, so the slot can still be moved below. A name derived
    // from a bare id counts like a written one: two ids with the same channel part collide, and
    // one of them then needs a name of its own.
    if (!names.insert(slot.name).second)
      return ovanti_base::fail(fmt::format("two input slots named {}", q(slot.name)));
    slots.push_back(std::move(slot));
  }
  return slots;
}

// A `params` key: a parameter id, written as a plain decimal number.
std::optional<std::uint32_t> param_id(std::string_view key) {
  std::uint32_t id = 0;
  // The end pointer matters as much as the error code: "12a" parses as 12 but stops at the "a", so
  // it is refused. "-1" fails because the type is unsigned, and 4294967296 fails as out of range.
  // Leading zeros pass, so "07" gives 7.
  const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), id);
  if (key.empty() || ec != std::errc{} || end != key.data() + key.size()) return std::nullopt;
  return id;
}

}  // namespace

// Copies each mix and gain, in order, into the monitor API's own type, so that the rule applied to
// a routing is the one that API defines. Its answer is passed on unchanged.
std::optional<std::string> mixes_problem(const std::vector<config::OutputMix>& list) {
  std::vector<zelmor_api::monitor::OutputMix> mixes;
  mixes.reserve(list.size());
  for (const config::OutputMix& m : list) mixes.push_back({m.mix, m.gain_db});
  return zelmor_api::monitor::OutputMix::problem(mixes);
}

// Stops at the first problem, so a row with several shows them one at a time. Routing::read calls
// this for each plug-in row and refuses the whole text on any answer.
std::optional<std::string> RoutingPlugin::check() const {
  // A slot's name is what plugin_load accepts, so a routing file cannot make
  // a slot no operation could name.
  if (auto named = vibes::check_name(name); !named)
    return fmt::format("[[plugin]] {}", named.error().to_string());
  // Counts the places given: 0 leaves the slot nowhere and 2 or 3 make it ambiguous, so both are
  // refused and just a sum of 1 passes.
  int places = int(channel.has_value()) + int(mix.has_value()) + int(output.has_value());
  if (places != 1) return fmt::format("[[plugin]] {}: give one of channel, mix or output", q(name));
  // A row without a format passes; a format that is given must match one of the two spellings
  // exactly.
  if (format && *format != "clap" && *format != "vst3")
    return fmt::format("[[plugin]] {}: unknown format {} (clap | vst3)", q(name), q(*format));
  for (const auto& [key, value] : params) {
    if (!param_id(key))
      return fmt::format("[[plugin]] {}: params: {} is no parameter id (a whole number)", q(name), q(key));
    // TOML can write inf and nan as floats, so a value that was read as a number still needs this
    // test.
    if (!std::isfinite(value))
      return fmt::format("[[plugin]] {}: params: {} is not a number", q(name), q(key));
  }
  return std::nullopt;
}

std::vector<std::pair<std::uint32_t, double>> RoutingPlugin::values() const {
  std::vector<std::pair<std::uint32_t, double>> out;
  // Applies the same two tests as check, so it also gives usable pairs for a row that was never
  // checked.
  for (const auto& [key, value] : params)
    if (auto id = param_id(key); id && std::isfinite(value)) out.emplace_back(*id, value);
  // The map is ordered by the text of its keys, where "10" comes before "9"; sorting the pairs
  // puts 9 before 10. Non-finite values are already gone, which matters because a NaN would break
  // the ordering that sort relies on.
  std::ranges::sort(out);
  return out;
}

// Overwrites each routing field even when this row leaves it empty, so an empty `filter` here
// clears the one in `base`. The name, host, port and whatever else is not assigned below come from
// `base`.
config::DestConfig Dest::as_dest(const config::DestConfig& base) const {
  config::DestConfig d = base;
  d.filter = filter;
  d.subscribe = subscribe;
  d.exclude = exclude;
  d.modes = modes;
  d.send = send;
  d.rewrite = rewrite;
  d.mix = mix;
  d.mixes = mixes;
  return d;
}

namespace {

// Takes out of `root` the row of an array of tables that holds the value at
// `path`, the deepest on the way; its words (`[[input.channel]] "mic"`, or by
// its line when it has no name), or none when no such row is on the way.
std::optional<std::string> take_out_row(ovanti_toml::data::Table& root, std::string_view text,
                                        const std::vector<ovanti_serial::Reader::Step>& path) {
  // Points into the tree being walked. It stays valid because nothing in the tree changes until
  // the erase at the end.
  struct Row {
    ovanti_toml::data::Array* array = nullptr;
    std::size_t index = 0;
    std::string key;
  };
  std::optional<Row> row;
  std::string dotted;
  ovanti_toml::data::Value* node = nullptr;
  ovanti_toml::data::Table* table = &root;
  // Follows the path while remembering the latest table row passed. For input, 0, channel, 2, mute
  // the row is first element 0 under "input", then element 2 under "input.channel"; the second
  // replaces the first, so just that channel goes and its input stays.
  for (const auto& step : path) {
    if (step.is_index) {
      auto* array = node != nullptr ? std::get_if<ovanti_toml::data::Array>(&node->data) : nullptr;
      if (array == nullptr || step.index >= array->size()) return std::nullopt;
      node = &(*array)[step.index];
      table = std::get_if<ovanti_toml::data::Table>(&node->data);
      // An array element that is not a table does not become the row. A bad string inside a
      // destination's `filter` list therefore takes out the whole destination row, not the one
      // string.
      if (table != nullptr) row = Row{array, step.index, dotted};
      continue;
    }
    if (table == nullptr) return std::nullopt;
    auto at = std::find_if(table->members.begin(), table->members.end(),
                           [&](const ovanti_toml::data::Member& m) { return m.key == step.key; });
    if (at == table->members.end()) return std::nullopt;
    // Only keys are added, never indexes, so the result reads like the header in the file:
    // "input.channel".
    dotted += (dotted.empty() ? "" : ".") + step.key;
    node = &at->value;
    table = std::get_if<ovanti_toml::data::Table>(&node->data);
  }
  // A path that passes through no row, such as one to a top-level key, leaves nothing to take out,
  // and the caller then refuses the whole text.
  if (!row) return std::nullopt;
  // A reference into the array, so the words must be complete before the erase below destroys the
  // value.
  const ovanti_toml::data::Value& taken = (*row->array)[row->index];
  std::string words;
  const ovanti_toml::data::Value* name = std::get<ovanti_toml::data::Table>(taken.data).get("name");
  if (name != nullptr && name->as_string() != nullptr) {
    words = fmt::format("[[{}]] {}", row->key, q(*name->as_string()));
  } else {
    const std::size_t at = taken.span ? std::min(taken.span->begin, text.size()) : 0;
    words = fmt::format("[[{}]] at line {}", row->key, 1 + std::count(text.begin(), text.begin() + at, '\n'));
  }
  // Later rows move down by one, so a path found before this no longer fits; the caller reads the
  // table again for a new one.
  row->array->erase(row->array->begin() + static_cast<std::ptrdiff_t>(row->index));
  return words;
}

}  // namespace

// Works in stages: moved keys out, rows read with the unreadable ones dropped, rows declared twice
// refused, mixes sorted by kind, then the rules of each kind of row. A value that does not read
// costs its row, while a rule broken by a readable row costs the whole text.
Result<Routing::Read> Routing::read(std::string_view text, std::string_view source) {
  // Keys that live in another file are taken out before the rows are read,
  // blanked in place so that every message names the lines as written.
  config::keys::Stripped moved = config::keys::strip(text, {config::keys::routing_moved()}, true);
  // A row holding a value that does not read is left out, the rest read.
  auto table = ovanti_toml::data::read(moved.text);
  if (!table) return std::unexpected(table.error().context(fmt::format("parsing {}", source)));
  std::vector<LeftOut> left_out;
  std::optional<ovanti_serial::FromToml<RoutingFile>> file;
  // One row is dropped per round, and the table is then read again from the start. With 255 bad
  // rows the last round still succeeds; with 256 every round is spent and the text is refused
  // below.
  for (int round = 0; round < 256 && !file; ++round) {
    ovanti_serial::TomlRead<RoutingFile> read =
        ovanti_serial::read_toml<RoutingFile>(*table, ovanti_serial::TomlWords::json);
    if (read.value) {
      file = ovanti_serial::FromToml<RoutingFile>{std::move(*read.value),
                                                  ovanti_serial::toml_unread(read.reader, *table)};
      break;
    }
    // The message is built from the table, so it has to be made before the row is erased from it.
    ovanti_base::Error refused = ovanti_serial::toml_refusal(read.reader, *table, moved.text);
    std::optional<std::string> entry = take_out_row(*table, moved.text, read.reader.error_path());
    if (!entry) return std::unexpected(refused.context(fmt::format("parsing {}", source)));
    left_out.push_back({std::move(*entry), refused.to_string()});
  }
  if (!file) return ovanti_base::fail(fmt::format("parsing {}: too many rows that do not read", source));
  // Looks at the text as given, not at the reduced table, so rows left out above are still part of
  // what it sees.
  if (std::optional<std::string> twice =
          config::twice::refusal(source, text, config::twice::routing_unique())) {
    return ovanti_base::fail(*twice);
  }
  // The fields are moved out of here one by one; `file->unread` is left alone because the list of
  // ignored keys needs it at the end.
  RoutingFile& f = file->value;
  Routing r;
  r.input = std::move(f.input);
  r.video = std::move(f.video);
  r.dest = std::move(f.dest);
  r.plugin = std::move(f.plugin);
  r.format = f.format;
  r.locked = f.locked;

  for (mixes::MixConfig& m : f.mix) {
    const std::string name = q(m.name);
    // A mix without a `kind` is an audio mix. Those are moved over whole, control mixes are
    // refused, and what remains below is a video mix.
    mixes::MixKind kind = m.kind.value_or(mixes::MixKind::audio);
    if (kind == mixes::MixKind::audio) {
      if (m.inputs || m.audio) {
        return refuse(
            source,
            fmt::format("[[mix]] {}: `inputs` and `audio` are a video mix's (kind = \"video\")", name));
      }
      r.mix.push_back(std::move(m));
      continue;
    }
    if (kind == mixes::MixKind::control) {
      return refuse(source,
                    fmt::format("[[mix]] {}: control mixes (kind = \"control\") are not built yet", name));
    }
    // Three outcomes: no `audio` key and "main" both stay none, so the two spellings compare
    // equal; a blank string becomes a present but empty one, kept apart from none; any other name
    // is stored as written.
    std::optional<std::string> audio;
    if (m.audio) {
      if (!m.audio->is_string()) {
        return refuse(
            source, fmt::format("[[mix]] {}: `audio` names the audio mix it goes with (`audio = \"main\"`); "
                                "a video mix's audio slots are not built yet",
                                name));
      }
      // Taking a string reference needs the value to be a string, which the test above has made
      // sure of.
      const std::string& a = m.audio->get_ref<const std::string&>();
      if (blank(a))
        audio = std::string();
      else if (a != "main")
        audio = a;
    }
    if (blank(m.name) || m.name.find('/') != std::string::npos) {
      return refuse(source, fmt::format("[[mix]] {}: a video mix's name is one path segment", name));
    }
    // Compares with the video mixes gathered so far; an audio mix of the same name is not looked
    // at here.
    if (std::any_of(r.video_mixes.begin(), r.video_mixes.end(),
                    [&](const MixSlots& v) { return v.name == m.name; })) {
      return refuse(source, fmt::format("two video mixes are named {}", name));
    }
    // A video mix without `inputs` is accepted and gets no slots.
    auto slots = slots_of(m.inputs.value_or(std::vector<mixes::FileSlot>{}));
    if (!slots) return refuse(source, fmt::format("video mix {}: {}", name, slots.error().to_string()));
    r.video_mixes.push_back(MixSlots{m.name, std::move(*slots), std::move(audio)});
  }
  for (const RoutingVideo& v : r.video) {
    if (blank(v.name)) return refuse(source, "a [[video]] row has no name");
  }
  for (const Dest& d : r.dest) {
    const std::string name = q(d.name);
    if (!d.mixes.empty()) {
      if (d.mix) {
        return refuse(
            source, fmt::format("destination {}: `mix` and `mixes` both say what it plays: keep one", name));
      }
      if (std::optional<std::string> problem = mixes_problem(d.mixes)) {
        return refuse(source, fmt::format("destination {}: mixes: {}", name, *problem));
      }
    }
    // The rules are written for a full DestConfig, so the row is laid over a default one that
    // carries just its name. The machine's own host, port and the like play no part in this check.
    config::DestConfig base;
    base.name = d.name;
    config::DestConfig composed = d.as_dest(base);
    if (Result<void> rules = composed.check_rules(); !rules) return refuse(source, rules.error().to_string());
    if (std::optional<std::string> problem = composed.check_modes()) return refuse(source, *problem);
  }
  for (const RoutingPlugin& p : r.plugin) {
    if (std::optional<std::string> problem = p.check()) return refuse(source, *problem);
  }
  if (auto checked = mixes::check_mixes(r.mix); !checked) return refuse(source, checked.error().to_string());
  // Keys that belong in another file come first, then the keys that no field read.
  std::vector<std::string> ignored;
  for (const config::keys::Found& f : moved.found) ignored.push_back(config::keys::note(f, {}));
  for (std::string& key : config::counted(file->unread)) ignored.push_back(std::move(key));
  return Read{std::move(r), std::move(ignored), std::move(left_out)};
}

// Takes the first row with the destination's name. The list of destinations itself never grows or
// shrinks.
void Routing::apply_dests(std::vector<config::DestConfig>& dests) const {
  for (config::DestConfig& d : dests) {
    auto it = std::find_if(dest.begin(), dest.end(), [&](const Dest& r) { return r.name == d.name; });
    if (it != dest.end()) {
      d = it->as_dest(d);
    } else {
      // Without a row, everything the routing governs is cleared, so nothing stays from a routing
      // applied earlier. The modes are copied first because as_dest would otherwise overwrite them
      // with none.
      Dest empty;
      empty.modes = d.modes;
      d = empty.as_dest(d);
    }
  }
}

void Routing::apply(config::Config& config) const {
  apply_dests(config.dest);
  // Built aside because routing_half still needs the configuration's own inputs; they are replaced
  // once both halves are done.
  std::vector<config::InputConfig> tables;
  for (const config::InputConfig& in : config.input) tables.push_back(inputs::config_half(in));
  for (const config::InputConfig& in : input) tables.push_back(inputs::routing_half(in, config.input));
  config.input = std::move(tables);
  // Cleared before filling, as are the slots and video rows below, so applying another routing
  // replaces the last one's mixes instead of adding to them.
  config.mix.clear();
  // The routing's mixes here are its audio mixes; the configuration holds them
  // as such, kind and all.
  for (config::MixConfig m : mix) {
    m.kind = config::MixKind::audio;
    config.mix.push_back(std::move(m));
  }
  config.mix_slots.clear();
  for (const MixSlots& v : video_mixes) config.mix_slots.push_back(v.name);
  config.routing_video.clear();
  for (const RoutingVideo& v : video)
    config.routing_video.push_back(config::RoutingVideo{v.name, v.mix.value_or("")});
}

// Null has two meanings: no row has that name, or the row does run in this mode. The pointer
// refers into `dest` and is good until that vector changes.
const Dest* Routing::inactive(std::string_view name, config::HubMode mode) const {
  auto row = std::find_if(dest.begin(), dest.end(), [&](const Dest& d) { return d.name == name; });
  if (row == dest.end() || row->as_dest(config::DestConfig{}).active_in(mode)) return nullptr;
  return &*row;
}

std::vector<std::pair<std::string, std::string>> Routing::missing(const Present& present) const {
  std::vector<std::pair<std::string, std::string>> out;
  // Keeps the first of equal pairs and so the order of discovery. A channel named by an input row
  // and again by a mix's gains is listed once.
  auto note = [&](std::string kind, std::string name) {
    std::pair<std::string, std::string> pair{std::move(kind), std::move(name)};
    if (std::find(out.begin(), out.end(), pair) == out.end()) out.push_back(std::move(pair));
  };
  for (const Dest& d : dest) {
    if (!present.dest(d.name)) note("dest", d.name);
  }
  for (const config::InputConfig& in : input) {
    for (const config::ChannelConfig& c : in.channel) {
      // An input or channel whose name breaks the name rule is passed over without a note, before
      // an id is built from it.
      if (!channels::check_name(in.name) || !channels::check_name(c.name)) continue;
      std::string id = zelmor_api::state::channel_id(in.name, c.name);
      if (!present.channel(id)) note("channel", id);
    }
  }
  for (const mixes::MixConfig& m : mix) {
    for (const auto& [key, gain] : m.gains) {
      const std::string id = zelmor_api::state::full_id(key);
      if (!present.channel(id)) note("channel", id);
    }
  }
  for (const RoutingVideo& v : video) {
    if (!present.video_output(v.name)) note("video_output", v.name);
  }
  return out;
}

Result<OpenedRouting> OpenedRouting::parse(std::string_view name, bool shipped, std::string_view text,
                                           const std::optional<Path>& file) {
  // The label that leads each refusal: the shipped routing's words first, else the file's path,
  // else the bare name.
  std::string source = shipped ? std::string("the shipped routing")
                       : file  ? file->string()
                               : std::string(name);
  auto read = Routing::read(text, source);
  if (!read) return std::unexpected(read.error());
  OpenedRouting o;
  o.name = std::string(name);
  // Keeps the text exactly as given, including rows and keys that the reading left out.
  o.text = std::string(text);
  o.routing = std::move(read->routing);
  o.ignored = std::move(read->ignored);
  o.left_out = std::move(read->left_out);
  if (file) o.modified_ms = layers::modified_unix_ms(*file);
  o.shipped = shipped;
  return o;
}

OpenedRouting OpenedRouting::shipped_routing() {
  // The shipped text is part of the program: it always reads.
  auto opened = parse("default", true, config::shipped::routing(), std::nullopt);
  if (opened) return std::move(*opened);
  // The return type has no room for an error, so a refusal would end in an empty routing of format
  // 1.
  OpenedRouting fallback;
  fallback.name = "default";
  fallback.shipped = true;
  fallback.routing.format = 1;
  return fallback;
}

std::vector<std::string> Routing::warnings() const {
  std::vector<std::string> out;
  if (format && *format > this_hubs_format) {
    out.push_back(fmt::format("routing format {} is newer than this hub's {}: it plays, and is never written",
                              *format, this_hubs_format));
  }
  return out;
}

std::vector<std::string> OpenedRouting::warnings() const {
  std::vector<std::string> out = routing.warnings();
  if (!ignored.empty()) out.push_back(config::loose::ignored(ignored));
  return out;
}

Result<void> check_name(std::string_view name) {
  if (!layers::plain(name)) {
    return ovanti_base::fail(fmt::format(
        "{} is not a routing name: letters, digits, - _ . and spaces, at most 64, not starting with .",
        q(name)));
  }
  // The match is exact, so "Current" is not caught by it.
  if (name == "current" || name == "empty")
    return ovanti_base::fail(fmt::format("{} is reserved (layer_new's from)", q(name)));
  return {};
}

// Builds the path without checking the name; write and read run check_name before they come here.
Path path(const Path& folder, std::string_view name) {
  return layers::Library::folder_with_file(folder, "routing.toml", "routing").path(name);
}

// Does not parse the text or look at `locked` or the format, so a caller must settle beforehand
// whether this file may be written.
Result<Path> write(const Path& folder, std::string_view name, std::string_view text) {
  if (auto ok = check_name(name); !ok) return std::unexpected(ok.error());
  const Path file = path(folder, name);
  if (!file.has_parent_path()) return ovanti_base::fail("a routing file has a directory");
  // With an error code the call reports failure instead of throwing, and folders that already
  // exist are no error.
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec)
    return std::unexpected(
        ovanti_base::Error::system(ec).context(fmt::format("creating {}", file.parent_path().string())));
  if (auto ok = config::write_atomic(file, text); !ok) return std::unexpected(ok.error());
  return file;
}

Result<OpenedRouting> read(const Path& folder, std::string_view name) {
  if (auto ok = check_name(name); !ok) return std::unexpected(ok.error());
  Path file = path(folder, name);
  std::error_code ec;
  // A missing file and one whose status cannot be had both answer false here and go on to the
  // lines below.
  if (std::filesystem::is_regular_file(file, ec)) {
    Result<std::string> text = config::read_file(file, fmt::format("reading {}", file.string()));
    if (!text) return std::unexpected(text.error());
    return OpenedRouting::parse(name, false, *text, file);
  }
  // Reached when there is no file. A "default" file that exists but does not read returns its
  // error above and is not quietly replaced by the shipped routing.
  if (name == "default") return OpenedRouting::shipped_routing();
  return ovanti_base::fail(fmt::format("no routing {} ({})", q(name), file.string()));
}

// Always ends with a routing applied to `config`, whichever branch chose it; a failure shows in
// `warnings` and in the locked result.
OpenedRouting start(config::Config& config, const std::optional<Path>& folder,
                    std::vector<std::string>* warnings) {
  std::string name = config.layers.routing.value_or("default");
  OpenedRouting chosen;
  // With no folder the configured name is not used, and the result is called "default".
  if (!folder) {
    chosen = OpenedRouting::shipped_routing();
  } else if (auto opened = read(*folder, name)) {
    chosen = std::move(*opened);
  } else {
    if (warnings) {
      warnings->push_back(fmt::format("routing: {}; running the shipped routing until it is fixed",
                                      opened.error().to_string()));
    }
    chosen = OpenedRouting::shipped_routing();
    // Keeps the name that was asked for, with the shipped content behind it. It is locked and not
    // marked as shipped, which sets it apart from a real "default".
    chosen.name = name;
    chosen.routing.locked = true;
    chosen.shipped = false;
  }
  chosen.routing.apply(config);
  return chosen;
}

std::vector<Listed> list(const Path& folder) {
  std::vector<Listed> out;
  for (const std::string& name :
       layers::Library::folder_with_file(folder, "routing.toml", "routing").names()) {
    if (!check_name(name)) continue;
    Listed entry;
    entry.name = name;
    entry.modified_ms = layers::modified_unix_ms(path(folder, name));
    // Opens and parses each routing in full. One that fails is still listed, with its error and
    // with format and locked at their defaults; one that opens without a `format` counts as format
    // 1.
    if (auto opened = read(folder, name)) {
      entry.format = opened->routing.format.value_or(1);
      entry.locked = opened->routing.locked;
    } else {
      entry.error = opened.error().to_string();
    }
    out.push_back(std::move(entry));
  }
  return out;
}

dest_table::DestRow dest_row(const config::DestConfig& d) {
  dest_table::DestRow row;
  row.name = d.name;
  row.host = d.host;
  row.port = d.port;
  row.filter = d.filter;
  row.subscribe = d.subscribe;
  row.exclude = d.exclude;
  // Casts by number, as `send` does below, so the enumerators of both enums must keep matching
  // values; reordering one side alone would silently change the meaning.
  row.kind = static_cast<dest_table::DestKind>(d.kind_of());
  row.rtp_port = d.rtp_port;
  row.has_audio_out = d.audio_out.has_value();
  row.has_midi = d.midi.has_value();
  if (d.send) row.send = static_cast<dest_table::Sends>(*d.send);
  row.modes = d.modes;
  row.rewrites.rules = d.rewrite;
  row.mix = d.mix;
  // Takes just the mix names; their gains do not reach the row.
  for (const config::OutputMix& m : d.mixes) row.mixes.push_back(m.mix);
  row.enabled = d.enabled;
  return row;
}

std::vector<dest_table::DestRow> dest_rows(const std::vector<config::DestConfig>& dests) {
  std::vector<dest_table::DestRow> rows;
  for (const config::DestConfig& d : dests) rows.push_back(dest_row(d));
  return rows;
}

}  // namespace zelmor::routing

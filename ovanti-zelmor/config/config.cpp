/*
 * Turns configuration text into a Config and answers questions about it. The fields overloads pair
 * a record's keys with its members; read_config walks the document with them and gathers unread
 * keys in the context's skipped list. Config::parse and Config::parse_document go on to
 * read_and_check, which stops at the first refusal, while loose_parse leaves those checks out and
 * hands back the unread keys. The DestConfig methods settle keys that overlap, such as kind with
 * timing. retain_active narrows the destinations to one mode, and audio_outputs works on whatever
 * destinations are left.
 */
#include "ovanti-zelmor/config/config.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/config/doc.hpp"
#include "ovanti-zelmor/config/keys.hpp"
#include "ovanti-zelmor/config/log.hpp"
#include "ovanti-zelmor/config/read.hpp"
#include "ovanti-zelmor/config/twice.hpp"
#include "ovanti-zelmor/filter/filter.hpp"

namespace zelmor::config {

namespace read {

// Specializes EnumNames, so it has to be used inside namespace read. The pairs arrive through
// __VA_ARGS__ because the commas within their braces would otherwise split them into separate
// macro arguments. The span points at a static array and stays valid for the whole run.
#define ZELMOR_NAMES(Type, ...)                                                     \
  template <>                                                                       \
  struct EnumNames<Type> {                                                          \
    static constexpr std::pair<Type, std::string_view> items[] = {__VA_ARGS__};     \
    static constexpr std::span<const std::pair<Type, std::string_view>> names{items}; \
  };

// The strings are the configuration's spelling and need not match the C++ names: p1080 is written
// 1080p, as an identifier cannot start with a digit, and sign_inverted is written with a hyphen.
ZELMOR_NAMES(TimingMode, {TimingMode::raw, "raw"}, {TimingMode::aligned, "aligned"})
ZELMOR_NAMES(Sends, {Sends::osc, "osc"}, {Sends::audio, "audio"}, {Sends::both, "both"})
ZELMOR_NAMES(MidiClock, {MidiClock::link, "link"}, {MidiClock::thru, "thru"}, {MidiClock::off, "off"})
ZELMOR_NAMES(MidiProtocol, {MidiProtocol::midi1, "midi1"}, {MidiProtocol::midi2, "midi2"})
ZELMOR_NAMES(DestKind, {DestKind::engine, "engine"}, {DestKind::td, "td"}, {DestKind::monitor, "monitor"},
             {DestKind::device, "device"})
ZELMOR_NAMES(VideoCap, {VideoCap::p1080, "1080p"}, {VideoCap::p1440, "1440p"}, {VideoCap::off, "off"})
ZELMOR_NAMES(InputKind, {InputKind::osc, "osc"}, {InputKind::audio, "audio"}, {InputKind::video, "video"},
             {InputKind::midi, "midi"}, {InputKind::device, "device"}, {InputKind::pad, "pad"})
ZELMOR_NAMES(TapMute, {TapMute::unmuted, "unmuted"}, {TapMute::muted, "muted"},
             {TapMute::muted_when_tapped, "muted_when_tapped"})
ZELMOR_NAMES(Encoders, {Encoders::relative, "relative"}, {Encoders::absolute, "absolute"})
ZELMOR_NAMES(MeshTransport, {MeshTransport::kelp, "kelp"}, {MeshTransport::overlay, "overlay"})
ZELMOR_NAMES(MeshCodec, {MeshCodec::l16, "l16"}, {MeshCodec::opus, "opus"})
ZELMOR_NAMES(RelativeMode, {RelativeMode::twos, "twos"}, {RelativeMode::offset, "offset"},
             {RelativeMode::sign, "sign"}, {RelativeMode::sign_inverted, "sign-inverted"})
ZELMOR_NAMES(DeviceFollow, {DeviceFollow::td, "td"}, {DeviceFollow::music, "music"})

#undef ZELMOR_NAMES

std::vector<std::string> counted_paths(const std::vector<std::string>& dotted_in_order) {
  // A vector searched in a line, not a map, keeps the paths in the order they first appeared. The
  // paths a, b, a come out as "a ×2", "b".
  std::vector<std::pair<std::string, std::size_t>> tally;
  for (const std::string& path : dotted_in_order) {
    auto it = std::find_if(tally.begin(), tally.end(), [&](const auto& t) { return t.first == path; });
    if (it == tally.end()) {
      tally.emplace_back(path, 1);
    } else {
      ++it->second;
    }
  }
  std::vector<std::string> out;
  // A path met once is left bare; the count is added from two on.
  for (const auto& [path, n] : tally) out.push_back(n == 1 ? path : fmt::format("{} ×{}", path, n));
  return out;
}

std::vector<std::string> skipped_list(Context& ctx) {
  // Sorts the context's own list in place by position in the document, so the paths come out in
  // file order even though read_sync appends its entries late. The sort is stable: paths at the
  // same offset keep the order they were noted in.
  std::stable_sort(ctx.skipped.begin(), ctx.skipped.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> paths;
  for (const auto& [offset, path] : ctx.skipped) paths.push_back(path);
  return counted_paths(paths);
}

}  // namespace read

std::vector<std::string> counted(const std::vector<std::string>& dotted_in_order) {
  return read::counted_paths(dotted_in_order);
}

namespace {

using read::Fields;

}  // namespace

// The key lists of every record, in the record's field order.
Result<void> fields(Fields& f, Rewrite& v) {
  // These overloads only name keys and always return success themselves. For the top-level table,
  // trouble with a value comes out of finish() in read_config.
  f.req("from", v.from).req("to", v.to).def("range", v.range).def("keep", v.keep);
  return {};
}
Result<void> fields(Fields& f, MidiPort& v) {
  // The member cannot share the key's name, since virtual is a C++ keyword.
  f.req("port", v.port).def("virtual", v.is_virtual).def("clock", v.clock).def("protocol", v.protocol);
  return {};
}
Result<void> fields(Fields& f, DestTiming& v) {
  f.def("mode", v.mode).def("device_delay", v.device_delay);
  return {};
}
Result<void> fields(Fields& f, OutputMix& v) {
  f.req("mix", v.mix).def("gain_db", v.gain_db);
  return {};
}
Result<void> fields(Fields& f, DestConfig& v) {
  // Overlapping keys are stored as written and settled later: kind, audio_out, name and timing by
  // kind_of, send and the targets by send_of, mix and mixes by mixes_of. Code that needs the
  // effective value should ask those methods, not the members.
  f.req("name", v.name)
      .def("host", v.host)
      .def("port", v.port)
      .def("filter", v.filter)
      .def("subscribe", v.subscribe)
      .def("exclude", v.exclude)
      .def("kind", v.kind)
      .def("rtp_port", v.rtp_port)
      .def("audio_out", v.audio_out)
      .def("device_uid", v.device_uid)
      .def("offset_ms", v.offset_ms)
      .def("channels", v.channels)
      .def("mute", v.mute)
      .def("buffer_frames", v.buffer_frames)
      .def("midi", v.midi)
      .def("modes", v.modes)
      .def("timing", v.timing)
      .def("send", v.send)
      .def("rewrite", v.rewrite)
      .def("mix", v.mix)
      .def("mixes", v.mixes)
      .def("enabled", v.enabled);
  return {};
}
Result<void> fields(Fields& f, OscConfig& v) {
  f.def("listen_port", v.listen_port).def("max_packet", v.max_packet).def("device_timeout_ms", v.device_timeout_ms);
  return {};
}
Result<void> fields(Fields& f, RelativeEncoders& v) {
  f.req("cc", v.cc).req("mode", v.mode);
  return {};
}
Result<void> fields(Fields& f, DeviceOptions& v) {
  f.def("port", v.port).def("name", v.name).def("nrpn", v.nrpn).def("nrpn_bits", v.nrpn_bits);
  f.def("relative", v.relative).def("ump", v.ump);
  return {};
}
Result<void> fields(Fields& f, MidiConfig& v) {
  f.def("inputs", v.inputs).def("refresh_ms", v.refresh_ms).def("device", v.device);
  return {};
}
Result<void> fields(Fields& f, PadConfig& v) {
  f.def("enabled", v.enabled).def("controllers", v.controllers).def("refresh_ms", v.refresh_ms);
  f.def("press_on", v.press_on).def("press_off", v.press_off);
  return {};
}
Result<void> fields(Fields& f, AudioConfig& v) {
  f.def("sample_rate", v.sample_rate).def("channels", v.channels).def("packet_frames", v.packet_frames);
  f.def("sample_clock", v.sample_clock).def("buffer_frames", v.buffer_frames);
  return {};
}
Result<void> fields(Fields& f, SyncDevice& v) {
  f.req("follow", v.follow);
  return {};
}
Result<void> fields(Fields& f, SyncConfig& v) {
  // The `device` map is not listed here because read_sync reads it by hand. A key added to this
  // list is read by the ordinary table reader, where a bad value refuses the whole configuration.
  f.def("signal_delay_ms", v.signal_delay_ms).def("td_round_trip_ms", v.td_round_trip_ms);
  return {};
}
Result<void> fields(Fields& f, ChannelConfig& v) {
  f.def("name", v.name)
      .def("kind", v.kind)
      .def("port", v.port)
      .def("source", v.source)
      .def("tap_mute", v.tap_mute)
      .def("one_mix", v.one_mix)
      .def("of", v.of)
      .def("device_channels", v.device_channels)
      .def("buffer_frames", v.buffer_frames)
      .def("device_uid", v.device_uid)
      .def("width", v.width)
      .def("height", v.height)
      .def("fps", v.fps)
      .def("bpm", v.bpm)
      .def("bars", v.bars)
      .def("start_beat", v.start_beat)
      .def("offset_ms", v.offset_ms)
      .def("mute", v.mute)
      .def("filter", v.filter)
      .def("prefix", v.prefix)
      .def("rewrite", v.rewrite)
      .def("enabled", v.enabled);
  return {};
}
Result<void> fields(Fields& f, InputConfig& v) {
  f.def("name", v.name).def("filter", v.filter).def("rewrite", v.rewrite).def("channel", v.channel);
  return {};
}
Result<void> fields(Fields& f, MixConfig& v) {
  f.def("name", v.name).def("kind", v.kind).def("timing", v.timing);
  return {};
}
Result<void> fields(Fields& f, MachineVideo& v) {
  f.def("name", v.name).def("ndi", v.ndi).def("window", v.window).def("display", v.display);
  f.def("enabled", v.enabled).def("record", v.record).def("size", v.size).def("max_fps", v.max_fps);
  return {};
}
Result<void> fields(Fields& f, ConsoleConfig& v) {
  f.def("enabled", v.enabled).def("port", v.port);
  return {};
}
Result<void> fields(Fields& f, LinkConfig& v) {
  f.def("tempo", v.tempo).def("quantum", v.quantum).def("follow", v.follow).def("follow_proposes", v.follow_proposes);
  return {};
}
Result<void> fields(Fields& f, NdiConfig& v) {
  f.def("enabled", v.enabled).def("source", v.source).def("extra_ips", v.extra_ips).def("bandwidth", v.bandwidth);
  f.def("lib", v.lib).def("max_fps", v.max_fps);
  return {};
}
Result<void> fields(Fields& f, ApiConfig& v) {
  f.def("mcp", v.mcp).def("mcp_port", v.mcp_port);
  return {};
}
Result<void> fields(Fields& f, OscQueryConfig& v) {
  f.def("enabled", v.enabled).def("port", v.port);
  return {};
}
Result<void> fields(Fields& f, MoreMesh& v) {
  f.def("id", v.id).def("transport", v.transport).def("listen", v.listen).def("port", v.port).def("relay", v.relay);
  return {};
}
Result<void> fields(Fields& f, MeshConfig& v) {
  f.def("enabled", v.enabled).def("name", v.name).def("key", v.key).def("transport", v.transport);
  f.def("listen", v.listen).def("port", v.port).def("codec", v.codec).def("relay", v.relay);
  f.def("share", v.share).def("more", v.more);
  return {};
}
Result<void> fields(Fields& f, LayersConfig& v) {
  f.def("vibe", v.vibe).def("routing", v.routing).def("mappings", v.mappings).def("inputs", v.inputs);
  f.def("outputs", v.outputs);
  return {};
}
Result<void> fields(Fields& f, SetConfig& v) {
  f.def("vibes", v.vibes);
  return {};
}
Result<void> fields(Fields& f, FoldersConfig& v) {
  f.def("vibes", v.vibes).def("routing", v.routing).def("mappings", v.mappings).def("shaders", v.shaders);
  f.def("inputs", v.inputs).def("outputs", v.outputs);
  return {};
}
Result<void> fields(Fields& f, SurfaceConfig& v) {
  f.def("enabled", v.enabled).def("also_midi", v.also_midi);
  return {};
}
Result<void> fields(Fields& f, ControllerSetting& v) {
  f.req("name", v.name).def("encoders", v.encoders);
  return {};
}
Result<void> fields(Fields& f, RecordConfig& v) {
  f.def("tracks", v.tracks).def("remote_depth_ms", v.remote_depth_ms).def("video", v.video);
  f.def("video_cap", v.video_cap);
  return {};
}

namespace {

// `[sync]` reads its `device` map entry by entry: an entry that cannot be
// read is passed over, the rest of the configuration is read.
Result<void> read_sync(read::Context& ctx, const doc::Node& root, SyncConfig& out) {
  // A configuration without the table is fine: out keeps its defaults.
  const doc::Entry* e = root.find("sync");
  if (e == nullptr) return {};
  const doc::Node& node = e->value;
  // Reads the plain values first, through fields. An error here is passed up, unlike one inside a
  // device entry.
  if (Result<void> r = read::get(ctx, node, "sync", read::place_of(node, e->key_begin), out); !r) return r;
  const doc::Node* devices = node.get("device");
  // A missing map is accepted, but a `device` that is some other kind of value is an error with
  // its place. Only the entries inside a real table are treated leniently.
  if (devices == nullptr || !devices->is_table()) {
    if (devices != nullptr) {
      return std::unexpected(ctx.error_at(read::place_of(*devices, 0), "sync.device",
                                          fmt::format("invalid type: {}, expected a table", read::kind_name(*devices))));
    }
    return {};
  }
  // `device` was declared by the map's reader, not `fields`: take it off the
  // skipped list the table reader made.
  std::erase_if(ctx.skipped, [](const auto& s) { return s.second == "sync.device"; });
  for (const doc::Entry& d : devices->entries) {
    SyncDevice device;
    // Each entry gets a context of its own, so the keys skipped in an entry that fails are thrown
    // away with it. They join the shared list only once the entry has been read.
    read::Context probe{ctx.document, {}};
    std::string path = fmt::format("sync.device.{}", d.key);
    if (read::get(probe, d.value, path, read::place_of(d.value, d.key_begin), device)) {
      // emplace leaves an entry that is already in the map as it is.
      out.device.emplace(d.key, device);
      ctx.skipped.insert(ctx.skipped.end(), probe.skipped.begin(), probe.skipped.end());
    }
  }
  return {};
}

Result<void> read_config(read::Context& ctx, Config& c) {
  const doc::Node& root = ctx.document.root;
  // The root is read as a table like the others, but its key list stands here instead of in a
  // fields overload, because sync needs the extra step below.
  Fields f(ctx, root, "", 0);
  f.def("osc", c.osc).def("dest", c.dest).def("midi", c.midi).def("pad", c.pad).def("audio", c.audio);
  f.def("input", c.input).def("mix", c.mix).def("video", c.video).def("console", c.console).def("link", c.link);
  f.def("ndi", c.ndi).def("api", c.api).def("oscquery", c.oscquery).def("mesh", c.mesh).def("layers", c.layers);
  f.def("set", c.set).def("folders", c.folders).dropped("monitor").def("surface", c.surface);
  f.def("controller", c.controller).def("record", c.record).def("hide_announced", c.hide_announced);
  // The sync table's own reader takes its key; mark it read.
  bool has_sync = root.find("sync") != nullptr;
  // finish() has to come before the erase below: only then does the skipped list hold the keys
  // this reader did not declare, `sync` among them.
  if (Result<void> r = f.finish(); !r) return r;
  if (has_sync) {
    std::erase_if(ctx.skipped, [](const auto& s) { return s.second == "sync"; });
    if (Result<void> r = read_sync(ctx, root, c.sync); !r) return r;
  }
  return {};
}

// Reads without judging: duplicates, ranges and destination rules are not looked at here. unread
// may be null when the caller has no use for the skipped keys; they are gathered only after a
// successful read.
Result<Config> read_text(std::string_view text, std::string_view label, std::vector<std::string>* unread) {
  const std::string context = fmt::format("parsing {}", label);
  Result<doc::Document> d = doc::Document::parse(text);
  if (!d) return std::unexpected(d.error().context(context));
  read::Context ctx{*d, {}};
  Config c;
  if (Result<void> r = read_config(ctx, c); !r) return std::unexpected(r.error().context(context));
  if (unread) *unread = read::skipped_list(ctx);
  return c;
}

std::string q(std::string_view s) { return ovanti_base::text::quoted(s); }

// Returns a view into the argument, so the text behind it must outlive the result. Text of nothing
// but blanks gives an empty view, which is how callers detect a name or port that is blank. The
// blanks are spelled out, so the locale plays no part.
std::string_view trim_ascii(std::string_view s) {
  std::size_t b = s.find_first_not_of(" \t\n\r\f\v");
  if (b == std::string_view::npos) return {};
  std::size_t e = s.find_last_not_of(" \t\n\r\f\v");
  return s.substr(b, e - b + 1);
}

// The input tables' checks against the shared listen port. Input channels
// are their own subsystem; here only what can be judged from these rows.
Result<void> validate_inputs(const std::vector<InputConfig>& inputs, std::uint16_t listen_port) {
  for (const InputConfig& input : inputs) {
    if (input.name != "local") continue;
    for (const ChannelConfig& ch : input.channel) {
      if (ch.port && *ch.port == listen_port && ch.kind.value_or(InputKind::osc) == InputKind::osc) {
        // Sharing the listen port by naming it is the same as leaving the
        // port out; nothing to refuse.
        continue;
      }
    }
  }
  return {};
}

// Only logs: an input with another name stays in the configuration and does not make the read
// fail.
void warn_other_inputs(const std::vector<InputConfig>& inputs) {
  for (const InputConfig& input : inputs) {
    if (input.name != "local") {
      log_warn(fmt::format("[[input]] {}: only the local hub's channels are configurable yet; skipped",
                           q(input.name)));
    }
  }
}

}  // namespace

std::string_view name_of(DestKind kind) { return read::name_of(kind); }

// These spellings are what modes_of looks for in a destination's `modes`, and check_modes has its
// own list of the same three words. A new mode needs both changed, and modes_of's list too.
std::string_view name_of(HubMode mode) {
  switch (mode) {
    case HubMode::run: return "run";
    case HubMode::replay: return "replay";
    // Leaves the switch for the final return, so the function has a value to return on each path
    // without a default label.
    case HubMode::mesh: break;
  }
  return "mesh";
}

Result<std::uint32_t> check_buffer_frames(std::uint32_t frames) {
  // Both ends are allowed: 32 and 1024 pass, 31 and 1025 are refused.
  if (frames < 32 || frames > 1024) {
    return ovanti_base::fail(fmt::format("a buffer is {}..{} frames (128, 256, 512 or 1024), got {}", 32, 1024, frames));
  }
  return frames;
}

Result<void> check_filter(const std::vector<std::string>& lines) {
  // The parsed filter is dropped; only whether the lines parse, and the error if not, matters
  // here.
  Result<filter::Filter> parsed = filter::Filter::parse(std::span<const std::string>(lines));
  if (!parsed) return std::unexpected(parsed.error());
  return {};
}

// Checks one rule and reports the first thing wrong with it. The messages name the rule but not
// its destination; DestConfig::check_rules puts that in front.
Result<void> check_rewrite(const Rewrite& r) {
  if (r.from.empty() || r.from.front() != '/') {
    return ovanti_base::fail(fmt::format("rewrite from {}: an address or subtree starting with /", q(r.from)));
  }
  if (r.from.front() == '-' || r.to.front() == '-') {
    return ovanti_base::fail(fmt::format("rewrite from {}: a rewrite has no excludes", q(r.from)));
  }
  // A trailing slash marks a subtree. The first check has already refused an empty `from`, so
  // back() has a character to read.
  bool from_subtree = r.from.back() == '/';
  bool to_subtree = !r.to.empty() && r.to.back() == '/';
  // The target has to be one literal address, so pattern characters, blanks, commas, # and doubled
  // slashes are refused. `from` is not held to this rule.
  if (r.to.empty() || r.to.front() != '/' || r.to.find_first_of("*?[]{}# ,") != std::string::npos ||
      r.to.find("//") != std::string::npos) {
    return ovanti_base::fail(fmt::format("rewrite to {}: the target is a plain OSC address", q(r.to)));
  }
  // Both sides must be of the same sort: /a/ to /b/ passes, and so does /a to /b, but /a/ to /b is
  // refused.
  if (from_subtree != to_subtree) {
    return ovanti_base::fail(fmt::format("rewrite {} → {}: a subtree rewrites to a subtree, an address to an address",
                                         q(r.from), q(r.to)));
  }
  // The range is optional. Infinities and NaN are refused, while the order of the two numbers is
  // not checked, so 1 to 0 passes.
  if (r.range && (!std::isfinite((*r.range)[0]) || !std::isfinite((*r.range)[1]))) {
    return ovanti_base::fail(fmt::format("rewrite from {}: a range is two finite numbers", q(r.from)));
  }
  return {};
}

// ---- DestConfig ------------------------------------------------------------

Result<void> DestConfig::check_rules() const {
  // Puts the destination's name in front of the inner error, as neither check_filter nor
  // check_rewrite knows which destination it is working for.
  auto named = [&](const Error& e) { return std::unexpected(Error(fmt::format("destination {}: {}", q(name), e.to_string()))); };
  if (Result<void> r = check_filter(filter); !r) return named(r.error());
  for (const Rewrite& rw : rewrite) {
    if (Result<void> r = check_rewrite(rw); !r) return named(r.error());
  }
  return {};
}

// Returns the message of the first unknown mode, or nothing when all is well. An absent list
// passes, and so does an empty one, which leaves the destination active in no mode. The match is
// exact, so "Run" is unknown.
std::optional<std::string> DestConfig::check_modes() const {
  if (!modes) return std::nullopt;
  for (const std::string& m : *modes) {
    if (m != "run" && m != "replay" && m != "mesh") {
      return fmt::format("destination {}: unknown mode {} in `modes` (run | replay | mesh)", q(name), q(m));
    }
  }
  return std::nullopt;
}

DestKind DestConfig::kind_of() const {
  // Without an explicit kind the destination is guessed: an audio_out makes it an engine, then the
  // names monitor and engine speak for themselves, and anything else is td.
  DestKind base = kind ? *kind : audio_out ? DestKind::engine
                                : name == "monitor" ? DestKind::monitor
                                : name == "engine"  ? DestKind::engine
                                                    : DestKind::td;
  if (!timing) return base;
  // Raw timing ignores device_delay and turns every kind but monitor into engine.
  if (timing->mode == TimingMode::raw) return base == DestKind::monitor ? DestKind::monitor : DestKind::engine;
  if (timing->mode == TimingMode::aligned) {
    // With aligned timing a written device_delay decides alone. Without one, device stays device
    // and the rest become td: a destination with just an audio_out starts as engine and ends as
    // td.
    if (timing->device_delay) return *timing->device_delay ? DestKind::device : DestKind::td;
    return base == DestKind::device ? DestKind::device : DestKind::td;
  }
  // Reached when a timing table names neither mode: device_delay still decides if it is there,
  // otherwise the base kind stands.
  if (timing->device_delay) return *timing->device_delay ? DestKind::device : DestKind::td;
  return base;
}

// An explicit `send` wins, even over the targets that are set. Otherwise the targets decide: port
// 9000 with rtp_port 5004 gives both, rtp_port alone gives audio. A port of 0 counts as no target,
// and with no target at all the answer is osc.
Sends DestConfig::send_of() const {
  if (send) return *send;
  bool osc_target = port != 0 || midi.has_value();
  bool audio_target = (rtp_port && *rtp_port != 0) || audio_out.has_value();
  if (osc_target && audio_target) return Sends::both;
  if (audio_target) return Sends::audio;
  return Sends::osc;
}

bool DestConfig::has_osc() const {
  bool osc_target = port != 0 || midi.has_value();
  // Having a port is not enough: a destination with port 9000 and `send` set to audio gets no OSC.
  return osc_target && send_of() != Sends::audio;
}

namespace {
std::vector<HubMode> modes_of(const DestConfig& d) {
  // No `modes` key means active everywhere, which differs from an empty list, active nowhere.
  if (!d.modes) return {HubMode::run, HubMode::replay, HubMode::mesh};
  std::vector<HubMode> out;
  // Walks the known modes instead of the written list, so the result is in the order run, replay,
  // mesh, holds no repeats and passes over unknown names.
  for (HubMode m : {HubMode::run, HubMode::replay, HubMode::mesh}) {
    if (std::find(d.modes->begin(), d.modes->end(), name_of(m)) != d.modes->end()) out.push_back(m);
  }
  return out;
}
}  // namespace

bool DestConfig::active_in(HubMode mode) const {
  std::vector<HubMode> m = modes_of(*this);
  return std::find(m.begin(), m.end(), mode) != m.end();
}

// The list wins over the single `mix` when both are set. The result has at least one entry, since
// a destination with neither plays "main" at 0 dB.
std::vector<OutputMix> DestConfig::mixes_of() const {
  if (!mixes.empty()) return mixes;
  return {OutputMix{mix.value_or("main"), 0}};
}

void DestConfig::set_mixes(const std::vector<OutputMix>& list) {
  // One mix at 0 dB is stored in the short form: "drums" goes into mix, and "main" clears mix
  // because it is the default. One mix at -6 dB needs the list, as mix has no room for a gain.
  if (list.size() == 1 && list[0].gain_db == 0) {
    std::string name_trimmed(trim_ascii(list[0].mix));
    mix = name_trimmed == "main" ? std::nullopt : std::optional<std::string>(name_trimmed);
    mixes.clear();
    return;
  }
  // Clearing mix keeps the two forms from both being set. An empty list leaves both empty, which
  // mixes_of reads as "main".
  mix.reset();
  mixes = list;
}

std::string DestConfig::target_shown() const {
  // The audio output is shown in preference to host and port, even when the destination has both.
  if (audio_out) return fmt::format("audio out {}", q(*audio_out));
  return fmt::format("{}:{}", host, port);
}

// Gives "no mode" for an empty list, "replay only" for one mode and "run + mesh" for several. A
// destination without a `modes` key shows all three.
std::string DestConfig::modes_shown() const {
  std::vector<HubMode> m = modes_of(*this);
  if (m.empty()) return "no mode";
  if (m.size() == 1) return fmt::format("{} only", name_of(m[0]));
  std::string out;
  for (std::size_t i = 0; i < m.size(); ++i) {
    if (i > 0) out += " + ";
    out += name_of(m[i]);
  }
  return out;
}

std::optional<std::string_view> console_follow(const DestConfig& dest, const SyncConfig& sync) {
  // Asks kind_of, not the raw kind, so a destination that is a device only through its timing
  // counts too. Anything else has no answer.
  if (dest.kind_of() != DestKind::device) return std::nullopt;
  auto it = sync.device.find(dest.name);
  // A device without an entry under sync follows td. That includes an entry read_sync passed over
  // because it could not be read.
  if (it == sync.device.end()) return "td";
  return read::name_of(it->second.follow);
}

// ---- tables -----------------------------------------------------------------

Result<void> MachineVideo::check() const {
  // Each side is 1..8192, both ends included, and a value left out passes: 1920 by 1080 is fine, a
  // side of 0 or 8193 is not.
  bool size_ok = !size || ((*size)[0] >= 1 && (*size)[0] <= 8192 && (*size)[1] >= 1 && (*size)[1] <= 8192);
  bool fps_ok = !max_fps || *max_fps >= 1;
  if (size_ok && fps_ok) return {};
  return ovanti_base::fail(fmt::format(
      "video output {}: a size is 1.. on each side and max_fps 1.. (leave either out for the default)", q(name)));
}

bool FoldersConfig::operator==(const FoldersConfig& other) const {
  auto same = [](const std::optional<std::filesystem::path>& a, const std::optional<std::filesystem::path>& b) {
    // Two unset folders are equal; a set one never equals an unset one.
    if (!a || !b) return !a && !b;
    // Compares the paths part by part without the empty parts, so /a/b/ equals /a/b although the
    // trailing slash gives an extra empty part. Only the text is compared: links and .. are not
    // resolved.
    auto parts = [](const std::filesystem::path& p) {
      std::vector<std::string> out;
      for (const auto& part : p) {
        if (!part.empty()) out.push_back(part.string());
      }
      return out;
    };
    return parts(*a) == parts(*b);
  };
  return same(vibes, other.vibes) && same(routing, other.routing) && same(mappings, other.mappings) &&
         same(shaders, other.shaders) && same(inputs, other.inputs) && same(outputs, other.outputs);
}

// Returns a copy holding only the folders that start with a slash. The others are left unset with
// a warning, so one bad folder does not cost the rest. A path such as ~/vibes is not expanded and
// is dropped as well.
FoldersConfig FoldersConfig::absolute() const {
  FoldersConfig out;
  auto keep = [](std::string_view key, const std::optional<std::filesystem::path>& in,
                 std::optional<std::filesystem::path>& to) {
    if (!in) return;
    const std::string& text = in->native();
    if (!text.empty() && text.front() == '/') {
      to = in;
      return;
    }
    log_warn(fmt::format("[folders] {} = {} is not an absolute path: not read", key, q(text)));
  };
  keep("vibes", vibes, out.vibes);
  keep("routing", routing, out.routing);
  keep("mappings", mappings, out.mappings);
  keep("shaders", shaders, out.shaders);
  keep("inputs", inputs, out.inputs);
  keep("outputs", outputs, out.outputs);
  return out;
}

// Caps the configured value at 1000: 250 stays 250, 1500 becomes 1000.
std::uint32_t RecordConfig::remote_depth() const { return std::min<std::uint32_t>(remote_depth_ms, 1000); }

// ---- Config -----------------------------------------------------------------

namespace {

// Runs the checks in a fixed order: types, duplicates, destinations, audio, controllers, inputs,
// video. Only the first refusal is reported, with the label in it, so moving a check changes which
// message a user sees.
Result<Config> read_and_check(const doc::Document& d, const std::vector<twice::Twice>& duplicates,
                              std::string_view label) {
  read::Context ctx{d, {}};
  Result<Config> read = Config{};
  if (Result<void> r = read_config(ctx, *read); !r) return std::unexpected(r.error().context(fmt::format("parsing {}", label)));
  Config& c = *read;
  // Duplicates come after the read, so a value of the wrong type is reported before a repeated
  // one. Only the first duplicate is named.
  if (!duplicates.empty()) return ovanti_base::fail(duplicates.front().refusal(label));
  for (const DestConfig& d : c.dest) {
    // The same target tests as in send_of, but without regard to `send`: what counts is that there
    // is somewhere to send to.
    bool osc = d.port != 0 || d.midi.has_value();
    bool audio = d.audio_out.has_value() || (d.rtp_port && *d.rtp_port != 0);
    if (!osc && !audio) {
      return ovanti_base::fail(fmt::format("{}: destination {} has neither a port (OSC) nor an rtp_port, audio_out or midi",
                                           label, q(d.name)));
    }
    if (d.midi && trim_ascii(d.midi->port).empty()) {
      return ovanti_base::fail(fmt::format("{}: destination {}: `midi` needs a `port`", label, q(d.name)));
    }
    if (Result<void> r = d.check_rules(); !r) return std::unexpected(r.error().context(std::string(label)));
    if (std::optional<std::string> m = d.check_modes()) return ovanti_base::fail(fmt::format("{}: {}", label, *m));
    if (d.buffer_frames) {
      // A destination's own buffer size is used only by audio_outputs, which passes over
      // destinations without an audio_out.
      if (!d.audio_out) {
        return ovanti_base::fail(
            fmt::format("{}: destination {}: only an audio_out has a buffer_frames", label, q(d.name)));
      }
      if (Result<std::uint32_t> b = check_buffer_frames(*d.buffer_frames); !b) {
        return ovanti_base::fail(fmt::format("{}: destination {}: {}", label, q(d.name), b.error().to_string()));
      }
    }
  }
  // Checked even when no destination plays audio, because audio_outputs falls back to this value
  // for outputs that set none.
  if (Result<std::uint32_t> b = check_buffer_frames(c.audio.buffer_frames); !b) {
    return ovanti_base::fail(fmt::format("{}: [audio] buffer_frames: {}", label, b.error().to_string()));
  }
  // The mix's format: a zero or out-of-range value would only fail later,
  // dividing by it; refused here with its place.
  if (Result<void> r = [&]() -> Result<void> {
        // d is the document again here; the loop above used the same name for a destination.
        const doc::Node* audio = d.root.get("audio");
        auto line_of = [&](std::string_view key) -> std::size_t {
          const doc::Entry* e = audio && audio->is_table() ? audio->find(key) : nullptr;
          // 0 stands for a key that is not written in the table, and refuse then leaves the line
          // out of its message.
          return e ? d.line_of(e->key_begin) : 0;
        };
        auto refuse = [&](std::string_view key, std::string_view why) {
          std::size_t line = line_of(key);
          return ovanti_base::fail(line ? fmt::format("{}: [audio] {} at line {}: {}", label, key, line, why)
                                        : fmt::format("{}: [audio] {}: {}", label, key, why));
        };
        // The limits themselves are allowed: 8000 and 384000 Hz both pass.
        if (c.audio.sample_rate < 8000 || c.audio.sample_rate > 384000) {
          return refuse("sample_rate", fmt::format("a sample rate is 8000..384000 Hz, got {}", c.audio.sample_rate));
        }
        if (c.audio.channels < 1 || c.audio.channels > 64) {
          return refuse("channels", fmt::format("the mix has 1..64 channels, got {}", c.audio.channels));
        }
        if (c.audio.packet_frames < 1 || c.audio.packet_frames > 8192) {
          return refuse("packet_frames", fmt::format("a packet is 1..8192 frames, got {}", c.audio.packet_frames));
        }
        return {};
      }();
      !r) {
    return std::unexpected(r.error());
  }
  for (const ControllerSetting& s : c.controller) {
    if (trim_ascii(s.name).empty()) return ovanti_base::fail(fmt::format("{}: a [[controller]] needs a name", label));
  }
  for (std::size_t i = 0; i < c.controller.size(); ++i) {
    // Compares each entry only with those before it, so a pair is looked at once and an entry is
    // never compared with itself.
    for (std::size_t j = 0; j < i; ++j) {
      if (c.controller[j].name == c.controller[i].name) {
        return ovanti_base::fail(
            fmt::format("{}: [[controller]] {} is there twice", label, q(c.controller[i].name)));
      }
    }
  }
  warn_other_inputs(c.input);
  if (Result<void> r = validate_inputs(c.input, c.osc.listen_port); !r) {
    return ovanti_base::fail(fmt::format("{}: {}", label, r.error().to_string()));
  }
  for (std::size_t i = 0; i < c.video.size(); ++i) {
    const MachineVideo& v = c.video[i];
    if (Result<void> r = v.check(); !r) return ovanti_base::fail(fmt::format("{}: {}", label, r.error().to_string()));
    for (std::size_t j = 0; j < i; ++j) {
      if (c.video[j].name == v.name) {
        return ovanti_base::fail(fmt::format("{}: two video outputs are named {}", label, q(v.name)));
      }
    }
    // Guards the comparison below: two outputs without an NDI name would hold equal empty
    // optionals and be refused as duplicates.
    if (v.ndi) {
      for (std::size_t j = 0; j < i; ++j) {
        if (c.video[j].ndi == v.ndi) {
          return ovanti_base::fail(fmt::format("{}: two video outputs send as NDI {}", label, q(*v.ndi)));
        }
      }
    }
  }
  return read;
}

}  // namespace

Result<Config> Config::parse(std::string_view text, std::string_view label) {
  // The document is built from the stripped text, while the search for duplicates below runs on
  // the text as it was given.
  keys::Stripped stripped = keys::strip(text, {keys::machine_moved()}, true);
  Result<doc::Document> d = doc::Document::parse(stripped.text);
  if (!d) return std::unexpected(d.error().context(fmt::format("parsing {}", label)));
  return read_and_check(*d, twice::find(text, twice::machine_unique()), label);
}

Result<Config> Config::parse_document(const doc::Document& joined, std::string_view label) {
  // Takes a document that is already built, so no keys are stripped here and the duplicates are
  // sought in the document itself. The checks after that are the same as for text.
  return read_and_check(joined, twice::find(joined, twice::machine_unique()), label);
}

// Keeps in dest what is active in the given mode and returns the rest, both in their old order.
// The entries are moved, so the caller holds the only copy of those set apart; a later call with
// another mode does not bring them back by itself.
std::vector<DestConfig> Config::retain_active(HubMode m) {
  mode = m;
  std::vector<DestConfig> kept, apart;
  for (DestConfig& d : dest) (d.active_in(m) ? kept : apart).push_back(std::move(d));
  dest = std::move(kept);
  return apart;
}

// Describes each enabled destination that has an audio_out. It does not ask about modes, so
// retain_active has to run first if only the current mode's outputs are wanted.
std::vector<DestOut> Config::audio_outputs(const std::vector<std::string>& live_mixes) const {
  std::vector<DestOut> out;
  for (const DestConfig& d : dest) {
    if (!d.enabled || !d.audio_out) continue;
    DestOut o;
    o.name = d.name;
    o.device = *d.audio_out;
    bool live = true;
    for (const OutputMix& m : d.mixes_of()) {
      std::string mix_name(trim_ascii(m.mix));
      // Turns decibels into a linear factor: 0 dB gives 1, -20 dB gives 0.1, +20 dB gives 10.
      o.mixes.emplace_back(mix_name, std::pow(10.0f, m.gain_db / 20.0f));
      bool is_live = mix_name != "main" &&
                     std::find(live_mixes.begin(), live_mixes.end(), mix_name) != live_mixes.end();
      // An output is live only if all its mixes are in live_mixes. One that is not, or "main",
      // which never counts as live, makes the whole output not live.
      live = live && is_live;
    }
    o.live = live && !o.mixes.empty();
    // Channels 1 and 2 are the ordinary pair, so writing them out gives the same result as leaving
    // the key out.
    if (d.channels && *d.channels != std::vector<std::uint16_t>{1, 2}) o.channels = d.channels;
    o.offset_ms = d.offset_ms;
    o.buffer_frames = d.buffer_frames.value_or(audio.buffer_frames);
    o.mute = d.mute;
    o.kind = d.kind_of();
    out.push_back(std::move(o));
  }
  return out;
}

// Reads what parse might refuse: a value only has to have the right type, so an out-of-range
// sample rate gets through. A syntax error or a wrong type still fails, and then the list of
// unread keys is lost with the rest.
Result<Loose> loose_parse(std::string_view text, std::string_view label) {
  Loose loose;
  Result<Config> c = read_text(text, label, &loose.unread);
  if (!c) return std::unexpected(c.error());
  loose.config = std::move(*c);
  return loose;
}

}  // namespace zelmor::config

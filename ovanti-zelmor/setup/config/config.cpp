/*
 * Turns configuration text, or an already joined document, into one `Config`, and answers
 * questions about the rows it holds. The strict path ends in `read_and_check`, which refuses at
 * the first problem and puts the caller's label in the message; the lenient path uses the same
 * typed reader but runs none of those checks and hands back the unread keys instead. What a
 * destination is and sends is worked out from its optional fields at each call, so a changed field
 * shows in the next answer. `audio_outputs` looks at `enabled` but not at modes, so
 * `retain_active` has to run first when just one mode's rows are wanted.
 */
#include "ovanti-zelmor/setup/config/config.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/osc/filter/filter.hpp"
#include "ovanti-zelmor/setup/config/doc.hpp"
#include "ovanti-zelmor/setup/config/keys.hpp"
#include "ovanti-zelmor/setup/config/log.hpp"
#include "ovanti-zelmor/setup/config/twice.hpp"
#include "ovanti-zelmor/setup/config/typed.hpp"
#include "ovanti-zelmor/setup/inputs/admit.hpp"
#include "ovanti-zelmor/setup/inputs/inputs.hpp"
#include "zelmor-api/shaders/outputs.hpp"
#include "zelmor-api/state/settings.hpp"
#include "zelmor-api/white_space.hpp"

namespace zelmor::config {

// `tally` keeps the order of first meeting and `at` maps a path to its place there. For a, b, a
// the result is "a ×2", "b".
std::vector<std::string> counted(const std::vector<std::string>& dotted_in_order) {
  std::vector<std::pair<std::string, std::size_t>> tally;
  // A file of many unread keys is counted in one pass, not one per key.
  std::unordered_map<std::string_view, std::size_t> at;
  // The map's keys are views into the caller's strings, which stay put during the call. Views into
  // `tally` would dangle, because its strings can move as it grows.
  at.reserve(dotted_in_order.size());
  for (const std::string& path : dotted_in_order) {
    // `tally.size()` is the index the new pair is about to get, so the insertion must come before
    // the `emplace_back`. For a path met before, `it->second` is still its first index.
    auto [it, added] = at.try_emplace(path, tally.size());
    if (added) {
      tally.emplace_back(path, 1);
    } else {
      ++tally[it->second].second;
    }
  }
  std::vector<std::string> out;
  for (const auto& [path, n] : tally) out.push_back(n == 1 ? path : fmt::format("{} ×{}", path, n));
  return out;
}

namespace {

// The lenient read: whatever the typed reader accepts comes back as it is, and the caller's list
// receives the unread keys. Checks on ranges and names belong to `read_and_check`.
Result<Config> read_document(const doc::Document& d, std::string_view label,
                             std::vector<std::string>* unread) {
  Result<Config> c = typed::read_config(d, unread);
  if (!c) return std::unexpected(c.error().context(fmt::format("parsing {}", label)));
  return c;
}

Result<Config> read_text(std::string_view text, std::string_view label, std::vector<std::string>* unread) {
  Result<doc::Document> d = doc::Document::parse(text);
  if (!d) return std::unexpected(d.error().context(fmt::format("parsing {}", label)));
  return read_document(*d, label, unread);
}

using ovanti_base::text::q;

using ovanti_base::text::trim_ascii;

// A row for another input is no error: it is logged and stays in the list. The comparison is
// exact, so "Local" is warned about too.
void warn_other_inputs(const std::vector<InputConfig>& inputs) {
  for (const InputConfig& input : inputs) {
    if (input.name != "local") {
      log_warn(fmt::format("[[input]] {}: only the local hub's channels are configurable yet; skipped",
                           q(input.name)));
    }
  }
}

}  // namespace

// The last kind leaves the switch by `break`, so that every path returns a value while the switch
// still names each enumerator. With no `default`, a compiler can point out a kind added later.
std::string_view name_of(DestKind kind) {
  switch (kind) {
    case DestKind::engine: return "engine";
    case DestKind::td: return "td";
    case DestKind::monitor: return "monitor";
    case DestKind::device: break;
  }
  return "device";
}

// These words are also what `modes_of` looks for in a row's `modes`, and `check_modes` spells them
// out again. A change to one must be made in all three.
std::string_view name_of(HubMode mode) {
  switch (mode) {
    case HubMode::run: return "run";
    case HubMode::replay: return "replay";
    case HubMode::mesh: break;
  }
  return "mesh";
}

std::expected<std::vector<MeshAt>, std::string> MeshConfig::meshes() const {
  using ovanti_base::text::q;
  using ovanti_base::text::trim_white_space;
  std::vector<MeshAt> out;
  out.reserve(1 + more.size());
  // Trimmed once here, because the same text serves the first mesh and each later row that leaves
  // its relay blank.
  const std::string own_relay(trim_white_space(relay));
  out.push_back({"default", listen, own_relay, port, transport});
  for (const MoreMesh& row : more) {
    const std::string id(trim_white_space(row.id));
    // Plain ASCII ranges keep the answer independent of the locale. An empty id is refused
    // separately, since `all_of` is true for an empty range.
    const bool word = !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
             c == '_';
    });
    if (!word)
      return std::unexpected(fmt::format("[[mesh.more]] id = {}: letters, digits, - and _ only", q(row.id)));
    // The list already holds "default", so a row cannot take that id either. Trimmed ids are
    // compared, so " stage " clashes with "stage", but "Stage" does not.
    if (std::any_of(out.begin(), out.end(), [&](const MeshAt& at) { return at.id == id; }))
      return std::unexpected(fmt::format("[[mesh.more]] id = {} is taken", q(id)));
    const std::string_view own = trim_white_space(row.relay);
    // Trimming decides whether `listen` is blank, yet the value is copied untrimmed, while the
    // relay is stored trimmed. Port and transport come from the row even when they are at their
    // defaults.
    out.push_back({id, trim_white_space(row.listen).empty() ? listen : row.listen,
                   own.empty() ? own_relay : std::string(own), row.port, row.transport});
  }
  return out;
}

std::string codec_name(std::uint8_t codec) {
  switch (codec) {
    case 1: return "l16";
    case 2: return "opus";
    default: return std::to_string(codec);
  }
}

Result<double> checked_tempo(double tempo) {
  // This has to come before the range test: a NaN compares false with both bounds and would pass
  // as a good tempo.
  if (!std::isfinite(tempo)) {
    return ovanti_base::fail(
        fmt::format("[link] tempo must be a finite number of beats per minute, not {}; keeping {} BPM", tempo,
                    LinkConfig{}.tempo));
  }
  // The beat clock's own range: a tempo outside it would be logged as given
  // while the clock ran at its bound.
  if (tempo < 20.0 || tempo > 999.0) {
    // Both bounds are allowed: 20 and 999 pass, 19.9 and 999.5 do not.
    return ovanti_base::fail(fmt::format(
        "[link] tempo must be 20..999 beats per minute, not {}; keeping {} BPM", tempo, LinkConfig{}.tempo));
  }
  return tempo;
}

Result<double> checked_quantum(double quantum) {
  // Written as the condition to accept, so NaN and the infinities fall through to the refusal. 64
  // passes and 0 does not.
  if (std::isfinite(quantum) && quantum > 0.0 && quantum <= 64.0) return quantum;
  return ovanti_base::fail(
      fmt::format("[link] quantum must be a number of beats above 0 and at most 64, not {}; keeping {}",
                  quantum, LinkConfig{}.quantum));
}

// The two values are judged apart. With tempo 1000 and quantum 3, the tempo goes back to its
// default with one warning and the quantum stays 3. This never fails, unlike the strict reader's
// checks.
void keep_beat_sane(LinkConfig& link, std::string_view label) {
  auto said = [&](const Error& e) {
    log_warn(label.empty() ? e.to_string() : fmt::format("{}: {}", label, e.to_string()));
  };
  if (Result<double> tempo = checked_tempo(link.tempo); !tempo) {
    said(tempo.error());
    // The check's message names the same `LinkConfig{}` default, so the log and the value in force
    // agree.
    link.tempo = LinkConfig{}.tempo;
  }
  if (Result<double> quantum = checked_quantum(link.quantum); !quantum) {
    said(quantum.error());
    link.quantum = LinkConfig{}.quantum;
  }
}

// The range and the wording of the refusal come from the API's own type. Both the `[audio]` value
// and a destination's own value pass through here.
Result<std::uint32_t> check_buffer_frames(std::uint32_t frames) {
  auto checked = zelmor_api::state::BufferFrames::check(frames);
  if (!checked) return ovanti_base::fail(std::move(checked.error()));
  return checked->frames;
}

// The parsed filter is thrown away; what counts is whether the lines parse.
Result<void> check_filter(const std::vector<std::string>& lines) {
  Result<filter::Filter> parsed = filter::Filter::parse(std::span<const std::string>(lines));
  if (!parsed) return std::unexpected(parsed.error());
  return {};
}

// The inputs module answers the other way round: a value is the problem's text, and an empty
// optional means that the rule is good.
Result<void> check_rewrite(const Rewrite& r) {
  if (std::optional<std::string> problem = inputs::check_rewrite(inputs::to_rewrite(r)))
    return ovanti_base::fail(*problem);
  return {};
}

// ---- DestConfig ------------------------------------------------------------

Result<void> DestConfig::check_rules() const {
  // Puts the destination's name before the message, since a filter or rewrite error does not know
  // which row it came from.
  auto named = [&](const Error& e) { return std::unexpected(Error(fmt::format("destination {}: {}", q(name), e.to_string()))); };
  if (Result<void> r = check_filter(filter); !r) return named(r.error());
  for (const Rewrite& rw : rewrite) {
    if (Result<void> r = check_rewrite(rw); !r) return named(r.error());
  }
  return {};
}

// Returns the problem, or nothing when all is well. An absent list means every mode, while a
// present but empty list also passes and makes the row active in none.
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
  // An explicit `kind` wins, then an `audio_out`, then the names "monitor" and "engine"; anything
  // else is `td`. This is just the starting point, as `timing` below can override even an explicit
  // kind.
  DestKind base = kind ? *kind : audio_out ? DestKind::engine
                                : name == "monitor" ? DestKind::monitor
                                : name == "engine"  ? DestKind::engine
                                                    : DestKind::td;
  if (!timing) return base;
  // Raw timing turns every kind but `monitor` into `engine`, and `device_delay` has no say. A row
  // named "td" with raw timing is therefore an `engine`.
  if (timing->mode == TimingMode::raw) return base == DestKind::monitor ? DestKind::monitor : DestKind::engine;
  if (timing->mode == TimingMode::aligned) {
    // Under aligned timing a given `device_delay` decides alone: true is `device` and false is
    // `td`, whatever the base.
    if (timing->device_delay) return *timing->device_delay ? DestKind::device : DestKind::td;
    // Without `device_delay`, a `device` stays one, and `engine` and `monitor` become `td`.
    return base == DestKind::device ? DestKind::device : DestKind::td;
  }
  // Reached when `timing` gives no mode. An empty `timing` table changes nothing and leaves the
  // base.
  if (timing->device_delay) return *timing->device_delay ? DestKind::device : DestKind::td;
  return base;
}

// An explicit `send` wins even over what the row has targets for. Otherwise the targets decide,
// with a port of 0 counting as none; a row with no target at all answers `osc`.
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
  // Both halves are needed. A row with just an `audio_out` but `send` set to `osc` has nowhere to
  // send OSC, and one with a port but `send` set to `audio` must not.
  return osc_target && send_of() != Sends::audio;
}

namespace {
// Walks the modes rather than the row's list, so the result is in a fixed order and has no
// repeats: mesh, run, run gives run, mesh. Words that name no mode are passed over.
std::vector<HubMode> modes_of(const DestConfig& d) {
  if (!d.modes) return {HubMode::run, HubMode::replay, HubMode::mesh};
  std::vector<HubMode> out;
  for (HubMode m : {HubMode::run, HubMode::replay, HubMode::mesh}) {
    if (std::find(d.modes->begin(), d.modes->end(), name_of(m)) != d.modes->end()) out.push_back(m);
  }
  return out;
}
}  // namespace

// Looks at modes alone; a disabled row can still be active here.
bool DestConfig::active_in(HubMode mode) const {
  std::vector<HubMode> m = modes_of(*this);
  return std::find(m.begin(), m.end(), mode) != m.end();
}

// A filled `mixes` wins over `mix`, and with neither the row takes "main" at 0 dB, so the result
// is never empty.
std::vector<OutputMix> DestConfig::mixes_of() const {
  if (!mixes.empty()) return mixes;
  return {OutputMix{mix.value_or("main"), 0}};
}

// Stores the shortest form that `mixes_of` reads back, and leaves at most one of the two fields
// set. "drums" at 0 dB becomes `mix`, "drums" at -6 dB becomes `mixes`, and "main" at 0 dB clears
// both. An empty list also clears both, and so reads back as "main".
void DestConfig::set_mixes(const std::vector<OutputMix>& list) {
  if (list.size() == 1 && list[0].gain_db == 0) {
    // Copied before `mixes` is cleared, because `list` may be this row's own `mixes`.
    std::string name_trimmed(trim_ascii(list[0].mix));
    mix = name_trimmed == "main" ? std::nullopt : std::optional<std::string>(name_trimmed);
    mixes.clear();
    return;
  }
  mix.reset();
  mixes = list;
}

// Shows one target, in this order: audio out, MIDI, then host and port. A row with both an
// `audio_out` and a port shows the audio out.
std::string DestConfig::target_shown() const {
  if (audio_out) return fmt::format("audio out {}", q(*audio_out));
  if (midi) return fmt::format("{}MIDI {}", midi->is_virtual ? "virtual " : "", q(midi->port));
  return fmt::format("{}:{}", host, port);
}

// A row without `modes` reads "run + replay + mesh", as `modes_of` fills in all three.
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

// ---- tables -----------------------------------------------------------------

Result<void> MachineVideo::check() const {
  if (zelmor_api::is_blank(name)) return ovanti_base::fail("a [[video]] output has no name");
  auto refuse = [&](std::string_view reason) {
    return ovanti_base::fail(fmt::format("video output {}: {}", q(name), reason));
  };
  // A scratch output that exists to run the API's own rules on the row's values; it is dropped at
  // the end, and just a refusal gets out.
  zelmor_api::shaders::VideoOutput output;
  if (auto refused = output.set_outputs(ndi, window, display)) return refuse(*refused);
  // In the file, leaving a key out is how the default is asked for: a zero
  // would read as a default in the API's words, and is refused here.
  if ((size && (*size)[0] == 0 && (*size)[1] == 0) || (max_fps && *max_fps == 0))
    return refuse("a size is 1.. on each side and max_fps 1.. (leave either out for the default)");
  // The remaining limits are the API's. A size with a zero on one side gets past the test above
  // and is judged here.
  if (auto refused = output.set_size_and_rate(size, max_fps)) return refuse(*refused);
  return {};
}

bool FoldersConfig::operator==(const FoldersConfig& other) const {
  auto same = [](const std::optional<std::filesystem::path>& a, const std::optional<std::filesystem::path>& b) {
    // Two absent folders are equal, but an absent one differs from one set to an empty path.
    if (!a || !b) return !a && !b;
    auto parts = [](const std::filesystem::path& p) {
      std::vector<std::string> out;
      for (const auto& part : p) {
        // A trailing slash gives an empty last component, which is skipped so that "/a/b/" matches
        // "/a/b". The root counts as a component, so "/a" and "a" differ.
        if (!part.empty()) out.push_back(part.string());
      }
      return out;
    };
    return parts(*a) == parts(*b);
  };
  return same(vibes, other.vibes) && same(routing, other.routing) && same(mappings, other.mappings) &&
         same(shaders, other.shaders) && same(inputs, other.inputs) && same(outputs, other.outputs);
}

namespace {

// The absolute entries of `in`; `dropped` hears of each other one.
template <class Dropped>
FoldersConfig keep_absolute(const FoldersConfig& in, Dropped dropped) {
  FoldersConfig out;
  auto keep = [&](std::string_view key, const std::optional<std::filesystem::path>& from,
                  std::optional<std::filesystem::path>& to) {
    // An absent key is not a dropped one, so `dropped` is not called for it.
    if (!from) return;
    const std::string& text = from->native();
    // The emptiness test guards `front()`. An empty value goes to `dropped`, and so does "~/x",
    // since no home folder is filled in here.
    if (!text.empty() && text.front() == '/') {
      to = from;
      return;
    }
    dropped(key, text);
  };
  // Each folder field needs a line here and a term in `operator==`. Without the line here, its
  // value would silently come out absent.
  keep("vibes", in.vibes, out.vibes);
  keep("routing", in.routing, out.routing);
  keep("mappings", in.mappings, out.mappings);
  keep("shaders", in.shaders, out.shaders);
  keep("inputs", in.inputs, out.inputs);
  keep("outputs", in.outputs, out.outputs);
  return out;
}

}  // namespace

FoldersConfig FoldersConfig::absolute() const {
  return keep_absolute(*this, [](std::string_view key, const std::string& text) {
    log_warn(fmt::format("[folders] {} = {} is not an absolute path: not read", key, q(text)));
  });
}

FoldersConfig FoldersConfig::usable() const {
  return keep_absolute(*this, [](std::string_view, const std::string&) {});
}

// 250 stays 250 and 5000 becomes 1000. The stored field keeps the value as written, so callers
// that need the bound must ask here. The type is spelled out because `std::min` cannot deduce one
// from two different types.
std::uint32_t RecordConfig::remote_depth() const { return std::min<std::uint32_t>(remote_depth_ms, 1000); }

// ---- Config -----------------------------------------------------------------

namespace {

// Shared by both strict entry points. The order of checks decides which problem is reported when
// there are several: types first, then repeated keys, then destinations, audio, controllers,
// inputs and video.
Result<Config> read_and_check(const doc::Document& d, const std::vector<twice::Twice>& duplicates,
                              std::string_view label) {
  Result<Config> read = typed::read_config(d, nullptr);
  if (!read) return std::unexpected(read.error().context(fmt::format("parsing {}", label)));
  // `c` refers into `read`, the result returned at the end, so nothing is copied.
  Config& c = *read;
  if (!duplicates.empty()) return ovanti_base::fail(duplicates.front().refusal(label));
  // A name ties a row to its routing row and its log lines: two rows of one
  // name would both take that row's traffic.
  std::set<std::string_view> dest_names;
  // Inside this loop and the next, `d` is a destination and hides the document parameter of the
  // same name; the audio check further down uses the document again.
  for (const DestConfig& d : c.dest) {
    if (trim_ascii(d.name).empty()) {
      return ovanti_base::fail(
          fmt::format("{}: destination {}: a destination needs a name", label, q(d.name)));
    }
    // The cast matters where `char` is signed: the bytes of a letter such as é would be negative
    // there, count as below 0x20, and be refused as control characters.
    if (trim_ascii(d.name) != d.name || std::ranges::any_of(d.name, [](char ch) {
          return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f;
        })) {
      return ovanti_base::fail(
          fmt::format("{}: destination {}: a name has no white space around it and no control characters",
                      label, q(d.name)));
    }
    // Names are compared exactly, so "td" and "TD" are two destinations. The set holds views into
    // `c.dest`, whose rows must not move while it is in use.
    if (!dest_names.insert(d.name).second) {
      return ovanti_base::fail(fmt::format(
          "{}: destination {}: another destination has this name; each needs its own", label, q(d.name)));
    }
  }
  // A second pass, so that every name is known to be good and unique before the messages below use
  // it to point at a row. Disabled rows are checked as well.
  for (const DestConfig& d : c.dest) {
    // The same idea of a target as in `send_of`, and the two must stay in step: a row refused here
    // would otherwise answer `osc` there with nothing to send to.
    bool osc = d.port != 0 || d.midi.has_value();
    bool audio = d.audio_out.has_value() || (d.rtp_port && *d.rtp_port != 0);
    if (!osc && !audio) {
      return ovanti_base::fail(fmt::format("{}: destination {} has neither a port (OSC) nor an rtp_port, audio_out or midi",
                                           label, q(d.name)));
    }
    // A `midi` table counts as an OSC target above even when its port is blank, so the blank port
    // needs its own test.
    if (d.midi && trim_ascii(d.midi->port).empty()) {
      return ovanti_base::fail(fmt::format("{}: destination {}: `midi` needs a `port`", label, q(d.name)));
    }
    if (Result<void> r = d.check_rules(); !r) return std::unexpected(r.error().context(std::string(label)));
    if (std::optional<std::string> m = d.check_modes()) return ovanti_base::fail(fmt::format("{}: {}", label, *m));
    // Left out, the row takes the `[audio]` value when `audio_outputs` builds its output, so there
    // is nothing to check here.
    if (d.buffer_frames) {
      if (!d.audio_out) {
        return ovanti_base::fail(
            fmt::format("{}: destination {}: only an audio_out has a buffer_frames", label, q(d.name)));
      }
      if (Result<std::uint32_t> b = check_buffer_frames(*d.buffer_frames); !b) {
        return ovanti_base::fail(fmt::format("{}: destination {}: {}", label, q(d.name), b.error().to_string()));
      }
    }
  }
  if (Result<std::uint32_t> b = check_buffer_frames(c.audio.buffer_frames); !b) {
    return ovanti_base::fail(fmt::format("{}: [audio] buffer_frames: {}", label, b.error().to_string()));
  }
  // The mix's format: a zero or out-of-range value would only fail later,
  // dividing by it; refused here with its place.
  if (Result<void> r = [&]() -> Result<void> {
        const doc::Node* audio = d.root.get("audio");
        // Gives 0 when the table or the key is not in the document. `refuse` then leaves the line
        // out of its message.
        auto line_of = [&](std::string_view key) -> std::size_t {
          const doc::Entry* e = audio && audio->is_table() ? audio->find(key) : nullptr;
          return e ? d.line_of(e->key_begin) : 0;
        };
        auto refuse = [&](std::string_view key, std::string_view why) {
          std::size_t line = line_of(key);
          return ovanti_base::fail(line ? fmt::format("{}: [audio] {} at line {}: {}", label, key, line, why)
                                        : fmt::format("{}: [audio] {}: {}", label, key, why));
        };
        // Each range includes both its ends: 8000 and 384000 pass, 7999 does not.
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
  // Each name is compared with those before it, so a pair is looked at once and the later row is
  // the one found.
  for (std::size_t i = 0; i < c.controller.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (c.controller[j].name == c.controller[i].name) {
        return ovanti_base::fail(
            fmt::format("{}: [[controller]] {} is there twice", label, q(c.controller[i].name)));
      }
    }
  }
  warn_other_inputs(c.input);
  // The rows are turned into the inputs module's own type for its check. The OSC listen port is
  // passed along because it stands in another table, which the input rows do not carry.
  if (Result<void> r = c.input_settings().validate(c.osc.listen_port); !r) {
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
    // Without this guard, two outputs that have no NDI name would compare equal as empty optionals
    // and be refused.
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
  keys::Stripped stripped = keys::strip(text, {keys::machine_moved()}, true);
  // When stripping already produced a document, it is moved out and used, which saves a second
  // parse; otherwise the stripped text is parsed here.
  Result<doc::Document> d = stripped.document ? Result<doc::Document>(std::move(*stripped.document))
                                              : doc::Document::parse(stripped.text);
  if (!d) return std::unexpected(d.error().context(fmt::format("parsing {}", label)));
  // Repeats are looked for in the text as given, not in the stripped one, so the search also sees
  // the keys that `strip` took out.
  return read_and_check(*d, twice::find(text, twice::machine_unique()), label);
}

Result<Config> Config::parse_document(const doc::Document& joined, std::string_view label) {
  return read_and_check(joined, twice::find(joined, twice::machine_unique()), label);
}

// Both lists keep the file's order. The rows given back are gone from `dest`, so a later call for
// another mode cannot find them unless the caller puts them back first.
std::vector<DestConfig> Config::retain_active(HubMode m) {
  mode = m;
  std::vector<DestConfig> kept, apart;
  // The list is chosen before the row is moved from; `std::move` by itself changes nothing until
  // `push_back` takes the row.
  for (DestConfig& d : dest) (d.active_in(m) ? kept : apart).push_back(std::move(d));
  dest = std::move(kept);
  return apart;
}

// Built anew from the rows at each call, so a caller that needs it repeatedly should keep the
// result.
inputs::Inputs Config::input_settings() const {
  return inputs::Inputs::from_config(input);
}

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
      // Decibels to a linear factor: 0 dB gives 1, -6 dB about 0.5 and 20 dB gives 10.
      o.mixes.emplace_back(mix_name, std::pow(10.0f, m.gain_db / 20.0f));
      // "main" is never live here, even if `live_mixes` names it.
      bool is_live = mix_name != "main" &&
                     std::find(live_mixes.begin(), live_mixes.end(), mix_name) != live_mixes.end();
      // One mix that is not live makes the whole output not live: "drums" alone can be live,
      // "drums" with "main" cannot.
      live = live && is_live;
    }
    o.live = live && !o.mixes.empty();
    // The pair 1, 2 is treated as the default and left absent, so a row that spells it out gives
    // the same `DestOut` as one that does not. The order counts: 2, 1 is kept.
    if (d.channels && *d.channels != std::vector<std::uint16_t>{1, 2}) o.channels = d.channels;
    o.offset_ms = d.offset_ms;
    // The row's own buffer size wins over the one in `[audio]`.
    o.buffer_frames = d.buffer_frames.value_or(audio.buffer_frames);
    o.mute = d.mute;
    o.kind = d.kind_of();
    out.push_back(std::move(o));
  }
  return out;
}

Result<Loose> loose_parse(std::string_view text, std::string_view label) {
  Loose loose;
  // The reader fills `loose.unread` while it reads. On failure the whole of `loose` is dropped, so
  // the caller gets the error without a partial list.
  Result<Config> c = read_text(text, label, &loose.unread);
  if (!c) return std::unexpected(c.error());
  loose.config = std::move(*c);
  return loose;
}

// Skips the text parse for a caller that already holds the document; the errors carry the same
// "parsing" context.
Result<Loose> loose_parse(const doc::Document& document, std::string_view label) {
  Loose loose;
  Result<Config> c = read_document(document, label, &loose.unread);
  if (!c) return std::unexpected(c.error());
  loose.config = std::move(*c);
  return loose;
}

}  // namespace zelmor::config

/*
 * Compares two states and lists, row by row, what opens, closes, reopens, changes or stays the
 * same. inputs() and outputs() describe their items through a Kind, whose functions turn an item
 * into texts, and compare() judges by those texts alone. A difference in the target text means
 * reopened and one in the settings text alone means changed, so moving a field between those
 * functions alters the reported change. The sample clock is a single value and gets its row by
 * hand.
 */
#include "ovanti-zelmor/setup/layer_diff/diff.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>

#include "ovanti-base/text.hpp"
#include "ovanti-serial/json.hpp"

namespace zelmor::layers::diff {
namespace {

using zelmor_api::layers::LayerChangeKind;

// key pairs the items of the two lists, target and settings decide how a pair differs, and shown
// supplies the from and to texts.
template <class T>
struct Kind {
  std::string name;
  std::function<std::string(const T&)> key;
  std::function<std::string(const T&)> target;
  std::function<std::string(const T&)> settings;
  std::function<std::string(const T&)> shown;
};

// Equal from and to texts on a row that isn't unchanged mean the difference lies in something the
// shown text leaves out. The row then reads "mic: Card, changed" instead of an arrow between two
// equal texts.
std::string what(const LayerChange& row) {
  if (row.change == LayerChangeKind::unchanged) return row.name + ": unchanged";
  if (row.change == LayerChangeKind::opened && row.to) return fmt::format("{}: new, {}", row.name, *row.to);
  if (row.change == LayerChangeKind::closed && row.from)
    return fmt::format("{}: {}, closed", row.name, *row.from);
  if (row.from && row.to && *row.from != *row.to)
    return fmt::format("{}: {} \u2192 {}", row.name, *row.from, *row.to);
  if (row.from && row.to) return fmt::format("{}: {}, changed", row.name, *row.from);
  return row.name;
}

template <class T>
void compare(const Kind<T>& kind, const std::vector<T>& before, const std::vector<T>& after,
             std::vector<LayerChange>& rows) {
  auto row = [&](std::string name, LayerChangeKind change, std::optional<std::string> from,
                 std::optional<std::string> to) {
    LayerChange r;
    r.kind = kind.name;
    r.name = std::move(name);
    r.change = change;
    r.from = std::move(from);
    r.to = std::move(to);
    r.what = what(r);
    rows.push_back(std::move(r));
  };
  // Rows follow the order of after, and closed items come last in the order of before. If a name
  // occurs twice, each occurrence is compared with the first match in before.
  for (const T& a : after) {
    const std::string key = kind.key(a);
    auto b = std::find_if(before.begin(), before.end(), [&](const T& x) { return kind.key(x) == key; });
    if (b == before.end()) {
      row(key, LayerChangeKind::opened, std::nullopt, kind.shown(a));
      continue;
    }
    LayerChangeKind change = LayerChangeKind::unchanged;
    // The target is tested first, so an item whose target and settings both differ is reported as
    // reopened.
    if (kind.target(*b) != kind.target(a))
      change = LayerChangeKind::reopened;
    else if (kind.settings(*b) != kind.settings(a))
      change = LayerChangeKind::changed;
    row(key, change, kind.shown(*b), kind.shown(a));
  }
  for (const T& b : before) {
    const std::string key = kind.key(b);
    if (std::none_of(after.begin(), after.end(), [&](const T& x) { return kind.key(x) == key; }))
      row(key, LayerChangeKind::closed, kind.shown(b), std::nullopt);
  }
}

std::string kind_word(zelmor_api::state::InputKind kind) {
  return ovanti_base::text::lower_ascii(zelmor_api::state::display_name(kind));
}

template <class T>
std::string compact(const T& value) {
  auto j = ovanti_serial::to_json(value);
  return j ? ovanti_serial::dump(*j) : std::string("{}");
}

std::string trimmed(std::string_view s) {
  return std::string(ovanti_base::text::trim_white_space(s));
}

}  // namespace

// The first form that applies wins: audio, MIDI, then host and port. An empty audio_out reads as
// the default output, and a port of 0 leaves just the host. The RTP port is part of the target, as
// in "host:9000, audio :5004", so changing it counts as reopening.
std::string dest_target(const config::DestConfig& d) {
  std::string out;
  if (d.audio_out)
    out = d.audio_out->empty() ? std::string("the default output") : *d.audio_out;
  else if (d.midi)
    out = fmt::format("MIDI {}{}", d.midi->port, d.midi->is_virtual ? " (virtual)" : "");
  else if (d.port != 0)
    out = fmt::format("{}:{}", d.host, d.port);
  else
    out = d.host;
  if (d.rtp_port && *d.rtp_port != 0) out += fmt::format(", audio :{}", *d.rtp_port);
  return out;
}

// outputs() also uses this text as the settings, so a setting not written here can't mark an
// output as changed. Channels 1 and 2 are left out, which makes setting them explicitly equal to
// leaving them unset. [3] adds " 3" and [3, 4] adds " 3–4".
std::string dest_shown(const config::DestConfig& d) {
  std::string out = dest_target(d);
  if (d.audio_out && d.channels && !d.channels->empty() && *d.channels != std::vector<std::uint16_t>{1, 2}) {
    if (d.channels->size() == 1)
      out += fmt::format(" {}", (*d.channels)[0]);
    else
      out += fmt::format(" {}\u2013{}", (*d.channels)[0], (*d.channels)[1]);
  }
  if (d.offset_ms != 0) out += fmt::format(", offset {} ms", ovanti_base::text::number(d.offset_ms));
  if (d.timing) {
    std::string mode =
        d.timing->mode ? (*d.timing->mode == config::TimingMode::raw ? "raw" : "aligned") : "default";
    std::string delay = d.timing->device_delay ? (*d.timing->device_delay ? "with" : "without") : "default";
    out += fmt::format(", timing {}, {} device delay", mode, delay);
  }
  if (d.kind) out += fmt::format(", kind {}", config::name_of(*d.kind));
  if (d.mute) out += ", muted";
  return out;
}

std::string video_target(const zelmor_api::shaders::VideoOutput& o) {
  std::vector<std::string> parts;
  if (o.ndi) parts.push_back("NDI " + ovanti_base::text::quoted(*o.ndi));
  if (o.window) parts.push_back(o.display ? fmt::format("a window on display {}", *o.display) : "a window");
  if (parts.empty()) return "nowhere";
  return fmt::format("{}", fmt::join(parts, " and "));
}

// Filter, prefix and rewrites shrink to one phrase, so going from one filter to another gives
// equal texts on both sides, and what() falls back to its "changed" wording.
std::string channel_shown(const inputs::InputChannel& c) {
  std::string out;
  if (auto key = c.capture_key())
    out = *key;
  else if (c.port)
    out = fmt::format("port {}", *c.port);
  else
    out = kind_word(c.kind);
  if (c.offset_ms != 0) out += fmt::format(", offset {} ms", c.offset_ms);
  if (c.filter || !c.prefix.empty() || c.rewrites) out += ", its own filter";
  return out;
}

// The kind word leads the text, so a change of kind is a reopening even when the rest matches.
// one_mix, video and clip belong here too, and a video that serializes to an empty object adds
// nothing.
std::string channel_target(const inputs::InputChannel& c) {
  std::string second;
  if (auto key = c.capture_key())
    second = *key;
  else if (c.port)
    second = fmt::format("port {}", *c.port);
  else if (c.device)
    second = *c.device;
  else
    second = kind_word(c.kind);
  std::string out = kind_word(c.kind) + " " + second;
  if (c.one_mix) out += ", one mix";
  if (const std::string video = compact(c.video); video != "{}") out += ", " + video;
  if (c.clip) out += compact(*c.clip);
  return out;
}

// This text is compared, not displayed. Mute, key and device_uid have no part in it, so a
// difference in one of them doesn't count as a change of settings.
std::string channel_settings(const inputs::InputChannel& c) {
  inputs::InputChannel copy = c;
  copy.mute = false;
  copy.key.reset();
  copy.device_uid.reset();
  // every other setting, each field in turn
  std::string text = fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{}|{}", copy.name, kind_word(copy.kind),
                                 copy.port ? std::to_string(*copy.port) : "", copy.device.value_or(""),
                                 copy.of.value_or(""), copy.one_mix, copy.offset_ms, copy.prefix,
                                 copy.enabled, copy.buffer_frames ? std::to_string(*copy.buffer_frames) : "");
  // An unset tap_mute leaves its field empty, which keeps it distinct from an enumerator with the
  // value 0.
  text += "|" + (copy.tap_mute ? std::to_string(static_cast<int>(*copy.tap_mute)) : std::string());
  if (copy.device_channels) text += "|" + fmt::format("{}", fmt::join(*copy.device_channels, ","));
  text += "|" + compact(copy.video);
  if (copy.clip) text += "|" + compact(*copy.clip);
  if (copy.filter) text += "|f:" + fmt::format("{}", fmt::join(*copy.filter, "\n"));
  if (copy.rewrites)
    for (const auto& r : *copy.rewrites) text += "|r:" + compact(r);
  return text;
}

// The function shares its name with the inputs namespace, yet inputs::InputChannel still resolves
// inside it, because lookup before :: ignores functions.
std::vector<LayerChange> inputs(const std::vector<inputs::InputChannel>& before,
                                const std::vector<inputs::InputChannel>& after) {
  const Kind<inputs::InputChannel> channel{"channel", [](const auto& c) { return c.name; }, channel_target,
                                           channel_settings, channel_shown};
  std::vector<LayerChange> rows;
  compare(channel, before, after, rows);
  return rows;
}

std::vector<LayerChange> outputs(const Outputs& before, const Outputs& after) {
  std::vector<LayerChange> rows;
  const Kind<config::DestConfig> output{"output", [](const auto& d) { return d.name; }, dest_target,
                                        dest_shown, dest_shown};
  compare(output, before.dests, after.dests, rows);
  // The rows carry the plain kind "output" until here, where the destination itself decides: the
  // one in after, or the one in before if it was closed. This must run before the video rows are
  // appended, or they would be relabelled too. what() doesn't read kind, so the finished texts
  // stay valid.
  for (LayerChange& row : rows) {
    auto named = [&](const std::vector<config::DestConfig>& list) -> const config::DestConfig* {
      auto it = std::find_if(list.begin(), list.end(), [&](const auto& d) { return d.name == row.name; });
      return it == list.end() ? nullptr : &*it;
    };
    const config::DestConfig* d = named(after.dests);
    if (d == nullptr) d = named(before.dests);
    row.kind = d != nullptr && d->audio_out ? "audio output"
               : d != nullptr && d->midi    ? "MIDI output"
                                            : "OSC output";
  }
  // Target and settings are the same function here, so a video output that differs is reported as
  // reopened, never as changed.
  const Kind<zelmor_api::shaders::VideoOutput> video{"video output", [](const auto& o) { return o.name; },
                                                     video_target, video_target, video_target};
  compare(video, before.video, after.video, rows);
  const std::string was = trimmed(before.sample_clock);
  const std::string now = trimmed(after.sample_clock);
  // Blanks around the name make no difference, and unlike the lists above, an equal clock adds no
  // row.
  if (was != now) {
    auto shown = [](const std::string& s) {
      return s.empty() ? std::string("the first audio output's device") : s;
    };
    LayerChange r;
    r.kind = "sample clock";
    r.name = "sample clock";
    r.change = LayerChangeKind::reopened;
    r.from = shown(was);
    r.to = shown(now);
    r.what = fmt::format("sample clock: {} \u2192 {}", *r.from, *r.to);
    rows.push_back(std::move(r));
  }
  return rows;
}

// Works by exclusion, so the audio, MIDI and OSC kinds set in outputs() pass, and so would any new
// kind word. A new row kind that isn't an output has to be added here.
bool is_output(std::string_view kind) {
  return kind != "channel" && kind != "video output" && kind != "sample clock";
}

}  // namespace zelmor::layers::diff

/*
 * Turns the view into the rows of the Outputs column and answers questions about a single row.
 * `rows` builds the column from `master_row`, `dest_row` and `video_row`; `mute`, `chain_points`
 * and `deletion` then work from the finished row alone, which is why it carries a copy of its
 * destination or video part. The wording of a device flows from `trouble` through `device_status`
 * into `dest_row`. `port` and `Fields::target` read typed text, and `main_on` builds an edit for
 * its caller to apply. No state is kept between calls.
 */
#include "ovanti-zelmor/gui/mix_tab/outputs/rows.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/gui/model/inputs/inputs.hpp"
#include "ovanti-zelmor/gui/model/view/output_names.hpp"
#include "ovanti-zelmor/gui/model/view/words.hpp"
#include "ovanti-zelmor/gui/video/video_window/resolve.hpp"
#include "zelmor-api/shaders/outputs.hpp"
#include "zelmor-api/state/names.hpp"

namespace zelmor::gui::outputs {

using view::kPartDot;
using zelmor_api::monitor::MonitorOutput;
using zelmor_api::monitor::OutputHealth;
using zelmor_api::monitor::OutputStatus;
using zelmor_api::state::Sends;

namespace {

// "1 plugin", "3 plugins".
std::string count(std::uint64_t n, std::string_view noun) {
  // The plural is a bare "s" at the end, so a noun passed here must form its plural that way:
  // "skipped cycle" with 2 gives "2 skipped cycles". Zero takes the plural too.
  return n == 1 ? fmt::format("1 {}", noun) : fmt::format("{} {}s", n, noun);
}

// Being disabled or unplugged makes no difference here: such a destination still keeps the
// placeholder out of `rows` and is still the one `main_on` moves.
bool plays_main_on_device(const view::DestRow& d) { return d.target.audio_out.has_value() && d.mix.str() == "main"; }

}  // namespace

std::vector<OutputRow> rows(const view::View& view) {
  std::vector<OutputRow> out{master_row(view)};
  // The 2 stands for the master row, already in `out`, and the placeholder that may close the
  // list.
  out.reserve(2 + view.dests.size() + view.video_outputs.size());
  for (const auto& dest : view.dests) out.push_back(dest_row(dest));
  for (const auto& output : view.video_outputs) out.push_back(video_row(view, output));
  if (std::none_of(view.dests.begin(), view.dests.end(), plays_main_on_device)) {
    OutputRow local;
    local.name = "audio out";
    local.detail = "no output device: pick one";
    local.kind = OutputKind::LocalOut;
    out.push_back(std::move(local));
  }
  return out;
}

OutputRow master_row(const view::View& view) {
  std::uint64_t n = 0, latency = 0;
  for (const auto& slot : view.plugins) {
    // A slot belongs to the master chain only if it names the mix "main" and neither a channel nor
    // an output. An output that happens to be called "main" therefore does not count.
    if (!slot.mix || *slot.mix != "main" || slot.channel || slot.output) continue;
    ++n;
    // Slots that are not running still count as plugins but add no delay: a bypassed one of 10 ms
    // beside running ones of 2 and 3 ms gives "3 plugins · 5 ms".
    if (slot.running()) latency += slot.latency_ms;
  }
  OutputRow row;
  row.name = "main";
  row.kind = OutputKind::Master;
  if (n == 0) row.detail = "master chain \u00B7 no plugins";
  else if (latency != 0) row.detail = fmt::format("master chain \u00B7 {} \u00B7 {} ms", count(n, "plugin"), latency);
  else row.detail = fmt::format("master chain \u00B7 {}", count(n, "plugin"));
  return row;
}

OutputRow dest_row(const view::DestRow& d) {
  OutputRow row;
  row.name = d.name;
  // The order decides: MIDI wins over an audio device, and what the destination sends is looked at
  // only when its target has neither.
  if (d.target.midi) row.kind = OutputKind::Midi;
  else if (d.target.audio_out) row.kind = OutputKind::Device;
  else row.kind = d.send == Sends::osc ? OutputKind::Osc : d.send == Sends::audio ? OutputKind::NetworkAudio
                                                                                 : OutputKind::OscAndAudio;
  const std::string& mix = d.mix.str();
  std::string words;
  std::optional<std::string> failed;
  // Without a device state the words come from the destination itself. The mix is named only for
  // an audio output that plays something other than "main", and an empty mix reads as "nothing".
  if (!d.output) {
    if (d.announced) words = fmt::format("device \u00B7 {}", d.words);
    else if (view::audio_output(d) && mix != "main") words = fmt::format("{} \u00B7 plays {}", d.words, mix.empty() ? "nothing" : mix);
    else words = d.words;
  } else {
    const MonitorOutput& m = *d.output;
    // The label falls back from the output's name to its device id, then to fixed words, so that
    // the status never stands without a subject.
    std::string label = m.name ? *m.name : !m.device.empty() ? m.device : std::string("default output");
    if (m.channels && !m.channels->empty()) label = fmt::format("{} \u00B7 {}", label, channel_words(*m.channels));
    // Mute is passed as false, so a muted device still reads "plays main" here; the mute itself is
    // told by `mute`.
    words = fmt::format("{} \u00B7 {}", label, device_status(m, mix, false));
    // A failure without a message still sets `failed`, to an empty string, so the row has a
    // problem even when there are no words for it.
    if (m.status == OutputStatus::failed) failed = m.error.value_or("");
  }
  // Disabled is tested before unplugged, and both before any problem: a row that is away shows
  // only why, and `problem` stays unset even if its device failed.
  if (d.disabled) {
    row.away = Away::disabled;
    row.detail = "Disabled";
  } else if (d.unplugged) {
    row.away = Away::unplugged;
    row.detail = d.output && d.output->error && !d.output->error->empty() ? view::capital(*d.output->error)
                                                                          : std::string("Not plugged in");
  } else {
    row.detail = std::move(words);
    // The device's own failure takes precedence over the destination's state, whose `detail` is
    // used only for "warn" and "error".
    if (failed) row.problem = std::move(failed);
    else if (d.state == "warn" || d.state == "error") row.problem = d.detail;
  }
  row.dest = d;
  return row;
}

std::optional<bool> mute(const OutputRow& row) {
  // None means the row has no mute button, which differs from false, a button that is not pressed.
  // Rows without a destination, such as the master and video rows, end here.
  if (!row.dest || row.dest->missing || !row.dest->target.audio_out) return std::nullopt;
  const auto& m = row.dest->output;
  if (!m) return false;
  // `live_mute` wins whenever it is set, even when it is false over a kept mute of true.
  return m->live_mute.value_or(m->mute);
}

std::string device_status(const std::optional<MonitorOutput>& output, std::string_view mix, bool muted) {
  const std::string_view plays = mix.empty() ? std::string_view("nothing") : mix;
  if (!output) return "off";
  switch (output->status) {
    case OutputStatus::preparing: return "opening";
    case OutputStatus::playing:
      // Mute is looked at only while playing, so an output that is opening or has failed says so
      // even when muted. It also hides any health trouble.
      if (muted) return "muted";
      if (output->health)
        if (auto t = trouble(*output->health)) return fmt::format("plays {} \u00B7 {}", plays, *t);
      return fmt::format("plays {}", plays);
    case OutputStatus::loop: return "held back: a loop";
    case OutputStatus::failed: return "failed";
    case OutputStatus::off: return "off";
  }
  // Reached only by a value outside the enumerators handled above.
  return "off";
}

std::optional<std::string> trouble(const OutputHealth& h) {
  std::vector<std::string> parts;
  // Each figure adds its part only when above zero, in this fixed order. With 2 silent frames and
  // 3 jumps the result is "2 frames silent, 3 jumps"; with none it is no value, which lets
  // `device_status` leave out the dot.
  if (h.silent_frames > 0) parts.push_back(fmt::format("{} silent", count(h.silent_frames, "frame")));
  if (h.jumps > 0) parts.push_back(count(h.jumps, "jump"));
  if (h.stamp_jumps > 0) parts.push_back(count(h.stamp_jumps, "skipped cycle"));
  if (h.sharing > 0) parts.emplace_back("its device plays twice");
  if (parts.empty()) return std::nullopt;
  return fmt::format("{}", fmt::join(parts, ", "));
}

std::string health_words(const OutputHealth& h) {
  // The two sizes are shown as a range only when they differ: 128 and 256 give "128–256-frame
  // buffers", 256 twice gives "256-frame buffers".
  const std::string buffers = h.buffer[0] == h.buffer[1] ? fmt::format("{}-frame buffers", h.buffer[0])
                                                         : fmt::format("{}\u2013{}-frame buffers", h.buffer[0], h.buffer[1]);
  std::string out = fmt::format(
      "{} channels \u00B7 {} \u00B7 asked {:.1f} ms ahead \u00B7 {:+} ppm \u00B7 lead {} ms \u00B7 {} silent, {} late reads, "
      "{} jumps ({:+} frames) \u00B7 {} skipped cycles (worst {:.1f} ms)",
      h.channels, buffers, h.ahead_ms, h.drift_ppm, h.lead_ms, h.silent_frames, h.late_reads, h.jumps, h.jumped_frames,
      h.stamp_jumps, h.worst_stamp_ms);
  if (h.sharing > 0) out += fmt::format(" \u00B7 {} more of zelmor\u2019s streams on this device", h.sharing);
  return out;
}

std::string channel_words(std::span<const std::uint16_t> channels) {
  // The sum is computed as an int, so 65535 does not wrap round to 0. Order matters: 1, 2 is a
  // range, while 2, 1 becomes "2 + 1".
  if (channels.size() == 2 && channels[1] == channels[0] + 1) return fmt::format("{}\u2013{}", channels[0], channels[1]);
  return fmt::format("{}", fmt::join(channels, " + "));
}

std::optional<std::pair<ChainPoint, std::optional<ChainPoint>>> chain_points(const OutputRow& row) {
  // A `ChainPoint` names a mix in its second field and an output in its third. The master row is
  // itself the chain of the mix "main", so there is no second point.
  if (row.kind == OutputKind::Master) return std::pair{ChainPoint{std::nullopt, "main", std::nullopt}, std::nullopt};
  if (!row.dest || !view::audio_output(*row.dest)) return std::nullopt;
  const std::string& mix = row.dest->mix.str();
  std::optional<ChainPoint> of_mix;
  // A destination with an empty mix plays nothing, so only its own chain is returned.
  if (!mix.empty()) of_mix = ChainPoint{std::nullopt, mix, std::nullopt};
  return std::pair{ChainPoint{std::nullopt, std::nullopt, row.dest->name}, of_mix};
}

Deletion deletion(const OutputRow& row) {
  // The edit uses the name stored in the video or destination part, while the label uses the
  // row's.
  if (row.video) return Removal{row.name, op::RemoveVideoOutput{row.video->name}};
  if (row.dest) {
    // No value rather than a `Refusal`: nothing is offered, so there is nothing to explain.
    if (row.dest->not_removable) return std::monostate{};
    return Removal{row.name, op::RemoveDestination{row.dest->name}};
  }
  if (row.kind == OutputKind::LocalOut) return Refusal{"zelmor's audio out has no device yet: nothing to delete"};
  if (row.kind == OutputKind::Master) return Refusal{"main's master chain stays: remove its plugins instead"};
  return Refusal{"nothing to delete"};
}

op::Op main_on(const view::View& view, std::string_view device) {
  // Only the device is filled in. Host and ports stay at their defaults, also in the edit of an
  // existing destination, whose whole target this one is set as.
  zelmor_api::state::Target target;
  target.audio_out = std::string(device);
  // Takes the first match in the view's order when several destinations play "main" on a device.
  const auto playing = std::find_if(view.dests.begin(), view.dests.end(), plays_main_on_device);
  if (playing != view.dests.end()) {
    op::DestEdit edit;
    edit.target = target;
    return op::UpdateDestination{playing->name, std::move(edit)};
  }
  std::string name = inputs::suggested_name(device);
  // A device name of signs alone suggests nothing, which the hub would refuse.
  if (name.empty()) name = "default-output";
  return op::AddDestination{std::move(name), std::move(target), zelmor_api::state::DestPreset::speakers, std::nullopt,
                            std::nullopt};
}

std::expected<std::optional<std::uint16_t>, std::string> port(std::string_view text, std::string_view label) {
  const std::string trimmed = std::string(ovanti_base::text::trim_white_space(text));
  if (trimmed.empty()) return std::nullopt;
  std::string_view digits = trimmed;
  if (digits.front() == '+') digits.remove_prefix(1);
  std::uint32_t value = 0;
  // Five digits at most keep the value under 100000, so `from_chars` cannot overflow and its
  // result needs no check. "70000" passes here and is refused by the range below; "+" alone leaves
  // no digits and fails here.
  const bool all_digits = !digits.empty() && digits.size() <= 5 &&
                          std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (all_digits) std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (!all_digits || value == 0 || value > 65535)
    return std::unexpected(fmt::format("{} {} is not a port", label, ovanti_base::text::q(trimmed)));
  return static_cast<std::uint16_t>(value);
}

std::expected<zelmor_api::state::Target, std::string> Fields::target(
    const std::optional<zelmor_api::state::Target>& base) const {
  zelmor_api::state::Target out;
  out.host = std::string(ovanti_base::text::trim_white_space(host));
  if (out.host.empty()) out.host = "127.0.0.1";
  // The qualified name is needed because the member string `port` hides the function inside
  // `Fields`. The port is read before the RTP port, so with both wrong only the first is reported.
  auto osc = outputs::port(port, "port");
  if (!osc) return std::unexpected(osc.error());
  auto rtp_port = outputs::port(rtp, "RTP port");
  if (!rtp_port) return std::unexpected(rtp_port.error());
  out.port = *osc;
  out.rtp_port = *rtp_port;
  // Only the device and the MIDI output carry over, since no text field covers them. The host and
  // both ports come from the texts, so emptying a port field clears that port.
  if (base) {
    out.audio_out = base->audio_out;
    out.midi = base->midi;
  }
  return out;
}

OutputRow video_row(const view::View& view, const zelmor_api::shaders::VideoOutput& o) {
  // An output that the view does not list stands for itself, so a row can be made for it all the
  // same.
  const zelmor_api::shaders::VideoOutput* listed = &o;
  for (const auto& candidate : view.video_outputs)
    if (candidate.name == o.name) {
      listed = &candidate;
      break;
    }
  const auto* mix = zelmor_api::shaders::mix_of(*listed, view.video_mixes);

  std::string inputs;
  std::string mix_word;
  // Three cases: no mix chosen, a mix that was found, and a name that matches no mix. The last
  // keeps the name, as in "gone: missing".
  if (!o.mix) {
    inputs = mix_word = "no mix";
  } else if (mix) {
    for (const auto& slot : mix->inputs)
      inputs += (inputs.empty() ? "" : ", ") + std::string(zelmor_api::state::local_name(slot.channel));
    if (inputs.empty()) inputs = "no inputs";
    mix_word = *o.mix;
  } else {
    inputs = mix_word = *o.mix + ": missing";
  }

  std::vector<VideoTo> to;
  std::vector<std::string> places;
  std::optional<std::string> trouble;
  std::optional<std::string> window_problem;
  // Starts true and is cleared by each place that fails, so one bad place is enough to make the
  // whole output not reaching.
  bool reaching = true;
  if (o.ndi) {
    const zelmor_api::shaders::VideoOutputStatus* status = nullptr;
    // Both the output's name and the NDI name must match, so a status under another NDI name
    // counts as not listed.
    for (const auto& [output, s] : view.output_status)
      if (output == o.name && s.name == *o.ndi) {
        status = &s;
        break;
      }
    // Not being listed is no trouble: the picture does not arrive, but there is no error to show.
    // Only a status with an error sets `trouble`.
    if (!status) {
      reaching = false;
    } else if (status->error) {
      reaching = false;
      trouble = status->error;
    }
    to.emplace_back(Ndi{});
    places.push_back("NDI " + *o.ndi);
  }
  if (o.window) {
    const auto display = video_window::resolve(o.display, view.display_names);
    if (display) {
      to.emplace_back(Window{display->second});
      places.push_back(display->second);
    } else {
      // The choice is kept as it was typed, since no display name is known for it, while the line
      // shows the error's words.
      to.emplace_back(Window{o.display.value_or("")});
      places.push_back(display.error());
      window_problem = display.error();
      reaching = false;
    }
  }

  std::string line = mix_word;
  if (places.empty()) {
    line += std::string(kPartDot) + "nowhere yet";
  } else {
    for (const auto& place : places) line += std::string(kPartDot) + place;
  }

  OutputRow row;
  if (o.disabled) {
    row.detail = view::Away::off().words();
    // With an NDI place as well, a window without its display does not make the row unplugged; its
    // words stay in the line next to the NDI name.
    row.away = Away::disabled;
  } else if (window_problem && !o.ndi) {
    row.detail = view::Away::not_present(window_problem).words();
    row.away = Away::unplugged;
  } else {
    row.detail = std::move(line);
    row.problem = std::move(trouble);
  }
  // An output with no places had nothing to clear the flag, so the empty list is ruled out here.
  row.reaching = reaching && !to.empty();
  row.name = o.name;
  row.video = VideoOut{o.name, std::move(inputs), std::move(to)};
  row.kind = OutputKind::Video;
  return row;
}

}  // namespace zelmor::gui::outputs

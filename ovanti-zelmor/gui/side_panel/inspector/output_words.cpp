/*
 * Turns output rows, mix limiters and latency readings into the words, icons and choices that the
 * inspector's blocks show, and turns typed or clicked input back into targets, mode lists and
 * channel lists. The functions work from their arguments alone and keep no state between calls, so
 * they can run in any order. Some pair up: `channel_choices` offers what `channels_of` converts
 * back to a list, `kind_of` yields the kind that `icon` and `title` take, and `limiter_of` and
 * `Context::reduction` fetch what `limiter_words` puts into a sentence.
 */
#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/gui/model/view/words.hpp"
#include "ovanti-zelmor/gui/sheets/routing/routing.hpp"
#include "ovanti-zelmor/gui/side_panel/inspector/output.hpp"

namespace zelmor::gui::inspector::output {

namespace {

constexpr std::string_view kMinus = "\u2212";

// Replaces each ASCII hyphen with the typographic minus. The search resumes at the replaced spot,
// which ends because the replacement holds no ASCII hyphen itself.
std::string minus_signs(std::string text) {
  for (std::size_t at = text.find('-'); at != std::string::npos; at = text.find('-', at))
    text.replace(at, 1, kMinus);
  return text;
}

// Zero takes the plural, as in "0 channels"; the plural is a bare "s", so `word` must form it that
// way.
std::string counted(std::size_t n, std::string_view word) {
  return n == 1 ? fmt::format("1 {}", word) : fmt::format("{} {}s", n, word);
}

}  // namespace

// The order decides: a MIDI target wins over an audio device, and `send` counts only when the
// target has neither.
Kind kind_of(const view::DestRow& dest) {
  if (dest.target.midi) return Kind::Midi;
  if (dest.target.audio_out) return Kind::Device;
  switch (dest.send) {
    case state::Sends::osc: return Kind::Osc;
    case state::Sends::audio: return Kind::NetworkAudio;
    case state::Sends::both: return Kind::OscAndAudio;
  }
  return Kind::Osc;
}

kind::Kind icon(Kind kind, std::string_view name) {
  using K = kind::Kind;
  switch (kind) {
    case Kind::Osc:
    case Kind::OscAndAudio: return K::Osc;
    case Kind::NetworkAudio: return K::Network;
    case Kind::LocalOut:
    case Kind::Device: {
      // Matching is on a lowercased substring, so "USB Headphones" gets the headphones icon and a
      // name without "phone" gets speakers.
      return ovanti_base::text::lower_ascii(name).find("phone") != std::string::npos ? K::Phones
                                                                                     : K::Speakers;
    }
    case Kind::Midi: return K::Midi;
    case Kind::Peer: return K::Player;
    case Kind::Video: return K::Screen;
    case Kind::Master: return K::Mix;
  }
  return K::Speakers;
}

std::string_view title(Kind kind) {
  switch (kind) {
    case Kind::Osc: return "OSC output";
    case Kind::NetworkAudio: return "Network audio output";
    case Kind::OscAndAudio: return "OSC and audio output";
    case Kind::LocalOut: return "Audio out · this machine";
    case Kind::Device: return "Audio device";
    case Kind::Midi: return "MIDI out";
    case Kind::Peer: return "Another zelmor";
    case Kind::Video: return "Video output";
    case Kind::Master: return "Mix · the master chain";
  }
  return "";
}

std::string master_subtitle(std::size_t channels) { return "Mix · " + counted(channels, "channel"); }

std::expected<state::Target, std::string> address(std::string_view host, std::string_view port,
                                                  std::string_view rtp, const state::Target& current) {
  state::Target t;
  t.host = std::string(ovanti_base::text::trim_white_space(host));
  // Runs after the trim, so a host of blanks also becomes the loopback address.
  if (t.host.empty()) t.host = "127.0.0.1";
  // The OSC port is read before the RTP port, so when both are bad the caller gets the OSC port's
  // error.
  auto osc = routing::read_port(port, "port", "");
  if (!osc) return std::unexpected(osc.error());
  auto rtp_port = routing::read_port(rtp, "RTP port", "");
  if (!rtp_port) return std::unexpected(rtp_port.error());
  t.port = *osc;
  t.rtp_port = *rtp_port;
  t.audio_out = current.audio_out;
  t.midi = current.midi;
  return t;
}

std::string rule_count(const std::vector<std::string>& filter) {
  if (filter.empty()) return "takes nothing";
  return counted(filter.size(), "rule");
}

// With 12 seen, 5 matched and 3 listed in `sends`, the line starts "sends 5 of 12:", lists the
// three and ends in " … +2". No preview yet gives just "…".
std::pair<std::string, bool> seen_words(const std::optional<state::FilterPreview>& preview) {
  if (!preview) return {"…", false};
  if (preview->seen == 0) return {"nothing seen yet", false};
  if (preview->matched == 0) return {fmt::format("sends none of the {} seen", preview->seen), false};
  const std::size_t listed = preview->sends.size();
  const std::string more =
      listed < preview->matched ? fmt::format(" … +{}", preview->matched - listed) : std::string();
  return {fmt::format("sends {} of {}: {}{}", preview->matched, preview->seen, fmt::join(preview->sends, "  "), more),
          true};
}

std::vector<std::string> modes_flipped(const std::vector<std::string>& modes, std::string_view word) {
  std::vector<std::string> out;
  for (const std::string_view w : {"run", "replay", "mesh"}) {
    const bool has = std::find(modes.begin(), modes.end(), w) != modes.end();
    // Keeps a word when exactly one holds: it was set, or it was clicked. From {mesh, run}, a
    // click on "replay" gives run, replay, mesh, and a click on "run" gives mesh. Going through
    // the fixed list sets the order, and drops duplicates and words outside it.
    if (has != (w == word)) out.emplace_back(w);
  }
  return out;
}

std::string channel_words(const std::vector<std::uint16_t>& channels) {
  // The sum is computed as int, so channel 65535 can't wrap round and pass as the neighbour of 0.
  // Order counts: {4, 3} reads "4 + 3".
  if (channels.size() == 2 && channels[1] == channels[0] + 1) return fmt::format("{}–{}", channels[0], channels[1]);
  return fmt::format("{}", fmt::join(channels, " + "));
}

ChannelChoices channel_choices(const std::optional<std::vector<std::uint16_t>>& set,
                               std::optional<std::uint16_t> count) {
  using V = add::Channels::Variant;
  ChannelChoices out;
  const std::vector<std::uint16_t> none;
  const auto& ch = set ? *set : none;
  // An unset list and an empty one both stand for the pair that starts at channel 1.
  if (ch.empty()) {
    out.current = add::Channels{V::Pair, 1};
  } else if (ch.size() == 2 && ch[1] == ch[0] + 1 && ch[0] % 2 == 1) {
    // A pair must start on an odd channel: {3, 4} is the pair at 3, while {2, 3} leaves `current`
    // empty, so no choice shows as selected.
    out.current = add::Channels{V::Pair, ch[0]};
  } else if (ch.size() == 1) {
    out.current = add::Channels{V::One, ch[0]};
  }
  if (count && *count >= 3) {
    out.choices = add::Channels::offered(*count);
    // `channels_of` has no list for `Apart` and would turn it into a neighbouring pair, so it must
    // not be offered here.
    std::erase_if(out.choices, [](const add::Channels& c) { return c.variant == V::Apart; });
  } else if (!ch.empty()) {
    // With the count unknown or below 3, choices appear only if channels were set explicitly, so
    // that the user can get back to the first pair. For {3, 4} they are the pairs at 1 and 3; for
    // {1, 2} the second push is skipped to avoid a duplicate.
    out.choices.push_back({V::Pair, 1});
    if (out.current && *out.current != add::Channels{V::Pair, 1}) out.choices.push_back(*out.current);
  }
  return out;
}

std::vector<std::uint16_t> channels_of(const add::Channels& choice) {
  if (choice.variant == add::Channels::Variant::One) return {choice.first};
  // The cast is needed because the sum is an int, which braces would refuse to narrow.
  return {choice.first, static_cast<std::uint16_t>(choice.first + 1)};
}

std::string level_words(float db) { return minus_signs(fmt::format("{:+.1f} dB", db)); }

// The slider spans 72 dB: position 0.5 gives −24, and 0.51 gives −23.28, rounded to −23.
float level_of(float position) { return std::round(position * 72 - 60); }

std::string midi_now(const state::MidiPort& port, const state::MidiOutput* entry) {
  using S = state::MidiOutputState;
  if (entry != nullptr) {
    switch (entry->state) {
      case S::open: return "open";
      case S::missing: return "not there: opened when it appears";
      case S::failed: return "failed: " + entry->error.value_or("could not open it");
      // An available port that isn't open reads the same as one without an entry: "virtual" or
      // "hardware".
      case S::available: break;
    }
  }
  return port.virtual_ ? "virtual" : "hardware";
}

// Two full passes, so the destination's own entry wins even when a free port of the right name
// comes earlier in the list. The own entry is taken whatever its name. The result points into
// `ports` and holds only while that vector is unchanged; it is null when neither pass matches.
const state::MidiOutput* midi_entry(const std::vector<state::MidiOutput>& ports, std::string_view dest,
                                    std::string_view port) {
  for (const auto& p : ports)
    if (p.dest == dest) return &p;
  for (const auto& p : ports)
    if (p.name == port && !p.dest) return &p;
  return nullptr;
}

LatencyWords latency_words(const latency::OutLatency& out) {
  LatencyWords w;
  const float delay = out.waits.value_or(0);
  if (out.reports && out.playing) {
    // The offset can't pull the device's part below zero, and the wait is added after that clamp.
    // Reporting 5.0 with offset −1.5 and wait 2.0 gives 5.5 ms; reporting 2.0 with offset −5.0 and
    // wait 3.0 gives 3.0 ms.
    w.heard = fmt::format("heard at {:.1f} ms", std::max(*out.reports + out.offset, 0.0f) + delay);
    w.reports = fmt::format("{:.1f} ms", *out.reports);
    const std::string bus = ovanti_base::text::lower_ascii(latency::label(out.bus));
    // Waits under 0.05 ms would print as "+0.0 ms", so they are worded as the slowest output
    // instead.
    w.waits = {fmt::format("Waits for the {}", bus),
               delay >= 0.05f ? fmt::format("+{:.1f} ms", delay) : std::string("none: the slowest")};
  } else if (out.reports) {
    w.reports = fmt::format("{:.1f} ms · {}", *out.reports, out.status.value_or("not playing"));
  } else {
    w.reports = fmt::format("{} · measured while it plays", out.status.value_or("no latency said"));
  }
  return w;
}

std::pair<std::string, std::string> limiter_words(std::string_view mix, const state::MixLimiter& limiter,
                                                  float reduction) {
  std::string title = mix == "main" ? std::string("Limiter") : fmt::format("{}’s limiter", view::capital(mix));
  // Off is tested first, so a leftover reduction reading can't make a disabled limiter look
  // active. `reduction` is a positive number of dB; below 0.1 the ceiling is shown instead.
  if (!limiter.on) return {std::move(title), "off: nothing holds its peaks"};
  if (reduction >= 0.1f) return {std::move(title), fmt::format("taking {:.1f} dB off", reduction)};
  return {std::move(title), minus_signs(fmt::format("its peaks held under {:.1f} dBFS", limiter.ceiling_db))};
}

state::MixLimiter limiter_of(const view::View& view, std::string_view mix) {
  for (const auto& [name, limiter] : view.limiters)
    if (name == mix) return limiter;
  state::MixLimiter none;
  // Without an entry, the ceiling stays at the default of `MixLimiter`; only `on` depends on the
  // mix.
  none.on = mix == "main";
  return none;
}

std::optional<std::uint32_t> ceiling_pill(float ceiling_db) {
  // Rounding to whole tenths makes the exact float comparison below dependable: −0.3 becomes −3
  // and selects pill 3, −1 selects 10, and −0.5 becomes −5, which matches no pill.
  const float tenths = std::round(ceiling_db * 10);
  for (const float v : {0.0f, -3.0f, -10.0f, -30.0f, -60.0f})
    if (tenths == v) return static_cast<std::uint32_t>(static_cast<std::int32_t>(-v));
  return std::nullopt;
}

// Gives 0 when no levels are lent or the mix isn't among them, which `limiter_words` treats as a
// limiter taking nothing off.
float Context::reduction(std::string_view mix) const {
  if (lent.mix_levels != nullptr)
    for (const auto& level : *lent.mix_levels)
      if (level.mix == mix) return level.reduction_db;
  return 0;
}

}  // namespace zelmor::gui::inspector::output

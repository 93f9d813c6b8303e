/*
 * Turns OSC addresses into MIDI messages and keeps a bounded history of them for each channel key.
 * `Histories::ingest` parses each frame, drops what is not recognised and pushes the rest into the
 * history of the frame's key. `History::push` records notes as spans and other controls as lanes
 * of changes, then trims everything against the latest time seen. An entry in `activity` marks a
 * real change, so repeated values leave no trace there.
 */
#include "ovanti-zelmor/gui/model/midi/history.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace zelmor::gui::midi {

namespace {

// A device, a channel and the control follow it: "pad/2/cc/7" after the prefix reads as controller
// 7 on channel index 1.
constexpr std::string_view kPrefix = "/zelmor/local/midi/";

// A decimal 0..255 with at most one leading "+".
std::optional<std::uint8_t> byte_of(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  unsigned n = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit, so `n` never grows past 2559 and a long run of digits cannot
    // overflow. "+7" and "007" both read as 7.
    if (n > 255) return std::nullopt;
  }
  return static_cast<std::uint8_t>(n);
}

// A value within lo..hi; a value that is no number reads as lo.
float clamped(float v, float lo, float hi) { return std::isnan(v) ? lo : std::clamp(v, lo, hi); }

std::optional<std::uint8_t> note_of(std::string_view s) {
  const auto n = byte_of(s);
  if (!n || *n >= 128) return std::nullopt;
  return n;
}

// A value equal to the last one is dropped, even from another channel, so the lane's last time is
// when the value last changed.
void pushed(Lane& lane, std::uint64_t t, float value, std::uint8_t channel, History& h) {
  if (!lane.empty() && lane.back().value == value) return;
  lane.push_back({t, value, channel});
  while (lane.size() > History::kMost) lane.pop_front();
  h.activity.push_back(t);
}

// Keeps the newest point at or before the cutoff, because it holds the value the lane had there.
// Points at 10, 20 and 50 with a cutoff of 30 lose only the 10.
void pruned(Lane& lane, std::uint64_t cutoff) {
  while (lane.size() >= 2 && lane[1].t_us <= cutoff) lane.pop_front();
}

}  // namespace

// An address that fails at any step gives back the untouched `m`; the answer is built in `out`, so
// no half-filled message gets away.
Message Message::parse(std::string_view address, float value) {
  Message m;
  if (!address.starts_with(kPrefix)) return m;
  std::string_view rest = address.substr(kPrefix.size());
  const auto device_end = rest.find('/');
  if (device_end == std::string_view::npos) return m;
  rest.remove_prefix(device_end + 1);
  const auto channel_end = rest.find('/');
  if (channel_end == std::string_view::npos) return m;
  const auto channel = byte_of(rest.substr(0, channel_end));
  if (!channel || *channel < 1 || *channel > 16) return m;
  rest.remove_prefix(channel_end + 1);
  std::vector<std::string_view> parts;
  for (std::size_t at = 0;;) {
    const auto slash = rest.find('/', at);
    parts.push_back(rest.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at));
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  Message out;
  // Addresses count channels from 1 to 16, messages from 0 to 15.
  out.channel = static_cast<std::uint8_t>(*channel - 1);
  if (parts.size() == 1 && parts[0] == "pressure") {
    out.kind = Kind::pressure;
    out.value = clamped(value, 0, 1);
  } else if (parts.size() == 1 && parts[0] == "program") {
    // Rounded and clamped before the cast, which would be undefined for a float out of range;
    // not-a-number becomes 0.
    const float n = clamped(std::round(value), 0, 127);
    out.kind = Kind::program;
    out.data = static_cast<std::uint8_t>(n);
    out.value = n;
  } else if (parts.size() == 1 && parts[0] == "bend") {
    out.kind = Kind::bend;
    out.value = clamped(value, -1, 1);
  } else if (parts.size() == 2 && parts[0] == "note") {
    const auto n = note_of(parts[1]);
    if (!n) return m;
    out.data = *n;
    // A note-on with value 0 is a note-off, as in MIDI itself. Not-a-number fails the comparison
    // and ends up there too.
    if (value > 0) {
      out.kind = Kind::note_on;
      out.value = std::min(value, 1.0f);
    } else {
      out.kind = Kind::note_off;
      out.value = 0;
    }
  } else if (parts.size() == 2 && parts[0] == "cc") {
    const auto n = note_of(parts[1]);
    if (!n) return m;
    out.kind = Kind::cc;
    out.data = *n;
    out.value = clamped(value, 0, 1);
  } else if (parts.size() == 3 && parts[0] == "note" && parts[2] == "pressure") {
    const auto n = note_of(parts[1]);
    if (!n) return m;
    out.kind = Kind::poly_pressure;
    out.data = *n;
    out.value = clamped(value, 0, 1);
  } else {
    return m;
  }
  return out;
}

void History::push(const Message& m, std::uint64_t t) {
  using K = Message::Kind;
  if (m.kind == K::none) return;
  channels = static_cast<std::uint16_t>(channels | (1u << (m.channel & 15)));
  // Looks from the newest span back for one still open, by note number alone. A second note-on
  // while it sounds is therefore ignored, and a note-off from another channel ends it.
  const auto sounding = [&]() -> Span* {
    for (auto it = notes.rbegin(); it != notes.rend(); ++it)
      if (it->note == m.data && !it->end_us) return &*it;
    return nullptr;
  };
  switch (m.kind) {
    case K::note_on:
      if (!sounding()) {
        notes.push_back({t, std::nullopt, m.value, m.channel, m.data});
        activity.push_back(t);
      }
      break;
    case K::note_off:
      if (Span* s = sounding()) {
        s->end_us = t;
        activity.push_back(t);
      }
      break;
    case K::cc: pushed(ccs[m.data], t, m.value, m.channel, *this); break;
    case K::bend: pushed(bend, t, m.value, m.channel, *this); break;
    case K::pressure:
    // Both kinds of pressure share one lane, and the note of a polyphonic one is not kept.
    case K::poly_pressure: pushed(pressure, t, m.value, m.channel, *this); break;
    case K::program:
      if (program != m.data) {
        program = m.data;
        activity.push_back(t);
      }
      break;
    case K::none: break;
  }
  // A frame that arrives late cannot move `latest`, or the cutoff, backwards.
  latest = latest ? std::max(*latest, t) : t;
  // The times are unsigned, so early on the cutoff stays at 0 instead of wrapping round.
  const std::uint64_t cutoff = *latest > kKeptUs ? *latest - kKeptUs : 0;
  // Age is checked only at the front, so a note still sounding there holds back the ended ones
  // behind it until `kMost` is passed.
  while (notes.size() > kMost || (!notes.empty() && notes.front().end_us && *notes.front().end_us < cutoff))
    notes.pop_front();
  for (auto& [n, lane] : ccs) pruned(lane, cutoff);
  pruned(bend, cutoff);
  pruned(pressure, cutoff);
  while (!activity.empty() && activity.front() + kActivityUs < *latest) activity.pop_front();
}

std::vector<std::uint8_t> History::ccs_by_recent() const {
  std::vector<std::pair<std::uint64_t, std::uint8_t>> moved;
  for (const auto& [n, lane] : ccs)
    if (!lane.empty()) moved.emplace_back(lane.back().t_us, n);
  // Newest change first; controllers that changed at the same time keep their order in `ccs`.
  std::ranges::stable_sort(moved, [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::uint8_t> out;
  out.reserve(moved.size());
  for (const auto& [t, n] : moved) out.push_back(n);
  return out;
}

void Histories::ingest(const std::vector<OscFrame>& frames) {
  for (const auto& frame : frames) {
    const Message m = Message::parse(frame.address, frame.value);
    // Checked before `by_key` is indexed, since indexing would create an empty history for a key
    // with no MIDI.
    if (m.kind == Message::Kind::none) continue;
    by_key[frame.key].push(m, frame.t_us);
  }
}

const History* Histories::find(ChannelKey key) const {
  const auto it = by_key.find(key);
  return it == by_key.end() ? nullptr : &it->second;
}

}  // namespace zelmor::gui::midi

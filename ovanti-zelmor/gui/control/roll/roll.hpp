// The MIDI roll: what a MIDI input sent over the last two bars, notes on a
// piano roll and controller, bend and pressure lanes under it, against the
// beat grid with now at the right edge. Full (`body`, `embedded`, in the
// control inspector) or as a small strip (`mini`, in an input's row).
// Drawn anew every frame from the input's history; only the colour rule,
// held by the caller, outlives a frame.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ovanti-zelmor/gui/model/midi/history.hpp"
#include "ovanti-zelmor/gui/widgets/kit/geometry.hpp"
#include "ovanti-zelmor/gui/widgets/kit/tokens.hpp"
#include "zelmor-api/state/link.hpp"

struct ImDrawList;

namespace zelmor::gui::roll {

// The beat the roll's grid follows: a tempo and the time of a beat that
// begins a bar, on the history's clock.
struct Clock {
  double tempo = 120;
  double origin_us = 0;
};
// The hub's beat, when it has one to follow.
std::optional<Clock> clock_of(const zelmor_api::state::LinkStatus& link);

// The colour rules, as the caller keeps them.
enum Rule : std::uint8_t { by_kind = 0, by_channel = 1, by_note = 2 };

struct Device {
  std::uint64_t now_us = 0;
  const midi::History& history;
  std::optional<Clock> clock;

  // "MIDI · channels 1, 10 · 3 msg/s".
  std::string detail() const;
  // The window's span and its beat, µs.
  double window_us() const;
  double beat_us() const;
};

enum class LaneKind : std::uint8_t { note, cc, bend, pressure };
struct LaneOf {
  std::string label;
  LaneKind kind = LaneKind::cc;
  const midi::Lane* lane = nullptr;
};
// The four latest-moved controllers by number, "Bend", and "Pressure" when
// it has a point; and how many controllers were left out.
std::pair<std::vector<LaneOf>, std::size_t> lanes(const midi::History& history);

// The notes the window shows, oldest first.
std::vector<const midi::Span*> in_window(const Device& device);
// The pitch rows of the full roll, lowest and highest.
std::pair<int, int> full_range(const std::vector<const midi::Span*>& notes);

kit::Rgba channel_colour(std::uint8_t channel, const kit::Palette& p);
kit::Rgba note_fill(const midi::Span& note, std::uint8_t rule, kit::Rgba background, const kit::Palette& p);

// The segmented "Colour by" choice; a click sets `rule`.
void colour_by(std::uint8_t& rule, const kit::Palette& p, float right, float cy);
void body(ImDrawList* painter, kit::Rect rect, const Device& device, std::uint8_t rule, const kit::Palette& p);
void mini(ImDrawList* painter, kit::Rect rect, const Device& device, std::uint8_t rule, const kit::Palette& p);
// The roll under its words and the colour choice; whether the pointer is over it.
bool embedded(kit::Rect rect, const Device& device, std::uint8_t& rule);

}  // namespace zelmor::gui::roll

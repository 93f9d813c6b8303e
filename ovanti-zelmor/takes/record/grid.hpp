// How a replay looks at a take: on the take's own bar grid, with its
// recorded signals sorted into held values and one-shot events, some of
// which a replay leaves out (the hub's own, the clock it makes itself, and
// layer actions, which the replay's layer switches carry instead).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovanti-zelmor/takes/record/events.hpp"
#include "zelmor-api/state/inputs.hpp"

namespace zelmor::takes {

// Microseconds in a minute: a tempo is in beats a minute.
inline constexpr double kMicrosPerMinute = 60'000'000.0;

// The take's beat at `t_us` within one clock segment.
double beat_in(const ClockSegment& segment, std::uint64_t t_us);

// The bar grid of one take; immutable once built.
struct Grid {
  // The take's segments with a tempo above 0, in order; never empty.
  std::vector<ClockSegment> segments;
  // Bar lines as (take time, beat); bar n, from 1, begins at line n.
  std::vector<std::pair<std::uint64_t, double>> lines;
  double quantum = 4.0;  // beats per bar, at least 1

  // `end` is the take's duration plus 1 µs, so that a line at the very end counts.
  static Grid make(const std::vector<ClockSegment>& segments, std::uint64_t end, double default_quantum);
  // The segment in force at `t_us` (the first one before it begins).
  const ClockSegment& in_force(std::uint64_t t_us) const;
  // The take's beat at `t_us`.
  double beat_at(std::uint64_t t_us) const;
  // The bar position, bars counted from 1; inside bar k it never reaches k + 1.
  double bar_at(std::uint64_t t_us) const;
};

// Whether a recorded address is a one-shot event rather than a held value.
bool is_event(std::string_view address);
// Whether a replay leaves the address out.
bool is_skipped(std::string_view address);
// What every held control showed just before `t_us`: per address its latest
// event, addresses in the order they first appeared.
std::vector<Event> snapshot_at(const Take& take, std::uint64_t t_us);
// The local channel an event was recorded from, and its kind; ("osc", osc)
// when the take does not know it.
std::pair<std::string, zelmor_api::state::InputKind> recorded_channel(const Take& take, const Event& event);

}  // namespace zelmor::takes

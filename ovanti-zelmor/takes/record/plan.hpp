// What a replay plays when: the take's start and loop on its bar grid, and
// the schedule that maps host time (Link-clock microseconds) to take time
// and beats, placing every repetition on the beat (on the Link session's bar
// grid when a session is joined).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "ovanti-link/session.hpp"
#include "ovanti-zelmor/takes/record/grid.hpp"

namespace zelmor::takes {

// Start and loop as the replay options give them, bars counted from 1.
struct ReplayBars {
  std::optional<std::pair<std::uint32_t, std::uint32_t>> loop_bars;  // bar A up to, not including, bar B
  std::optional<std::uint32_t> from_bar;
};

// What the bars are called where they were given: the command line's flags
// or the API's parameters.
struct BarNames {
  std::string_view loop;       // "--loop"
  std::string_view loop_form;  // "<bar>..<bar>"
  std::string_view from;       // "--from"
};
inline constexpr BarNames kFlagBars{"--loop", "<bar>..<bar>", "--from"};
inline constexpr BarNames kParamBars{"loop_bars", "[bar, bar]", "from_bar"};

// Why no take can hold these bars, in the words of `names`; none when a take
// with enough bars can. A start at bar 0 passes: the take refuses it, naming
// the bar lines it has, as it does a bar past its last line.
std::optional<std::string> impossible_bars(const ReplayBars& bars, const BarNames& names);

struct Bounds {
  std::uint64_t start = 0;
  std::uint64_t loop_start = 0;
  std::uint64_t loop_end = 0;
  bool operator==(const Bounds&) const = default;
};
// The take times of the start and the loop; `end` is the take's duration plus 1.
std::expected<Bounds, std::string> bounds(const Grid& grid, const ReplayBars& bars, std::uint64_t end);

// One repetition of the take: host time h plays take time h - start + take_from.
struct Pass {
  std::uint64_t number = 0;
  std::int64_t start = 0;
  std::uint64_t take_from = 0;
  std::uint64_t take_end = 0;
  double beat_offset = 0;
  std::int64_t end() const { return start + static_cast<std::int64_t>(take_end - take_from); }
  bool operator==(const Pass&) const = default;
};

struct Running {
  Pass pass;
  std::uint64_t position = 0;  // take time
};
struct Waiting {
  Pass pass;                // the pass that just ended, or the first one before it begins
  std::int64_t resume = 0;  // host time at which the next pass begins
};
using Location = std::variant<Running, Waiting>;

// A clock reading of the replay.
struct Sample {
  double tempo = 120;
  double beat = 0;
  double phase = 0;
  bool running = false;
};

// The schedule of one replay. Each user owns its own copy: locating moves
// the passes on.
struct Plan {
  // The Link member's session as it stands now, when the replay has one.
  using Session = std::function<ovanti_link::session::SessionState()>;

  std::optional<Pass> previous;
  std::optional<Pass> next;  // the pending seam, placed once when first needed
  std::shared_ptr<const Grid> grid;
  std::uint64_t loop_start = 0;
  std::uint64_t loop_end = 0;
  Pass current;
  Session link;

  Location locate(std::int64_t now);
  Sample clock(std::int64_t now);
  // The beat at a take time `end` with the segment in force just before it,
  // plus the offset; and that segment's tempo.
  static std::pair<double, double> end_beat(const Grid& grid, std::uint64_t end, double beat_offset);

 private:
  Pass seam(std::int64_t ended_at);
};

}  // namespace zelmor::takes

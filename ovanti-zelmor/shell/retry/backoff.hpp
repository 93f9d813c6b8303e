// The back-off of one retried thing: growing waits between tries, and the
// pause after a long run of failures. Kept apart from the asks so that the
// send paths can hold one without the shared ask list.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace zelmor::retry {

using Clock = std::chrono::steady_clock;
using Duration = Clock::duration;

// How far this back-off has read the asks.
struct Cursor {
  bool seen = false;
  std::uint64_t last = 0;
  bool operator==(const Cursor&) const = default;
};

// The answer of `Asks::since`, strongest first.
enum class Since { ByName, Everything, Nothing };

// Waits double from `base` and stay at 60 s; after 600 s of failures a
// pausing back-off stops trying until asked. Every keeper uses this one
// rule; they differ only in `base` and `pauses`.
struct Backoff {
  Cursor cursor;
  Duration base{};
  std::optional<Clock::time_point> first_failure;
  Clock::time_point next{};
  Duration interval{};
  bool paused = false;
  bool pauses = false;

  Backoff(Duration base, bool pauses) : base(base), pauses(pauses) {}

  // Records one failed try at `now`; `next` is then the earliest next try.
  void failed(Clock::time_point now);
  bool failing() const { return first_failure.has_value(); }
  // Whether a keeper may try at `now`: never failed, or failing, not
  // paused and due.
  bool may_try(Clock::time_point now) const { return !failing() || (!paused && now >= next); }
  // Ends the run of failures; the next failure starts a new one from `base`.
  void recovered() { first_failure.reset(); }
  // Makes the next try due at once and starts the 600 s count again.
  void revive(Clock::time_point now);
  // Acts on an ask: one by name revives a failing back-off, one for
  // everything only a paused one. Whether it revived.
  bool heed(Since answer, Clock::time_point now);

  bool operator==(const Backoff&) const = default;
};

}  // namespace zelmor::retry

// What paces the mix: one silent block per block period written into the
// worker's clock tape, following the clock of the output device that paces
// the hub when one does, and the host clock otherwise. The time line stays
// continuous across a change of pacing device: a fresh device line starts
// at the host line's next block when the two are close.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace zelmor::worker {

// One device callback as the pacing device reported it.
struct Observation {
  std::uint64_t start = 0;      // running frame count before the callback
  std::uint64_t end = 0;        // and after it
  std::uint64_t host_time = 0;  // host ns when the callback stored this
  std::uint32_t rate = 0;       // the device's nominal rate; 0: the hub's
  bool operator==(const Observation&) const = default;
};

// Written by the one device stream that paces the mix (the owner) after
// each callback, read lock-free by the clock threads.
class DeviceClock {
 public:
  // Only the stream holding `owner` writes; others are ignored.
  void set_owner(std::uint64_t owner) { owner_.store(owner, std::memory_order_release); }
  std::uint64_t owner() const { return owner_.load(std::memory_order_acquire); }
  void write(std::uint64_t owner, const Observation& o);
  // None without an owner or before the first observation.
  std::optional<Observation> read() const;

 private:
  // Odd while a write is in progress; the fields are atomics so that a
  // reader racing a write copies defined values, then retries.
  std::atomic<std::uint64_t> sequence_{0};
  std::atomic<std::uint64_t> end_{0}, start_{0}, host_time_{0};
  std::atomic<std::uint32_t> rate_{0};
  std::atomic<std::uint64_t> owner_{0};
};

// The device side of one clock thread: counts the device's frames in hub
// frames and emits whole blocks on a line that follows the device, slewed
// by at most 0.05 % of the device time that passed.
struct DevicePace {
  bool primed = false;
  std::uint64_t last_end = 0;
  bool has_next = false;
  double next = 0;  // host ns at which the next block starts
  std::int64_t block = 1;
  double frame_ns = 1e9 / 48000;
  double offset = 0;  // ns subtracted from the device's host times
  std::int64_t pending = 0;
  double carry = 0;
  double period_ns = 0;  // block × frame ns

  DevicePace(std::uint32_t block_frames, std::uint32_t rate, double offset_ns);

  // True when the observation was usable (a block may or may not have been
  // emitted). `sink(stamp)` takes each emitted block; `emitted_end` is set
  // to the end of the last one.
  template <typename Sink>
  bool look(const std::optional<Observation>& obs, bool hint_valid, double hint, Sink&& sink, double now,
            std::optional<std::uint64_t>& emitted_end);

 private:
  void forget() {
    primed = false;
    has_next = false;
    pending = 0;
    carry = 0;
  }
  // Steps 2–7 of a look: false when the observation is stale or unusable;
  // `changed` false when it brought no new frames.
  bool count(const Observation& o, bool hint_valid, double hint, double now, bool& changed);
};

// Host pacing of one clock thread: when to wake, and how to stamp the block
// released at that wake. A wake more than 100 ms behind the reference line
// re-anchors the line at the wake time minus the lead.
class HostPace {
 public:
  HostPace(double period_ns, double lead_ns) : period_(period_ns), lead_(lead_ns) {}
  double wake_time(double now, std::optional<double> reference) const;
  // The stamp of the block released at wake time `wake`; moves the mode on.
  std::uint64_t stamp(double wake, std::optional<double> reference);
  double period() const { return period_; }

 private:
  enum class Mode { start, free, tracking };
  static constexpr double kLateNs = 100'000'000;
  Mode mode_ = Mode::start;
  std::optional<double> last_reference_;
  double last_wake_ = 0;
  double period_, lead_;
};

std::uint64_t saturated_ns(double ns);

template <typename Sink>
bool DevicePace::look(const std::optional<Observation>& obs, bool hint_valid, double hint, Sink&& sink,
                      double now, std::optional<std::uint64_t>& emitted_end) {
  if (!obs) {
    forget();
    return false;
  }
  bool changed = false;
  if (!count(*obs, hint_valid, hint, now, changed)) return false;
  if (!changed) return true;
  while (pending >= block) {
    const std::uint64_t stamp = saturated_ns(std::max(next, 0.0));
    sink(stamp);
    emitted_end = saturated_ns(static_cast<double>(stamp) + period_ns);
    next += static_cast<double>(block) * frame_ns;
    pending -= block;
  }
  has_next = true;
  return true;
}

}  // namespace zelmor::worker

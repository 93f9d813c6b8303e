/*
 * Turns the frame counts and host times of device callbacks into start times for whole blocks, or
 * keeps time from the host clock. The stream that owns the clock publishes observations under a
 * sequence count, and `read` copies one out without a lock. `count` turns it into pending hub
 * frames and a corrected `next`, from which `look` emits blocks. On the host side `wake_time`
 * comes first and `stamp` after it, because `stamp` stores the wake and reference that the
 * following `wake_time` builds on.
 */
#include "ovanti-zelmor/audio/worker/clock.hpp"

#include <algorithm>

namespace zelmor::worker {

std::uint64_t saturated_ns(double ns) {
  // The negated test also sends NaN to 0; the limit below rounds to 2^64 as a double, so whatever
  // passes both fits the cast.
  if (!(ns > 0)) return 0;
  if (ns >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ns);
}

void DeviceClock::write(std::uint64_t owner, const Observation& o) {
  if (owner == 0 || owner != owner_.load(std::memory_order_acquire)) return;
  const std::uint64_t seq = sequence_.load(std::memory_order_relaxed);
  sequence_.store(seq + 1, std::memory_order_relaxed);
  // Keeps the odd count ahead of the field stores: a reader that copied a new field then finds the
  // count changed and retries.
  std::atomic_thread_fence(std::memory_order_release);
  end_.store(o.end, std::memory_order_relaxed);
  start_.store(o.start, std::memory_order_relaxed);
  host_time_.store(o.host_time, std::memory_order_relaxed);
  rate_.store(o.rate, std::memory_order_relaxed);
  sequence_.store(seq + 2, std::memory_order_release);
}

std::optional<Observation> DeviceClock::read() const {
  for (;;) {
    const std::uint64_t before = sequence_.load(std::memory_order_acquire);
    if (before & 1) continue;
    Observation o{start_.load(std::memory_order_relaxed), end_.load(std::memory_order_relaxed),
                  host_time_.load(std::memory_order_relaxed), rate_.load(std::memory_order_relaxed)};
    std::atomic_thread_fence(std::memory_order_acquire);
    if (sequence_.load(std::memory_order_relaxed) != before) continue;
    if (owner() == 0 || o.host_time == 0) return std::nullopt;
    return o;
  }
}

DevicePace::DevicePace(std::uint32_t block_frames, std::uint32_t rate, double offset_ns)
    : block(block_frames == 0 ? 1 : block_frames),
      frame_ns(1e9 / (rate == 0 ? 1 : rate)),
      offset(offset_ns),
      period_ns(static_cast<double>(block) * frame_ns) {}

bool DevicePace::count(const Observation& o, bool hint_valid, double hint, double now, bool& changed) {
  const double l = o.rate != 0 ? 1e9 / o.rate : frame_ns;
  const double m = static_cast<double>(o.end - o.start);
  // Stale once older than two callbacks plus 3 ms: with 480 frames at 48000 Hz, after 23 ms.
  if (2 * m * l + 3'000'000 < now - static_cast<double>(o.host_time)) {
    forget();
    return false;
  }
  // Counting from the last end seen includes callbacks missed between looks; if the device's count
  // went backwards, just the latest callback counts.
  const std::uint64_t from = primed && last_end <= o.end ? last_end : o.start;
  const double d = static_cast<double>(o.end - from);
  if (d == 0) return true;
  changed = true;
  primed = true;
  last_end = o.end;

  // 512 frames at 44100 Hz are 557.28 frames at 48000: 557 become pending and 0.28 is carried, so
  // no fraction is lost.
  const double u = l * d / frame_ns + carry;
  const double whole = std::floor(u);
  if (std::isnan(whole)) {
    carry = 0;
  } else {
    const double sum = static_cast<double>(pending) + whole;
    pending = sum >= 9.2e18 ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(sum);
    carry = u - whole;
  }

  // The callback's end minus the frames not yet emitted is where the next block should start.
  const double target =
      (static_cast<double>(o.host_time) - offset) + l * m - (carry + static_cast<double>(pending)) * frame_ns;
  if (has_next) {
    // Takes a sixteenth of the error, within the limit: over 10 ms of device time `next` moves by
    // at most 5 µs.
    const double r = d * l * 0.0005;
    next += std::clamp((target - next) / 16, -r, r);
  } else if (hint_valid && std::abs(hint - target) < 100'000'000) {
    // Starting at the hint must not move the line's end, so a target 2 ms later adds 96 frames at
    // 48000 Hz.
    pending += static_cast<std::int64_t>(std::round((target - hint) / frame_ns));
    next = hint;
  } else {
    next = target;
  }
  return true;
}

double HostPace::wake_time(double now, std::optional<double> t) const {
  if (t && now <= *t + lead_ + kLateNs) {
    // An unchanged reference would give the same wake again, so the line steps one period on.
    return mode_ == Mode::tracking && last_reference_ == t ? last_wake_ + period_ : *t + lead_;
  }
  return mode_ == Mode::start ? now : last_wake_ + period_;
}

std::uint64_t HostPace::stamp(double wake, std::optional<double> t) {
  std::uint64_t out;
  if (t && wake <= *t + lead_ + kLateNs) {
    const bool again = mode_ == Mode::tracking && last_reference_ == t;
    // With a 5 ms lead and 10 ms period, reference 100 ms wakes at 105 and stamps 100; unchanged,
    // it wakes at 115 and stamps 110.
    out = saturated_ns(again ? wake - lead_ : *t);
    mode_ = Mode::tracking;
  } else {
    out = saturated_ns(std::max(wake - lead_, 0.0));
    mode_ = Mode::free;
  }
  last_reference_ = t;
  last_wake_ = wake;
  return out;
}

}  // namespace zelmor::worker

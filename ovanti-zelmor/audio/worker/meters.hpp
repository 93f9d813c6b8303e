// What the mix worker measures after each block for the hub's live views:
// a smoothed time for the block, level batches of `main`, one meter per
// channel with a clip latch, a level and a limiter meter per mix, and the
// window's live frames with their onset marks. All of it runs on the worker
// without allocating; readers on other threads see the meters through
// atomics.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>

#include "ovanti-rt/keyed.hpp"
#include "zelmor-api-rings/frames.hpp"
#include "zelmor-api/frames/meters.hpp"

namespace zelmor::worker {

// The blocks' measured starts, smoothed: corrected once a window (about a
// second of blocks) towards the earliest start measured in it, the
// correction spread evenly over the next window; a jump of more than 250 ms
// re-anchors at once, and the result is never more than 100 ms after the
// measured start. Microseconds.
class SmoothedTime {
 public:
  explicit SmoothedTime(double block_us);
  // The smoothed start of a block that ended at `now_us`.
  std::uint64_t next(double now_us);
  std::uint64_t window() const { return window_; }

 private:
  double block_us_;
  std::uint64_t window_;
  std::optional<double> last_;
  double pending_ = 0, step_ = 0;
  double least_ = std::numeric_limits<double>::infinity();
  std::uint64_t count_ = 0;
};

// One pass over a block for every meter: smallest and largest sample, the
// largest magnitude and the sum of squares. Eight independent lanes, so that
// the loop vectorises without reordering a single lane's sums.
struct BlockStats {
  float min = 0, max = 0, peak = 0;
  double squares = 0;
  // Square root of the mean of the squares; 0 for an empty block.
  float rms(std::size_t samples) const;
};
BlockStats stats_of(std::span<const float> samples);
// The same pass for the peak and the squares alone (`min` and `max` are
// left unmeasured): what a meter needs.
BlockStats level_stats_of(std::span<const float> samples);

// Up to 8 blocks of `main` as (min, max, RMS), sent together.
struct LevelSlot {
  float min = 0, max = 0, rms = 0;
  bool operator==(const LevelSlot&) const = default;
};
struct Levels {
  std::uint64_t t_us = 0;  // the level time of the first block
  std::array<LevelSlot, 8> slots{};
  std::uint8_t filled = 0;
};
class LevelBatch {
 public:
  static constexpr std::uint64_t kLongestNs = 33'000'000;
  // Appends one block; answers the batch when it holds 8 blocks or its first
  // came 33 ms or more before `now_ns`, and starts an empty one.
  std::optional<Levels> add(std::span<const float> main, std::uint64_t t_us, std::uint64_t now_ns);

 private:
  Levels batch_;
  std::uint64_t first_ns_ = 0;
};

// One channel's onset detector: a block much louder than the last eight is
// an onset, at most one every 100 ms.
struct Onset {
  bool reported = false;
  std::uint64_t at_us = 0;
  std::array<float, 8> rms{};
  std::uint64_t blocks = 0;
};
// The window's picture of one block (the slot and clip flag are the caller's).
zelmor_api::frames::AudioFrame audio_frame(std::span<const float> samples, std::uint32_t channels,
                                           std::uint64_t t_us, Onset& onset);

using zelmor_api::frames::MeterReading;

// A meter per channel, found by the channel's key, and per mix (0 `main`,
// s + 1 slot mix s) a level meter and a limiter reduction meter. The worker
// feeds it; any thread reads. Channel keys grow for the life of the process
// (one per channel id ever seen), so the channel meters are places that the
// worker gives to the keys it meters: up to kSlots channels at once, each
// under its own key however large.
class Meters {
 public:
  static constexpr std::size_t kSlots = 512;
  static constexpr std::size_t kMixes = 17;

  // On the worker, before a block's packets: a channel metered neither in
  // this block nor in the last gives up its meter.
  void next_block() { places_.next_round(); }
  void packet(std::uint32_t key, std::uint64_t t_us, bool clipped, float peak, float rms);
  void mix(std::size_t index, std::uint64_t t_us, float peak, float rms, float reduction);

  // The meter of a channel key; never updated (last_us -1) for a key that
  // has none.
  MeterReading slot(std::uint32_t key) const;
  MeterReading mix_meter(std::size_t index) const { return mixes_.at(index).read(); }
  MeterReading reduction(std::size_t index) const { return reductions_.at(index).read(); }

 private:
  struct One {
    // The worker's own.
    zelmor_api::frames::AudioMeter meter;
    zelmor_api::frames::Clipping clip;
    // What readers see.
    std::atomic<float> peak{0}, mean_square{0};
    std::atomic<std::int64_t> last{-1}, clip_at{-1};
    void feed(std::uint64_t t, bool clipped, float peak, float rms, zelmor_api::frames::MeterDecay& decay);
    void reset();
    MeterReading read() const;
  };
  ovanti_rt::keyed::Places<kSlots> places_;
  std::array<One, kSlots> slots_;
  std::array<One, kMixes> mixes_, reductions_;
  // The meters fed in one block share the time since the last.
  zelmor_api::frames::MeterDecay decay_;
};

}  // namespace zelmor::worker

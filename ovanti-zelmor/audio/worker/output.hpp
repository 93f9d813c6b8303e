// The device side of a destination: an output device reads a mix's program
// tape at its own pace, late by the destination's adaptive lead, routes the
// channels onto the device, ramps mutes, plays the latency click, and, when
// it paces the hub, reports its callbacks to the worker's clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ovanti-tape/head.hpp"
#include "ovanti-tape/tape.hpp"
#include "ovanti-zelmor/audio/worker/clock.hpp"
#include "ovanti-zelmor/setup/config/config.hpp"

namespace zelmor::worker {

// One device frame from one feed frame. Route 0: a mono feed on every
// channel, the feed's mean on a mono device, else channel by channel. Else
// the low 16 bits name the first device channel and the high 16 bits the
// second, both from 1 (0: none).
void route_frame(std::span<const float> src, std::span<float> dst, std::uint32_t route);

// A destination's adaptive lead, shared by all its outputs. A shortfall
// raises it by 10 ms (at most every 250 ms); after 20 s without one it falls
// by 1 ms every 2 s, never below the worst need of the last minute or two
// plus 10 ms. Changes are claimed on `last_change` so that one output at a
// time makes them.
class Lead {
 public:
  static constexpr std::uint64_t kStart = 40'000'000;
  Lead(std::uint64_t min = kStart, std::uint64_t max = kStart);

  void short_at(std::uint64_t now);
  void whole(std::uint64_t now, std::uint64_t need);
  // Raises to at least `at_least` at once (same 250 ms claim as a shortfall).
  void raise_to(std::uint64_t now, std::uint64_t at_least);

  std::uint64_t lead() const { return lead_.load(std::memory_order_acquire); }
  // (µs of the last change) << 16 | min(lead / 10 µs, 0xFFFF).
  std::uint64_t status() const { return status_.load(std::memory_order_acquire); }

 private:
  bool claim(std::uint64_t now, std::uint64_t since);
  void set(std::uint64_t now, std::uint64_t value);

  std::atomic<std::uint64_t> lead_, min_, max_;
  std::atomic<std::uint64_t> last_short_{0}, worst_{0}, previous_worst_{0}, window_start_{0}, last_change_{0},
      status_{0};
};

// What the outputs, the worker and a destination's readers share.
struct OutputShared {
  // The lead of the outputs whose mixes are in time with the room, and that
  // of live ones (none: `lead` serves both). `live` picks one, and a reader
  // moves to the other's read, crossfading, when it flips.
  std::shared_ptr<Lead> lead = std::make_shared<Lead>();
  std::shared_ptr<Lead> live_lead;
  Lead& lead_in_use() const { return live_lead && live.load(std::memory_order_relaxed) ? *live_lead : *lead; }
  std::atomic<std::uint32_t> route{0};
  std::atomic<bool> muted{false};
  std::atomic<bool> stopped{false};
  // 0: the output is not in the follow list, else the listed value + 1.
  std::atomic<std::uint8_t> follow{0};
  std::atomic<std::uint64_t> click_at{0}, click_played_at{0};
  std::atomic<std::uint64_t> frames_played{0}, short_frames{0}, short_reads{0};
  std::atomic<std::uint64_t> output_latency{0};
  // How far the device's last callback time lay ahead of the moment it ran
  // (ns, negative when behind); the lead is kept at least a callback plus this.
  std::atomic<std::int64_t> callback_lead{0};
  // The delay that lines this output up with the slowest of its group, and
  // one more kept beside it (ns); the reader reads late by their sum.
  std::atomic<std::uint64_t> added_delay{0}, extra_delay{0};
  // Callbacks rendered, and the smallest and largest seen (frames; the
  // smallest all ones until the first).
  std::atomic<std::uint64_t> renders{0};
  std::atomic<std::uint32_t> buffer_min{~std::uint32_t{0}}, buffer_max{0};
  // Whether every mix it plays has live timing.
  std::atomic<bool> live{false};
  // The read moving instead of running on (a lead or delay change, or more
  // than 2 ms off), and the frames those moves skipped (positive) or played
  // again (negative). Each move crossfades from the old position to the new
  // one over 480 device frames rather than stepping.
  std::atomic<std::uint64_t> splices{0};
  std::atomic<std::int64_t> splice_frames{0};
  // Callbacks stamped more than a quarter of their length off where the
  // device's clock puts them, and the largest such miss (ns).
  std::atomic<std::uint64_t> timing_jumps{0}, largest_timing_jump{0};
  // The read's step against the nominal ratio of the rates, ppm: the
  // device's clock against the feed's.
  std::atomic<float> rate_deviation{0};
  // Which of the output's readers play: (host µs) << 16 | set. Each reader
  // belongs to the set in force when it was made. Those of the set in force
  // fade in from that time over `kHandOver`, linearly, and those of the set
  // before fade out as they come in: the output's chain came or went, and
  // the same sound now comes from another tape. Older sets are silent.
  static constexpr std::uint64_t kHandOver = 10'000'000;
  std::atomic<std::uint64_t> hand_over{0};
};

// An open output as the mix worker's link sees it: the destination's name,
// the state its readers share, and its destination kind.
struct OutputTarget {
  std::string name;
  std::shared_ptr<OutputShared> shared;
  config::DestKind kind = config::DestKind::engine;
};

// The open outputs handed to the worker's link, and what the router last
// said of them: the live output mutes and the device delay of the outputs
// that keep to it. The router only tries the lock; the outputs replace the
// list under it, and a new list gets what was last said at once, so an
// output opened while a mute is held starts muted.
class OutputTargets {
 public:
  using Held = std::vector<std::pair<std::string, bool>>;
  using Follow = std::map<std::string, config::DeviceFollow, std::less<>>;

  void replace(std::vector<OutputTarget> targets);
  // Each target's follow byte: its held mute + 1, or 0 when it is not listed.
  bool try_follow(const Held& held);
  // The extra delay of each device-delay output whose name does not follow
  // the music: `delay_ms`; every other output: none.
  bool try_delays(const Follow& follow, std::uint32_t delay_ms);
  std::vector<OutputTarget> targets() const;

 private:
  void apply_follow();
  void apply_delays();

  mutable std::mutex mu_;
  std::vector<OutputTarget> targets_;
  Held held_;
  Follow follow_;
  std::uint32_t delay_ms_ = 0;
};

// One destination on one device, run on the device's thread: nothing here
// waits or allocates once made.
class OutputReader {
 public:
  static constexpr std::uint32_t kPiece = 1024;

  // `gain`: the linear level the feed is played at; `feed_rate` the feed's
  // nominal rate (0: the device's). With `level`, the level is read there
  // instead, and each new value is ramped to over 10 ms along the
  // equal-power curve from where the gain stands; `fade_in` starts the
  // reader silent and ramps it up to its level likewise.
  OutputReader(ovanti_tape::audio::TapeReader feed, std::uint32_t feed_channels, std::uint32_t device_rate,
               std::uint32_t device_channels, std::shared_ptr<OutputShared> shared, float gain = 1.0f,
               std::uint32_t feed_rate = 0, std::shared_ptr<const std::atomic<float>> level = nullptr,
               bool fade_in = false);

  // Fills `out` (interleaved, device channels) for the host time at which it
  // will be heard; `callback` is when the callback began (0: unknown).
  void render(std::span<float> out, std::uint64_t callback, std::uint64_t presented);

  // When set, each callback is reported to the clock that paces the worker.
  void pace(DeviceClock* clock, std::uint64_t owner) {
    clock_ = clock;
    owner_ = owner;
  }

  // Whether the read is crossfading from an old position to a new one.
  bool splicing() const { return splicing_; }

 private:
  // Of `frames` to render with the tape read at `reading` (host ns), how
  // many come before the destination's new lead takes effect: 0 when it
  // takes effect now, all of them while its time has not come within them
  // or is not known yet.
  std::uint32_t before_switch(const Lead& lead, std::uint32_t frames, double reading, double frame_ns) const;
  float target_gain() const;
  void apply_gain(std::span<float> out, std::uint32_t frames);
  // This reader's share of a hand-over between its output's readers.
  void hand_over(std::span<float> out, std::uint32_t frames, std::uint64_t presented);
  void click(std::span<float> out, std::uint32_t frames, std::uint64_t time);
  // `n` feed frames (feed channels) into `dst`, interpolated at start,
  // start + step, …: the nearest frame instead would repeat or drop a frame
  // whenever the device's clock drifts across a whole frame of the feed's.
  void pick(double start, double step, std::uint32_t n, std::span<float> dst);

  ovanti_tape::audio::TapeReader feed_;
  std::uint32_t feed_channels_, device_rate_, device_channels_;
  std::shared_ptr<OutputShared> shared_;
  std::vector<float> scratch_;
  // One piece at the new position and, during a splice, at the old one.
  std::vector<float> fresh_, old_;
  std::uint64_t played_ = 0;
  std::uint16_t set_ = 0;
  float gain_ = 1;
  std::shared_ptr<const std::atomic<float>> level_;

  // The gain played (mute and level together) and the ramp towards it.
  float target_ = 1, start_ = 1;
  std::uint32_t ramp_total_ = 0, ramp_left_ = 0;
  std::uint32_t short_ramp_, long_ramp_;

  DeviceClock* clock_ = nullptr;
  std::uint64_t owner_ = 0;

  // The device's own clock over (frames played, callback time), once
  // callbacks say when they began.
  ovanti_tape::audio::Dll device_clock_;
  double nominal_ratio_;  // feed frames per device frame at the nominal rates
  double splice_frames_;  // how far off (feed frames) the read may drift before it moves
  std::uint64_t settle_;  // device frames played before callback stamps are judged
  // Where the next piece runs on from (feed frame), and the delays the read
  // is using: a new lead or delay is taken up only between splices, so a
  // splice always runs whole from one position to the next.
  std::optional<double> next_;
  const Lead* read_from_ = nullptr;
  std::uint64_t read_lead_ = 0;
  double read_behind_ = 0;
  bool splicing_ = false;
  ovanti_tape::audio::Splice splice_;
};

}  // namespace zelmor::worker

// Audio from another hub of the mesh reaches the mixer through a pair of
// ends made together: the mesh's end (`RemoteFeed`), which the mesh worker
// writes decoded audio into and tells which beat timeline that audio was
// played against, and the mixer's end (`Remote`), which reads both at its
// own pace. The timeline travels in a latest-value slot, so that the mixer
// always sees the newest one without waiting and without freeing anything.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "ovanti-base/duration.hpp"
#include "ovanti-rt/slot.hpp"
#include "ovanti-rt/spsc.hpp"
#include "ovanti-tape/read.hpp"
#include "ovanti-tape/tape.hpp"
#include "ovanti-time/timeline.hpp"

namespace ovanti_mix {

// Where the mesh places the stream, written by the mesh thread every turn and
// read by the mixer; zero as made. Each value stands alone (relaxed).
struct RemoteState {
  // Whether this stream's peer is the hub the session follows.
  std::atomic<bool> follows{false};
  // The session's follow delay.
  std::atomic<std::uint64_t> delay_ns{0};
  // The stream's measured lag; 0 without a measurement.
  std::atomic<std::uint64_t> lag_ns{0};
  // The session's return hold.
  std::atomic<std::uint64_t> hold_ns{0};
};

// A frame of the stream tied to the beat it carries: the writer's frame
// position (from its first frame) and the beat.
struct TimeMark {
  std::uint64_t frame = 0;
  double beat = 0;
};
inline constexpr std::size_t kMarkCapacity = 1024;
inline constexpr std::size_t kMarkListMost = 65536;

// The mesh's writing end of the tape: audio through the tape's writer, and
// the beat of each block's first frame through a ring of time marks.
class RemoteWriter {
 public:
  RemoteWriter(ovanti_tape::audio::AudioWriter audio, ovanti_rt::Producer<TimeMark> marks, std::uint32_t channels)
      : audio_(std::move(audio)), marks_(std::move(marks)), channels_(std::max<std::uint32_t>(channels, 1)) {}
  // Audio without an arrival stamp (filler). The samples not taken.
  std::size_t fill(std::span<const float> samples, double beat) { return write(0, samples, beat); }
  // Audio stamped with its arrival host time (at least 1, as 0 means none).
  std::size_t push(std::uint64_t host, std::span<const float> samples, double beat) {
    return write(std::max<std::uint64_t>(host, 1), samples, beat);
  }
  ovanti_tape::audio::AudioWriter& audio() { return audio_; }
  std::uint64_t frames() const { return frames_; }

 private:
  std::size_t write(std::uint64_t stamp, std::span<const float> samples, double beat);
  ovanti_tape::audio::AudioWriter audio_;
  ovanti_rt::Producer<TimeMark> marks_;
  std::uint32_t channels_;
  std::uint64_t frames_ = 0;
};

// The read setting of a remote stream: the base delay, with the stream's
// delay added when asked, never below the floor; upstream subtracted.
struct Edge {
  static ovanti_tape::Read read(bool add_stream_delay, ovanti_base::Duration base, ovanti_base::Duration stream_delay,
                                ovanti_base::Duration floor, ovanti_base::Duration cap);
};

class Remote;

class RemoteFeed {
 public:
  // Publishes `timeline` to the mixer's end when it differs from the one
  // sent last, after freeing the one the mixer let go.
  void played(const ovanti_time::timeline::Timeline& timeline);
  RemoteWriter& writer() { return writer_; }
  ovanti_tape::audio::AudioWriter& audio() { return writer_.audio(); }
  const std::shared_ptr<RemoteState>& state() const { return state_; }

 private:
  friend std::pair<RemoteFeed, Remote> remote(std::uint32_t, std::uint32_t, std::size_t,
                                              const ovanti_time::timeline::Timeline&);
  RemoteFeed(ovanti_time::timeline::Timeline sent, RemoteWriter writer,
             ovanti_rt::Writer<ovanti_time::timeline::Timeline> publish,
             ovanti_rt::Retired<ovanti_time::timeline::Timeline> retired, std::shared_ptr<RemoteState> state)
      : sent_(std::move(sent)),
        writer_(std::move(writer)),
        publish_(std::move(publish)),
        retired_(std::move(retired)),
        state_(std::move(state)) {}
  ovanti_time::timeline::Timeline sent_;
  RemoteWriter writer_;
  ovanti_rt::Writer<ovanti_time::timeline::Timeline> publish_;
  ovanti_rt::Retired<ovanti_time::timeline::Timeline> retired_;
  std::shared_ptr<RemoteState> state_;
};

class Remote {
 public:
  ovanti_tape::audio::AudioTape& tape() { return tape_; }
  // The newest timeline; the one it displaces waits for the feed's next `played`.
  const ovanti_time::timeline::Timeline& timeline() { return timeline_.load(); }
  const std::shared_ptr<RemoteState>& state() const { return state_; }
  // How late the stream is heard on this hub's beat, as the mesh places it:
  // the followed hub's stream comes with the beat itself, which this hub
  // plays the follow delay behind that hub, so it waits for nothing more;
  // every other hub's stream comes back the return hold late (the bus
  // delay, which rises at once and falls only at a bar line).
  ovanti_base::Duration delay() const {
    const RemoteState& placed = *state_;
    if (placed.follows.load(std::memory_order_relaxed)) return ovanti_base::Duration::zero();
    return ovanti_base::Duration::from_nanos(placed.hold_ns.load(std::memory_order_relaxed));
  }
  ovanti_base::Duration upstream() const { return tape_.shared()->upstream().get(); }
  // How much later than its arrival the newest marked frame's beat falls due.
  ovanti_base::Duration ahead() const { return ahead_; }

  // Moves the tape on and places it against `timeline` (by default the
  // newest the mesh handed): a marked frame that the tape's clock puts after
  // its beat's time sets the upstream latency, one before it the delay.
  void pump(const ovanti_time::timeline::Timeline& timeline);
  void pump() { pump(timeline()); }
  // The `back`-th newest mark the pumps took (0: the newest), if held.
  std::optional<TimeMark> mark(std::size_t back = 0) const {
    if (back >= count_) return std::nullopt;
    return list_[(next_ + list_size_ - 1 - back) % list_size_];
  }
  // `spec` read the tape's delay later.
  ovanti_tape::Read read(ovanti_tape::Read spec) const;
  // How a reader at `base` reads this stream: the edge the mesh places it
  // at (the followed hub's stream also waits out the follow delay; no read
  // before the stream's lag), then the
  // tape's delay later, so that a stream ahead of its beat waits for it
  // on top of the reader's own wait.
  ovanti_tape::Read edge(ovanti_base::Duration base, ovanti_base::Duration cap) const;

 private:
  friend std::pair<RemoteFeed, Remote> remote(std::uint32_t, std::uint32_t, std::size_t,
                                              const ovanti_time::timeline::Timeline&);
  Remote(ovanti_tape::audio::AudioTape tape, ovanti_rt::Reader<ovanti_time::timeline::Timeline> timeline,
         std::shared_ptr<RemoteState> state, ovanti_rt::Consumer<TimeMark> marks, std::size_t list)
      : tape_(std::move(tape)),
        timeline_(std::move(timeline)),
        state_(std::move(state)),
        marks_(std::move(marks)),
        list_(std::make_unique<TimeMark[]>(list)),
        list_size_(list) {}
  ovanti_tape::audio::AudioTape tape_;
  ovanti_rt::Reader<ovanti_time::timeline::Timeline> timeline_;
  std::shared_ptr<RemoteState> state_;
  ovanti_rt::Consumer<TimeMark> marks_;
  // The last marks taken, as a circle.
  std::unique_ptr<TimeMark[]> list_;
  std::size_t list_size_ = 1;
  std::size_t next_ = 0;
  std::size_t count_ = 0;
  ovanti_base::Duration ahead_ = ovanti_base::Duration::zero();
};

// Whether the mixer's end must be told: another quantum or revision, or with
// the same revision other segments (a NaN beat or tempo always differs).
bool timeline_changed(const ovanti_time::timeline::Timeline& sent,
                      const ovanti_time::timeline::Timeline& now);

// The two ends, with a tape of `frames` frames of history at the hub's rate
// and channels and a timeline slot that starts at `start`.
std::pair<RemoteFeed, Remote> remote(std::uint32_t rate, std::uint32_t channels, std::size_t frames,
                                     const ovanti_time::timeline::Timeline& start);

}  // namespace ovanti_mix

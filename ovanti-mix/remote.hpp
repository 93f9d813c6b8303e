// Audio from another hub of the mesh reaches the mixer through a pair of
// ends made together: the mesh's end (`RemoteFeed`), which the mesh worker
// writes decoded audio into and tells which beat timeline that audio was
// played against, and the mixer's end (`Remote`), which reads both at its
// own pace. The timeline travels in a latest-value slot, so that the mixer
// always sees the newest one without waiting and without freeing anything.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

#include "ovanti-base/duration.hpp"
#include "ovanti-rt/slot.hpp"
#include "ovanti-tape/read.hpp"
#include "ovanti-tape/tape.hpp"
#include "ovanti-time/timeline.hpp"

namespace ovanti_mix {

// What both ends share besides the audio and the timeline; zero as made.
// What it holds is the mesh's to say.
struct RemoteState {
  std::array<std::atomic<std::uint8_t>, 25> bytes{};
};

// How late a stream's frames are here after their source time, as the mesh
// measures it: no read of the stream may be earlier than that. Written by
// the mesh's end, read by the mixer's end.
struct RemoteTiming {
  std::atomic<std::uint64_t> delay_ns{0};
};

// How long after its source time a remote stream is read: the reader's own
// wait at `delay` (less the stream's upstream when the read subtracts it),
// never before the stream's frames are here (`stream_delay`), capped.
ovanti_base::Duration edge_wait(const ovanti_tape::Read& spec, ovanti_base::Duration delay,
                                ovanti_base::Duration stream_delay, ovanti_base::Duration upstream);

class Remote;

class RemoteFeed {
 public:
  // Publishes `timeline` to the mixer's end when it differs from the one
  // sent last, after freeing the one the mixer let go.
  void played(const ovanti_time::timeline::Timeline& timeline);
  ovanti_tape::audio::AudioWriter& audio() { return writer_; }
  const std::shared_ptr<RemoteState>& state() const { return state_; }
  // The stream's timing: how late its frames are here, and how late the far
  // hub's audio already was when it was stamped.
  void set_timing(ovanti_base::Duration delay, ovanti_base::Duration upstream);

 private:
  friend std::pair<RemoteFeed, Remote> remote(std::uint32_t, std::uint32_t, std::size_t,
                                              const ovanti_time::timeline::Timeline&);
  RemoteFeed(ovanti_time::timeline::Timeline sent, ovanti_tape::audio::AudioWriter writer,
             ovanti_rt::Writer<ovanti_time::timeline::Timeline> publish,
             ovanti_rt::Retired<ovanti_time::timeline::Timeline> retired, std::shared_ptr<RemoteState> state,
             std::shared_ptr<RemoteTiming> timing, std::shared_ptr<ovanti_tape::audio::Shared> tape)
      : sent_(std::move(sent)),
        writer_(std::move(writer)),
        publish_(std::move(publish)),
        retired_(std::move(retired)),
        state_(std::move(state)),
        timing_(std::move(timing)),
        tape_(std::move(tape)) {}
  ovanti_time::timeline::Timeline sent_;
  ovanti_tape::audio::AudioWriter writer_;
  ovanti_rt::Writer<ovanti_time::timeline::Timeline> publish_;
  ovanti_rt::Retired<ovanti_time::timeline::Timeline> retired_;
  std::shared_ptr<RemoteState> state_;
  std::shared_ptr<RemoteTiming> timing_;
  std::shared_ptr<ovanti_tape::audio::Shared> tape_;
};

class Remote {
 public:
  ovanti_tape::audio::AudioTape& tape() { return tape_; }
  // The newest timeline; the one it displaces waits for the feed's next `played`.
  const ovanti_time::timeline::Timeline& timeline() { return timeline_.load(); }
  const std::shared_ptr<RemoteState>& state() const { return state_; }
  // How late the stream's frames are here after their source time.
  ovanti_base::Duration delay() const {
    return ovanti_base::Duration::from_nanos(timing_->delay_ns.load(std::memory_order_relaxed));
  }
  ovanti_base::Duration upstream() const { return tape_.shared()->upstream().get(); }

 private:
  friend std::pair<RemoteFeed, Remote> remote(std::uint32_t, std::uint32_t, std::size_t,
                                              const ovanti_time::timeline::Timeline&);
  Remote(ovanti_tape::audio::AudioTape tape, ovanti_rt::Reader<ovanti_time::timeline::Timeline> timeline,
         std::shared_ptr<RemoteState> state, std::shared_ptr<RemoteTiming> timing)
      : tape_(std::move(tape)),
        timeline_(std::move(timeline)),
        state_(std::move(state)),
        timing_(std::move(timing)) {}
  ovanti_tape::audio::AudioTape tape_;
  ovanti_rt::Reader<ovanti_time::timeline::Timeline> timeline_;
  std::shared_ptr<RemoteState> state_;
  std::shared_ptr<RemoteTiming> timing_;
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

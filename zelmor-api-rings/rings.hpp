// The live-frame rings from the hub to the window: one of audio frames, one
// of OSC frames. The hub's side (`Producers`) pushes from real-time and
// router threads and never waits: a full ring loses its oldest frame and
// counts the loss. The window's side (`Rings`) takes everything queued once
// per repaint, says whether it is open and which frames it wants, may sleep
// while nothing moves, and is woken through its repaint callback when a frame
// arrives that matters to what it shows.
//
// Nothing here takes a lock; the producer side allocates nothing but the
// frames it is handed.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "ovanti-rt/once.hpp"
#include "ovanti-rt/overwrite.hpp"
#include "zelmor-api-rings/frames.hpp"
#include "zelmor-api-rings/wall.hpp"

namespace zelmor_api::ring {

inline constexpr std::size_t AUDIO_CAPACITY = 1536;
inline constexpr std::size_t OSC_CAPACITY = 8192;
// An audio frame wakes the window only when it carries sound.
inline constexpr float WAKING_PEAK = 0.001f;

// The window's repainter: callable from any thread, and it must not block.
using Repainter = std::function<void()>;

// Whether frames of each ring wake the window; both do until it says
// otherwise. Each flag is a cell of its own, shared with the ring's wake.
struct Wakes {
  std::shared_ptr<std::atomic<bool>> audio = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<std::atomic<bool>> osc = std::make_shared<std::atomic<bool>>(true);
};

// What a ring calls when a waking frame arrives: flips two flags, and calls
// the repainter when the window was asleep.
struct Wake {
  std::shared_ptr<std::atomic<bool>> wakes;
  std::shared_ptr<std::atomic<bool>> pending;
  std::shared_ptr<std::atomic<bool>> asleep;
  std::shared_ptr<const Repainter> repainter;
  void operator()() const;
};

// One ring, held jointly by its producer and the window.
template <class Frame>
struct Shared {
  explicit Shared(std::size_t capacity) : queue(capacity) {}
  ovanti_rt::OverwriteRing<Frame> queue;
  std::atomic<std::uint64_t> dropped{0};
  ovanti_rt::SetOnce<Wake> wake;
  std::atomic<bool> open{true};
  // The OSC ring's alone: while clear, steady flows are not published.
  std::atomic<bool> every_message{false};

  // Pushes the frame, counting every frame it replaced.
  void push(Frame&& frame) {
    if (const std::size_t lost = queue.force_push(std::move(frame)))
      dropped.fetch_add(lost, std::memory_order_relaxed);
  }
  void call_wake() const {
    // Acquire (inside get): the wake is called only once wholly set.
    if (const Wake* w = wake.get()) (*w)();
  }
};

template <class Frame>
class Producer;

// The hub's end of the OSC ring (the router's tap).
template <>
class Producer<frames::OscFrame> {
 public:
  explicit Producer(std::shared_ptr<Shared<frames::OscFrame>> shared) : shared_(std::move(shared)) {}
  // Whether a frame for this address would be published now: asked before
  // the address is copied into a frame.
  bool wants(std::string_view address) const;
  // Publishes the frame (or drops it, uncounted, when it is not wanted).
  void publish(frames::OscFrame frame) const;

 private:
  std::shared_ptr<Shared<frames::OscFrame>> shared_;
};

// The hub's end of the audio ring (the audio engine's sender).
template <>
class Producer<frames::AudioFrame> {
 public:
  explicit Producer(std::shared_ptr<Shared<frames::AudioFrame>> shared) : shared_(std::move(shared)) {}
  // While closed the engine builds no frames at all.
  bool is_open() const { return shared_->open.load(std::memory_order_relaxed); }
  void publish(frames::AudioFrame frame) const;

 private:
  std::shared_ptr<Shared<frames::AudioFrame>> shared_;
};

struct Producers {
  Producer<frames::AudioFrame> audio;
  Producer<frames::OscFrame> osc;
};

// The window's end; used from the window's thread alone.
class Rings {
 public:
  Rings(std::shared_ptr<Shared<frames::AudioFrame>> audio, std::shared_ptr<Shared<frames::OscFrame>> osc,
        video::Wall wall = {});

  // Appends every queued audio frame, then every queued OSC frame, oldest
  // first; the lists are not cleared first.
  void drain(std::vector<frames::AudioFrame>& audio, std::vector<frames::OscFrame>& osc);
  // Says whether the window goes to sleep; answers whether it may: not when
  // a waking frame arrived since the last drain.
  bool sleep(bool asleep);
  void set_open(bool open);
  void set_every_message(bool every);
  void set_wakes(bool audio, bool osc);
  // (audio, OSC) frames lost to full rings.
  std::pair<std::uint64_t, std::uint64_t> dropped() const;
  // Registers the repainter; the first registration stays.
  void set_waker(Repainter repainter);
  std::shared_ptr<const Repainter> waker() const { return repainter_; }
  // The registry of frame pools pictures are read from (the hub's, or an
  // empty one); the window shares it with the control plane and the video
  // side by copying the handle.
  const video::Wall& wall() const { return wall_; }

 private:
  std::shared_ptr<Shared<frames::AudioFrame>> audio_;
  std::shared_ptr<Shared<frames::OscFrame>> osc_;
  std::shared_ptr<std::atomic<bool>> asleep_ = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<std::atomic<bool>> pending_ = std::make_shared<std::atomic<bool>>(false);
  Wakes wakes_;
  video::Wall wall_;
  std::shared_ptr<const Repainter> repainter_;
};

// Both rings, open, with no callbacks and an empty registry of pools.
std::pair<Producers, Rings> rings();
// The same, the window's end reading pictures from the hub's registry.
std::pair<Producers, Rings> rings(video::Wall wall);

}  // namespace zelmor_api::ring

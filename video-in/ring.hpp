// The frame pool of one picture source: one writer at a time pushes stamped
// frames, any number of readers take the newest frame (or the one a display
// refresh calls for) without ever making the writer wait. The pool keeps the
// newest N frames, recycles frame records no reader holds any more, counts
// pushes and drops, keeps the last 256 arrival stamps, wakes waiting threads
// and calls listeners on every push, and keeps the refresh pace of the
// display that shows the source.
//
// The `FrameRing`, one source's lock-free frame pool (one writer at a time, a
// concurrent second push dropped and counted; readers never lock; frame
// records carry their own reference count, so "held by the pool alone" is one
// atomic load, and a steady push allocates nothing; a reader takes the newest
// of all the slots by the store count each record carries, so one reader's
// frames never go back), its waiters and push listeners, and the refresh pace
// of the display that drives it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "ovanti-time/host_time.hpp"
#include "video-in/color.hpp"
#include "video-in/gpu_image.hpp"

namespace zelmor_video_in::ring {

// How pixels lie in memory: four bytes a pixel for BGRA and RGBA, two for
// UYVY (one U, Y, V, Y group for two pixels).
enum class Layout : std::uint8_t { bgra = 0, rgba = 1, uyvy = 2 };

// Pixels in memory: shared read-only bytes with their row stride.
struct Memory {
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
  std::size_t stride = 0;
  Layout layout = Layout::rgba;
};
// A platform image the GPU reads without a copy (BGRA or RGBA).
struct Gpu {
  gpu_image::GpuImage image;
  Layout layout = Layout::bgra;
};
// A frame's picture; the blank image is RGBA memory without bytes.
using Image = std::variant<Memory, Gpu>;

// A stamped frame: `time` rises strictly within one writer, `sequence` is
// the number of frames that writer wrote before this one.
struct VideoFrame {
  Image image;
  std::uint64_t time = 0;
  std::uint64_t sequence = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t color = color::kBlank;
};

namespace detail {
// A frame record: the pool holds one reference to every record it made, so
// a count of 1 means nobody else holds it. Counted in the record itself so
// that this test is one atomic load: a reference can only be taken from a
// slot, from the retired list or from another reference, and a record at 1
// is reachable through none of them.
struct Record {
  explicit Record(VideoFrame f, std::uint32_t n) : refs(n), frame(std::move(f)) {}
  std::atomic<std::uint32_t> refs;
  VideoFrame frame;
  // How many frames the pool stored before this one: readers order the
  // slots by it (set before the record enters a slot, fixed while it is in
  // one or retired).
  std::uint64_t stored = 0;
};
void release(Record* r) noexcept;
struct Pool;
}  // namespace detail

// A counted reference to a frame; copies share it, and the frame stays as it
// is while any reference is held.
class FrameRef {
 public:
  FrameRef() = default;
  FrameRef(const FrameRef& o) noexcept : r_(o.r_) {
    if (r_) r_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  FrameRef(FrameRef&& o) noexcept : r_(std::exchange(o.r_, nullptr)) {}
  FrameRef& operator=(FrameRef o) noexcept {
    std::swap(r_, o.r_);
    return *this;
  }
  ~FrameRef() {
    if (r_) detail::release(r_);
  }
  const VideoFrame& operator*() const { return r_->frame; }
  const VideoFrame* operator->() const { return &r_->frame; }
  const VideoFrame* get() const { return r_ ? &r_->frame : nullptr; }
  explicit operator bool() const { return r_ != nullptr; }
  // The same frame record: frames are told apart by their handle, never by content.
  bool operator==(const FrameRef& o) const { return r_ == o.r_; }

 private:
  friend struct detail::Pool;
  // Adopts one reference the caller took.
  explicit FrameRef(detail::Record* r) : r_(r) {}
  detail::Record* r_ = nullptr;
};

// One refresh of a display: when it happened and the display's period.
struct Tick {
  ovanti_time::HostTime time;
  std::chrono::nanoseconds period{0};
};

// The pace of the display that drives the ring.
struct Paced {
  std::uint64_t ticks = 0;
  ovanti_time::HostTime time;
  std::chrono::nanoseconds period{0};
  bool operator==(const Paced&) const = default;
};

using Listener = std::function<void()>;
// What a wait answers: the push count and, when it rose past the count seen,
// the newest frame.
using Newer = std::pair<std::uint64_t, std::optional<FrameRef>>;

class Waiter;

// A shared handle on one pool: copies share it, and the pool lives while any
// handle does.
class FrameRing {
 public:
  // The pool of two frames.
  FrameRing();
  // Keeps the newest `n` frames (0 counts as 1).
  static FrameRing make(std::size_t n);

  // Stores the frame as the newest; false when it was dropped (another push
  // was in progress, or too many displaced frames still wait for readers).
  // One writer at a time; never waits and, once the pool has a free record,
  // never allocates.
  bool push(VideoFrame frame);

  std::optional<FrameRef> latest() const;
  // The frame to show at a display refresh at `time`: the newest one stamped
  // at or before the refresh's middle; the newest one when every frame is
  // later and it lies more than two periods ahead (its stamps do not follow
  // the display's clock); else none, so that the picture on screen stays.
  std::optional<FrameRef> for_refresh(ovanti_time::HostTime time, std::chrono::nanoseconds period) const;
  // Runs a reclaim that readers left pending, unless a push or another
  // reclaim is running; readers call it after dropping frames so that
  // buffers return without waiting for the next push.
  void let_go() const;

  std::uint64_t pushed() const;
  std::uint64_t dropped() const;
  // Notifications skipped because the listener list was busy.
  std::uint64_t missed() const;
  // The stamp of push attempt `p` (counted from 0), kept for the last 256.
  std::uint64_t arrival(std::uint64_t p) const;
  std::size_t capacity() const;
  // Frame records the pool has made so far, and how many of them hold a
  // picture now (tests and status).
  std::size_t records() const;
  std::size_t filled() const;

  Waiter waiter() const;
  // Waits until a push after `seen` or until `timeout`; a push listener made
  // by a `Waiter` on this thread ends the wait early.
  Newer wait_parked(std::uint64_t seen, std::chrono::nanoseconds timeout) const;
  // Waits with a waiter made for the call.
  Newer wait_newer(std::uint64_t seen, std::chrono::nanoseconds timeout) const;

  // Registers a listener called on the writer's thread after every stored
  // push; held weakly, so it ends with its owner. A listener must return at
  // once.
  void on_push(const std::shared_ptr<Listener>& listener) const;
  std::uint64_t listeners() const;
  bool listened() const { return listeners() > 0; }

  // Replaces the one listener called on every new refresh tick.
  void on_refresh(const std::shared_ptr<Listener>& listener) const;
  // A display reports a refresh; true when that display drives the ring.
  bool refresh(std::uint64_t display, Tick tick) const;
  std::optional<Paced> paced(ovanti_time::HostTime now) const;

  void set_upstream(std::chrono::nanoseconds d) const;
  std::chrono::nanoseconds upstream() const;

  // The same pool.
  bool operator==(const FrameRing& o) const { return pool_ == o.pool_; }

 private:
  explicit FrameRing(std::shared_ptr<detail::Pool> pool) : pool_(std::move(pool)) {}
  std::shared_ptr<detail::Pool> pool_;
};

// Wakes the thread that made it on every push of its ring; dropping it ends
// its listener.
class Waiter {
 public:
  Newer wait_newer(std::uint64_t seen, std::chrono::nanoseconds timeout) const {
    return ring_.wait_parked(seen, timeout);
  }

 private:
  friend class FrameRing;
  Waiter(FrameRing ring, std::shared_ptr<Listener> listener)
      : ring_(std::move(ring)), listener_(std::move(listener)) {}
  FrameRing ring_;
  std::shared_ptr<Listener> listener_;
};

}  // namespace zelmor_video_in::ring

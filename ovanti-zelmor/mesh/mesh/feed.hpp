// What the mix worker hands the mesh: the hub's own program, block by block,
// stamped with its source time, for the mesh to send to its peers. The
// worker never waits here: a full ring refuses the block, and the feed it
// takes is swapped in under a try-lock.
//
// The mesh itself (peers, sessions, the sending thread) builds on this; until
// it runs, nothing installs a feed and the worker pushes nowhere.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "ovanti-rt/sync.hpp"

namespace zelmor::mesh {

// One block of the hub's own audio as the mesh takes it off the ring.
struct FeedBlock {
  std::vector<float> samples;  // interleaved
  std::uint32_t channels = 1;
  std::uint64_t mark = 0;  // host ns of the block's source time
};

// A bounded ring of blocks between the mix worker (the one producer) and the
// mesh thread (the one consumer). Every slot is allocated when it is made.
class MeshFeed {
 public:
  // Room for `blocks` blocks of at most `samples` floats each (each at least 1).
  MeshFeed(std::size_t blocks, std::size_t samples);
  MeshFeed(const MeshFeed&) = delete;
  MeshFeed& operator=(const MeshFeed&) = delete;

  // The worker's end: copies the block in (cut to a slot's room); false,
  // and counted, when the ring is full.
  bool push(std::span<const float> samples, std::uint32_t channels, std::uint64_t mark);
  // The mesh's end: the oldest block, or none.
  std::optional<FeedBlock> pop();

  std::size_t capacity() const { return capacity_; }
  std::uint64_t refused() const { return refused_.load(std::memory_order_relaxed); }

 private:
  struct Slot {
    std::vector<float> samples;
    std::size_t used = 0;
    std::uint32_t channels = 1;
    std::uint64_t mark = 0;
  };
  const std::size_t capacity_;
  std::unique_ptr<Slot[]> slots_;
  // Free-running counts of blocks pushed and popped; block n lives in slot n mod capacity.
  alignas(64) std::atomic<std::uint64_t> tail_{0};
  alignas(64) std::atomic<std::uint64_t> head_{0};
  std::atomic<std::uint64_t> refused_{0};
};

class Mesh {
 public:
  Mesh();

  // The feed the worker is to fill from now on (none: the mesh sends no
  // audio); each call is a new generation. Feeds the worker gave back are
  // let go here.
  void set_feed(std::shared_ptr<MeshFeed> feed);
  // Read by the worker on every pass without a lock.
  std::uint64_t feed_generation() const { return generation_.load(std::memory_order_acquire); }
  // The worker's take: `held` becomes the current feed and the generation
  // comes back; the feed it held before stays here until the next
  // `set_feed`, so that nothing is freed on the worker. None, and `held`
  // untouched, when the lock is busy.
  std::optional<std::uint64_t> take_feed(std::shared_ptr<MeshFeed>& held);

 private:
  struct State {
    std::shared_ptr<MeshFeed> feed;
    std::uint64_t generation = 0;
    std::vector<std::shared_ptr<MeshFeed>> given_back;
  };
  ovanti_rt::sync::Mutex<State> state_;
  std::atomic<std::uint64_t> generation_{0};
};

}  // namespace zelmor::mesh

// What the mix worker hands the mesh: the hub's own program, block by block,
// stamped with its source time, for the mesh to send to its peers. The
// worker never waits here: a full ring refuses the block, and the feed it
// takes is swapped in under a try-lock.
//
// The mesh handle (mesh.hpp) carries the feed; until audio goes to the
// mesh, nothing installs a feed and the worker pushes nowhere.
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


}  // namespace zelmor::mesh

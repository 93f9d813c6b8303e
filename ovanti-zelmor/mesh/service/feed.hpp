// What the mix worker hands the mesh: the hub's own program, block by block,
// stamped with the host time of its first frame, for the mesh thread to send
// to its peers. Two lock-free rings, one producer (the worker) and one
// consumer (the mesh thread): the samples, and a mark per block. The worker
// never waits: a block the rings have no room for is refused whole.
//
// The mix worker's feed of the hub's own program (`feed`: `Feed`, the worker's
// end, a block taken whole or refused, never waiting, and `FeedRx`, the mesh
// thread's, two lock-free rings of 32768 frames and 64 marks, made by each
// start and taken once with `Mesh::take_feed` whenever the generation moves).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "ovanti-rt/runs.hpp"

namespace zelmor::mesh {

inline constexpr std::size_t kFeedFrames = 32768;
inline constexpr std::size_t kFeedMarks = 64;

// One block as the marks ring carries it: the host time of its first frame
// and its count of interleaved samples.
struct FeedMark {
  std::uint64_t host = 0;
  std::size_t samples = 0;
};

// The worker's end.
class Feed {
 public:
  Feed(ovanti_rt::RunProducer<float> samples, ovanti_rt::RunProducer<FeedMark> marks, std::uint32_t channels)
      : samples_(std::move(samples)), marks_(std::move(marks)), channels_(channels) {}
  Feed(const Feed&) = delete;
  Feed& operator=(const Feed&) = delete;

  // True when the block was taken; false, with nothing written and the
  // refusal counted, when either ring lacks room for all of it.
  bool push(std::span<const float> samples, std::uint64_t host);
  std::uint32_t channels() const { return channels_; }
  std::uint64_t refused() const { return refused_; }

 private:
  ovanti_rt::RunProducer<float> samples_;
  ovanti_rt::RunProducer<FeedMark> marks_;
  std::uint32_t channels_;
  std::uint64_t refused_ = 0;
};

// The mesh thread's end.
struct FeedRx {
  ovanti_rt::RunConsumer<float> samples;
  ovanti_rt::RunConsumer<FeedMark> marks;

  // The next block's mark, its samples copied into `out` (cut to whole
  // frames of `out`'s room; what is cut off is passed over). None when no
  // block waits.
  struct Block {
    std::uint64_t host = 0;
    std::size_t samples = 0;  // taken into `out`
  };
  std::optional<Block> pop(std::span<float> out, std::uint32_t channels);
};

// Both ends, with room for 32768 frames of `channels` (at least 1) and 64 blocks.
std::pair<std::shared_ptr<Feed>, FeedRx> feed(std::uint32_t channels);

}  // namespace zelmor::mesh

// What the mix worker records into while a take runs. The take's side
// implements it; the worker owns the feed while it is installed in the
// link's recorder slot and hands it one block per mixed block.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace ovanti_mix {

// One remote channel's block for the recorder.
struct RecordChannel {
  std::uint32_t key = 0;    // the channel's ring key
  std::uint32_t delay = 0;  // frames behind live it was read at
  std::span<const float> samples;
};

class RecordFeed {
 public:
  virtual ~RecordFeed() = default;
  // Frames behind live at which the recorder wants the remote channels.
  virtual std::uint64_t depth_frames() const = 0;
  // One block of the recorded mix (interleaved), its instant (host ns) and
  // the remote channels read for it. Never waits, locks or allocates: a
  // block that does not fit is dropped.
  virtual void push_all(std::span<const float> samples, std::uint64_t instant_ns,
                        std::span<const RecordChannel> channels) = 0;
};

// The recorder slot's value: a take's feed, or none while nothing records.
using RecordSlot = std::unique_ptr<RecordFeed>;

}  // namespace ovanti_mix

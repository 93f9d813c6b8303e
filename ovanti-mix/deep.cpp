/*
 * Replays a channel's earlier tape placements through a second head. For each block the mixer
 * converts its depth in frames to a count of blocks and pushes the channel's current placement, or
 * none, into a ring; the entry that many blocks back is then read into a buffer. Changing the
 * depth empties the ring, so output resumes only once enough blocks have been pushed again.
 */
#include "ovanti-mix/deep.hpp"

#include <algorithm>
#include <cmath>

#include "ovanti-mix/core.hpp"

namespace ovanti_mix {

using ovanti_tape::audio::PlaceKind;
using ovanti_tape::audio::Placement;

Deep::Deep(const ovanti_tape::Read& spec, std::size_t block, std::uint32_t channels,
           std::size_t blocks_per_second)
    : block_(block == 0 ? 1 : block),
      channels_(channels == 0 ? 1 : channels),
      head_(spec, block_, channels_, 1.0),
      buffer_(block_ * channels_, 0.0f),
      ring_(std::max<std::size_t>(blocks_per_second, 1) + 1) {}

void Deep::reset() {
  std::fill(ring_.begin(), ring_.end(), std::nullopt);
  index_ = 0;
  head_.unplace();
  produced_ = false;
}

void Deep::push_and_read(const std::optional<Record>& now, std::size_t blocks_back,
                         const ovanti_tape::audio::AudioTape* tape,
                         const ovanti_tape::audio::PlaceLimits& limits, double nominal) {
  produced_ = false;
  // Stored before the lookup, so zero blocks back reads this very block.
  ring_[index_] = now;
  const std::size_t back = std::min(blocks_back, ring_.size() - 1);
  // Adding the size first keeps the unsigned subtraction from wrapping: size 5, index 1, back 3
  // gives slot 3.
  const std::optional<Record>& then = ring_[(index_ + ring_.size() - back) % ring_.size()];
  // Advances even when nothing is read, so one slot stays one block of time.
  index_ = (index_ + 1) % ring_.size();
  if (!then || tape == nullptr) return;

  const bool restart = tape->moves() != head_.moves_seen();
  Placement place = head_.place(limits, restart, then->pos, then->step, nominal);
  // Read as the main head read the same spot: whole frames at unity step
  // are copies, so the track holds the samples the mix held.
  const bool whole = snap_whole(place, nominal);
  head_.read_into(*tape, place, whole, then->continuous, then->wait, buffer_);
  produced_ = true;
}

// ---- the mixer's deep readers

void Mixer::set_deep_depth(std::uint64_t frames) {
  if (frames == deep_depth_) return;
  deep_depth_ = frames;
  for (auto* list : {&current_, &leaving_}) {
    for (Channel& c : *list) {
      if (c.deep) c.deep->reset();
    }
  }
}

void Mixer::read_deep(Channel& c, bool continuous, const ovanti_tape::audio::PlaceLimits& limits) {
  std::optional<Deep::Record> now;
  if (c.located) now = Deep::Record{c.located->pos, c.located->step, continuous, plan_wait_};
  const AudioTape* tape = tape_of(c);
  const double nominal = tape != nullptr ? tape->clock().rate / rate_ : 1.0;
  // Division rounds down: depth 1000 with blocks of 256 reads 3 blocks back, 768 frames.
  c.deep->push_and_read(now, static_cast<std::size_t>(deep_depth_ / block_), tape, limits, nominal);
}

}  // namespace ovanti_mix

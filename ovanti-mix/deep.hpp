// A remote channel's second reading for the recorder. Every block the
// channel's main head is placed somewhere on the remote's tape; the deep
// reader keeps those placements for a second and reads the one from `depth`
// frames ago with a head of its own. So a take's track of another hub's
// channel hears that hub as late as the recorder asks, when the audio that
// arrives late over the network has arrived, while the mix hears it live.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ovanti-tape/head.hpp"
#include "ovanti-tape/read.hpp"
#include "ovanti-tape/tape.hpp"

namespace ovanti_mix {

class Deep {
 public:
  // One block's read of the main head.
  struct Record {
    double pos = 0, step = 1;
    bool continuous = false;  // the block continued the one before it
    std::uint32_t wait = 0;   // the plan wait of that block
  };

  // Room for `blocks_per_second` blocks back (the ring holds one more).
  Deep(const ovanti_tape::Read& spec, std::size_t block, std::uint32_t channels,
       std::size_t blocks_per_second);

  // Forgets every kept read and the head's placement.
  void reset();
  // Keeps this block's read (none: the channel was not located) and reads,
  // from `tape`, the one kept `blocks_back` blocks ago when there is one.
  // `nominal` is the tape's step per output frame. Allocates nothing.
  void push_and_read(const std::optional<Record>& now, std::size_t blocks_back,
                     const ovanti_tape::audio::AudioTape* tape, const ovanti_tape::audio::PlaceLimits& limits,
                     double nominal);

  // This block's reading; meaningful while `produced`.
  std::span<const float> block() const { return buffer_; }
  bool produced() const { return produced_; }
  std::size_t ring_size() const { return ring_.size(); }

 private:
  std::size_t block_;
  std::uint32_t channels_;
  ovanti_tape::audio::AudioHead head_;
  std::vector<float> buffer_;
  std::vector<std::optional<Record>> ring_;
  std::size_t index_ = 0;  // where the next read is kept
  bool produced_ = false;
};

}  // namespace ovanti_mix

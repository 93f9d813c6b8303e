// Click-free gain changes and crossfades. A `Level` ramps from where it is to
// a new target along an equal-power curve, optionally after a wait of some
// frames into the block, and adds a scaled signal into a sum; a `Switch` is
// the same curve used as the position of a crossfade from an old signal to a
// new one. Everything here works on buffers the caller owns and allocates
// nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace ovanti_mix {

// Stereo weights of one destination: equal power, unity at centre, √2 at
// the hard side.
struct Pan {
  float left = 1.0f;
  float right = 1.0f;
  bool operator==(const Pan&) const = default;
  bool unity() const { return left == 1.0f && right == 1.0f; }
};

// A pan of 0 gives (1, 1); otherwise p is clamped to −1..1.
Pan pan_weights(float pan);

struct Level {
  float target = 0.0f;
  float from = 0.0f;
  std::uint32_t length = 0;
  std::uint32_t remaining = 0;  // 0: no ramp, the value is the target
  std::uint32_t wait = 0;       // frames of this block before the ramp starts

  // The gain at frame `i` of the current block.
  float at(std::uint32_t i) const;
  // The value where the ramp stands at the block start (after any wait).
  float current() const;
  bool ramping() const { return remaining > 0; }
  // Non-zero or on its way somewhere: worth summing.
  bool audible() const { return target != 0.0f || remaining > 0; }

  // A changed target ramps from the present value over `ramp` frames,
  // starting `wait` frames into the block; a ramp of 0 jumps.
  void set(float new_target, std::uint32_t ramp, std::uint32_t wait_frames);
  void advance(std::uint32_t frames);

  // dst (+)= src × value. `first` set overwrites instead of adding and is
  // then cleared, so that a sum is never zeroed before its first writer.
  void add(std::span<float> dst, std::span<const float> src, std::uint32_t channels, bool& first) const;
  // As `add`, with stereo weights gliding from `start` to `now` across the block.
  void add_weighted(std::span<float> dst, std::span<const float> src, std::uint32_t channels, bool& first,
                    Pan start, Pan now) const;
  // The weights of even and odd samples with which `add_weighted` sums a
  // block, when they hold across it: no ramp, and no pan glide on stereo.
  std::optional<Pan> steady(std::uint32_t channels, Pan start, Pan now) const;
};

// One sum a block goes into with constant weights on its even and odd
// samples, overwriting it when `write`. Plain fields: a channel's list of
// them is filled as it is mixed, never cleared first.
struct SumInto {
  float* dst;
  float left, right;
  bool write;
};
// Each `into[i].dst` (+)= src × its weights, as `Level::add_weighted` with
// those weights sums it, sample for sample: one pass over `src` for all
// the sums rather than one for each.
void add_into(std::span<const float> src, std::span<const SumInto> into);

// A crossfade position: 0 all old, 1 all new.
struct Switch : Level {
  // out = new × x + old × √(1 − x²), frame by frame.
  void blend(std::span<float> out, std::span<const float> old, std::span<const float> fresh,
             std::uint32_t channels) const;
};

}  // namespace ovanti_mix

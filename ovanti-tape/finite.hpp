// A sample that is no number (NaN, +inf or -inf) is heard as silence. Such
// samples come from float sources (a decoded file, a capture, a plug-in, a
// peer); left in, one poisons every sum, filter and meter it reaches.
#pragma once

#include <bit>
#include <cstdint>
#include <span>

namespace ovanti_tape::audio {

// Zeroes every sample whose exponent bits are all set. One select per
// sample, without a branch: the loop vectorises.
inline void silence_non_finite(std::span<float> samples) {
  for (float& s : samples) {
    const bool finite = (std::bit_cast<std::uint32_t>(s) & 0x7f800000u) != 0x7f800000u;
    s = finite ? s : 0.0f;
  }
}

}  // namespace ovanti_tape::audio

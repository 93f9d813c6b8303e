// The draws the fake controllers (`--fake-midi`, `--fake-pad`) play from:
// one seed turned into a state by SplitMix64, stepped by xorshift64*, so
// that two runs play the same stream.
#pragma once

#include <cstdint>

namespace zelmor::midi {

// The seed the fake generators share: "zelm" read as a big-endian number.
inline constexpr std::uint64_t kFakeSeed = 0x7A656C6Dull;

class Draws {
 public:
  explicit Draws(std::uint64_t seed) {
    std::uint64_t z = seed + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    state_ = z == 0 ? 1 : z;
  }
  // Steps the state and gives the step's output.
  std::uint64_t draw() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1Dull;
  }
  // The state itself, which the fakes test after a step.
  std::uint64_t state() const { return state_; }

 private:
  std::uint64_t state_;
};

}  // namespace zelmor::midi

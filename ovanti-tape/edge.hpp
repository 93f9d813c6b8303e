// Soft edges for network audio with gaps: the last real frame is held and
// faded out when a block is missing, and the next real audio fades in, each
// over 5 ms (a raised-cosine gain).
#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace ovanti_tape::audio {

class EdgeFade {
 public:
  // channels 0 counts as 1; the fade lasts max(rate ÷ 200, 1) frames.
  static EdgeFade for_rate(std::uint32_t channels, std::uint32_t rate);

  // A real block, faded in (in place) while the level is below 1. A block
  // shorter than one frame is ignored entirely.
  void audio(std::span<float> block);
  // Fills `out` for a missing block: the held frame fading out over at most
  // the fade length (shorter when the gap is expected to be shorter), then silence.
  void silence(std::span<float> out, std::uint32_t expected_gap);

  std::uint32_t len() const { return len_; }
  float level() const { return level_; }
  bool in_gap() const { return in_gap_; }
  static float gain(float level);

 private:
  EdgeFade(std::uint32_t channels, std::uint32_t len);

  std::unique_ptr<float[]> hold_;
  std::uint32_t channels_;
  std::uint32_t len_;
  float level_ = 0;
  float from_ = 0;
  std::uint32_t gap_len_ = 0;
  std::uint32_t gap_done_ = 0;
  bool in_gap_ = true;
};

}  // namespace ovanti_tape::audio

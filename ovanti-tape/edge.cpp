#include "ovanti-tape/edge.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace ovanti_tape::audio {

EdgeFade::EdgeFade(std::uint32_t channels, std::uint32_t len)
    : hold_(std::make_unique<float[]>(channels)), channels_(channels), len_(len) {}

EdgeFade EdgeFade::for_rate(std::uint32_t channels, std::uint32_t rate) {
  return EdgeFade(channels == 0 ? 1 : channels, std::max<std::uint32_t>(rate / 200, 1));
}

float EdgeFade::gain(float level) {
  return 0.5f - 0.5f * std::cos(std::numbers::pi_v<float> * level);
}

void EdgeFade::audio(std::span<float> block) {
  const std::size_t frames = block.size() / channels_;
  if (frames == 0) return;
  std::memcpy(hold_.get(), &block[(frames - 1) * channels_], channels_ * sizeof(float));
  in_gap_ = false;
  if (level_ >= 1.0f) return;
  const float step = 1.0f / static_cast<float>(len_);
  for (std::size_t i = 0; i < frames; ++i) {
    level_ += step;
    // Within half a step of the top counts as the top: summing len × (1/len)
    // in floats may stop just short of 1 and leave one frame scaled.
    if (level_ >= 1.0f - 0.5f * step) {
      level_ = 1.0f;
      break;
    }
    const float g = gain(level_);
    for (std::uint32_t c = 0; c < channels_; ++c) block[i * channels_ + c] *= g;
  }
}

void EdgeFade::silence(std::span<float> out, std::uint32_t expected_gap) {
  if (!in_gap_) {
    in_gap_ = true;
    from_ = level_;
    gap_len_ = std::max<std::uint32_t>(std::min(len_, expected_gap), 1);
    gap_done_ = 0;
  }
  const std::size_t frames = out.size() / channels_;
  for (std::size_t i = 0; i < frames; ++i) {
    float* frame = &out[i * channels_];
    if (gap_done_ < gap_len_) {
      ++gap_done_;
      level_ = static_cast<float>(gap_len_ - gap_done_) * from_ / static_cast<float>(gap_len_);
      const float g = gain(level_);
      for (std::uint32_t c = 0; c < channels_; ++c) frame[c] = hold_[c] * g;
    } else {
      level_ = 0.0f;
      std::fill(frame, frame + channels_, 0.0f);
    }
  }
}

}  // namespace ovanti_tape::audio

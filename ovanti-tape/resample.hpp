// Windowed-sinc interpolation of interleaved audio at fractional positions:
// 32 taps (a Kaiser window, β = 8, over ±16 frames) from one shared table of
// 257 phases, blended linearly between adjacent phases. The cutoff is the
// input's Nyquist frequency at every step: it interpolates, and does not
// band-limit when the output rate is lower.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace ovanti_tape::audio::resample {

inline constexpr int kTaps = 32;
inline constexpr int kPhases = 256;
// Frames needed around an interpolated point: 15 before, 16 after.
inline constexpr int kBefore = 15;
inline constexpr int kAfter = 16;

struct Table {
  alignas(64) float rows[kPhases + 1][kTaps];
};

// Built once per process on first use (thread-safe), never freed.
const Table& table();

// Fills `out` (whole frames) from `src` starting at source frame `start`,
// advancing `step` source frames per output frame. The caller provides 15
// frames before and 16 after every point it reads; frames outside `src`
// read as silence.
void read(std::span<const float> src, std::uint32_t channels, std::span<float> out, double start,
          double step);

// A streaming rate converter that keeps its own input history: push frames at
// the input rate, pull frames at the output rate.
class Converter {
 public:
  // channels and capacity (in frames) 0 count as 1. Builds the table.
  Converter(std::uint32_t channels, std::size_t capacity);

  // Starts over with 15 frames of silence, at step input ÷ output (0 counts as 1).
  void reset(std::uint32_t input_rate, std::uint32_t output_rate);
  // Takes as many whole frames as fit; returns how many.
  std::size_t push(std::span<const float> input);
  // Produces as many frames as the held input allows (16 frames of look-ahead); returns how many.
  std::size_t pull(std::span<float> output);

  double step() const { return step_; }
  std::size_t held() const { return held_; }
  std::uint32_t channels() const { return channels_; }

 private:
  std::uint32_t channels_;
  std::size_t frames_;  // buffer size in frames: capacity + 34
  std::unique_ptr<float[]> buffer_;
  double step_ = 1.0;
  std::size_t held_ = kBefore;
  std::int64_t first_ = -kBefore;
  double pos_ = 0.0;
};

}  // namespace ovanti_tape::audio::resample

namespace ovanti_tape::audio {
using resample::Converter;
}  // namespace ovanti_tape::audio

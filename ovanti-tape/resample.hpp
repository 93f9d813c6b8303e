// Windowed-sinc resampling of interleaved audio.
//
// `read` interpolates at fractional positions for a source that runs a hair
// off the hub's clock: 32 taps (a Kaiser window, β = 8, over ±16 frames)
// from one shared table of 257 phases, blended linearly between adjacent
// phases, its cutoff the input's Nyquist frequency.
//
// `Converter` changes the rate of a stream: its filter is built for the
// ratio, its cutoff 0.92 of the lower of the two Nyquist frequencies, its
// kernel 16 zero crossings a side, widened in proportion when the rate goes
// down, so that what the lower rate cannot hold is taken out rather than
// folded back into the band.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace ovanti_tape::audio::resample {

inline constexpr int kTaps = 32;
inline constexpr int kPhases = 256;
// Frames needed around an interpolated point: 15 before, 16 after.
inline constexpr int kBefore = 15;
inline constexpr int kAfter = 16;
// The widest a converter's filter gets, in frames a side.
inline constexpr int kWidestHalf = 512;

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
// the input rate, pull frames at the output rate. Output frame k stands for
// input position k × step; before the first frame the input reads as that
// frame, so the filter starts from a steady signal rather than from silence.
class Converter {
 public:
  // channels and capacity (in frames) 0 count as 1.
  Converter(std::uint32_t channels, std::size_t capacity);

  // Starts over at step input ÷ output (0 counts as 1). A ratio other than
  // the last one builds its filter, and a wider one than any before takes
  // more room: call it off the audio thread. Push and pull never allocate.
  void reset(std::uint32_t input_rate, std::uint32_t output_rate);
  // Takes as many whole frames as fit; returns how many.
  std::size_t push(std::span<const float> input);
  // Produces as many frames as the held input allows (`half` frames of
  // look-ahead); returns how many.
  std::size_t pull(std::span<float> output);

  double step() const { return step_; }
  std::size_t held() const { return held_; }
  std::uint32_t channels() const { return channels_; }
  // Half the filter's length in frames: 16, or more when the rate goes down.
  int half() const { return half_; }
  // The filter's cutoff as a fraction of the input's Nyquist frequency.
  double cutoff() const { return cutoff_; }

 private:
  void build(double ratio);
  void filter(const float* base, float fraction, float* out) const;

  std::uint32_t channels_;
  std::size_t capacity_;
  std::vector<float> buffer_;  // (capacity + taps + 2) frames
  std::vector<float> rows_;    // kPhases + 1 rows of `taps` weights
  mutable std::vector<float> weights_;
  double built_ = 0.0;  // the ratio `rows_` was built for; 0: none
  double step_ = 1.0;
  double cutoff_ = 1.0;
  int half_ = kAfter;
  int taps_ = kTaps;
  std::size_t frames_ = 0;
  std::size_t held_ = 0;
  std::int64_t first_ = 0;
  double pos_ = 0.0;
  bool started_ = false;
};

}  // namespace ovanti_tape::audio::resample

namespace ovanti_tape::audio {
using resample::Converter;
}  // namespace ovanti_tape::audio

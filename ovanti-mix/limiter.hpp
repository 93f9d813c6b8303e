// Delay lines and the look-ahead safety limiter that ends a chain.
//
// The limiter holds the audio back by 1.5 ms and meanwhile lowers its gain
// along the average of the last L + 1 window minima, so a peak is met by a
// gain that has been falling smoothly for L + 1 frames; the reduction holds
// for 10 ms, then releases with a 100 ms time constant, and a hard clamp at
// the ceiling catches whatever the smoothing missed. O(1) amortised per
// frame, and nothing is allocated after construction.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace ovanti_mix {

class Delay {
 public:
  // A change of delay crossfades linearly over this many frames.
  static constexpr std::uint32_t kFade = 480;

  // The ring holds `ring_frames` frames; `delay_frames` is cut to fit.
  Delay(std::uint32_t channels, std::size_t ring_frames, std::uint32_t delay_frames);

  // Delays the interleaved buffer in place.
  void run(std::span<float> buffer);
  // Keeps the history current without touching the audio, so that a later
  // delay starts from real past frames.
  void record(std::span<const float> buffer);
  // Sets the delay (in frames), crossfading from the old one when `fade`.
  void change(std::uint32_t frames, bool fade);

  std::uint32_t frames() const { return delay_ / chunk_; }
  std::uint32_t samples() const { return delay_; }
  std::uint32_t fade_left() const { return fade_; }
  std::uint32_t channels() const { return chunk_; }
  bool engaged() const { return delay_ != 0 || fade_ != 0; }
  // Takes over another line's ring and running state (same channel count);
  // the other gets this one's, so nothing is freed or allocated here.
  void swap_state(Delay& other) noexcept;

  // One frame (chunk samples) through the line.
  void run_frame(float* frame);

 private:
  std::vector<float> ring_;
  std::size_t write_ = 0;
  std::uint32_t delay_ = 0;     // samples
  std::uint32_t previous_ = 0;  // samples, the delay a fade comes from
  std::uint32_t chunk_;
  std::uint32_t fade_ = 0;
};

class Limiter {
 public:
  Limiter(std::uint32_t rate, std::uint32_t channels);

  void run(std::span<float> buffer);

  // Switches on only for a positive finite ceiling; the lookahead delay
  // fades in or out when the limiter has run before.
  void configure(bool on, float ceiling);
  // Takes over a running limiter's state when it has the same shape.
  bool take_over(Limiter& old) noexcept;

  bool on() const { return on_; }
  float ceiling() const { return ceiling_; }
  std::uint32_t lookahead() const { return lookahead_; }
  std::uint32_t channels() const { return chunk_; }
  // On, delaying, fading or still reducing: it changes the audio.
  bool engaged() const { return on_ || delay_.engaged() || below_ > 0 || gain_ < 1.0; }
  // The lowest gain applied during the last run (1 when none).
  float lowest() const { return lowest_; }
  double gain() const { return gain_; }
  const Delay& delay() const { return delay_; }

 private:
  struct Mark {
    std::uint64_t frame;
    double gain;
  };

  Delay delay_;
  std::vector<Mark> window_;
  std::size_t head_ = 0, len_ = 0;
  std::uint32_t span_;  // W
  std::vector<double> average_;
  std::size_t avg_index_ = 0;
  double sum_;
  std::uint32_t below_ = 0;
  bool on_ = false;
  float ceiling_ = 1.0f;
  std::uint32_t chunk_;
  std::uint32_t lookahead_;  // L
  double release_;
  double gain_ = 1.0;
  std::uint64_t counter_ = 0;
  float lowest_ = 1.0f;
  bool ran_ = false;
};

}  // namespace ovanti_mix

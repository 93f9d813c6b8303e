// The first stage of hearing the beat: a mono stream becomes an onset
// strength, one value per hop, stamped with the host time it stands for.
// Sized once from the sample rate; pushing never allocates beyond the
// caller's list of frames.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ovanti-base/error.hpp"

namespace zelmor::beat::onset {

// A radix-2 FFT of one power-of-two size, in 32-bit floats, with its
// twiddles and bit reversal worked out once.
class Fft {
 public:
  // "FFT size {} is not a power of two" for any other size.
  static ovanti_base::Result<Fft> make(std::uint32_t n);
  std::uint32_t size() const { return n_; }
  // In place; both spans hold `size()` values.
  void forward(std::span<float> re, std::span<float> im) const;

 private:
  std::uint32_t n_ = 0;
  std::vector<float> cos_, sin_;
  std::vector<std::uint32_t> reversed_;
};

// One onset frame: host time in seconds and strength.
using Frame = std::pair<double, float>;

class Onset {
 public:
  explicit Onset(std::uint32_t rate);

  // Appends one frame per completed hop; `start` is the host time of the
  // block's first sample and `latency` is taken off every frame's time.
  void push(std::span<const float> samples, std::vector<Frame>& out, double start, double rate,
            double latency);

  std::uint32_t hop() const { return hop_; }
  std::uint32_t window() const { return n_; }
  const std::vector<std::pair<std::uint32_t, std::uint32_t>>& bands() const { return bands_; }

 private:
  float analyse();

  std::uint32_t hop_ = 256;
  std::uint32_t n_ = 1024;
  std::vector<float> ring_;
  std::uint32_t write_ = 0;
  std::uint32_t fill_ = 0;
  std::uint32_t since_hop_ = 0;
  std::vector<float> window_;
  float normaliser_ = 0;
  Fft fft_;
  std::vector<float> re_, im_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> bands_;
  std::vector<float> history_[3];
  std::uint64_t frames_ = 0;
};

// The hop for a sample rate: 256 up to 48 kHz's multiple 1, then 256 times
// the multiple rounded up to a power of two.
std::uint32_t hop_for(std::uint32_t rate);

}  // namespace zelmor::beat::onset

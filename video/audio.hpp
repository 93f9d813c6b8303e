// The sound a mix's shaders see: once a turn the newest 512 stereo frames
// of the audio mix it hears are written as a waveform and, through a
// 512-point FFT, as a spectrum into small textures of two rows (row 0
// channel 1, row 1 channel 0), with narrower copies where a shader asks for
// them. Silence is written once and then costs nothing.
//
// `audio` (`AudioIn`, `Audio`: waveform and spectrum textures of two rows from
// a 512-point FFT, narrow peak textures, `half`, and `program_in`, the program
// tape's `ovanti_mix::ProgramAudio` as an `AudioIn`). The hub's
// `live::hub::VideoLive` is the router's side of one `Live` (`live()`):
// controller values, route writes and, in `route`, OSC values of driven
// addresses land in its cells; until the engine registers a setup there are no
// cells and writes are dropped. Shader programs and the engine's setup:
// `program` (`resolve`, the texture plan, `Program::build` with pass targets,
// size expressions and imported images, `Ready`, and `check`, which the
// `check_shader` operation answers with).
#pragma once

#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "ovanti-mix/program.hpp"
#include "video/audio_in.hpp"
#include "video/gpu.hpp"

namespace zelmor_video::audio {

// The nearest 16-bit float, ties to even; beyond the range, infinity.
inline std::uint16_t half(float value) {
  const auto x = std::bit_cast<std::uint32_t>(value);
  const std::uint32_t sign = (x >> 16) & 0x8000;
  const std::uint32_t exponent = (x >> 23) & 0xFF;
  std::uint32_t mantissa = x & 0x7FFFFF;
  if (exponent == 0xFF)
    return static_cast<std::uint16_t>(sign | 0x7C00 | (mantissa ? 0x200 | (mantissa >> 13) : 0));
  const int e = static_cast<int>(exponent) - 112;
  if (e >= 31) return static_cast<std::uint16_t>(sign | 0x7C00);
  std::uint32_t shift = 13;
  std::uint32_t base = static_cast<std::uint32_t>(e) << 10;
  if (e <= 0) {
    // Below the smallest normal half: a subnormal, or zero.
    shift = static_cast<std::uint32_t>(14 - e);
    if (shift > 24) return static_cast<std::uint16_t>(sign);
    mantissa |= 0x800000;
    base = 0;
  }
  std::uint32_t h = base | (mantissa >> shift);
  const std::uint32_t rest = mantissa & ((1U << shift) - 1);
  const std::uint32_t halfway = 1U << (shift - 1);
  // A carry out of the mantissa lands on the next exponent, and past the
  // largest one on infinity.
  if (rest > halfway || (rest == halfway && (h & 1))) ++h;
  return static_cast<std::uint16_t>(sign | h);
}

// Widths of the full textures.
inline constexpr std::uint32_t kWaveWidth = 512;
inline constexpr std::uint32_t kSpectrumWidth = 256;

// The 512-point transform on tables made once.
class Fft {
 public:
  Fft();
  // The 256 bin magnitudes of one channel of interleaved stereo `samples`,
  // windowed, divided by half the window's sum (a full-scale sine centred
  // on a bin reads about 1).
  void magnitudes(std::span<const float> samples, std::size_t channel, std::span<float> out);

 private:
  std::array<std::pair<float, float>, 256> twiddles_;
  std::array<std::uint16_t, 512> reverse_;
  std::array<float, 512> window_;
  std::array<float, 512> re_;
  std::array<float, 512> im_;
  float scale_ = 128;
};

// A texture narrower than the full one, for shaders that ask for it.
struct Narrow {
  std::uint32_t width = 0;
  bool fft = false;
  gpu::Target target;
};

// One heard audio mix, on the render thread only.
class Audio {
 public:
  Audio(const gpu::Gpu& gpu, std::shared_ptr<AudioIn> input);

  // Makes sure a texture of that kind and width exists; a new one makes
  // the next update write every texture.
  void want(const gpu::Gpu& gpu, bool fft, std::uint32_t width);
  // Refreshes the textures once per turn stamp.
  void update(const gpu::Gpu& gpu, std::int64_t stamp);
  // The texture for an audio input of that kind and width.
  const gpu::Target& texture(bool fft, std::uint32_t width) const;

  std::span<const float> samples() const { return samples_; }
  // Channel 0's 256 magnitudes, then channel 1's.
  std::span<const float> spectrum() const { return spectrum_; }
  bool silent() const { return silent_; }

 private:
  void write(const gpu::Gpu& gpu, const gpu::Target& target, std::uint32_t width, auto&& value_at);

  std::array<float, 2 * kFrames> samples_{};
  std::array<float, 2 * kSpectrumWidth> spectrum_{};
  Fft fft_;
  std::vector<std::uint8_t> texels_;
  std::vector<Narrow> narrow_;
  gpu::Target wave_;
  gpu::Target spectrum_texture_;
  std::shared_ptr<AudioIn> input_;
  std::int64_t stamp_ = -1;
  bool silent_ = false;
};

// The program's sound (or a slot mix's) as the engine hears it: the
// newest frames of its program tape, silent once the tape stops growing.
std::shared_ptr<AudioIn> program_in(const ovanti_mix::ProgramTape& tape);

// The sound an engine hears, handed over whole while it runs: an engine may
// start before the sound it is to hear exists. Until then it hears nothing.
class HandedAudio final : public AudioIn {
 public:
  void hand(std::shared_ptr<AudioIn> audio) { inner_.store(std::move(audio)); }
  bool newest(std::span<float> out) override {
    const std::shared_ptr<AudioIn> now = inner_.load();
    return now && now->newest(out);
  }

 private:
  std::atomic<std::shared_ptr<AudioIn>> inner_;
};

}  // namespace zelmor_video::audio

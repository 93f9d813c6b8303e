/*
 * Carries sound from an AudioIn to the textures that shaders read. Audio::update pulls the
 * samples, passes both channels through Fft and hands each texture's values to write, which packs
 * them as half floats and uploads them. A narrow texture has to be asked for with want before
 * texture can find it; otherwise the full one is returned. The stamp and the silent flag decide
 * whether an update does any work.
 */
#include "video/audio.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

namespace zelmor_video::audio {

Fft::Fft() {
  double sum = 0;
  for (std::size_t k = 0; k < 256; ++k) {
    const double angle = -2.0 * std::numbers::pi * static_cast<double>(k) / 512.0;
    twiddles_[k] = {static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))};
  }
  for (std::size_t n = 0; n < 512; ++n) {
    // Mirrors the nine bits of the index: 1 becomes 256 and 3 becomes 384.
    std::uint16_t r = 0;
    for (int bit = 0; bit < 9; ++bit)
      if (n & (1U << bit)) r |= static_cast<std::uint16_t>(1U << (8 - bit));
    reverse_[n] = r;
    window_[n] =
        static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(n) / 512.0));
    sum += window_[n];
  }
  // The window sums to 256, so this is 128: a sine of amplitude 1 centred on a bin adds up to 128
  // there and reads 1.
  scale_ = static_cast<float>(sum / 2);
}

void Fft::magnitudes(std::span<const float> samples, std::size_t channel, std::span<float> out) {
  for (std::size_t n = 0; n < 512; ++n) {
    // Storing in bit-reversed order lets the stages below work in place and leave the bins in
    // natural order. The buffers are members, so one Fft serves one call at a time.
    re_[reverse_[n]] = samples[2 * n + channel] * window_[n];
    im_[reverse_[n]] = 0;
  }
  for (std::size_t m = 2; m <= 512; m *= 2) {
    // Each stage joins pairs of half-length transforms. `step` spreads its angles over the one
    // table: for m = 8 it is 64, so j reads entries 0, 64, 128 and 192.
    const std::size_t half_m = m / 2, step = 512 / m;
    for (std::size_t j = 0; j < half_m; ++j) {
      const auto [tr, ti] = twiddles_[j * step];
      for (std::size_t start = 0; start < 512; start += m) {
        const std::size_t a = start + j, b = a + half_m;
        const float br = tr * re_[b] - ti * im_[b];
        const float bi = tr * im_[b] + ti * re_[b];
        // The b half has to be written first, while re_[a] and im_[a] still hold their old values.
        re_[b] = re_[a] - br;
        im_[b] = im_[a] - bi;
        re_[a] += br;
        im_[a] += bi;
      }
    }
  }
  for (std::size_t k = 0; k < 256; ++k) out[k] = std::sqrt(re_[k] * re_[k] + im_[k] * im_[k]) / scale_;
}

namespace {
float wave(float s) {
  return std::clamp(s, -1.0f, 1.0f) * 0.5f + 0.5f;
}
}  // namespace

Audio::Audio(const gpu::Gpu& gpu, std::shared_ptr<AudioIn> input)
    : wave_(gpu.target(kWaveWidth, 2, gpu::Format::Rgba16Float, false)),
      spectrum_texture_(gpu.target(kSpectrumWidth, 2, gpu::Format::Rgba16Float, false)),
      input_(std::move(input)) {
  // Enough for the widest texture, 512 × 2 texels of 8 bytes, so write never has to allocate
  // again.
  texels_.reserve(8192);
}

void Audio::want(const gpu::Gpu& gpu, bool fft, std::uint32_t width) {
  if (width >= (fft ? kSpectrumWidth : kWaveWidth)) return;
  width = std::max(width, 1U);
  if (std::ranges::any_of(narrow_, [&](const Narrow& n) { return n.fft == fft && n.width == width; })) return;
  narrow_.push_back({width, fft, gpu.target(width, 2, gpu::Format::Rgba16Float, false)});
  // Both resets are needed to fill the new texture: the stamp lets update run again in the same
  // turn, and the flag gets it past the early return in silence.
  stamp_ = -1;
  silent_ = false;
}

const gpu::Target& Audio::texture(bool fft, std::uint32_t width) const {
  if (width >= (fft ? kSpectrumWidth : kWaveWidth)) return fft ? spectrum_texture_ : wave_;
  width = std::max(width, 1U);
  for (const Narrow& n : narrow_)
    if (n.fft == fft && n.width == width) return n.target;
  return fft ? spectrum_texture_ : wave_;
}

void Audio::write(const gpu::Gpu& gpu, const gpu::Target& target, std::uint32_t width, auto&& value_at) {
  texels_.resize(std::size_t{width} * 16);
  std::uint8_t* at = texels_.data();
  constexpr std::uint16_t kOne = 0x3C00;
  // Row 0 shows channel 1, row 1 channel 0.
  for (std::size_t channel : {1U, 0U})
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint16_t v = half(value_at(channel, x));
      const std::uint16_t texel[4] = {v, v, v, kOne};
      std::memcpy(at, texel, 8);
      at += 8;
    }
  gpu->device->write_texture(target.texture, texels_, width * 8);
  gpu->counts.writes.fetch_add(1, std::memory_order_relaxed);
}

void Audio::update(const gpu::Gpu& gpu, std::int64_t stamp) {
  if (stamp == stamp_) return;
  stamp_ = stamp;
  if (input_ && input_->newest(samples_)) {
    silent_ = false;
  } else {
    // The textures already hold silence, 0.5 in the waveform and 0 in the spectrum.
    if (silent_) return;
    samples_.fill(0);
    silent_ = true;
  }
  write(gpu, wave_, kWaveWidth, [&](std::size_t ch, std::uint32_t x) { return wave(samples_[2 * x + ch]); });
  fft_.magnitudes(samples_, 0, std::span(spectrum_).first(kSpectrumWidth));
  fft_.magnitudes(samples_, 1, std::span(spectrum_).last(kSpectrumWidth));
  write(gpu, spectrum_texture_, kSpectrumWidth,
        [&](std::size_t ch, std::uint32_t x) { return spectrum_[ch * kSpectrumWidth + x]; });
  for (const Narrow& n : narrow_) {
    const std::uint32_t w = n.width;
    if (n.fft) {
      write(gpu, n.target, w, [&](std::size_t ch, std::uint32_t x) {
        // Each texel takes the peak of its share of bins, so a lone tone is not averaged away. At
        // w = 100, texel 0 covers bins 0 and 1, texel 1 bins 2 to 4.
        const std::uint32_t from = x * kSpectrumWidth / w;
        const std::uint32_t to = std::max((x * kSpectrumWidth + kSpectrumWidth) / w, from + 1);
        float best = 0;
        for (std::uint32_t b = from; b < to; ++b) {
          const float m = spectrum_[ch * kSpectrumWidth + b];
          if (!std::isnan(m) && m > best) best = m;
        }
        return best;
      });
    } else {
      write(gpu, n.target, w, [&](std::size_t ch, std::uint32_t x) {
        const std::uint32_t from = x * kWaveWidth / w;
        const std::uint32_t to = std::max((x + 1) * kWaveWidth / w, from + 1);
        float best = samples_[2 * from + ch];
        for (std::uint32_t f = from + 1; f < to; ++f) {
          const float s = samples_[2 * f + ch];
          // Keeps the sign of the strongest sample: of 0.5 and -0.8 it is -0.8, which wave turns
          // into 0.1.
          if (std::abs(s) > std::abs(best)) best = s;
        }
        return wave(best);
      });
    }
  }
}

namespace {
class ProgramIn final : public AudioIn {
 public:
  // Takes a reader of its own from the tape, so every program_in call gives an independent input.
  explicit ProgramIn(const ovanti_mix::ProgramTape& tape) : audio_(tape.reader()) {}
  bool newest(std::span<float> out) override { return audio_.newest(out); }

 private:
  ovanti_mix::ProgramAudio audio_;
};
}  // namespace

std::shared_ptr<AudioIn> program_in(const ovanti_mix::ProgramTape& tape) {
  return std::make_shared<ProgramIn>(tape);
}

}  // namespace zelmor_video::audio

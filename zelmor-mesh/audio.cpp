/*
 * Converts between interleaved float samples and L16 units, in buffers the callers own. Encoding
 * and decoding check every size before the first write, so a refusal leaves the output untouched.
 */
#include "zelmor-mesh/audio.hpp"

#include <algorithm>
#include <cmath>

namespace zelmor_mesh::audio {

namespace {

std::int16_t to_l16(float sample) {
  // A non-number is silence rather than whatever the conversion makes of it.
  if (std::isnan(sample)) return 0;
  // Within ±32767 after the clamp; the cast cuts toward zero, so adding a
  // half of the sign's rounds halves away from zero.
  const double scaled = static_cast<double>(std::clamp(sample, -1.0F, 1.0F)) * 32767.0;
  // For example, 0.5 scales to 16383.5 and becomes 16384, and -0.5 becomes -16384. The result
  // never reaches -32768.
  return static_cast<std::int16_t>(scaled + (scaled < 0 ? -0.5 : 0.5));
}

}  // namespace

Encoded encode_l16(std::span<const float> samples, std::size_t channels, std::uint32_t rate,
                   std::span<std::uint8_t> out) {
  const std::size_t used = std::clamp<std::size_t>(channels, 1, 255);
  // The size is reported even on refusal, so a caller can bring a larger buffer: 4 samples need 13
  // bytes. A refusal with enough room means the samples were not whole frames of the clamped
  // channel count.
  const Encoded refused{false, 2 * samples.size() + kL16HeaderBytes};
  if (out.size() < refused.needed || samples.size() % used != 0) return refused;
  out[0] = static_cast<std::uint8_t>(used);
  // High byte first: 48000 is 0xBB80 and is written as 00 00 BB 80.
  for (int i = 0; i < 4; ++i) out[1 + i] = static_cast<std::uint8_t>(rate >> (24 - 8 * i));
  std::uint8_t* at = out.data() + kL16HeaderBytes;
  for (const float sample : samples) {
    const auto value = static_cast<std::uint16_t>(to_l16(sample));
    *at++ = static_cast<std::uint8_t>(value >> 8);
    *at++ = static_cast<std::uint8_t>(value);
  }
  return {true, refused.needed};
}

std::optional<Decoded> decode_l16(std::span<const std::uint8_t> unit, std::size_t out_channels,
                                  std::span<float> out) {
  if (unit.size() < kL16HeaderBytes || unit[0] == 0) return std::nullopt;
  const std::size_t channels = unit[0];
  const std::size_t body = unit.size() - kL16HeaderBytes;
  // A partial frame refuses the whole unit. A bare header passes and decodes to zero frames.
  if (body % (2 * channels) != 0) return std::nullopt;
  const std::size_t frames = body / (2 * channels);
  const std::size_t wide = std::max<std::size_t>(out_channels, 1);
  // Dividing the room avoids the overflow that multiplying frames by a huge channel count could
  // bring.
  if (out.size() / wide < frames) return std::nullopt;
  const std::uint32_t rate = (std::uint32_t{unit[1]} << 24) | (std::uint32_t{unit[2]} << 16) |
                             (std::uint32_t{unit[3]} << 8) | std::uint32_t{unit[4]};
  const std::uint8_t* samples = unit.data() + kL16HeaderBytes;
  float* to = out.data();
  for (std::size_t frame = 0; frame < frames; ++frame) {
    const std::uint8_t* in = samples + 2 * channels * frame;
    for (std::size_t j = 0; j < wide; ++j) {
      // Mono into stereo reads channel 0 twice; four channels into two reads only 0 and 1.
      const std::uint8_t* at = in + 2 * std::min(j, channels - 1);
      const auto value = static_cast<std::int16_t>(static_cast<std::uint16_t>((at[0] << 8) | at[1]));
      *to++ = static_cast<float>(value) / 32767.0F;
    }
  }
  return Decoded{unit[0], rate, frames};
}

std::size_t l16_frames(std::size_t length, std::size_t channels) {
  // Without this test a length below the overhead would wrap to a huge number. For 1100 bytes in
  // stereo, 1071 remain, which is 267 frames with 3 bytes left over.
  const std::size_t body = length > kL16DatagramOverhead ? length - kL16DatagramOverhead : 0;
  return body / (2 * std::max<std::size_t>(channels, 1));
}

}  // namespace zelmor_mesh::audio

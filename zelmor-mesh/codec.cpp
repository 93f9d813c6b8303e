/*
 * Packs float samples into prefixed Opus units and unpacks them again. `OpusSender::push` fills
 * `pending_`, and each time it is full `encode` writes one unit into `unit_` and `position` dates
 * it. `OpusReceiver::decode` works through `buffer_`, from which `copy_out` fills the caller's
 * channels, and notes the length and channel count that `conceal` needs later. Encoder and decoder
 * carry state from one unit to the next, so units must go through in order.
 */
#include "zelmor-mesh/codec.hpp"

#include <opus/opus.h>

#include <algorithm>

namespace zelmor_mesh::codec {

bool opus_rate(std::uint32_t rate) {
  return rate == 8'000 || rate == 12'000 || rate == 16'000 || rate == 24'000 || rate == 48'000;
}

void EncoderFree::operator()(OpusEncoder* encoder) const {
  opus_encoder_destroy(encoder);
}
void DecoderFree::operator()(OpusDecoder* decoder) const {
  opus_decoder_destroy(decoder);
}

std::optional<OpusSender> OpusSender::make(std::size_t channels, std::uint32_t rate) {
  if ((channels != 1 && channels != 2) || !opus_rate(rate)) return std::nullopt;
  int error = OPUS_OK;
  std::unique_ptr<OpusEncoder, EncoderFree> encoder(
      opus_encoder_create(static_cast<opus_int32>(rate), static_cast<int>(channels),
                          OPUS_APPLICATION_RESTRICTED_LOWDELAY, &error));
  if (error != OPUS_OK || !encoder) return std::nullopt;
  // Opus takes one rate for the whole stream: two channels start at 128 000 bit/s.
  const auto bits = static_cast<opus_int32>(channels * kOpusChannelRate);
  if (opus_encoder_ctl(encoder.get(), OPUS_SET_BITRATE(bits)) != OPUS_OK) return std::nullopt;
  OpusSender sender;
  // A 200th of a second is 5 ms: 240 frames at 48 kHz, so 480 floats for stereo. `push` encodes
  // whenever exactly this many are filled.
  sender.pending_.assign(channels * (rate / 200), 0.0F);
  sender.channels_ = channels;
  sender.encoder_ = std::move(encoder);
  sender.rate_ = rate;
  return sender;
}

std::size_t OpusSender::encode() {
  const opus_int32 length =
      opus_encode_float(encoder_.get(), pending_.data(), static_cast<int>(rate_ / 200),
                        unit_.data() + kOpusPrefixBytes, static_cast<opus_int32>(kOpusMaxPacket));
  if (length <= 0) return 0;
  // The packet already sits behind the prefix, so nothing is moved. A rate of 48 000 is written as
  // 0, 0, 187, 128.
  unit_[0] = 1;
  unit_[1] = static_cast<std::uint8_t>(channels_);
  for (int i = 0; i < 4; ++i) unit_[2 + i] = static_cast<std::uint8_t>(rate_ >> (24 - 8 * i));
  return kOpusPrefixBytes + static_cast<std::size_t>(length);
}

// Valid only right after a unit was completed, when its frames are already counted. At 48 kHz the
// first unit gives 240 - 240 - 120 = -120.
std::int64_t OpusSender::position() const {
  // Wrapping, then read as signed: the first units start before frame 0.
  return static_cast<std::int64_t>(frames_pushed_ - rate_ / 200 - rate_ / 400);
}

std::int32_t OpusSender::bitrate() const {
  opus_int32 bits = 0;
  (void)opus_encoder_ctl(encoder_.get(), OPUS_GET_BITRATE(&bits));
  return bits;
}

bool OpusSender::set_bitrate(std::int32_t bits) {
  return opus_encoder_ctl(encoder_.get(), OPUS_SET_BITRATE(bits)) == OPUS_OK;
}

std::int32_t OpusSender::lookahead() const {
  opus_int32 frames = 0;
  (void)opus_encoder_ctl(encoder_.get(), OPUS_GET_LOOKAHEAD(&frames));
  return frames;
}

std::optional<OpusReceiver> OpusReceiver::make(std::size_t channels, std::uint32_t rate) {
  if (!opus_rate(rate)) return std::nullopt;
  const std::size_t used = std::clamp<std::size_t>(channels, 1, 2);
  int error = OPUS_OK;
  std::unique_ptr<OpusDecoder, DecoderFree> decoder(
      opus_decoder_create(static_cast<opus_int32>(rate), static_cast<int>(used), &error));
  if (error != OPUS_OK || !decoder) return std::nullopt;
  OpusReceiver receiver;
  receiver.decoder_ = std::move(decoder);
  // Sized for the decoder's own channels, not the caller's, since `copy_out` does the spreading.
  receiver.buffer_.assign(used * kOpusDecodeFrames, 0.0F);
  receiver.channels_ = used;
  receiver.rate_ = rate;
  return receiver;
}

std::optional<audio::Decoded> OpusReceiver::decode(std::span<const std::uint8_t> unit,
                                                   std::size_t out_channels, std::span<float> out) {
  // A bare prefix is refused because libopus takes an empty packet as a request for concealment.
  if (unit.size() <= kOpusPrefixBytes || unit[0] != 1 || unit[1] == 0) return std::nullopt;
  const std::span<const std::uint8_t> packet = unit.subspan(kOpusPrefixBytes);
  const int frames = opus_decode_float(decoder_.get(), packet.data(), static_cast<opus_int32>(packet.size()),
                                       buffer_.data(), static_cast<int>(kOpusDecodeFrames), 0);
  if (frames < 0) return std::nullopt;
  // Room is counted in whole frames: 480 floats for 2 channels hold 240. On failure the length
  // kept for `conceal` stays that of the unit before.
  if (out.size() / std::max<std::size_t>(out_channels, 1) < static_cast<std::size_t>(frames))
    return std::nullopt;
  last_frames_ = static_cast<std::size_t>(frames);
  last_channels_ = unit[1];
  return audio::Decoded{unit[1], rate_, copy_out(frames, out_channels, out)};
}

std::optional<audio::Decoded> OpusReceiver::conceal(std::size_t out_channels, std::span<float> out) {
  // Checked before the decoder is called, so a buffer that is too small leaves its state alone.
  if (!last_frames_ || out.size() / std::max<std::size_t>(out_channels, 1) < *last_frames_)
    return std::nullopt;
  const int frames =
      opus_decode_float(decoder_.get(), nullptr, 0, buffer_.data(), static_cast<int>(*last_frames_), 0);
  if (frames < 0) return std::nullopt;
  return audio::Decoded{last_channels_, rate_, copy_out(frames, out_channels, out)};
}

// Does not check `out`; both callers have made sure that `frames` times the channels fit.
std::size_t OpusReceiver::copy_out(int frames, std::size_t out_channels, std::span<float> out) const {
  const auto count = static_cast<std::size_t>(frames);
  const std::size_t wide = std::max<std::size_t>(out_channels, 1);
  float* to = out.data();
  for (std::size_t frame = 0; frame < count; ++frame) {
    const float* in = buffer_.data() + frame * channels_;
    // Mono goes to every output channel, and stereo into four gives left, right, right, right.
    // With fewer outputs than decoded channels the extra ones are dropped, not mixed in.
    for (std::size_t j = 0; j < wide; ++j) *to++ = in[std::min(j, channels_ - 1)];
  }
  return count;
}

}  // namespace zelmor_mesh::codec

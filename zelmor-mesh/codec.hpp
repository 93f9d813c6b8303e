// Opus units: one 5 ms Opus packet behind a 6-byte prefix (1, the channel
// count, the rate big-endian). `OpusSender` cuts interleaved float samples
// into such units; `OpusReceiver` decodes them and stands in for a lost one
// with the codec's own concealment. Both allocate their buffers when made,
// so pushing, decoding and concealing allocate nothing on the mesh thread.
//
// Opus through libopus (`OpusSender`: 1 or 2 channels at 8, 12, 16, 24 or 48
// kHz, restricted low delay, 64 000 bit/s a channel until its owner sets
// another rate, 5 ms units behind the 6-byte prefix, each unit's position
// moved earlier by the 2.5 ms look-ahead; `OpusReceiver` with `decode` and
// `conceal`; buffers made once).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "zelmor-mesh/audio.hpp"

struct OpusEncoder;
struct OpusDecoder;

namespace zelmor_mesh::codec {

inline constexpr std::size_t kOpusPrefixBytes = 6;
inline constexpr std::size_t kOpusMaxPacket = 1275;
inline constexpr std::size_t kOpusUnitBytes = kOpusPrefixBytes + kOpusMaxPacket;
// 120 ms at 48 kHz: the longest packet a decoder may be handed.
inline constexpr std::size_t kOpusDecodeFrames = 5760;
inline constexpr std::uint32_t kOpusChannelRate = 64'000;

// 8, 12, 16, 24 or 48 kHz: the rates Opus codes.
bool opus_rate(std::uint32_t rate);

struct EncoderFree {
  void operator()(OpusEncoder* encoder) const;
};
struct DecoderFree {
  void operator()(OpusDecoder* decoder) const;
};

class OpusSender {
 public:
  // 1 or 2 channels at one of the Opus rates; none otherwise, or when the
  // codec refuses, and the caller then sends L16.
  static std::optional<OpusSender> make(std::size_t channels, std::uint32_t rate);

  // Calls sink(position, unit) for every unit completed, in order. The
  // position is the frame, on this sender's count from 0, at which the
  // unit's decoded audio starts: the codec's look-ahead moves it earlier.
  // A trailing partial frame is dropped; a unit the encoder fails on is
  // dropped without a word and still counts its frames.
  template <class Sink>
  void push(std::span<const float> samples, Sink&& sink) {
    std::size_t left = samples.size() - samples.size() % channels_;
    const float* from = samples.data();
    while (left > 0) {
      const std::size_t take = std::min(left, pending_.size() - filled_);
      std::copy(from, from + take, pending_.begin() + static_cast<std::ptrdiff_t>(filled_));
      filled_ += take;
      frames_pushed_ += take / channels_;
      from += take;
      left -= take;
      if (filled_ < pending_.size()) continue;
      filled_ = 0;
      if (const std::size_t length = encode(); length > 0) {
        sink(position(), std::span<const std::uint8_t>(unit_.data(), length));
      }
    }
  }

  std::size_t channels() const { return channels_; }
  std::uint32_t rate() const { return rate_; }
  std::uint64_t frames_pushed() const { return frames_pushed_; }
  // Bits per second for all channels.
  std::int32_t bitrate() const;
  bool set_bitrate(std::int32_t bits);
  // What the encoder says it looks ahead, in frames.
  std::int32_t lookahead() const;

 private:
  OpusSender() = default;
  // The unit's length, 0 when the encoder failed.
  std::size_t encode();
  std::int64_t position() const;

  std::vector<float> pending_;
  std::array<std::uint8_t, kOpusUnitBytes> unit_{};
  std::size_t channels_ = 1;
  std::size_t filled_ = 0;
  std::uint64_t frames_pushed_ = 0;
  std::unique_ptr<OpusEncoder, EncoderFree> encoder_;
  std::uint32_t rate_ = 48'000;
};

class OpusReceiver {
 public:
  // Channels 0 is taken as 1 and more than 2 as 2; the rate must be one of
  // the Opus rates.
  static std::optional<OpusReceiver> make(std::size_t channels, std::uint32_t rate);

  // Into `out_channels` (at least 1), extra ones repeating the decoder's
  // last channel. A packet whose audio does not fit `out` has still moved
  // the decoder on.
  std::optional<audio::Decoded> decode(std::span<const std::uint8_t> unit, std::size_t out_channels,
                                       std::span<float> out);
  // Stands in for one lost unit as long as the last decoded one; none
  // before anything has decoded.
  std::optional<audio::Decoded> conceal(std::size_t out_channels, std::span<float> out);

  std::size_t channels() const { return channels_; }
  std::uint32_t rate() const { return rate_; }

 private:
  OpusReceiver() = default;
  std::size_t copy_out(int frames, std::size_t out_channels, std::span<float> out) const;

  std::optional<std::size_t> last_frames_;
  std::uint8_t last_channels_ = 0;
  std::unique_ptr<OpusDecoder, DecoderFree> decoder_;
  std::vector<float> buffer_;
  std::size_t channels_ = 1;
  std::uint32_t rate_ = 48'000;
};

}  // namespace zelmor_mesh::codec

// Audio units as they travel behind the 24-byte unit header: L16, plain
// big-endian 16-bit samples behind a channel byte and the rate. Samples on
// this side are 32-bit floats, nominally in [−1, 1], interleaved by frame.
// Nothing here allocates: callers bring the buffers.
//
// The L16 unit (`encode_l16`, `decode_l16`, `l16_frames`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace zelmor_mesh::audio {

// The codec bytes of descriptions and asks, and the kind of a unit's header.
inline constexpr std::uint8_t kL16 = 1;
inline constexpr std::uint8_t kOpus = 2;
inline constexpr std::size_t kL16HeaderBytes = 5;
// The unit header and the L16 header.
inline constexpr std::size_t kL16DatagramOverhead = 29;
// What the mesh sizes its L16 datagrams to.
inline constexpr std::size_t kL16Budget = 1100;

struct Encoded {
  bool done = false;
  // Always 2 × samples + 5.
  std::size_t needed = 0;
  bool operator==(const Encoded&) const = default;
};

struct Decoded {
  std::uint8_t channels = 0;
  // As the unit states it, unchecked.
  std::uint32_t rate = 0;
  std::size_t frames = 0;
  bool operator==(const Decoded&) const = default;
};

// Channels 0 is taken as 1 and more than 255 as 255. Writes nothing unless
// `out` holds the whole unit and the samples are whole frames.
Encoded encode_l16(std::span<const float> samples, std::size_t channels, std::uint32_t rate,
                   std::span<std::uint8_t> out);
// Into `out_channels` (at least 1): extra output channels repeat the unit's
// last channel, extra unit channels are dropped. None for a unit that does
// not parse or does not fit `out`.
std::optional<Decoded> decode_l16(std::span<const std::uint8_t> unit, std::size_t out_channels,
                                  std::span<float> out);
// The whole frames an L16 datagram of `length` bytes holds.
std::size_t l16_frames(std::size_t length, std::size_t channels);

}  // namespace zelmor_mesh::audio

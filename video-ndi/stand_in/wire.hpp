// The stand-in runtime's own wire and its test pattern, shared by the
// stand-in library, its sender program and the tests that check what
// arrives. Senders and receivers meet over Unix sockets in a registry
// folder under $XDG_RUNTIME_DIR, so nothing leaves the machine.
#pragma once

#include <cstdint>

namespace zelmor_ndi_stand_in {

enum class Kind : std::uint32_t { video = 1, audio = 2 };

// One message: this header, then the metadata's bytes, then the data.
struct Header {
  std::uint32_t kind = 0;
  std::uint32_t fourcc = 0;
  std::int32_t xres = 0;
  std::int32_t yres = 0;
  std::int32_t stride = 0;  // video: bytes a row; audio: bytes a channel
  std::int32_t rate = 0;
  std::int32_t channels = 0;
  std::int32_t samples = 0;
  std::int64_t timecode = 0;
  std::uint32_t meta_bytes = 0;
  std::uint32_t data_bytes = 0;
};

// The pattern's byte at (row, byte of the row) of frame `n`.
inline std::uint8_t pattern(std::uint64_t n, std::uint32_t row, std::uint32_t byte) {
  return static_cast<std::uint8_t>((n * 7 + row * 3 + byte) & 0xff);
}
// What a sender puts in the padding past a row's pixels.
inline constexpr std::uint8_t kPad = 0xEE;

// The pattern's sample of channel `c` at sample `i` of frame `n`.
inline float tone(std::uint64_t n, std::uint32_t c, std::uint32_t i) {
  return 0.25f * static_cast<float>(((n + i + c * 13) % 32)) / 32.0f;
}

}  // namespace zelmor_ndi_stand_in

// A frame's colour description as one 32-bit word, written by every source
// with its frames and read by the engine's import, and the one row rule of
// the UYVY layout that every reader and writer of such rows uses.
//
// The colour description as one 32-bit word and the UYVY row rule (whole
// four-byte groups).
#pragma once

#include <cstdint>

namespace zelmor_video_in::color {

// Byte 0 (lowest): 1 for video-range YUV, 0 for RGB.
inline constexpr std::uint32_t kYuv = 1;

enum class Primaries : std::uint8_t { bt709 = 0, bt601 = 1, bt2020 = 2, p3 = 3 };
enum class Matrix : std::uint8_t { bt601 = 0, bt709 = 1, bt2020 = 2, none = 3 };
enum class Transfer : std::uint8_t { unspecified = 0, bt709 = 1, linear = 2, pq = 3, hlg = 4 };

// YUV | primaries << 8 | matrix << 16 | transfer << 24.
constexpr std::uint32_t word(bool yuv, Primaries primaries, Matrix matrix, Transfer transfer) {
  return (yuv ? kYuv : 0u) | std::uint32_t(primaries) << 8 | std::uint32_t(matrix) << 16 |
         std::uint32_t(transfer) << 24;
}
constexpr bool yuv(std::uint32_t w) { return (w & 0xff) == kYuv; }
constexpr Primaries primaries(std::uint32_t w) { return Primaries((w >> 8) & 0xff); }
constexpr Matrix matrix(std::uint32_t w) { return Matrix((w >> 16) & 0xff); }
constexpr Transfer transfer(std::uint32_t w) { return Transfer((w >> 24) & 0xff); }

// An RGB picture with BT.709 primaries, no YUV matrix and no stated curve:
// what an emptied frame record carries.
inline constexpr std::uint32_t kBlank = word(false, Primaries::bt709, Matrix::none, Transfer::unspecified);
static_assert(kBlank == 0x00030000);

// Bytes of one UYVY row: each U, Y, V, Y group of four bytes covers two
// pixels, so an odd width still ends on a whole group (its last pixel's V
// byte lies past width × 2).
constexpr std::uint64_t uyvy_row(std::uint32_t width) { return 4 * ((std::uint64_t{width} + 1) / 2); }

}  // namespace zelmor_video_in::color

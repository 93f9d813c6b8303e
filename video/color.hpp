// The colour arithmetic of the import: the coefficients of the UYVY pass,
// and the matrix and flags of the primaries pass that bring a picture to
// BT.709 primaries, full range, with the sRGB curve.
#pragma once

#include <array>
#include <cstdint>

namespace zelmor_video::color {

// The UYVY pass's parameters, in this order.
struct Yuv {
  float rv = 0;
  float gu = 0;
  float gv = 0;
  float bu = 0;
  bool operator==(const Yuv&) const = default;
  std::array<std::uint8_t, 16> bytes() const;
};

// The coefficients for a colour description (its matrix, or with no
// matrix, its primaries).
Yuv yuv_for(std::uint32_t color);

using Matrix = std::array<float, 9>;

// From the primaries of a code (0 BT.709, 1 BT.601, 2 BT.2020, 3 P3, all
// D65) to BT.709's, row by row; an unknown code gives the identity.
Matrix primaries_matrix(std::uint32_t code);

struct Conversion {
  Matrix matrix{1, 0, 0, 0, 1, 0, 0, 0, 1};
  // The picture is linear light: it is not decoded from the curve first.
  bool linear = false;
  // Video range: 16..235 is stretched to full range first.
  bool limited = false;
  bool operator==(const Conversion&) const = default;
  // The nine floats, the two flags as 1.0 or 0.0, four zero bytes.
  std::array<std::uint8_t, 48> bytes() const;
};

}  // namespace zelmor_video::color

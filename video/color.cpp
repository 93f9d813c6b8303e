/*
 * Picks YUV coefficients for a colour description, derives the 3×3 matrices between sets of
 * primaries, and packs both into bytes for the passes. A primaries matrix goes through XYZ: source
 * RGB to XYZ, then XYZ to BT.709 RGB. That arithmetic runs in double precision and is narrowed to
 * float only at the end.
 */
#include "video/color.hpp"

#include <cstring>

#include "video-in/color.hpp"

namespace zelmor_video::color {

namespace in = zelmor_video_in::color;

namespace {

constexpr Yuv kBt601{1.402f, 0.344136f, 0.714136f, 1.772f};
constexpr Yuv kBt709{1.5748f, 0.1873f, 0.4681f, 1.8556f};
constexpr Yuv kBt2020{1.4746f, 0.164553f, 0.571353f, 1.8814f};

using M3 = std::array<std::array<double, 3>, 3>;

M3 multiply(const M3& a, const M3& b) {
  // Must start at zero, since the loops add into it.
  M3 out{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) out[i][j] += a[i][k] * b[k][j];
  return out;
}

// Cofactors over the determinant, with the transpose already written into the indices. The
// determinant must not be zero: three primaries on one line would make it so.
M3 inverse(const M3& m) {
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  M3 out;
  out[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
  out[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
  out[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
  out[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
  out[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
  out[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
  out[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
  out[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
  out[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
  return out;
}

// x, y of red, green and blue.
using Chromaticities = std::array<std::array<double, 2>, 3>;

// Builds the matrix whose columns are the XYZ of full red, green and blue, scaled so that RGB (1,
// 1, 1) gives exactly the white point, up to rounding.
M3 rgb_to_xyz(const Chromaticities& c) {
  constexpr std::array<double, 3> kWhite{0.9504559270516716, 1.0, 1.0890577507598784};
  M3 p;
  for (int col = 0; col < 3; ++col) {
    const double x = c[col][0], y = c[col][1];
    // Each column first gets Y = 1. For x 0.64, y 0.33 it is about (1.939, 1, 0.091).
    p[0][col] = x / y;
    p[1][col] = 1.0;
    p[2][col] = (1.0 - x - y) / y;
  }
  // Solves for the three column scales whose weighted sum is `kWhite`.
  const M3 inv = inverse(p);
  std::array<double, 3> s{};
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) s[i] += inv[i][k] * kWhite[k];
  for (int i = 0; i < 3; ++i)
    for (int col = 0; col < 3; ++col) p[i][col] *= s[col];
  return p;
}

// Indexed by the code given to `primaries_matrix`, so the order matters; row 0 is the target.
constexpr Chromaticities kPrimaries[] = {
    {{{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}}},
    {{{0.63, 0.34}, {0.31, 0.595}, {0.155, 0.07}}},
    {{{0.708, 0.292}, {0.17, 0.797}, {0.131, 0.046}}},
    {{{0.68, 0.32}, {0.265, 0.69}, {0.15, 0.06}}},
};

}  // namespace

std::array<std::uint8_t, 16> Yuv::bytes() const {
  const float values[] = {rv, gu, gv, bu};
  std::array<std::uint8_t, 16> out{};
  std::memcpy(out.data(), values, sizeof values);
  return out;
}

Yuv yuv_for(std::uint32_t color) {
  switch (in::matrix(color)) {
    case in::Matrix::bt601:
      return kBt601;
    case in::Matrix::bt709:
      return kBt709;
    case in::Matrix::bt2020:
      return kBt2020;
    // No matrix with coefficients of its own: the primaries decide, and BT.709 is the last resort.
    default:
      break;
  }
  switch (in::primaries(color)) {
    case in::Primaries::bt601:
      return kBt601;
    case in::Primaries::bt2020:
      return kBt2020;
    default:
      return kBt709;
  }
}

Matrix primaries_matrix(std::uint32_t code) {
  Matrix out{1, 0, 0, 0, 1, 0, 0, 0, 1};
  // Code 0 is already the target, and the table ends at 3, so 0, 4 and above return the exact
  // identity without rounding.
  if (code == 0 || code >= std::size(kPrimaries)) return out;
  // The rightmost factor applies first. Both matrices share one white, so each row of the product
  // sums to about 1 and neutral greys stay neutral.
  const M3 m = multiply(inverse(rgb_to_xyz(kPrimaries[0])), rgb_to_xyz(kPrimaries[code]));
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out[i * 3 + j] = static_cast<float>(m[i][j]);
  return out;
}

std::array<std::uint8_t, 48> Conversion::bytes() const {
  // Twelve floats make the 48 bytes: indices 0 to 8 hold the matrix, 9 and 10 the flags, and 11
  // stays zero.
  float values[12] = {};
  std::memcpy(values, matrix.data(), 9 * sizeof(float));
  values[9] = linear ? 1.0f : 0.0f;
  values[10] = limited ? 1.0f : 0.0f;
  std::array<std::uint8_t, 48> out{};
  std::memcpy(out.data(), values, sizeof values);
  return out;
}

}  // namespace zelmor_video::color

// Bytes as lowercase hexadecimal, for the tests' expected values and the
// outside checkers they hand bytes to.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace zelmor_mesh::tests {

inline std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t b : bytes) (out += kDigits[b >> 4]) += kDigits[b & 15];
  return out;
}

}  // namespace zelmor_mesh::tests

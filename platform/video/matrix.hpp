// The YUV matrix of a picture that states none, taken as players take it:
// BT.601 at standard definition, BT.709 at high definition. Encoders that
// write no tag follow the same rule (or write BT.601 at every size, which a
// player then shows as it does here).
#pragma once

#include <cstdint>

namespace ovanti_platform::video {

constexpr bool high_definition(std::uint32_t width, std::uint32_t height) {
  return width >= 1280 || height > 576;
}

}  // namespace ovanti_platform::video

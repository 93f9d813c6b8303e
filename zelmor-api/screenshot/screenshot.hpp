// The window as it is now, as a PNG: the answer of `screenshot`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ovanti-serial/declare.hpp"

namespace zelmor_api::screenshot {

struct Screenshot {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float pixels_per_point = 1;
  bool window_open = false;
  std::string png_path;
  std::string png_base64;
  bool operator==(const Screenshot&) const = default;
};
OVANTI_DESCRIBED(Screenshot)

// One content block of an agent tool's answer: a text, or an image with its
// media type.
struct ContentBlock {
  enum class Kind : std::uint8_t { text, image };
  Kind kind = Kind::text;
  // The text of a text block; the base64 data of an image.
  std::string data;
  std::string mime_type;
  bool operator==(const ContentBlock&) const = default;
};

// A line saying what the picture is, then the picture itself.
std::vector<ContentBlock> into_content_blocks(Screenshot shot);

}  // namespace zelmor_api::screenshot

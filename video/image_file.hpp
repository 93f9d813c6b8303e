// The pictures a shader imports beside its file (a logo, a noise tile), read
// into 8-bit RGBA rows. PNG and JPEG are read by their own libraries; a
// picture's size is checked from its header before any pixel is decoded, so
// a hostile header costs nothing.
//
// `image_file` (imported PNG and JPEG pictures through libpng and
// libjpeg-turbo, confined to the shader's folder and refused past 8192 a side
// from their header).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zelmor_video::image_file {

// The largest side a texture may have.
inline constexpr std::uint32_t MAX_SIDE = 8192;

struct Rgba {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // width × height × 4 bytes, rows top to bottom.
  std::vector<std::uint8_t> pixels;
};

// Where an image the shader at `shader` names as `written` lies: in the
// shader's folder or below it. Shader packs come from the web, so an
// absolute path or a ".." component is refused (in words) rather than
// letting a look read any picture the user can.
std::expected<std::filesystem::path, std::string> beside(const std::filesystem::path& shader,
                                                         std::string_view written);

// The file decoded to RGBA, or the reason in words.
std::expected<Rgba, std::string> decode(const std::filesystem::path& path);

}  // namespace zelmor_video::image_file

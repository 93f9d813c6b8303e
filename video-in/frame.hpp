// Scales a frame held in memory down to a small RGBA image by taking the
// source pixel under the centre of each output pixel, without filtering.
//
// `sample`, a frame down to a small RGBA picture.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "video-in/ring.hpp"

namespace zelmor_video_in::frame {

// Output pixels of four bytes R, G, B, 255, rows top to bottom; none when the
// input is unusable: a zero side, a stride below one row, or fewer bytes
// than every row but the last at the stride plus the last row. A UYVY row
// is whole groups of four bytes (`color::uyvy_row`), so an odd width's last
// pixel still lies inside the bytes.
std::optional<std::vector<std::uint8_t>> sample(ring::Layout layout, std::uint32_t width, std::uint32_t height,
                                                std::size_t stride, std::span<const std::uint8_t> bytes,
                                                std::uint32_t out_width, std::uint32_t out_height);

}  // namespace zelmor_video_in::frame

#include "video-in/frame.hpp"

#include <algorithm>

namespace zelmor_video_in::frame {
namespace {

std::uint8_t channel(float v) {
  v += v >= 0 ? 0.49999997f : -0.49999997f;
  const auto i = static_cast<std::int32_t>(v);
  return static_cast<std::uint8_t>(std::clamp(i, 0, 255));
}

}  // namespace

std::optional<std::vector<std::uint8_t>> sample(ring::Layout layout, std::uint32_t width, std::uint32_t height,
                                                std::size_t stride, std::span<const std::uint8_t> bytes,
                                                std::uint32_t out_width, std::uint32_t out_height) {
  if (width == 0 || height == 0) return std::nullopt;
  const bool uyvy = layout == ring::Layout::uyvy;
  const std::uint64_t row = uyvy ? color::uyvy_row(width) : std::uint64_t{width} * 4;
  if (stride < row) return std::nullopt;
  const unsigned __int128 need = row + static_cast<unsigned __int128>(stride) * (height - 1);
  if (bytes.size() < need) return std::nullopt;

  std::vector<std::uint8_t> out(std::size_t{out_width} * out_height * 4);
  // The source column under each output column, worked out once: the
  // engine imports whole pictures through here every frame.
  std::vector<std::uint32_t> columns(out_width);
  for (std::uint32_t x = 0; x < out_width; ++x)
    columns[x] = static_cast<std::uint32_t>(std::min<std::uint64_t>(
        width - 1, std::uint64_t{width} * (2 * std::uint64_t{x} + 1) / (2 * std::uint64_t{out_width})));
  std::size_t o = 0;
  for (std::uint32_t y = 0; y < out_height; ++y) {
    const std::uint64_t sy =
        std::min<std::uint64_t>(height - 1, std::uint64_t{height} * (2 * std::uint64_t{y} + 1) / (2 * std::uint64_t{out_height}));
    const std::uint8_t* line = bytes.data() + sy * stride;
    for (std::uint32_t x = 0; x < out_width; ++x) {
      const std::uint64_t c = columns[x];
      std::uint8_t r, g, b;
      if (layout == ring::Layout::bgra) {
        b = line[4 * c];
        g = line[4 * c + 1];
        r = line[4 * c + 2];
      } else if (layout == ring::Layout::rgba) {
        r = line[4 * c];
        g = line[4 * c + 1];
        b = line[4 * c + 2];
      } else {
        const std::uint8_t* group = line + (2 * c) / 4 * 4;
        const float yy = 1.1643835f * (float(group[c % 2 == 0 ? 1 : 3]) - 16);
        const float u = 1.1383928f * (float(group[0]) - 128);
        const float v = 1.1383928f * (float(group[2]) - 128);
        r = channel(yy + 1.5748f * v);
        g = channel(yy - 0.1873f * u - 0.4681f * v);
        b = channel(yy + 1.8556f * u);
      }
      out[o++] = r;
      out[o++] = g;
      out[o++] = b;
      out[o++] = 255;
    }
  }
  return out;
}

}  // namespace zelmor_video_in::frame

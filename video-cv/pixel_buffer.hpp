// Pictures in memory as captures and decoders hand them over: packed BGRA or
// RGBA rows with the colour tags their maker attached, shared read-only once
// made. A buffer becomes a frame's image without a copy; that image has no
// GPU surface of its own, so readers take its pixels through `of`.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "video-in/gpu_image.hpp"
#include "video-in/ring.hpp"

namespace zelmor_video_cv {

namespace ring = zelmor_video_in::ring;

// A four-character pixel format code, first character in the lowest byte.
constexpr std::uint32_t fourcc(const char (&s)[5]) {
  return std::uint32_t(std::uint8_t(s[0])) | std::uint32_t(std::uint8_t(s[1])) << 8 |
         std::uint32_t(std::uint8_t(s[2])) << 16 | std::uint32_t(std::uint8_t(s[3])) << 24;
}
inline constexpr std::uint32_t kBgra = fourcc("BGRA");
inline constexpr std::uint32_t kRgba = fourcc("RGBA");

// The colour tags a buffer can carry; `none` when its maker attached none.
enum class PrimariesTag : std::uint8_t {
  none,
  itu_r_709_2,
  smpte_c,
  ebu_3213,
  itu_r_2020,
  p3_d65,
  dci_p3,
  other
};
enum class TransferTag : std::uint8_t { none, itu_r_709_2, linear, smpte_st_2084_pq, itu_r_2100_hlg, other };

struct Attachments {
  PrimariesTag primaries = PrimariesTag::none;
  TransferTag transfer = TransferTag::none;
  bool operator==(const Attachments&) const = default;
};

// The colour word of RGB pictures with these tags: no YUV flag, matrix
// none, primaries and transfer from the tags.
std::uint32_t color_of(const Attachments& tags);

// One picture's memory as its maker fills it.
struct Pixels {
  std::uint32_t format = kBgra;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;
  std::vector<std::uint8_t> bytes;
  Attachments attachments;
};

class PixelBuffer {
 public:
  // None for a format other than BGRA or RGBA, a zero side, a stride below a
  // row, or fewer bytes than the rows need.
  static std::optional<PixelBuffer> make(std::shared_ptr<const Pixels> pixels);

  ring::Layout layout() const { return pixels_->format == kRgba ? ring::Layout::rgba : ring::Layout::bgra; }
  std::uint32_t width() const { return pixels_->width; }
  std::uint32_t height() const { return pixels_->height; }
  std::size_t stride() const { return pixels_->stride; }
  std::span<const std::uint8_t> bytes() const { return pixels_->bytes; }
  const Attachments& attachments() const { return pixels_->attachments; }
  // RGB (no YUV flag, matrix none) with primaries and transfer from the tags.
  std::uint32_t color() const;
  // The frame's image: it shares the pixels, answers no surface, and makes
  // thumbnails of them.
  ring::Gpu image() const;

 private:
  explicit PixelBuffer(std::shared_ptr<const Pixels> pixels) : pixels_(std::move(pixels)) {}
  std::shared_ptr<const Pixels> pixels_;
};

// The buffer an image made by `PixelBuffer::image` holds; none for any other.
std::optional<PixelBuffer> of(const zelmor_video_in::gpu_image::GpuImage& image);

// A small RGBA picture of the buffer in the given layout; none when the
// buffer is empty or the size is 0.
std::optional<std::vector<std::uint8_t>> thumbnail(const PixelBuffer& buffer, ring::Layout layout,
                                                   std::uint32_t width, std::uint32_t height);

}  // namespace zelmor_video_cv

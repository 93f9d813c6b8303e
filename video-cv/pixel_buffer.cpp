/*
 * Validates packed four-byte pixels and lends them to frames as images with counted handles. The
 * size checks happen once, in `make`, and the accessors and the sampling rely on them afterwards.
 * `image` puts the shared pixels in a `Held` behind the `kOps` table; `of` recognises such an
 * image by that table's address and wraps the same pixels again.
 */
#include "video-cv/pixel_buffer.hpp"

#include "video-in/color.hpp"
#include "video-in/frame.hpp"

namespace zelmor_video_cv {

namespace color = zelmor_video_in::color;
namespace gpu_image = zelmor_video_in::gpu_image;

namespace {

// What an image's handle points to: the pixels with the image's own count of
// holders, so that copying a frame's image never touches the pixels' count.
struct Held {
  // Starts at 1 for the handle that `image` creates, so that first holder needs no `retain`.
  std::atomic<std::uint32_t> refs{1};
  std::shared_ptr<const Pixels> pixels;
};

color::Primaries primaries_of(PrimariesTag tag) {
  switch (tag) {
    case PrimariesTag::smpte_c:
    case PrimariesTag::ebu_3213:
      return color::Primaries::bt601;
    case PrimariesTag::itu_r_2020:
      return color::Primaries::bt2020;
    case PrimariesTag::p3_d65:
    case PrimariesTag::dci_p3:
      return color::Primaries::p3;
    // Untagged and unknown primaries land here together with the 709 tag.
    default:
      return color::Primaries::bt709;
  }
}

color::Transfer transfer_of(TransferTag tag) {
  switch (tag) {
    case TransferTag::itu_r_709_2:
      return color::Transfer::bt709;
    case TransferTag::linear:
      return color::Transfer::linear;
    case TransferTag::smpte_st_2084_pq:
      return color::Transfer::pq;
    case TransferTag::itu_r_2100_hlg:
      return color::Transfer::hlg;
    // Unlike primaries, a missing or unknown transfer tag stays unspecified instead of becoming
    // bt709.
    default:
      return color::Transfer::unspecified;
  }
}

void retain(void* data) {
  static_cast<Held*>(data)->refs.fetch_add(1, std::memory_order_relaxed);
}

void release(void* data) {
  auto* held = static_cast<Held*>(data);
  // `fetch_sub` returns the count before the decrement, so 1 means this was the last holder.
  // Acquire-release ordering makes the other holders' earlier accesses happen before the delete,
  // which also drops the share in the pixels.
  if (held->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete held;
}

gpu_image::Native native(void*) {
  return {};
}

std::optional<std::vector<std::uint8_t>> thumb(void* data, std::uint32_t width, std::uint32_t height) {
  auto buffer = PixelBuffer::make(static_cast<Held*>(data)->pixels);
  if (!buffer) return std::nullopt;
  return thumbnail(*buffer, buffer->layout(), width, height);
}

constexpr gpu_image::Ops kOps{retain, release, native, thumb};

}  // namespace

std::optional<PixelBuffer> PixelBuffer::make(std::shared_ptr<const Pixels> pixels) {
  if (!pixels || (pixels->format != kBgra && pixels->format != kRgba)) return std::nullopt;
  // Widened before multiplying, since a large width times 4 can exceed 32 bits.
  const std::uint64_t row = std::uint64_t{pixels->width} * 4;
  // Height 0 must be refused before the next line, where `height - 1` would wrap around.
  if (pixels->width == 0 || pixels->height == 0 || pixels->stride < row) return std::nullopt;
  // The last row needs no padding: width 3, height 2 and stride 16 need 16 * 1 + 12 = 28 bytes,
  // not 32.
  if (pixels->bytes.size() < pixels->stride * (pixels->height - 1) + row) return std::nullopt;
  return PixelBuffer(std::move(pixels));
}

std::uint32_t color_of(const Attachments& tags) {
  return color::word(false, primaries_of(tags.primaries), color::Matrix::none, transfer_of(tags.transfer));
}

std::uint32_t PixelBuffer::color() const {
  return color_of(pixels_->attachments);
}

ring::Gpu PixelBuffer::image() const {
  auto* held = new Held();
  held->pixels = pixels_;
  return ring::Gpu{gpu_image::GpuImage(&kOps, held), layout()};
}

std::optional<PixelBuffer> of(const gpu_image::GpuImage& image) {
  // The cast below is valid only for handles made with this table, so its address serves as the
  // type check.
  if (image.ops() != &kOps || image.data() == nullptr) return std::nullopt;
  return PixelBuffer::make(static_cast<Held*>(image.data())->pixels);
}

std::optional<std::vector<std::uint8_t>> thumbnail(const PixelBuffer& buffer, ring::Layout layout,
                                                   std::uint32_t width, std::uint32_t height) {
  return zelmor_video_in::frame::sample(layout, buffer.width(), buffer.height(), buffer.stride(),
                                        buffer.bytes(), width, height);
}

}  // namespace zelmor_video_cv

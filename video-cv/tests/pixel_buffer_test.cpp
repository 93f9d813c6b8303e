/*
 * Checks which pixel memory a buffer accepts, how colour tags become the packed colour word, and
 * that an image made from a buffer shares its bytes. The tests build their input with one helper
 * and alter it where a case needs broken or recognisable bytes.
 */
#include "video-cv/pixel_buffer.hpp"

#include <gtest/gtest.h>

#include "video-in/color.hpp"

namespace zelmor_video_cv {
namespace {

namespace color = zelmor_video_in::color;

// Builds zeroed rows without padding, so the byte count is exactly what `make` requires. The
// result is not const, which lets a test change it before wrapping it.
std::shared_ptr<Pixels> pixels(std::uint32_t format, std::uint32_t width, std::uint32_t height,
                               Attachments a = {}) {
  auto p = std::make_shared<Pixels>();
  p->format = format;
  p->width = width;
  p->height = height;
  p->stride = std::size_t{width} * 4;
  p->bytes.assign(p->stride * height, 0);
  p->attachments = a;
  return p;
}

TEST(PixelBuffer, TakesOnlyWholePackedFourByteBuffers) {
  EXPECT_TRUE(PixelBuffer::make(pixels(kBgra, 3, 2)));
  EXPECT_TRUE(PixelBuffer::make(pixels(kRgba, 3, 2)));
  EXPECT_FALSE(PixelBuffer::make(pixels(fourcc("2vuy"), 3, 2)));
  EXPECT_FALSE(PixelBuffer::make(pixels(fourcc("420v"), 3, 2)));
  EXPECT_FALSE(PixelBuffer::make(pixels(kBgra, 0, 2)));
  auto short_rows = pixels(kBgra, 3, 2);
  // Leaves 23 of the 24 bytes that two rows of 12 need, so the size check fails by one byte.
  short_rows->bytes.resize(short_rows->bytes.size() - 1);
  EXPECT_FALSE(PixelBuffer::make(short_rows));
  EXPECT_FALSE(PixelBuffer::make(nullptr));
}

TEST(PixelBuffer, ColourFollowsTheTags) {
  struct Case {
    Attachments tags;
    color::Primaries primaries;
    color::Transfer transfer;
  };
  using P = PrimariesTag;
  using T = TransferTag;
  // The first and last cases pin the fallbacks: absent or unknown primaries give bt709, while the
  // transfer stays unspecified.
  for (const Case& c : {
           Case{{P::none, T::none}, color::Primaries::bt709, color::Transfer::unspecified},
           Case{{P::dci_p3, T::itu_r_2100_hlg}, color::Primaries::p3, color::Transfer::hlg},
           Case{{P::p3_d65, T::smpte_st_2084_pq}, color::Primaries::p3, color::Transfer::pq},
           Case{{P::smpte_c, T::itu_r_709_2}, color::Primaries::bt601, color::Transfer::bt709},
           Case{{P::ebu_3213, T::linear}, color::Primaries::bt601, color::Transfer::linear},
           Case{{P::itu_r_2020, T::other}, color::Primaries::bt2020, color::Transfer::unspecified},
           Case{{P::other, T::none}, color::Primaries::bt709, color::Transfer::unspecified},
       }) {
    const auto word = PixelBuffer::make(pixels(kBgra, 2, 2, c.tags))->color();
    EXPECT_EQ(word, color::word(false, c.primaries, color::Matrix::none, c.transfer));
  }
  // Pins the bit positions with plain numbers, because the loop above builds its expectation with
  // the same `color::word` and would not notice a changed packing: primaries sit in bits 8 to 15,
  // transfer in the top byte.
  const auto hlg = PixelBuffer::make(pixels(kBgra, 2, 2, {P::dci_p3, T::itu_r_2100_hlg}))->color();
  EXPECT_EQ((hlg >> 8) & 0xff, 3u);
  EXPECT_EQ(hlg >> 24, 4u);
}

TEST(PixelBuffer, ItsImageSharesThePixelsAndMakesThumbnails) {
  auto p = pixels(kBgra, 2, 1);
  p->bytes = {10, 20, 30, 255, 10, 20, 30, 255};  // B, G, R, A
  auto buffer = PixelBuffer::make(p);
  auto gpu = buffer->image();
  EXPECT_EQ(gpu.layout, ring::Layout::bgra);
  EXPECT_EQ(gpu.image.native().kind, 5u);  // no surface
  {
    // The copy ends with this block, so the thumbnail taken from `gpu.image` below also shows that
    // dropping one holder leaves the pixels usable.
    auto copy = gpu.image;
    auto back = of(copy);
    ASSERT_TRUE(back);
    // Equal addresses prove that the bytes were shared, not copied.
    EXPECT_EQ(back->bytes().data(), p->bytes.data());
  }
  // Thumbnails come out as RGBA, so the stored B, G, R of 10, 20, 30 turn into 30, 20, 10. Passing
  // the rgba layout on the next line overrides the buffer's own, and the bytes keep their stored
  // order.
  EXPECT_EQ(gpu.image.thumbnail(1, 1), (std::vector<std::uint8_t>{30, 20, 10, 255}));
  EXPECT_EQ(thumbnail(*buffer, ring::Layout::rgba, 1, 1), (std::vector<std::uint8_t>{10, 20, 30, 255}));
}

}  // namespace
}  // namespace zelmor_video_cv

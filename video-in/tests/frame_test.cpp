#include "video-in/frame.hpp"

#include <gtest/gtest.h>

#include "ovanti-clip/player.hpp"

namespace zelmor_video_in::frame {
namespace {

using ring::Layout;

std::vector<std::uint8_t> rgb(std::initializer_list<std::array<std::uint8_t, 3>> pixels) {
  std::vector<std::uint8_t> out;
  for (const auto& p : pixels) out.insert(out.end(), {p[0], p[1], p[2], 255});
  return out;
}

TEST(Sample, TakesThePixelUnderEachCentre) {
  std::vector<std::uint8_t> bgra;
  for (std::uint8_t y = 0; y < 4; ++y)
    for (std::uint8_t x = 0; x < 4; ++x) bgra.insert(bgra.end(), {x, y, 7, 0});  // B = column, G = row
  EXPECT_EQ(sample(Layout::bgra, 4, 4, 16, bgra, 2, 2), rgb({{7, 1, 1}, {7, 1, 3}, {7, 3, 1}, {7, 3, 3}}));
  const std::vector<std::uint8_t> one{9, 8, 7, 6};
  EXPECT_EQ(sample(Layout::rgba, 1, 1, 4, one, 3, 3)->size(), 36u);
  EXPECT_EQ(sample(Layout::rgba, 1, 1, 4, one, 3, 3), rgb({{9, 8, 7}, {9, 8, 7}, {9, 8, 7}, {9, 8, 7}, {9, 8, 7},
                                                           {9, 8, 7}, {9, 8, 7}, {9, 8, 7}, {9, 8, 7}}));
  EXPECT_EQ(sample(Layout::rgba, 1, 1, 4, one, 0, 3), std::vector<std::uint8_t>{});
}

TEST(Sample, RefusesShortOrMisshapenInput) {
  // Two rows at a 24-byte stride: the last row need not be padded.
  const std::vector<std::uint8_t> exact(24 + 16, 0);
  EXPECT_TRUE(sample(Layout::rgba, 4, 2, 24, exact, 1, 1));
  EXPECT_FALSE(sample(Layout::rgba, 4, 2, 24, std::span(exact).first(39), 1, 1));
  EXPECT_FALSE(sample(Layout::rgba, 4, 2, 15, exact, 1, 1));  // a stride below one row
  EXPECT_FALSE(sample(Layout::rgba, 0, 2, 24, exact, 1, 1));
}

TEST(Sample, UyvyBlackWhiteAndAnOddWidthsLastPixel) {
  const std::vector<std::uint8_t> black{128, 16, 128, 16};
  const std::vector<std::uint8_t> white{128, 235, 128, 235};
  EXPECT_EQ(sample(Layout::uyvy, 2, 1, 4, black, 1, 1), rgb({{0, 0, 0}}));
  EXPECT_EQ(sample(Layout::uyvy, 2, 1, 4, white, 1, 1), rgb({{255, 255, 255}}));
  // Three pixels take two whole groups, eight bytes: the last pixel reads
  // its V at byte 6, past 3 × 2 bytes.
  const std::vector<std::uint8_t> odd{128, 16, 128, 16, 128, 235, 128, 16};
  EXPECT_EQ(sample(Layout::uyvy, 3, 1, 8, odd, 3, 1), rgb({{0, 0, 0}, {0, 0, 0}, {255, 255, 255}}));
  EXPECT_FALSE(sample(Layout::uyvy, 3, 1, 8, std::span(odd).first(6), 3, 1));
  EXPECT_FALSE(sample(Layout::uyvy, 3, 1, 8, std::span(odd).first(7), 3, 1));
  EXPECT_FALSE(sample(Layout::uyvy, 3, 1, 6, odd, 3, 1));
}

}  // namespace
}  // namespace zelmor_video_in::frame

namespace zelmor_video_in::frame {
namespace {

// The clip player carries frame images as they are.
TEST(Sample, TheClipPlayerCarriesFrameImages) {
  [[maybe_unused]] auto start = &ovanti_clip::Player<ring::Image>::start;
  [[maybe_unused]] auto step = &ovanti_clip::Player<ring::Image>::step;
  static_assert(std::is_copy_constructible_v<ring::Image>);
}

}  // namespace
}  // namespace zelmor_video_in::frame

/*
 * Checks the pure helpers behind receiving, without a runtime or a sender: the colour word chosen
 * for a frame, the reading of one attribute from metadata text, and the layout and row size for a
 * pixel format. The tables give an input and its exact answer, so a changed default shows up as
 * one failing row.
 */
#include <gtest/gtest.h>

#include "video-in/color.hpp"
#include "video-ndi/receive.hpp"

namespace zelmor_video_ndi {
namespace {

using zelmor_video_in::ring::Layout;
namespace c = zelmor_video_in::color;

// Attributes decide where they are given, and the picture's size decides otherwise. Without
// metadata, UYVY at 720x576 gets bt601 primaries, 1280x720 gets bt709, and 3840x2160 adds the
// bt2020 matrix. In the RGBA case a given matrix is dropped, because RGB needs no conversion from
// YUV.
TEST(NdiColour, FromMetadataElseBySize) {
  struct Case {
    Layout layout;
    std::uint32_t width, height;
    std::optional<std::string_view> meta;
    std::uint32_t want;
  };
  const Case cases[] = {
      {Layout::uyvy, 1280, 720, std::nullopt,
       c::word(true, c::Primaries::bt709, c::Matrix::none, c::Transfer::bt709)},
      {Layout::uyvy, 720, 576, std::nullopt,
       c::word(true, c::Primaries::bt601, c::Matrix::none, c::Transfer::bt709)},
      {Layout::uyvy, 3840, 2160, std::nullopt,
       c::word(true, c::Primaries::bt709, c::Matrix::bt2020, c::Transfer::bt709)},
      // Primaries given, matrix not: no matrix, not the large-picture default.
      {Layout::uyvy, 3840, 2160, R"(<ndi_color_info primaries="bt_2020"/>)",
       c::word(true, c::Primaries::bt2020, c::Matrix::none, c::Transfer::bt709)},
      {Layout::uyvy, 1920, 1080,
       R"(<ndi_color_info primaries="bt_2100" matrix="bt_2100" transfer="bt_2100_hlg"/>)",
       c::word(true, c::Primaries::bt2020, c::Matrix::bt2020, c::Transfer::hlg)},
      {Layout::rgba, 1920, 1080, R"(<ndi_color_info transfer="bt_2100_pq" matrix="bt_709"/>)",
       c::word(false, c::Primaries::bt709, c::Matrix::none, c::Transfer::pq)},
      {Layout::bgra, 640, 480, std::nullopt,
       c::word(false, c::Primaries::bt709, c::Matrix::none, c::Transfer::unspecified)},
      // A name that only ends in "primaries" is not the attribute; values
      // match whole and case-sensitive; a transfer of bt_709 is not given.
      {Layout::uyvy, 640, 480, R"(<x xprimaries="bt_2020" transfer="bt_709" matrix="BT_709"/>)",
       c::word(true, c::Primaries::bt601, c::Matrix::none, c::Transfer::bt709)},
  };
  // The size and metadata are printed on failure, as the colour words alone would not tell which
  // row went wrong.
  for (const Case& k : cases) {
    EXPECT_EQ(color_of(k.layout, k.width, k.height, k.meta), k.want)
        << k.width << "x" << k.height << " " << k.meta.value_or("(none)");
  }
}

// Spaces, tabs and line breaks may stand around the equals sign, and either quote mark works if
// the same one closes the value. An unquoted or unclosed value reads as absent, and a bare name
// without an equals sign is passed over in favour of a later one that has it.
TEST(NdiColour, AttributeReading) {
  struct Case {
    std::string_view text, name;
    std::optional<std::string_view> want;
  };
  const Case cases[] = {
      {R"(<c primaries = 'bt_601' />)", "primaries", "bt_601"},
      {"primaries=\"a\"", "primaries", "a"},
      {"<c\tprimaries\n=\r\"x y\">", "primaries", "x y"},
      {R"(<c xprimaries="a" primaries="b"/>)", "primaries", "b"},
      {R"(<c primaries="a' />)", "primaries", std::nullopt},
      {R"(<c primaries=)", "primaries", std::nullopt},
      {R"(<c primaries=  )", "primaries", std::nullopt},
      {R"(<c primaries x="a" primaries='c'/>)", "primaries", "c"},
      {R"(<c primaries=bt_709 />)", "primaries", std::nullopt},
  };
  for (const Case& k : cases) EXPECT_EQ(attribute(k.text, k.name), k.want) << k.text;
}

TEST(NdiColour, LayoutsAndRows) {
  EXPECT_EQ(layout_of(NDIlib_FourCC_video_type_BGRX), Layout::bgra);
  EXPECT_EQ(layout_of(NDIlib_FourCC_video_type_RGBX), Layout::rgba);
  EXPECT_EQ(layout_of(NDIlib_FourCC_video_type_UYVY), Layout::uyvy);
  // A planar format has no layout here and gives an empty answer, not a nearest match.
  EXPECT_EQ(layout_of(ndi_fourcc('N', 'V', '1', '2')), std::nullopt);
  // UYVY stores two pixels in four bytes, so 5 pixels take 3 groups, or 12 bytes. RGBA takes 5 * 4
  // = 20.
  EXPECT_EQ(row_bytes(Layout::uyvy, 5), 12u);
  EXPECT_EQ(row_bytes(Layout::rgba, 5), 20u);
}

}  // namespace
}  // namespace zelmor_video_ndi

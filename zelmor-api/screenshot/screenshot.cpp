/*
 * Turns a window capture into the two blocks of an agent tool's answer, and describes the same
 * struct for JSON and the schema. The two uses are independent: the blocks carry a sentence and
 * the picture, while the description gives each member of `Screenshot` its own key.
 */
#include "zelmor-api/screenshot/screenshot.hpp"

#include <fmt/format.h>

#include "ovanti-base/text.hpp"

namespace zelmor_api::screenshot {

// Takes `shot` by value so that the base64 text, by far the largest member, can be moved into its
// block instead of copied.
std::vector<ContentBlock> into_content_blocks(Screenshot shot) {
  std::vector<ContentBlock> blocks;
  // The text block goes first and leaves its media type empty. With `window_open` false the
  // bracket starts "hidden: lanes empty until it opens", which explains empty lanes in the
  // picture.
  blocks.push_back(ContentBlock{
      ContentBlock::Kind::text,
      fmt::format("screenshot: {}x{} px of the zelmor window ({}, {}x scale); also saved to {}", shot.width,
                  shot.height, shot.window_open ? "open" : "hidden: lanes empty until it opens",
                  ovanti_base::text::number(shot.pixels_per_point), shot.png_path),
      ""});
  blocks.push_back(ContentBlock{ContentBlock::Kind::image, std::move(shot.png_base64), "image/png"});
  return blocks;
}

}  // namespace zelmor_api::screenshot

// The description from which JSON and the schema come.
#include "ovanti-serial/define.hpp"

namespace zelmor_api::screenshot {
using namespace ovanti_serial::declare;

constexpr auto describe(type<Screenshot>) {
  using S = Screenshot;
  // The quoted names are the keys readers see, so renaming a C++ member need not change them.
  return record<S>(
      "Screenshot", "The window as it is now, as a PNG.",
      field("width", &S::width, "Image width in pixels: the window's width in points × `pixels_per_point`."),
      field("height", &S::height, "Image height in pixels."),
      field("pixels_per_point", &S::pixels_per_point,
            "The scale it was rendered at (2 on a Retina display)."),
      field(
          "window_open", &S::window_open,
          "Whether the window was open when it was taken. A hidden window's lanes are empty: its live-frame "
          "rings are closed (the hub's threads stop filling them) until it opens again."),
      field("png_path", &S::png_path,
            "The PNG, also written here (under the system's temporary directory), for a reader that would "
            "rather open a file than decode base64."),
      field("png_base64", &S::png_base64, "The PNG, in base64 with the standard alphabet and padding."));
}
OVANTI_DEFINE(Screenshot)

}  // namespace zelmor_api::screenshot

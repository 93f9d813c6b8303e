// The video inspectors: a video input (its live picture, a clip's beat
// settings, its source and format, the video mixes it feeds), a video mix
// (its picture, its slots in order, the channels that can join, the stack
// clipboard, the outputs that show it and the audio it hears) and a video
// output (the mix it shows, its NDI sending, its window's display and why
// that window stays black). The pieces they share draw a picture's
// stand-in and round its corners.
#pragma once

#include <string_view>

#include "ovanti-zelmor/gui/side_panel/inspector/inspector.hpp"
#include "ovanti-zelmor/gui/widgets/kit/geometry.hpp"
#include "ovanti-zelmor/gui/widgets/kit/tokens.hpp"

struct ImDrawList;

namespace zelmor::gui::inspector {

namespace video {
void show(const frame::Frame& frame, const view::ChannelRow& row, Inspector& inspector, Lent lent, Outcome& outcome);

// The picture's place: the area's width at 16:9, filled as a card.
kit::Rect picture_area(const kit::Palette& p);
// Diagonal strokes under `words`, clipped to the picture.
void stand_in(ImDrawList* d, kit::Rect rect, std::string_view words, kit::Rgba ink, const kit::Palette& p);
// Hides what was drawn past the picture's rounded corners.
void corners(ImDrawList* d, kit::Rect rect, const kit::Palette& p);

// The wrapped row's cursor: the next item goes beside the last when it fits.
struct Flow {
  float x1 = 0;
  float gap = 0;
  bool first = true;
  void before(float width);
};
}  // namespace video

namespace video_mix {
void show(const frame::Frame& frame, const zelmor_api::shaders::VideoMix& mix, Inspector& inspector, Lent lent,
          Outcome& outcome);
}  // namespace video_mix

namespace video_output {
void show(const frame::Frame& frame, const zelmor_api::shaders::VideoOutput& output, Inspector& inspector, Lent lent,
          Outcome& outcome);
}  // namespace video_output

}  // namespace zelmor::gui::inspector

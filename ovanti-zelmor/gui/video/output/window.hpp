// Where a video output's window goes: the choices the header, the Video tab
// and the output's inspector offer, and the edit a choice makes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovanti-zelmor/gui/application/op/op.hpp"
#include "ovanti-zelmor/gui/model/view/view.hpp"
#include "ovanti-zelmor/gui/video/thumbs/thumbs.hpp"
#include "ovanti-zelmor/gui/video/video_window/present.hpp"

namespace zelmor::gui::output {

// No window.
inline constexpr int kOff = -1;
// The window names a display that is not connected.
inline constexpr int kAway = -2;

struct Choice {
  int id = 0;
  std::string label;
  bool operator==(const Choice&) const = default;
};

struct WindowChoices {
  // "Off", then each connected display by its name, or "the main display"
  // when no display is known.
  std::vector<Choice> choices;
  // `kOff`, `kAway` or the index of the window's display.
  int current = kOff;
  bool operator==(const WindowChoices&) const = default;
};

WindowChoices window_choices(const zelmor_api::shaders::VideoOutput& output, const view::View& view);

// The edit that puts the output's window at the choice (`kOff` takes it
// off); its NDI sending stays as it is.
op::Op window_op(const zelmor_api::shaders::VideoOutput& output, const view::View& view, int choice);

// Why the output's window stays black (a warning), or a note on how it
// shows, first rule that holds; none when it shows and there is nothing to
// say. `screens` are the open video windows with what each reports.
struct Says {
  std::string text;
  bool warning = true;
  bool operator==(const Says&) const = default;
};
std::optional<Says> window_says(const view::View& view, std::string_view output, const thumbs::Thumbs* thumbs,
                                const std::vector<std::pair<std::string, video_window::Presenting>>& screens);

}  // namespace zelmor::gui::output

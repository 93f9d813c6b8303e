/*
 * Translates between an output's stored window setting and the picker's integer choices.
 * window_choices numbers the displays by their position in the view and finds the current one
 * through video_window::resolve; window_op turns a picked number back into an edit through
 * display_value. The numbers have meaning just against the display list they were made from, so
 * both calls need the same names in the same order.
 */
#include "ovanti-zelmor/gui/output/window.hpp"

#include "ovanti-zelmor/gui/video_window/resolve.hpp"

namespace zelmor::gui::output {

// Off comes first, then the displays in view order. `current` may be kAway, which has no entry in
// `choices`, so a caller can't assume that it will find `current` in the list.
WindowChoices window_choices(const zelmor_api::shaders::VideoOutput& output, const view::View& view) {
  WindowChoices out;
  out.choices.push_back({kOff, "Off"});
  // The index itself is the choice's value, because window_op uses it as a position in
  // display_names.
  for (std::size_t i = 0; i < view.display_names.size(); ++i)
    out.choices.push_back({static_cast<int>(i), view.display_names[i]});
  // Index 0 is also what resolve answers for an unset display when no names are known, so this
  // entry matches `current` in that case.
  if (view.display_names.empty()) out.choices.push_back({0, "the main display"});
  // Without a window `current` keeps its starting value, kOff, and a display still stored on the
  // output is not looked at.
  if (!output.window) return out;
  // resolve gives a pair of index and name, or an error when the stored display isn't connected.
  // With two displays a stored "+1" gives 1 and "+2" gives kAway.
  const auto found = video_window::resolve(output.display, view.display_names);
  out.current = found ? static_cast<int>(found->first) : kAway;
  return out;
}

// The edit replaces the NDI name, window flag and display together, so the current NDI name is
// copied in; leaving it out would drop the NDI sending along with a window change.
op::Op window_op(const zelmor_api::shaders::VideoOutput& output, const view::View& view, int choice) {
  // Negative choices turn the window off and forget its display. The test comes first because a
  // negative number cast to std::size_t below would become a huge index.
  if (choice < 0) return op::SetVideoOutput{output.name, output.ndi, false, std::nullopt};
  // display_value picks a form that resolves back to this display: its name when unique, its
  // number when another display has the same name, or nothing when no names are known.
  return op::SetVideoOutput{output.name, output.ndi, true,
                            video_window::display_value(static_cast<std::size_t>(choice), view.display_names)};
}

}  // namespace zelmor::gui::output

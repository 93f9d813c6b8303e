// The kit's controls and indicators: buttons and the switch, the gain fader
// with its words, level bars and meters, live and beat dots.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovanti-zelmor/gui/widgets/kit/geometry.hpp"
#include "ovanti-zelmor/gui/widgets/kit/tokens.hpp"

struct ImDrawList;

namespace zelmor::gui::kit {

// What an interactive widget did on this frame.
struct Response {
  Rect rect;
  bool clicked = false;
  bool hovered = false;
  bool pressed = false;
  bool changed = false;
  // A fader's drag began or ended on this frame.
  bool drag_started = false;
  bool drag_stopped = false;
  // One gesture of the hand on a fader began or ended on this frame: a drag,
  // or a click with the double click that may follow it (the double click's
  // 0 dB takes the place of the first click's gain in one step). Both on one
  // frame bracket that frame's change alone.
  bool gesture_began = false;
  bool gesture_ended = false;
};

enum class ButtonKind : std::uint8_t { Filled, Outline, Quiet, Pill, Tag, Segment, Mute, Solo, Glyph, Record };

namespace button {
Point size(ButtonKind kind, std::string_view label);
void paint(ImDrawList* painter, Rect rect, ButtonKind kind, std::string_view label, bool on, bool hovered,
           bool pressed, const Palette& palette);
// Allocates `size` in the current layout, paints with the installed palette
// and marks itself under its label.
Response button(ButtonKind kind, std::string_view label, bool on);
// 26 × 14; a click flips `on` and paints the new state on the same frame.
Response toggle(std::string_view id, bool& on);
// "Open {pane} settings": a filled button placed by `anchor` at `at`, under
// an identity of the current area, "open-settings" and `salt`; a click
// opens `address` with the desktop's opener, and an empty address opens
// nothing. Only addresses the window itself names may be passed, never
// text a user or a peer gave. The button's rectangle.
Rect open_settings(std::string_view salt, Anchor anchor, Point at, std::string_view pane, std::string_view address,
                   const Palette& palette);
Rect open_settings(std::uint64_t salt, Anchor anchor, Point at, std::string_view pane, std::string_view address,
                   const Palette& palette);
}  // namespace button

namespace fader {
// The short dB text: "−∞", "0.0", "+3.5", "−12.0".
std::string db_words(float gain);
void paint(ImDrawList* painter, Rect rect, bool label_shown, const Palette& palette, float gain);
// A fader `width` wide and `text_width` of words beside it, marked under
// `id` with its track; changed when the gain moved on this frame.
Response fader(std::string_view id, float& gain, std::optional<std::string_view> label, float width,
               float text_width);
}  // namespace fader

namespace meter {
struct Moved {
  bool changed = false;
  float gain = 0;
};
// The gestures on a fader's track, given the frame's interaction.
struct Input {
  bool clicked = false;   // released on the area without a drag
  bool double_clicked = false;
  bool drag_started = false;
  bool dragging = false;  // a drag started or goes on
  bool fine = false;      // Shift or Alt held
  std::optional<float> x; // the pointer's x
  std::optional<float> press_x;
};
// `held` is the drag's state, kept by the caller for exactly one drag.
struct Held {
  float frac = 0;
  float x = 0;
  float offset = 0;
};
Moved gain_control(const Input& input, std::optional<Held>& held, float x0, float x1, float gain);
std::string gain_words(float gain);
std::string rate_words(float rate);
}  // namespace meter

namespace level {
void bar_only(ImDrawList* painter, Rect rect, bool peak_mark, const Palette& palette, float level, float peak);
// The meter with its clip dot; the dot's rectangle.
Rect paint(ImDrawList* painter, Rect rect, bool clipped, bool peak_mark, const Palette& palette, float level,
           float peak);
}  // namespace level

namespace live {
// 0 working, 1 idle, 2 waiting, 3 failing, 4 the gold mark.
void dot(ImDrawList* painter, std::uint8_t state, std::optional<Rgba> ring, const Palette& palette, Point centre,
         float radius);
void beat(ImDrawList* painter, bool running, std::uint8_t beat, const Palette& palette, Point first);
}  // namespace live

}  // namespace zelmor::gui::kit

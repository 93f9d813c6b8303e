// What the light cards (Settings, the welcome) and the pages drawn in them
// share: the theme's twelve colours, a status line, the empty rectangle, and
// the three small widgets every settings page uses.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "ovanti-zelmor/gui/widgets/kit/geometry.hpp"
#include "ovanti-zelmor/gui/widgets/kit/paint.hpp"
#include "ovanti-zelmor/gui/widgets/kit/typeface.hpp"

namespace zelmor::gui::card {

using kit::Rect;

// The twelve colours the light pages are drawn in, and whether the look is
// light; the light defaults when none is kept.
struct Theme {
  std::array<kit::Rgba, 12> slots{
      kit::rgb(0xFBF9F4FF), kit::rgb(0xDFEEEEFF), kit::rgb(0x9E9E9E9E), kit::rgb(0x03070824),
      kit::rgb(0x17343BFF), kit::rgb(0x3D5F65FF), kit::rgb(0x2F6F73FF), kit::rgb(0x3FA7A0FF),
      kit::rgb(0x8CC3C1FF), kit::rgb(0xC6E0DEFF), kit::rgb(0xF07A5AFF), kit::rgb(0x7A55D0FF)};
  bool light = true;
  // The main text colour, or the secondary one when the words do not warn.
  kit::Rgba ink(bool warning) const { return warning ? slots[4] : slots[5]; }
  bool operator==(const Theme&) const = default;
};

// A status line and whether it warns.
struct Words {
  std::string text;
  bool warning = false;
  bool operator==(const Words&) const = default;
};

// The empty rectangle: a control not drawn this frame.
inline constexpr Rect nowhere{{1e30F, 1e30F}, {-1e30F, -1e30F}};

// An outlined pill with a centred label; whether it was clicked. Marked
// under `id`.
bool outline_button(Rect rect, std::string_view label, std::string_view id, kit::Type type, const Theme& theme);
// A toggle's look; the page senses its click.
void paint_switch(Rect rect, bool on, const Theme& theme);
// A framed one-line text editor; whether it lost focus this frame.
bool field(Rect rect, std::string_view id, std::string& text, std::string_view hint, bool masked,
           const Theme& theme);
// Whether Enter was pressed this frame: a field that lost focus with it
// commits its text.
bool entered();

}  // namespace zelmor::gui::card

namespace zelmor::gui::card {

// The maker's web service as the pages name it, which offers the shader
// packs and takes the webhooks by default, and the form of a receiver of
// one's own that the webhooks page shows as an example.
inline constexpr std::string_view service_name = "the zelmor service";
inline constexpr std::string_view example_receiver = "https://example.com/zelmor-hooks";

}  // namespace zelmor::gui::card

// What the kit keeps per toolkit context (private to the kit).
#pragma once

#include <imgui.h>

#include <array>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ovanti-zelmor/gui/widgets/kit/geometry.hpp"
#include "ovanti-zelmor/gui/widgets/kit/tokens.hpp"
#include "ovanti-zelmor/gui/widgets/kit/typeface.hpp"

namespace zelmor::gui::kit::detail {

struct Named {
  std::string name;
  Rect rect;
};

struct State {
  std::array<ImFont*, 9> fonts{};
  bool fonts_installed = false;
  bool has_palette = false;
  Palette palette;
  std::vector<Named> marks;
  std::vector<Named> rects;
  std::vector<Named> texts;
  std::uint64_t frame = 0;
  // (kind, pixel size) → texture.
  std::map<std::pair<std::uint8_t, std::uint32_t>, unsigned> icons;
  // The characters typed and not yet handed to the toolkit, and the
  // stand-in the field with the keyboard puts in this frame.
  std::deque<char32_t> typed;
  std::optional<char32_t> inserting;
  // The font set as installed, kept to build it again with faces the system
  // lends for characters drawn that it lacks.
  std::optional<typeface::Definitions> definitions;
  std::set<ImWchar> lacking;
  std::set<ImWchar> looked_up;
  struct Lent {
    std::string file;
    int index = 0;
    std::vector<std::uint8_t> data;
    std::vector<ImWchar> ranges;  // pairs, ending with 0
  };
  std::vector<Lent> lent;
};

// Notes a character `font` has no glyph for, to be looked up between frames.
void lacks(const ImFont* font, unsigned c);

// The current context's; created on first use.
State& here();

inline ImU32 colour(Rgba c) {
  if (c.a == 0) return 0;
  const auto straight = [&](std::uint8_t x) {
    return static_cast<unsigned>(std::min(255, (x * 255 + c.a / 2) / c.a));
  };
  return IM_COL32(straight(c.r), straight(c.g), straight(c.b), c.a);
}
inline ImVec2 vec(Point p) { return {p.x, p.y}; }
inline Point point(ImVec2 v) { return {v.x, v.y}; }
inline Rect rect(ImVec2 a, ImVec2 b) { return {point(a), point(b)}; }
// A text field's callback that grows its `std::string` (the user data)
// with what is typed.
inline int grow(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    auto* text = static_cast<std::string*>(data->UserData);
    text->resize(static_cast<std::size_t>(data->BufTextLen));
    data->Buf = text->data();
  }
  return 0;
}

// The visible region of the current window.
inline Rect visible() {
  ImDrawList* list = ImGui::GetWindowDrawList();
  return rect(list->GetClipRectMin(), list->GetClipRectMax());
}

}  // namespace zelmor::gui::kit::detail

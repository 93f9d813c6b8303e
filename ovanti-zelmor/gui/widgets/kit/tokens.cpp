/*
 * Derives tints from palette colours and hands a palette to the toolkit. `install` resets the
 * style to the dark defaults, overwrites the colours the kit sets itself and stores a copy in the
 * kit's state, from which `installed` later reads.
 */
#include "ovanti-zelmor/gui/widgets/kit/tokens.hpp"

#include "ovanti-zelmor/gui/widgets/kit/state.hpp"

namespace zelmor::gui::kit {

// Alpha rises too, so a translucent colour also grows more opaque: 14 becomes 24, while 250 stops
// at 255.
Rgba hovered(Rgba c) {
  const auto up = [](std::uint8_t x) { return static_cast<std::uint8_t>(std::min(255, x + 10)); };
  return {up(c.r), up(c.g), up(c.b), up(c.a)};
}

Rgba selection_fill(Rgba accent) {
  const int f = static_cast<int>(std::clamp(static_cast<float>(accent.a) * 0.35F, 0.0F, 255.0F));
  if (f == 0) return {0, 0, 0, 0};
  if (f == 255) return {accent.r, accent.g, accent.b, 255};
  const auto mul = [f](std::uint8_t x) {
    const int t = x * f + 128;
    // Divides by 255 with rounding, in integers: for x = 146 and f = 89, t is 13122 and the result
    // 51.
    return static_cast<std::uint8_t>((t + (t >> 8)) >> 8);
  };
  return {mul(accent.r), mul(accent.g), mul(accent.b), static_cast<std::uint8_t>(f)};
}

namespace {
ImVec4 four(Rgba c) { return ImGui::ColorConvertU32ToFloat4(detail::colour(c)); }
}  // namespace

void Palette::install() const {
  ImGuiStyle& style = ImGui::GetStyle();
  // Has to come first: it writes the toolkit's colour table and would undo the entries set below.
  ImGui::StyleColorsDark(&style);
  ImVec4* c = style.Colors;
  c[ImGuiCol_Text] = four(ink);
  c[ImGuiCol_Separator] = four(hairline);
  c[ImGuiCol_Border] = four(hairline);
  c[ImGuiCol_WindowBg] = four(ground);
  c[ImGuiCol_ChildBg] = four(ground);
  c[ImGuiCol_FrameBg] = four(ground);
  c[ImGuiCol_TableRowBgAlt] = four(faint);
  c[ImGuiCol_PopupBg] = four(surface);
  c[ImGuiCol_NavHighlight] = four(accent);
  c[ImGuiCol_TextSelectedBg] = four(selection_fill(accent));
  c[ImGuiCol_CheckMark] = four(accent);
  auto& state = detail::here();
  state.palette = *this;
  state.has_palette = true;
}

Palette Palette::installed() {
  if (ImGui::GetCurrentContext() == nullptr) return {};
  const auto& state = detail::here();
  return state.has_palette ? state.palette : Palette{};
}

}  // namespace zelmor::gui::kit

/*
 * Draws the notice and handles its clicks in one immediate-mode pass. The text is wrapped first
 * because the panel's height follows from it; panel, lines and buttons are then painted in that
 * order, so later shapes lie on top. A click either opens a page at once or leaves operations in
 * `pending` for the caller. The returned rectangles and bottom edge let the caller place what
 * comes next.
 */
#include "ovanti-zelmor/gui/widgets/ndi/ndi.hpp"

#include <imgui.h>

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/state.hpp"
#include "ovanti-zelmor/gui/widgets/kit/typeface.hpp"
#include "ovanti-zelmor/gui/widgets/kit/widgets.hpp"
#include "platform/desktop/open.hpp"

namespace zelmor::gui::ndi {

namespace {

ImVec2 im(kit::Point p) { return {p.x, p.y}; }

bool sensed(const std::string& id, kit::Rect rect) {
  ImGui::SetCursorScreenPos(im(rect.min));
  // ImGui asserts on an invisible button of zero size, so each side is at least 1.
  const bool clicked =
      ImGui::InvisibleButton(id.c_str(), {std::max(rect.width(), 1.0F), std::max(rect.height(), 1.0F)});
  kit::marks::mark(id, rect);
  return clicked;
}

}  // namespace

Drawn notice(std::string_view salt, const zelmor_api::video::NdiRuntime& runtime, std::optional<op::Op> then,
             kit::Point at, float width, const kit::Palette& palette, std::vector<op::Op>& pending) {
  using kit::Type;
  ImDrawList* painter = ImGui::GetWindowDrawList();
  const auto lines = kit::typeface::wrap_words(Type::Small, runtime.line, width - 24, 6);
  const float text_h = kit::typeface::height(Type::Small) * static_cast<float>(std::max<std::size_t>(lines.size(), 1));
  // Padding 12, the text, a gap of 10, 26 for the button row, padding 12: text 32 high gives 92.
  const float h = 12 + text_h + 10 + 26 + 12;
  painter->AddRectFilled(im(at), im({at.x + width, at.y + h}), kit::detail::colour(palette.faint), 8);
  float y = at.y + 12;
  for (const auto& line : lines) {
    kit::typeface::text(painter, {0, 0}, Type::Small, line, {at.x + 12, y}, palette.ink_bright);
    y += kit::typeface::height(Type::Small);
  }
  Drawn drawn;
  const float by = at.y + 12 + text_h + 10;
  const auto place = [&](std::string_view label, kit::ButtonKind kind, float x) {
    const kit::Point size = kit::button::size(kind, label);
    const kit::Rect rect{{x, by}, {x + size.x, by + size.y}};
    // Hover is tested by rectangle because the button is painted before its ImGui item exists.
    const bool over = ImGui::IsMouseHoveringRect(im(rect.min), im(rect.max));
    kit::button::paint(painter, rect, kind, label, false, over, false, palette);
    // The id joins salt and label, so two notices in one window need different salts.
    const bool clicked = sensed(fmt::format("{}:{}", salt, label), rect);
    return std::pair{rect, clicked};
  };
  const auto [get, get_clicked] = place("Get NDI Tools", kit::ButtonKind::Filled, at.x + 12);
  const auto [check, check_clicked] = place("Check again", kit::ButtonKind::Outline, get.max.x + 10);
  // Only a web page opens: the link is the hub's word, not the window's.
  if (get_clicked && runtime.download && runtime.download->starts_with("https://"))
    (void)ovanti_platform::desktop::open_address(*runtime.download);
  if (check_clicked) {
    // The runtime query goes in first, so `then` is queued behind it.
    pending.push_back(op::NdiRuntime{});
    if (then) pending.push_back(*then);
  }
  drawn.get = get;
  drawn.check = check;
  drawn.bottom = at.y + h;
  return drawn;
}

}  // namespace zelmor::gui::ndi

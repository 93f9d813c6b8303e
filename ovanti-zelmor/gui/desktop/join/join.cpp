/*
 * Shows a refused join link in a modal box that is drawn anew each frame with Dear ImGui.
 * JoinAsk::open hands a readable link's invite to its caller and clears an earlier refusal; a
 * failed read goes through refuse, which keeps the title and reason in refusal_. While that is
 * set, ui passes both to dialog, and a click on the button empties it again. dialog keeps nothing
 * between frames: it returns the click and the button rectangles of the frame just drawn.
 */
#include "ovanti-zelmor/gui/desktop/join/join.hpp"

#include <imgui.h>

#include <algorithm>
#include <cctype>

#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/paint.hpp"
#include "ovanti-zelmor/gui/widgets/kit/widgets.hpp"

namespace zelmor::gui::join {

namespace {
constexpr float kWidth = 440, kHeight = 150, kPad = 20, kGap = 8;
}  // namespace

// toupper is undefined for a negative char, hence the step through unsigned char; an empty reason
// has no first letter and comes back empty.
std::string sentence(std::string_view reason) {
  std::string out(reason);
  if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

Dialog dialog(std::string_view id, std::string_view title, std::string_view body,
              std::span<const std::string_view> labels) {
  const kit::Palette palette = kit::Palette::installed();
  const ImGuiViewport* port = ImGui::GetMainViewport();
  const kit::Rect window{{port->WorkPos.x, port->WorkPos.y},
                         {port->WorkPos.x + port->WorkSize.x, port->WorkPos.y + port->WorkSize.y}};
  (void)kit::paint::scrim(std::string(id) + "-scrim", window);
  // In a work area of 1440 by 900 at the origin, the box runs from (500, 375) to (940, 525).
  const kit::Point at{window.min.x + (window.width() - kWidth) / 2, window.min.y + (window.height() - kHeight) / 2};
  const kit::Rect box{at, {at.x + kWidth, at.y + kHeight}};
  // A window of its own over the scrim's, which would dim it otherwise.
  const std::string name = std::string(id) + "##dialog";
  ImGui::SetNextWindowPos({box.min.x, box.min.y});
  ImGui::SetNextWindowSize({kWidth, kHeight});
  ImGui::SetNextWindowFocus();
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::Begin(name.c_str(), nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBackground);
  ImDrawList* painter = ImGui::GetWindowDrawList();
  const auto colour = [](kit::Rgba c) { return IM_COL32(c.r, c.g, c.b, c.a); };
  painter->AddRectFilled({box.min.x, box.min.y}, {box.max.x, box.max.y}, colour(palette.ground_raised), 10);
  painter->AddRect({box.min.x, box.min.y}, {box.max.x, box.max.y}, colour(palette.hairline), 10);
  kit::marks::mark(id, box);
  const auto title_rect =
      kit::typeface::text(painter, {}, kit::Type::Heading, title, {at.x + kPad, at.y + kPad}, palette.ink_bright);
  kit::typeface::text(painter, {}, kit::Type::Body, body, {at.x + kPad, title_rect.max.y + kGap}, palette.ink);

  Dialog answer;
  answer.buttons.resize(labels.size());
  float right = box.max.x - kPad;
  // Goes from the last label to the first, since `right` holds the edge where the next button
  // ends. With `right` at 920 and a last button 80 wide, that button covers 840 to 920 and the one
  // before it ends at 832. The test comes before the decrement, so an empty list skips the loop.
  for (std::size_t i = labels.size(); i-- > 0;) {
    const auto kind = i + 1 == labels.size() ? kit::ButtonKind::Filled : kit::ButtonKind::Outline;
    const kit::Point size = kit::button::size(kind, labels[i]);
    ImGui::SetCursorScreenPos({right - size.x, box.max.y - kPad - size.y});
    ImGui::PushID(std::string(id).c_str());
    const kit::Response pressed = kit::button::button(kind, labels[i], false);
    ImGui::PopID();
    answer.buttons[i] = pressed.rect;
    if (pressed.clicked) {
      answer.clicked = true;
      answer.button = i;
    }
    right -= size.x + kGap;
  }
  ImGui::End();
  ImGui::PopStyleVar();
  return answer;
}

std::optional<join_link::Invite> JoinAsk::open(std::string_view link) {
  auto read = join_link::read(link);
  if (!read) {
    refuse("This link can't join a jam", read.error());
    return std::nullopt;
  }
  refusal_.reset();
  return std::move(*read);
}

void JoinAsk::refuse(std::string title, std::string_view reason) {
  refusal_ = Refusal{std::move(title), sentence(reason)};
}

void JoinAsk::ui() {
  if (!refusal_) return;
  static constexpr std::string_view labels[] = {"OK"};
  const Dialog shown = dialog("join-refused", refusal_->title, refusal_->reason, labels);
  // The reset waits until dialog has returned, because the title and reason were passed as views
  // into refusal_.
  if (shown.clicked) refusal_.reset();
}

}  // namespace zelmor::gui::join

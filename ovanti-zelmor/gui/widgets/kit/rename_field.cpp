/*
 * Draws the inline rename box while `renaming` belongs to this target and place, and turns the end
 * of the edit into a rename operation for the caller to apply. The caller owns `renaming` across
 * frames; this code marks it started and empties it when the field lets the keyboard go.
 */
#include "ovanti-zelmor/gui/widgets/kit/rename_field.hpp"

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/line_edit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/paint.hpp"
#include "ovanti-zelmor/gui/widgets/kit/state.hpp"

namespace zelmor::gui::rename {

op::Op op(const Target& target, std::string to) { return op::Rename{target, std::move(to)}; }

std::optional<op::Op> field(kit::Rect rect, std::optional<Renaming>& renaming, const Target& target,
                            std::uint8_t place, kit::Type type, const kit::Palette& palette) {
  if (!renaming || !renaming->is(target, place)) return std::nullopt;
  ImDrawList* painter = ImGui::GetWindowDrawList();
  const kit::Rect box = rect.grown(5, 2);
  painter->AddRectFilled(kit::detail::vec(box.min), kit::detail::vec(box.max), kit::detail::colour(palette.faint), 5);
  painter->AddRect(ImVec2(box.min.x + 0.5F, box.min.y + 0.5F), ImVec2(box.max.x - 0.5F, box.max.y - 0.5F),
                   kit::detail::colour(renaming->why ? palette.danger_line : palette.accent), 4.5F, 0, 1);
  kit::marks::mark("rename", rect);
  if (renaming->why) kit::paint::note_below(box, *renaming->why, palette);

  ImGui::PushID("rename");
  ImGui::PushID(place);
  const bool first = !renaming->started;
  // The first frame asks for the focus with the whole name selected, so that
  // typing replaces it.
  kit::LineEdit how;
  how.type = type;
  how.ink = palette.ink_bright;
  how.focus = first;
  how.select_all = true;
  const bool active = kit::line_edit("##field", rect, renaming->text, how);
  ImGui::PopID();
  ImGui::PopID();

  // The field may not have the keyboard yet on the frame that asks for it, so being inactive here
  // must not count as the end.
  if (first) {
    renaming->started = true;
    return std::nullopt;
  }
  // Losing the keyboard in whatever way ends the edit, a click elsewhere included.
  if (active) return std::nullopt;
  // Moved out before the reset, which destroys the text and target still needed below.
  const Renaming done = std::move(*renaming);
  renaming.reset();
  const std::string name(ovanti_base::text::trim_white_space(done.text));
  // "  Mic " is trimmed to "Mic"; if that was the old name, nothing is sent.
  if (name.empty() || name == done.was) return std::nullopt;
  return op(done.target, name);
}

}  // namespace zelmor::gui::rename

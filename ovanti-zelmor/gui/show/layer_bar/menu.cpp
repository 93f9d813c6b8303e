// A layer's library menu, its rows and its naming field.
#include <imgui.h>

#include <algorithm>

#include <fmt/format.h>

#include "ovanti-zelmor/gui/show/layer_bar/layer_bar.hpp"
#include "ovanti-zelmor/gui/widgets/kit/icons.hpp"
#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/line_edit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/state.hpp"
#include "ovanti-zelmor/gui/widgets/kit/typeface.hpp"

namespace zelmor::gui::layer_bar {

using kit::Point;
using kit::Rect;
using kit::Type;
using kit::detail::colour;
using kit::detail::vec;

namespace {

// Claims `height` of the menu's flow, `width` wide; its rect.
Rect claim(float width, float height) {
  // The position has to be read before the dummy item, because that item moves the layout cursor
  // to the next row. Drawing and hit tests then work on the returned rect and leave the flow
  // alone.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(width, height));
  return {{at.x, at.y}, {at.x + width, at.y + height}};
}

// `x` is the row's left edge. The mark spans 10 to 18 from it, which keeps it clear of row text
// that starts at 28.
void check_mark(ImDrawList* d, float x, float cy, const kit::Palette& p) {
  const ImVec2 points[] = {{x + 10, cy}, {x + 12.8F, cy + 2.8F}, {x + 18, cy - 2.8F}};
  d->AddPolyline(points, 3, colour(p.ink_bright), 0, 1.8F);
}

}  // namespace

// The ID scope takes begin and end pointers, since a string view need not end in a null. It also
// lets each field share the inner label "##field" without clashing. The mark is set under the full
// `id` after the scope is popped.
Typed text_field(std::string_view id, Rect rect, std::string& text, Type type, kit::Rgba ink, bool focus, bool select) {
  ImGui::PushID(id.data(), id.data() + id.size());
  kit::LineEdit how;
  how.type = type;
  how.ink = ink;
  how.focus = focus;
  how.select_all = select;
  how.enter_returns = true;
  const kit::Edited edited = kit::line_edit("##field", rect, text, how);
  ImGui::PopID();
  kit::marks::mark(id, rect);
  return {.active = edited.active, .left = edited.left, .enter = edited.enter};
}

// A checked row shows its mark instead of the hover wash, yet it still reports hover and clicks,
// so the caller decides what clicking it again means.
kit::Response pick_row(std::string_view id, std::string_view label, bool checked, const kit::Palette& p, float width) {
  const Rect r = claim(width, 26);
  const Hit h = hit(id, r);
  ImDrawList* d = ImGui::GetWindowDrawList();
  const float cy = r.min.y + 13;
  if (checked) {
    check_mark(d, r.min.x, cy, p);
  } else if (h.hovered) {
    d->AddRectFilled(vec(r.min), vec(r.max), colour(p.wash), 4);
  }
  kit::typeface::text(d, {0, 1}, Type::Body, label, {r.min.x + 28, cy}, checked ? p.ink_bright : p.ink);
  kit::Response response;
  response.rect = r;
  response.clicked = h.clicked;
  response.hovered = h.hovered;
  response.pressed = h.pressed;
  return response;
}

// Runs once per frame inside the layer's open popup, which it closes itself. Edits go onto
// `pending`, and only the choice of a tab is returned. The row and tool rects in `bar` are rebuilt
// on each full pass.
std::optional<frame::Tab> library_menu(BarRects& bar, const view::View& view, Layer layer, const kit::Palette& p,
                                       std::vector<op::Op>& pending) {
  // The two layers with previews need the wider menu: preview text starts at 28 and may run 300,
  // so it ends at 328 of 340.
  const float width = layer == Layer::inputs || layer == Layer::outputs ? 340 : 236;
  // A half-typed name or a refusal belongs to the layer it was made in, so both are dropped when
  // another layer's menu opens.
  if (bar.menu_layer != layer) {
    bar.menu_layer = layer;
    bar.naming.reset();
    bar.refusal.reset();
  }
  bar.rows.clear();
  bar.tools.clear();
  // An earlier pass sent a typed name. A refusal must be in `bar.refusal` by now to keep the menu
  // open; with none there, the name counts as taken and the menu closes before anything is drawn.
  if (bar.asked) {
    bar.asked = false;
    if (!bar.refusal) {
      ImGui::CloseCurrentPopup();
      return std::nullopt;
    }
  }
  ImDrawList* d = ImGui::GetWindowDrawList();
  const std::string_view word = zelmor_api::layers::word(layer);
  {
    const Rect t = claim(width, 22);
    kit::kind::icon(d, icon(layer), p.ink_muted, {t.min.x + 14, t.centre().y}, 14);
    kit::typeface::text(d, {0, 1}, Type::Caption, title(layer), {t.min.x + 28, t.centre().y}, p.ink_muted);
  }
  // Collected separately and stored after the loop, because the rows below still read last frame's
  // value. With no row hovered it holds the layer and no name.
  std::optional<std::pair<Layer, std::optional<std::string>>> hovered_now{std::in_place, layer, std::nullopt};
  const bool previews = layer == Layer::inputs || layer == Layer::outputs;
  for (const Choice& c : layer_choices(view, layer)) {
    // The preview of the row the pointer rested on in the last frame.
    std::vector<std::string> preview;
    // A row's height must be claimed before its hover can be sensed, so the preview follows last
    // frame's hover and appears one frame late. The running document and unreadable ones get none.
    if (previews && bar.hovered && bar.hovered->first == layer && bar.hovered->second == c.name && !c.current &&
        !c.problem)
      for (const auto& [l, name, changes] : view.loads)
        if (l == layer && name == c.name) {
          const Summary s = Summary::of(changes);
          // Tries the longest listing first and drops one line at a time until the text fits in
          // two lines. With six changes `n` runs 6, 5, down to 0; the decrement inside the
          // condition lets the unsigned counter reach 0 and stop. If even 0 does not fit, the row
          // has no preview.
          for (std::size_t n = s.lines.size() + 1; n-- > 0;)
            if (auto lines = summary_lines(s, n, 300); lines.size() <= 2) {
              preview = std::move(lines);
              break;
            }
        }
    std::vector<std::string> shown;
    if (!preview.empty())
      shown = kit::typeface::wrap(Type::Small, fmt::format("{}", fmt::join(preview, "\n")), 300, 2);
    // The name keeps its 26 high band, and the preview adds its lines plus 4 below it, so the rows
    // underneath move down while it shows.
    const float extra = shown.empty() ? 0 : 4 + static_cast<float>(shown.size()) * kit::typeface::height(Type::Small);
    const Rect r = claim(width, 26 + extra);
    // The id carries the layer's word as well as the name, so documents of the same name in two
    // layers stay distinct.
    const Hit h = hit(fmt::format("layer-row:{}:{}", word, c.name), r, c.problem ? *c.problem : "");
    const float cy = r.min.y + 13;
    if (h.hovered && c.op) d->AddRectFilled(vec(r.min), vec(r.max), colour(p.wash), 4);
    if (c.current) check_mark(d, r.min.x, cy, p);
    // The first state that applies picks the colour: unreadable, then pending, then running.
    const kit::Rgba ink = c.problem ? p.ink_muted : c.pending ? p.gold : c.current ? p.ink_bright : p.ink;
    const Rect name = kit::typeface::text(d, {0, 1}, Type::Body, c.name, {r.min.x + 28, cy}, ink);
    float right = r.max.x - 10;
    // Tags are set from the right edge inwards. Each one moves `right` to 8 left of its own start,
    // so an absent tag leaves no gap, and the unsaved dot lands left of the last.
    const auto tag = [&](std::string_view text, kit::Rgba tint) {
      const Rect t = kit::typeface::text(d, {2, 1}, Type::Small, text, {right, cy}, tint);
      right = t.min.x - 8;
    };
    if (c.problem) tag("can't be read", p.danger);
    if (c.missing > 0) tag(fmt::format("{} missing", c.missing), p.idle_ring);
    if (c.locked) tag("locked", p.ink_muted);
    if (c.dirty) d->AddCircleFilled(ImVec2(right - 3, cy), 3, colour(p.ink));
    // The running row only has an edit while a switch is waiting, and that edit cancels it; hence
    // "stay" on hover.
    if (c.pending)
      kit::typeface::text(d, {0, 1}, Type::Small, "next bar", {name.max.x + 8, cy}, p.gold);
    else if (h.hovered && c.current && c.op)
      kit::typeface::text(d, {0, 1}, Type::Small, "stay", {name.max.x + 8, cy}, p.ink_muted);
    float y = r.min.y + 22;
    for (const auto& line : shown) {
      kit::typeface::text(d, {0, 0}, Type::Small, line, {r.min.x + 28, y}, p.ink_muted);
      y += kit::typeface::height(Type::Small);
    }
    if (h.hovered) hovered_now->second = c.name;
    bar.rows.emplace_back(c.name, r);
    if (h.clicked && c.op) {
      pending.push_back(*c.op);
      ImGui::CloseCurrentPopup();
    }
  }
  bar.hovered = hovered_now;
  {
    const Rect s = claim(width, 9);
    d->AddLine(ImVec2(s.min.x + 8, s.min.y + 4.5F), ImVec2(s.max.x - 8, s.min.y + 4.5F), colour(p.hairline), 1);
  }
  std::optional<frame::Tab> tab;
  for (const auto& [tool, enabled] : layer_tools(view, layer)) {
    const std::string_view label = tool_label(tool);
    const std::string id = fmt::format("layer-tool:{}:{}", word, label);
    if (bar.naming && bar.naming_layer == layer && bar.naming_tool == tool) {
      const Rect r = claim(width, 30);
      std::string_view bare = label;
      // The ellipsis is several bytes in UTF-8, so its whole byte length is removed, not one
      // character.
      if (bare.ends_with("…")) bare.remove_suffix(std::string_view("…").size());
      const Rect l = kit::typeface::text(d, {0, 1}, Type::Body, bare, {r.min.x + 28, r.centre().y}, p.ink_muted);
      const Rect frame{{l.max.x + 10, r.min.y + 3}, {r.max.x - 10, r.max.y - 3}};
      d->AddRectFilled(vec(frame.min), vec(frame.max), colour(p.faint), 5);
      d->AddRect(vec(frame.min), vec(frame.max), colour(p.accent), 5, 0, 1);
      // Focus is asked for once, with the text selected. Asking on each frame would select the
      // text again and the next key would replace it.
      const bool first = !bar.naming_focused;
      const Typed typed = text_field(fmt::format("layer-naming:{}:{}", word, label),
                                     {{frame.min.x + 8, frame.min.y + 4}, {frame.max.x - 8, frame.max.y - 4}},
                                     *bar.naming, Type::Body, p.ink_bright, first, true);
      bar.naming_focused = true;
      bar.tools.emplace_back(tool, r);
      if (first) continue;
      // Escape is tested first, so it drops the name without sending anything and leaves the menu
      // open.
      if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) {
        bar.naming.reset();
      } else if (typed.enter || (typed.left && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter)))) {
        // The text is moved out before the reset, which destroys the field's string and turns the
        // row back into a plain tool on the next pass.
        const std::string text = std::move(*bar.naming);
        bar.naming.reset();
        bar.refusal.reset();
        // A blank or unchanged name gives no edit, so there is no answer to wait for and the menu
        // closes at once.
        if (auto o = tool_op(view, layer, tool, text)) {
          pending.push_back(std::move(*o));
          // The menu stays open until the hub answers: a refusal shows in it.
          bar.asked = true;
        } else {
          ImGui::CloseCurrentPopup();
        }
      }
      continue;
    }
    const Rect r = claim(width, 26);
    // A disabled tool is not sensed, so its hit stays all false and it can't be clicked. Its rect
    // is still marked below, which `hit` would otherwise have done.
    const Hit h = enabled ? hit(id, r) : Hit{r};
    if (!enabled) kit::marks::mark(id, r);
    if (h.hovered) d->AddRectFilled(vec(r.min), vec(r.max), colour(p.wash), 4);
    kit::typeface::text(d, {0, 1}, Type::Body, label, {r.min.x + 28, r.centre().y}, enabled ? p.ink : p.ink_muted);
    bar.tools.emplace_back(tool, r);
    if (!h.clicked) continue;
    switch (tool) {
      case Tool::save_as:
      case Tool::new_from_this:
      case Tool::rename:
        // The tool's row has already been drawn in this pass, so the naming field takes its place
        // from the next frame.
        bar.naming = tool_name(view, layer, tool);
        bar.naming_focused = false;
        bar.naming_layer = layer;
        bar.naming_tool = tool;
        bar.refusal.reset();
        break;
      case Tool::show_in_finder:
        if (auto o = tool_op(view, layer, tool, "")) pending.push_back(std::move(*o));
        ImGui::CloseCurrentPopup();
        break;
      case Tool::vibes_tab:
        ImGui::CloseCurrentPopup();
        tab = frame::Tab::vibes;
        break;
    }
  }
  // Drawn from the stored refusal on each pass, until a new name is sent, naming starts again or
  // the menu changes layer.
  if (bar.refusal && !bar.refusal->empty()) {
    const Rect r = claim(width, 22);
    kit::typeface::text(d, {0, 1}, Type::Small, *bar.refusal, {r.min.x + 28, r.centre().y}, p.danger);
  }
  return tab;
}

}  // namespace zelmor::gui::layer_bar

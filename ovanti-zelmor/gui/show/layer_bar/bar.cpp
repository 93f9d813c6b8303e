// The chips, the folded pill and its menu.
#include <imgui.h>

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "ovanti-zelmor/gui/show/layer_bar/layer_bar.hpp"
#include "ovanti-zelmor/gui/widgets/kit/icons.hpp"
#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/paint.hpp"
#include "ovanti-zelmor/gui/widgets/kit/state.hpp"
#include "ovanti-zelmor/gui/widgets/kit/typeface.hpp"

namespace zelmor::gui::layer_bar {

using kit::Point;
using kit::Rect;
using kit::Type;
using kit::detail::colour;
using kit::detail::vec;

// An inside-out rectangle for things not drawn: its width comes out as minus infinity, so hit()
// skips it and no point lies inside it. Growing it by a real rectangle gives just that rectangle.
kit::Rect nowhere() {
  constexpr float inf = std::numeric_limits<float>::infinity();
  return {{inf, inf}, {-inf, -inf}};
}

// Lays an invisible button over `rect` and reports what the mouse does there. Where two areas
// overlap, the one sensed first gets the hover, so callers sense the inner area before the outer.
Hit hit(std::string_view id, Rect rect, std::string_view tip) {
  Hit h{rect};
  // Written as a negation so that NaN sizes are turned away too; ImGui asserts on a button of zero
  // size. Such a hit reports nothing and leaves no mark.
  if (!(rect.width() > 0 && rect.height() > 0)) return h;
  const ImVec2 cursor = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(vec(rect.min));
  // Every button has the label "hit", so the pushed id is what tells them apart. It must be unique
  // within the window and the same from frame to frame.
  ImGui::PushID(id.data(), id.data() + id.size());
  ImGui::InvisibleButton("hit", ImVec2(rect.width(), rect.height()),
                         ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
  h.hovered = ImGui::IsItemHovered();
  h.pressed = ImGui::IsItemActive();
  // A click counts on release, and only if the pointer is still over the area. Either button can
  // activate the item, so the left release is checked to keep right clicks out.
  h.clicked = ImGui::IsItemDeactivated() && h.hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Left);
  h.double_clicked = h.hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
  h.right_clicked = h.hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Right);
  ImGui::PopID();
  // Puts the layout cursor back, so sensing an area doesn't shift what is laid out afterwards.
  ImGui::SetCursorScreenPos(cursor);
  if (h.hovered && !tip.empty()) kit::whole_tip(tip);
  kit::marks::mark(id, rect);
  return h;
}

namespace {

// Gives each layer its own id from a shared stem, since several pills are drawn in the same
// window.
std::string salted(std::string_view id, Layer layer) {
  return fmt::format("{}:{}", id, zelmor_api::layers::word(layer));
}

// The "when" chip centred on `cy` from `x`: "cancel" while its area is
// hovered, else its words.
void when_chip(ImDrawList* d, float x, float cy, const Waiting& w, bool cancel_hovered, const kit::Palette& p) {
  // The width comes from the words even while "cancel" is shown, so the chip keeps its size under
  // the pointer.
  const Rect r{{x, cy - 9}, {x + chip_width(w.words), cy + 9}};
  kit::button::paint(d, r, kit::ButtonKind::Tag, cancel_hovered ? "cancel" : w.words, false, cancel_hovered, false, p);
}

// "›", the target and the "when" chip from `x`; where they end.
void switch_words(ImDrawList* d, float x, float cy, const Waiting& w, bool cancel_hovered, const kit::Palette& p) {
  kit::typeface::text(d, {0, 1}, Type::Body, "›", {x, cy}, p.ink_muted);
  const float tx = x + 14;
  kit::typeface::text(d, {0, 1}, Type::Strong, w.target, {tx, cy}, p.gold);
  when_chip(d, tx + kit::typeface::width(Type::Strong, w.target) + 8, cy, w, cancel_hovered, p);
}

// The width of what switch_words draws plus 6 of slack: 14 for the arrow, the target, a gap of 8
// and the chip. A target 40 wide with a chip 50 wide gives 40 + 14 + 8 + 50 + 6 = 118. Change the
// offsets in both places together, or the clickable area drifts off the words.
float cancel_span(const Waiting& w) {
  return kit::typeface::width(Type::Strong, w.target) + 14 + 8 + chip_width(w.words) + 6;
}

// Hover changes the fill and a waiting switch changes the border, so both can show at once.
void chip_ground(ImDrawList* d, Rect r, bool lit, bool waits, const kit::Palette& p) {
  d->AddRectFilled(vec(r.min), vec(r.max), colour(lit ? p.faint : p.ground_raised), 8);
  d->AddRect(vec(r.min), vec(r.max), colour(waits ? p.olive_deep : p.hairline), 8, 0, 1);
}

}  // namespace

// Draws one layer's pill, records its rectangles in `bar`, and runs its menu while that is open.
// Form 0 has icon and name, form 1 drops the icon, and form 2 keeps the icon but drops the name,
// except for vibe. While a switch waits, forms 1 and 2 give the name's place to the target.
// Returns the tab picked in the menu, if any; changes are queued in `pending`.
std::optional<frame::Tab> pill(BarRects& bar, ImDrawList* d, Rect rect, const view::View& view, const Measured& c,
                               float pad, int form, const kit::Palette& p, std::vector<op::Op>& pending) {
  const bool icon_only = form == 2 && !c.waiting && c.layer != Layer::vibe;
  const float px = icon_only ? 8 : pad;
  const float cy = rect.centre().y;
  const float x0 = rect.min.x;
  // The same string must be used to query, open and begin the popup, all at the same ID-stack
  // level, or ImGui treats them as different popups.
  const std::string menu_id = salted("layer-menu", c.layer);
  const bool open = ImGui::IsPopupOpen(menu_id.c_str());
  Rect cancel = nowhere();
  Hit cancel_hit;
  if (c.waiting) {
    // Leaves 14 plus the padding at the right for the chevron. With the right edge at 500, padding
    // 10 and a span of 118, the cancel area runs from 358 to 476.
    const float r2 = rect.max.x - 14 - px;
    cancel = {{r2 - cancel_span(*c.waiting), rect.min.y}, {r2, rect.max.y}};
  }
  // The cancel area is sensed first, so that it takes the click over the chip.
  if (c.waiting) cancel_hit = hit(salted("layer-cancel", c.layer), cancel, fmt::format("Stay on {}", c.name));
  // The chip's area covers the cancel area as well. Its tip is left empty while the menu is open
  // or the cancel area, which has a tip of its own, is hovered.
  const Hit chip = hit(salted("layer-pill", c.layer), rect,
                       open || cancel_hit.hovered ? "" : fmt::format("{} · {}", title(c.layer), c.name));
  chip_ground(d, rect, chip.hovered && !cancel_hit.hovered, c.waiting.has_value(), p);
  if (form != 1)
    kit::kind::icon(d, icon(c.layer), chip.hovered ? p.ink : p.ink_muted, {x0 + px + 8, cy}, 16);
  // The icon takes 16 from the padding on, so 23 leaves a gap of 7 before the text.
  const float lead = form == 0 ? 23 : form == 2 ? (icon_only ? 20 : 23) : 0;
  float x = x0 + px + lead;
  const bool name_drawn = form == 0 || (!c.waiting && (form == 1 || (form == 2 && c.layer == Layer::vibe)));
  if (name_drawn) {
    const Rect r = kit::typeface::text(d, {0, 1}, Type::Strong, c.name, {x, cy}, p.ink_bright);
    x = r.max.x + 8;
  } else if (form == 1) {
    // With neither icon nor name, the switch words move 8 to the left, into the padding.
    x = x0 + px - 8;
  }
  if (c.waiting) switch_words(d, x, cy, *c.waiting, cancel_hit.hovered, p);
  if (c.dirty) d->AddCircleFilled(ImVec2(rect.max.x - px - 4 - 12, cy), 2.5F, colour(p.ink));
  kit::paint::dropdown_chevron(d, open, {1.3F, p.ink_muted}, {rect.max.x - px - 4, cy});
  bar.chips.emplace_back(c.layer, rect);
  if (c.waiting) bar.cancels.emplace_back(c.layer, cancel);
  // Cancelling takes precedence, so one click can't both cancel the switch and open the menu.
  if (cancel_hit.clicked) {
    pending.emplace_back(op::LayerCancel{c.layer});
  } else if (chip.clicked) {
    ImGui::OpenPopup(menu_id.c_str());
  }
  std::optional<frame::Tab> tab;
  if (kit::layers::popup_below(menu_id.c_str(), rect)) {
    tab = library_menu(bar, view, c.layer, p, pending);
    ImGui::EndPopup();
  } else if (bar.menu_layer == c.layer) {
    // Only the layer that owns the menu state clears it. The pills are drawn one after another, so
    // without this test a closed pill would wipe the rows an open one has just recorded.
    bar.menu_layer.reset();
    bar.rows.clear();
    bar.tools.clear();
  }
  return tab;
}

namespace {

// Draws the single pill that stands for all layers, with a submenu for each. `featured` may be
// null; if it isn't, its `waiting` must be set, since it is dereferenced unchecked.
std::optional<frame::Tab> folded(BarRects& bar, ImDrawList* d, Rect rect, const view::View& view,
                                 std::span<const Measured> chips, const Measured* featured, const kit::Palette& p,
                                 std::vector<op::Op>& pending) {
  const float cy = rect.centre().y;
  const float r = rect.max.x;
  constexpr const char* kMenu = "layers-folded-menu";
  const bool open = ImGui::IsPopupOpen(kMenu);
  Hit cancel;
  Rect cancel_rect = nowhere();
  if (featured) {
    // Sensed before the pill, as in pill(), with 24 kept free at the right for the chevron.
    cancel_rect = {{(r - 24) - cancel_span(*featured->waiting), rect.min.y}, {r - 24, rect.max.y}};
    cancel = hit("layers-folded-cancel", cancel_rect, fmt::format("Stay on {}", featured->name));
  }
  const Hit pill_hit = hit("layers-folded", rect);
  chip_ground(d, rect, pill_hit.hovered && !cancel.hovered, featured != nullptr, p);
  const std::string_view name = featured ? title(featured->layer) : "Layers";
  const Rect t = kit::typeface::text(d, {0, 1}, Type::Body, name, {rect.min.x + 10, cy}, p.ink);
  if (featured) switch_words(d, t.max.x + 8, cy, *featured->waiting, cancel.hovered, p);
  kit::paint::dropdown_chevron(d, open, {1.3F, p.ink_muted}, {r - 14, cy});
  bar.folded = rect;
  if (featured) bar.cancels.emplace_back(featured->layer, cancel_rect);
  if (cancel.clicked)
    pending.emplace_back(op::LayerCancel{featured->layer});
  else if (pill_hit.clicked)
    ImGui::OpenPopup(kMenu);
  std::optional<frame::Tab> tab;
  if (kit::layers::popup_below(kMenu, rect)) {
    // Rebuilt on every frame the menu is open, and emptied below once it is closed.
    bar.folded_rows.clear();
    for (const auto& c : chips) {
      const std::string label =
          c.waiting ? fmt::format("{} · {} › {} · {}", title(c.layer), c.name, c.waiting->target, c.waiting->words)
                    : fmt::format("{} · {}", title(c.layer), c.name);
      ImGui::PushID(static_cast<int>(c.layer));
      if (ImGui::BeginMenu(label.c_str())) {
        // Assigned only when something was chosen, so the submenus after it don't erase the
        // choice.
        if (auto chosen = library_menu(bar, view, c.layer, p, pending)) tab = chosen;
        ImGui::EndMenu();
      }
      const Rect row = kit::detail::rect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
      kit::marks::mark(salted("layers-folded-row", c.layer), row);
      bar.folded_rows.emplace_back(c.layer, row);
      ImGui::PopID();
    }
    ImGui::EndPopup();
  } else {
    bar.folded_rows.clear();
  }
  return tab;
}

}  // namespace

// Lays the layers out leftwards from `right`, centred on `cy`, in the form that fits the room.
// Forms up to 2 give every layer a pill; beyond that they share the folded one, with vibe beside
// it in form 3. Returns the left edge reached and any tab chosen in a menu.
Drawn bar(BarRects& bar, const frame::Frame& frame, std::span<const Layer> shown, float right, float cy,
          float room_a, float room_b) {
  // Cleared ahead of the early return, so rectangles from the last frame don't outlive the layers
  // they belonged to. With no layers, the left edge is `right` itself.
  bar.chips.clear();
  bar.cancels.clear();
  bar.folded = nowhere();
  bar.vibe = nowhere();
  Drawn drawn{right, std::nullopt};
  if (shown.empty()) return drawn;
  const kit::Palette p = kit::Palette::installed();
  ImDrawList* d = ImGui::GetWindowDrawList();
  const std::vector<Measured> chips = measured(frame.view, shown, frame.now);
  const int form = fold_form(chips, room_a, room_b);
  bar.form = form;
  const float top = cy - 17;
  const float bottom = cy + 17;
  // Keeps a chosen tab when the pills drawn after it return none.
  const auto take = [&](std::optional<frame::Tab> tab) {
    if (tab) drawn.tab = tab;
  };
  if (form <= 2) {
    const float pad = chips.size() == 1 ? 14 : 10;
    const float gap = form == 2 ? 4 : 6;
    // Starts with the last layer, as the right edge is the fixed one. In form 0 with right = 1000
    // and pills 80 and 100 wide, the second takes 900 to 1000 and the first 814 to 894, which
    // leaves drawn.left at 814.
    float x = right;
    for (auto it = chips.rbegin(); it != chips.rend(); ++it) {
      const Rect r{{x - pill_width(*it, form, pad), top}, {x, bottom}};
      take(pill(bar, d, r, frame.view, *it, pad, form, p, frame.pending));
      if (it->layer == Layer::vibe) bar.vibe = r;
      x = r.min.x - gap;
      drawn.left = r.min.x;
    }
    // The pills were recorded from right to left; this restores the layers' own order.
    std::ranges::reverse(bar.chips);
    return drawn;
  }
  // Only form 4 features a waiting switch, and the first one in order wins; the others show in the
  // menu's labels.
  const Measured* featured = nullptr;
  if (form == 4)
    for (const auto& c : chips)
      if (c.waiting) {
        featured = &c;
        break;
      }
  const float fw = folded_width(chips);
  const Rect f{{right - fw, top}, {right, bottom}};
  take(folded(bar, d, f, frame.view, chips, featured, p, frame.pending));
  drawn.left = f.min.x;
  if (form == 3)
    for (const auto& c : chips)
      if (c.layer == Layer::vibe) {
        // The width must be measured with the same form 1 and padding 10 that pill() is given, or
        // the content won't fit its rectangle.
        const Rect r{{f.min.x - 6 - pill_width(c, 1, 10), top}, {f.min.x - 6, bottom}};
        take(pill(bar, d, r, frame.view, c, 10, 1, p, frame.pending));
        bar.vibe = r;
        drawn.left = r.min.x;
      }
  return drawn;
}

}  // namespace zelmor::gui::layer_bar

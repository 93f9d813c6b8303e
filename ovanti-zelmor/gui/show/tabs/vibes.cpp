/*
 * Draws the vibe rows and turns the pointer's doings into ops queued on `f.pending`. Each frame
 * `vibes` derives the choices and the shown set afresh from the view, passes each row to
 * `vibe_row`, and then deals with the end of a drag and the delete question. What must outlast a
 * frame (the held row, the rename, the question) is in `VibesTab`; its lists of rects are rebuilt
 * on each call. During a drag the new order exists only as `working_order`'s result, and a
 * `SetList` is queued when the drag ends.
 */
#include "ovanti-zelmor/gui/show/tabs/vibes.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/paint.hpp"
#include "ovanti-zelmor/gui/widgets/kit/rename_field.hpp"
#include "ovanti-zelmor/gui/widgets/kit/state.hpp"
#include "ovanti-zelmor/gui/widgets/kit/widgets.hpp"

namespace zelmor::gui::tabs {

namespace layers = zelmor_api::layers;
using kit::detail::colour;
using kit::detail::vec;

namespace {

bool has(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// The pointer leads into the view's own lists, so it is good only while those stay unchanged. Null
// means that the vibe layer lists no file of this name, which callers take as no known problem.
const layers::LayerInfo* library_entry(const view::View& view, const std::string& name) {
  for (const auto& list : view.layer_lists.layers)
    if (list.layer == layers::Layer::vibe)
      for (const auto& file : list.files)
        if (file.name == name) return &file;
  return nullptr;
}

// Less than `kRowPitch`, which leaves a gap of 6 between rows.
constexpr float kRowHeight = 46;

}  // namespace

std::vector<Choice> vibe_choices(const view::View& view) {
  std::vector<std::string> names = view.vibe_names;
  const auto& state = view.vibe;
  // Without this a running vibe that the library lacks would have no row, and so nowhere to cancel
  // a waiting switch.
  if (!state.current.empty() && !has(names, state.current)) names.insert(names.begin(), state.current);
  std::vector<Choice> out;
  for (const auto& name : names) {
    Choice c;
    c.name = name;
    c.current = name == state.current;
    c.pending = state.pending && state.pending->name == name;
    if (const auto* entry = library_entry(view, name)) c.problem = entry->error;
    // The running vibe is decided first, whatever its problem: its click can only cancel, and only
    // while a switch waits. Another vibe gets a switch unless its file has an error or it is the
    // one already awaited; with no op, a click on the row sends nothing.
    if (c.current) {
      if (state.pending) c.op = op::LayerCancel{layers::Layer::vibe};
    } else if (!c.problem && !c.pending) {
      c.op = op::LayerSwitch{layers::Layer::vibe, name, layers::SwitchAt::next_bar};
    }
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<std::string> shown_set(const view::View& view) {
  std::vector<std::string> out;
  for (const auto& name : view.vibe.set)
    if (has(view.vibe_names, name)) out.push_back(name);
  return out;
}

Working working_order(std::vector<std::string> shown, const std::string& held, float pointer_y, float grab,
                      float first_top) {
  Working w{std::move(shown), first_top};
  auto at = std::find(w.order.begin(), w.order.end(), held);
  // Returning here also means the list is not empty below, so n - 1 is never negative and both
  // clamps have a valid range.
  if (at == w.order.end()) return w;
  const float n = static_cast<float>(w.order.size());
  w.top = std::clamp(pointer_y - grab, first_top, first_top + kRowPitch * (n - 1));
  // Rounding picks the nearest slot: with the first top at 100, a top of 204 is 104 / 52 = 2, the
  // third place. The outer clamp keeps the index within the list.
  const auto slot = static_cast<std::size_t>(std::clamp(std::round((w.top - first_top) / kRowPitch), 0.0F, n - 1));
  // The name is taken out before `erase` makes `at` invalid. The slot counts places in the list
  // without the held row; the highest, n - 1, is then its end, where `insert` may still put it.
  std::string name = std::move(*at);
  w.order.erase(at);
  w.order.insert(w.order.begin() + static_cast<std::ptrdiff_t>(slot), std::move(name));
  return w;
}

bool VibesTab::escape() {
  // Must be read before the resets, which clear what it looks at.
  const bool used = renaming || deleting || held;
  renaming.reset();
  deleting.reset();
  held.reset();
  return used;
}

namespace {

// Within the rect and within what the tab's scrolled body shows of it.
bool pointer_in(kit::Rect r) {
  // The flag lets the window count as hovered while some item is held down; without it a pressed
  // button would make the rows lose their hover.
  if (!ImGui::IsMousePosValid() || !ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem)) return false;
  const ImVec2 m = ImGui::GetIO().MousePos;
  return m.x >= r.min.x && m.x < r.max.x && m.y >= r.min.y && m.y < r.max.y;
}

// A press and release that did not move: not the end of a drag.
bool still_click() {
  const ImGuiIO& io = ImGui::GetIO();
  // ImGui keeps the squared greatest distance from the press, hence the squared threshold. A
  // pointer that went away and came back still counts as moved.
  return io.MouseDragMaxDistanceSqr[0] < io.MouseDragThreshold * io.MouseDragThreshold;
}

// Places a button over something already drawn and answers true on the frame it is clicked. ImGui
// refuses a button of zero size, so each side is at least 1. The ids carry the vibe's name, not
// its index, so a pressed row stays the same item when it changes slot.
bool invisible(const std::string& id, kit::Rect r) {
  ImGui::SetCursorScreenPos(vec(r.min));
  const bool pressed = ImGui::InvisibleButton(id.c_str(), ImVec2(std::max(r.width(), 1.0F), std::max(r.height(), 1.0F)));
  kit::marks::mark(id, r);
  return pressed;
}

}  // namespace

// Paints the row, then submits its buttons, the one covering the whole row last. Changes to the
// rename, the question and the held row go straight into `tab`, while edits are queued. `set` is
// the shown set, from which a tick builds its new list.
bool vibe_row(VibesTab& tab, const frame::Frame& f, const Choice& choice, kit::Rect rect, Place place, float indent,
              bool tick, bool dragged, const std::vector<std::string>& set) {
  const kit::Palette p = kit::Palette::installed();
  ImDrawList* d = ImGui::GetWindowDrawList();
  const std::string& name = choice.name;
  const bool in_set = place.index.has_value();
  const bool asking = tab.deleting.has_value();
  // False for every row while a question is open or a row is held, so Delete and Rename don't
  // appear during a drag.
  const bool hovered = !asking && !tab.held && pointer_in(rect);
  const float cy = rect.centre().y;
  const rename::Target target = rename::target::Vibe{name};
  const bool renaming_here = tab.renaming && tab.renaming->is(target, 0);

  if (dragged)
    d->AddRectFilled(ImVec2(rect.min.x, rect.min.y + 3), ImVec2(rect.max.x, rect.max.y + 3), IM_COL32(0, 0, 0, 90),
                     10);
  kit::Rgba fill = p.ground_raised;
  kit::Rgba stroke = choice.pending ? p.olive_deep : p.ground_raised;
  if (choice.current) {
    fill = p.surface;
    stroke = choice.pending ? p.olive_deep : p.hairline;
  } else if (hovered && choice.op) {
    fill = p.faint;
  }
  d->AddRectFilled(vec(rect.min), vec(rect.max), colour(fill), 10);
  d->AddRect(vec(rect.min), vec(rect.max), colour(stroke), 10, 0, 1);

  if (in_set) {
    const ImU32 dot = colour(hovered || dragged ? p.ink : p.ink_muted);
    for (float dx : {14.0F, 18.0F})
      for (float dy : {-4.0F, 0.0F, 4.0F}) d->AddCircleFilled(ImVec2(rect.min.x + dx, cy + dy), 1.2F, dot);
  }

  // The tick and the buttons come before the row, so that they take the
  // pointer over it.
  bool ticked = false;
  if (tick) {
    const kit::Rect box{{rect.min.x + 28, cy - 8}, {rect.min.x + 44, cy + 8}};
    kit::paint::check(d, box, in_set, 4, p);
    const kit::Rect area = box.grown(8, 8);
    tab.ticks.emplace_back(name, area);
    // `invisible` stands before `!asking` so that the button is submitted on every frame; the
    // other way round it would vanish while the question is open.
    if (invisible("vibe-tick:" + name, area) && !asking) {
      ticked = true;
      // The op carries the whole list, not one change. With {a, c} shown, ticking b sends {a, c,
      // b}, and unticking a sends {c}.
      std::vector<std::string> next = set;
      if (in_set)
        next.erase(std::remove(next.begin(), next.end(), name), next.end());
      else
        next.push_back(name);
      f.pending.push_back(op::SetList{std::move(next)});
    }
  }
  if (in_set)
    kit::typeface::text(d, {0, 1}, kit::Type::Mono, std::to_string(*place.index + 1), {rect.min.x + 58, cy},
                        p.ink_muted);

  float right = rect.max.x - 16;
  const bool buttons = tick && hovered && !choice.pending && !renaming_here;
  if (buttons) {
    // Lays buttons out from right to left: each call moves `right` past the button it drew, with a
    // gap of 4. So Delete, called first, is the outermost, and whatever is drawn later ends before
    // the last button.
    const auto button = [&](std::string_view label, kit::Rgba over_ink, auto& list) {
      const float w = kit::typeface::width(kit::Type::Small, label) + 16;
      const kit::Rect b{{right - w, cy - 11}, {right, cy + 11}};
      const bool pressed = invisible(fmt::format("vibe-act:{}:{}", label, name), b);
      const bool over = ImGui::IsItemHovered();
      if (over) d->AddRectFilled(vec(b.min), vec(b.max), colour(p.faint), 6);
      kit::typeface::text(d, {1, 1}, kit::Type::Small, label, b.centre(), over ? over_ink : p.ink);
      list.emplace_back(name, b);
      right = b.min.x - 4;
      return pressed;
    };
    // For the running vibe the test stops before `button` is called, so no Delete is drawn and
    // Rename takes its place at the edge.
    if (!choice.current && button("Delete", p.danger, tab.deletes)) tab.deleting = name;
    if (button("Rename", p.ink_bright, tab.renames)) tab.renaming = rename::Renaming::start(target, 0, name);
    right -= 8;  // 12 from the last button in all
  }
  if (choice.pending) {
    const float w = kit::typeface::width(kit::Type::Mono, "next bar") + 12;
    const kit::Rect pill{{right - w, cy - 9}, {right, cy + 9}};
    kit::button::paint(d, pill, kit::ButtonKind::Pill, "next bar", false, false, false, p);
    right = pill.min.x;
  } else if (choice.current) {
    const bool cancels = choice.op && op::holds<op::LayerCancel>(*choice.op);
    const kit::Rect words = kit::typeface::text(d, {2, 1}, kit::Type::Small, cancels ? "now \u00b7 click to stay" : "now",
                                                {right, cy}, p.ink_muted);
    right = words.min.x;
  }

  if (renaming_here) {
    // Keeps the field at least 80 wide, even where the words on the right leave less.
    const float end = std::max(right - 12, rect.min.x + indent + 80);
    if (auto edit = rename::field({{rect.min.x + indent, cy - 10}, {end, cy + 10}}, tab.renaming, target, 0,
                                  kit::Type::Strong, p))
      f.pending.push_back(std::move(*edit));
  } else {
    f.tips.fit(d, {0, 1}, name, kit::Type::Strong, {rect.min.x + indent, cy},
               std::max(right - 12 - rect.min.x - indent, 1.0F), choice.pending ? p.gold : p.ink_bright);
  }

  const std::string id = "vibe-row:" + name;
  const bool pressed = invisible(id, rect);
  bool drag_ended = false;
  // Asks about the last item submitted, so nothing may be submitted between the row's button and
  // these checks.
  if (in_set && tab.held == name && ImGui::IsItemDeactivated()) drag_ended = true;
  // Only rows in the set can be picked up, and only once the pointer has passed ImGui's drag
  // threshold, which leaves small movements as clicks. The grab is measured at that moment; 23,
  // half a row's height, stands in when there is no pointer position.
  if (in_set && !tab.held && !renaming_here && ImGui::IsItemActive() && ImGui::IsMouseDragging(0)) {
    tab.held = name;
    tab.grab = ImGui::IsMousePosValid() ? ImGui::GetIO().MousePos.y - rect.min.y : 23;
  }
  // One press does one thing: a click that ended a drag, ticked the box, or fell on a row being
  // renamed must not switch the vibe as well.
  if (pressed && still_click() && !drag_ended && choice.op && !asking && !ticked && !renaming_here)
    f.pending.push_back(*choice.op);
  // On the frame a drag begins, the row has already been drawn in its slot and is drawn again as
  // the held one. This keeps a single entry for it.
  if (!dragged || std::none_of(tab.rows.begin(), tab.rows.end(), [&](const auto& r) { return r.first == name; }))
    tab.rows.emplace_back(name, rect);
  return drag_ended;
}

void vibes(VibesTab& tab, const frame::Frame& f) {
  const kit::Palette p = kit::Palette::installed();
  ImDrawList* d = ImGui::GetWindowDrawList();
  tab.question.reset();
  tab.rows.clear();
  tab.ticks.clear();
  tab.renames.clear();
  tab.deletes.clear();

  // The body scrolls: a long library or set list goes on past the foot.
  // It starts under the header's hairline, which its rows would cover.
  const kit::Rect body{{f.rect.min.x, f.rect.min.y + 1}, f.rect.max};
  // Comes after the lists are cleared, so no rects from an earlier frame remain, and before
  // `BeginChild`, which must be paired with `EndChild`.
  if (body.empty()) return;
  ImGui::SetCursorScreenPos(vec(body.min));
  ImGui::BeginChild("vibes-body", ImVec2(body.width(), body.height()), false, ImGuiWindowFlags_NoBackground);
  // The child has its own draw list, which clips to the body; the parent's would let scrolled rows
  // show outside it.
  d = ImGui::GetWindowDrawList();
  // At most 560 wide and centred, with a margin of at least 16 on both sides: a body of 800 gives
  // left 120 and right 680.
  const float width = std::min(body.width() - 32, 560.0F);
  const float left = body.centre().x - width / 2;
  const float right = left + width;
  // The cursor's position already includes the scroll, so everything placed from `y` moves with
  // it.
  float y = ImGui::GetCursorScreenPos().y + 32;
  kit::typeface::text(d, {}, kit::Type::Caption, "Vibes", {left, y}, p.ink_muted);
  kit::typeface::text(d, {2, 0}, kit::Type::Small, "A click switches on the next bar", {right, y}, p.ink_muted);
  y += 26;

  const std::vector<Choice> choices = vibe_choices(f.view);
  const std::vector<std::string> set = shown_set(f.view);
  const bool library = !f.view.vibe_names.empty();
  // With a library the rows leave room for the drag dots, the tick and the number. Without one the
  // shown set is empty too, so none of these are drawn.
  const float indent = library ? 80 : 16;
  const auto choice_of = [&](const std::string& name) {
    for (const auto& c : choices)
      if (c.name == name) return c;
    return Choice{name, std::nullopt, std::nullopt, false, false};
  };

  // A held row reports the end of its drag from `vibe_row`. If its vibe has left the set no such
  // row is drawn, and `held` would stay, blocking hover and further drags.
  if (!ImGui::IsMouseDown(0) && tab.held && !has(set, *tab.held)) tab.held.reset();
  if (!set.empty()) {
    y += 6;
    kit::typeface::text(d, {}, kit::Type::Caption, fmt::format("The set \u00b7 {}", set.size()), {left, y},
                        p.ink_muted);
    kit::typeface::text(d, {2, 0}, kit::Type::Small, "\u2190 \u2192 step through it, top to bottom \u00b7 drag to reorder",
                        {right, y}, p.ink_muted);
    y += 24;
    Working w{set, y};
    if (tab.held && ImGui::IsMousePosValid())
      w = working_order(set, *tab.held, ImGui::GetIO().MousePos.y, tab.grab, y);
    bool ended = false;
    for (std::size_t i = 0; i < w.order.size(); ++i) {
      // The held row is left out here and drawn after the loop, so that it lies over the others;
      // its slot shows as a gap.
      if (tab.held == w.order[i]) continue;
      const float top = y + kRowPitch * static_cast<float>(i);
      // `|=` always makes the call; with `||` the rows after an ended drag would not be drawn.
      ended |= vibe_row(tab, f, choice_of(w.order[i]), {{left, top}, {right, top + kRowHeight}}, Place{i}, indent,
                        library, false, set);
    }
    if (tab.held) {
      const auto at = std::find(w.order.begin(), w.order.end(), *tab.held);
      if (at != w.order.end()) {
        const auto i = static_cast<std::size_t>(at - w.order.begin());
        const float top = ImGui::IsMousePosValid() ? w.top : y + kRowPitch * static_cast<float>(i);
        ended |= vibe_row(tab, f, choice_of(*tab.held), {{left, top}, {right, top + kRowHeight}}, Place{i}, indent,
                          library, true, set);
      }
    }
    if (ended) {
      tab.held.reset();
      // `w` was worked out before the rows were drawn, so the order sent is the one on screen. A
      // row dropped back in its old place sends nothing.
      if (w.order != set) f.pending.push_back(op::SetList{w.order});
    }
    y += kRowPitch * static_cast<float>(set.size()) + 14;
  }

  // Points into `choices`, which must stay unchanged until these rows are drawn.
  std::vector<const Choice*> others;
  for (const auto& c : choices)
    if (!has(set, c.name)) others.push_back(&c);
  if (!set.empty() && !others.empty()) {
    kit::typeface::text(d, {}, kit::Type::Caption, "Not in the set", {left, y}, p.ink_muted);
    y += 24;
  }
  for (const Choice* c : others) {
    // A running vibe that the library lacks gets no tick, and so no Delete or Rename either.
    vibe_row(tab, f, *c, {{left, y}, {right, y + kRowHeight}}, Place{}, indent,
             library && has(f.view.vibe_names, c->name), false, set);
    y += kRowPitch;
  }

  if (set.empty() && library) {
    const auto lines = kit::typeface::wrap_words(
        kit::Type::Small,
        "No set list: a controller's \u2190 \u2192 step through every vibe, A to Z, round. Tick the vibes in the "
        "show to make one, then drag them in order.",
        width, 4);
    float at = y + 4;
    for (const auto& line : lines) {
      kit::typeface::text(d, {}, kit::Type::Small, line, {left, at}, p.ink_muted);
      at += kit::typeface::height(kit::Type::Small);
    }
    y = at + 10;
  }

  const auto error_line = [&](const std::string& text) {
    kit::typeface::text(d, {}, kit::Type::Small, text, {left, y + 8}, p.danger);
    y += 20;
  };
  if (f.view.vibe.failed) error_line(fmt::format("The last switch failed: {}", *f.view.vibe.failed));
  if (tab.error) error_line(*tab.error);
  ImGui::SetCursorScreenPos(ImVec2(left, y));
  // Text put on the draw list does not count as content for ImGui. This item does, so the body
  // scrolls as far as the last line and 24 beyond.
  ImGui::Dummy(ImVec2(1, 24));
  ImGui::EndChild();

  // Asked after `EndChild`, over the whole viewport, so the question neither scrolls with the body
  // nor is clipped by it. Until it is confirmed or cancelled, `deleting` stays set and it is asked
  // again on the next frame.
  if (tab.deleting) {
    const std::string name = *tab.deleting;
    const ImGuiViewport* port = ImGui::GetMainViewport();
    const kit::Rect whole{{port->Pos.x, port->Pos.y}, {port->Pos.x + port->Size.x, port->Pos.y + port->Size.y}};
    const auto asked = kit::ask::ask(whole, 0, "delete-vibe", fmt::format("Delete {}?", name),
                                     has(set, name) ? "Its folder is deleted, and it leaves the set. This can't be undone."
                                                    : "Its folder is deleted from the vibes folder. This can't be undone.",
                                     "Delete");
    const kit::Point c = whole.centre();
    tab.question = kit::Rect{{c.x - 220, c.y - 75}, {c.x + 220, c.y + 75}};
    if (asked.choice == kit::ask::Choice::Confirm) {
      f.pending.push_back(op::VibeDelete{name});
      tab.deleting.reset();
    } else if (asked.choice == kit::ask::Choice::Cancel) {
      tab.deleting.reset();
    }
  }
}

}  // namespace zelmor::gui::tabs

// The Mix tab's side panel: its place and width, the inspector or the takes
// list in it, what the inspector asks of the page, and its dragged edge.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "ovanti-zelmor/gui/main_page/page/ink.hpp"
#include "ovanti-zelmor/gui/main_page/page/page.hpp"
#include "ovanti-zelmor/gui/model/view/output_names.hpp"
#include "ovanti-zelmor/gui/widgets/kit/icons.hpp"
#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/typeface.hpp"

namespace zelmor::gui::page {

namespace {

using kit::Type;
namespace insp = gui::inspector;

template <class Rows, class Name>
bool holds(const Rows& rows, const std::string& name, Name of) {
  return std::any_of(rows.begin(), rows.end(), [&](const auto& r) { return of(r) == name; });
}

// The takes, less the one being recorded.
std::size_t take_count(const view::View& view) {
  const auto& rec = view.recording;
  return static_cast<std::size_t>(std::count_if(view.take_list.begin(), view.take_list.end(), [&](const auto& take) {
    return !(rec.on && rec.take && take.name == *rec.take);
  }));
}

// The panel's widest for a tab `w` wide, and the width it takes.
float cap_of(float w) { return std::clamp(w - 800, 340.0f, 600.0f); }
float resolved(std::optional<float> chosen, float w) { return std::clamp(chosen.value_or(340.0f), 300.0f, cap_of(w)); }

std::optional<insp::Selection> selection_of(const TunerPage& page) {
  using K = insp::Selection::Kind;
  if (page.selected_input) return insp::Selection{K::channel, *page.selected_input};
  if (page.selected_output) return insp::Selection{K::output, *page.selected_output};
  if (page.selected_video_mix) return insp::Selection{K::video_mix, *page.selected_video_mix};
  if (page.selected_mix) return insp::Selection{K::audio_mix, *page.selected_mix};
  return std::nullopt;
}

const view::ChannelRow* selected_row(const TunerPage& page, const view::View& view) {
  for (const auto& row : view.channels)
    if (page.selected_input && row.id == *page.selected_input) return &row;
  return nullptr;
}

}  // namespace

std::optional<kit::Rect> TunerPage::place_panel(const view::View& view, kit::Rect tab_rect) {
  // A selection whose item went closes the panel.
  const auto drop = [](std::optional<std::string>& name, bool there) {
    if (name && !there) name.reset();
  };
  drop(selected_input, selected_input && holds(view.channels, *selected_input, [](const auto& r) { return r.id; }));
  if (!selected_input) selected_key.reset();
  // A selected "audio out" that goes (a destination now plays Main on a
  // device) moves to that destination.
  if (selected_output == "audio out" && std::ranges::count(view::output_names(view), "audio out") == 0)
    for (const auto& dest : view.dests)
      if (dest.target.audio_out.has_value() && dest.mix.str() == "main") {
        selected_output = dest.name;
        break;
      }
  // Every row of the Outputs column can be selected, "main" and "audio out" among them.
  drop(selected_output, selected_output && std::ranges::count(view::output_names(view), *selected_output) > 0);
  drop(selected_video_mix,
       selected_video_mix && holds(view.video_mixes, *selected_video_mix, [](const auto& r) { return r.name; }));
  drop(selected_mix, selected_mix && holds(view.mix_rows, *selected_mix, [](const auto& r) { return r.name; }));
  const bool open = selection_of(*this).has_value() || takes.open;
  if (!open) return std::nullopt;
  const float w = tab_rect.width();
  float width = resolved(panel_width, w);
  if (const auto* row = selected_row(*this, view); row && !row->video && insp::kind_of(*row) == kind::Kind::Midi)
    width = std::max(width, std::min(700.0f, 0.6f * w));
  return kit::Rect{{tab_rect.max.x - width, tab_rect.min.y}, tab_rect.max};
}

void TunerPage::side_panel(const frame::Frame& frame, kit::Rect tab_rect) {
  const kit::Palette palette = kit::Palette::installed();
  ImDrawList* painter = ImGui::GetWindowDrawList();
  const kit::Rect r = frame.rect;
  painter->AddRectFilled(im(r.min), im(r.max), u32(palette.ground_raised));
  painter->AddLine(im({r.min.x + 0.5f, r.min.y}), im({r.min.x + 0.5f, r.max.y}), u32(palette.hairline), 1);
  kit::marks::record("panel", r);

  const auto selection = selection_of(*this);
  if (selection) {
    // Clear of the edge's strip, which the page's own area must answer.
    const kit::Rect area{{r.min.x + 4, r.min.y}, {r.max.x - 0.5f, r.max.y}};
    ImGui::SetCursorScreenPos(im(area.min));
    ImGui::BeginChild("inspector", ImVec2(area.width(), area.height()), false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoBackground);
    std::vector<op::Op> ops;
    const frame::Frame inner{area, frame.view, frame.readings, frame.live, frame.now, ops, frame.tips};
    // The Mix tab's effect chips ask the inspector for the chain, its
    // "+ effect" buttons for the chain's picker: the block honours them.
    if (std::exchange(mix.chain_request, false)) effects.scroll_request = true;
    if (std::exchange(mix.picker_request, false)) effects.open_request = effects.scroll_request = true;
    const plugins::Host chain{effects, lists.plugins, lists.scan_failures, lists.controllers};
    const insp::Lent lent{inspector.renaming,    errors.main,           &chain,
                          &lists.midi_outputs,   &lists.output_devices, &lists.preview,
                          &align.ui.outs.pings,  &mix_levels,           shown.takes,
                          &thumbs,               &presenting,           &lists.video_sources,
                          lists.controllers,     lists.actions.actions, drops};
    const auto outcome = insp::show(inner, *selection, inspecting, lent);
    ImGui::EndChild();
    drops.clear();
    const auto deletion = chosen(frame.view);
    bool deleted = false;
    for (auto& op : ops) {
      // A deletion goes with its undo toast, a mix in use only after the question.
      if (deletion && deletion->op && op == *deletion->op) {
        deleted = true;
        mix.pending_deletion = column::Deleting{deletion->text, std::move(op)};
      } else if (const auto* removal = op::get_if<op::RemoveMix>(&op)) {
        remove_mix(frame.view, removal->name, frame.pending);
      } else {
        frame.pending.push_back(std::move(op));
      }
    }
    // What the page does afterwards.
    if (deleted || outcome.close) {
      // The panel goes with the plug-in bars it showed: their learns and
      // kept settings.
      effects.bars.clear();
      stop_learns();
      escape();
    }
    if (outcome.align_input) {
      for (const auto& row : frame.view.channels)
        if (row.id == *outcome.align_input) selected_key = row.key;
      tab = Tab::align;
    }
    if (outcome.focus_mix) {
      selected_input.reset();
      select(Inspector::Kind::video_mix, *outcome.focus_mix);
      selected_video_mix = outcome.focus_mix;
    }
    if (outcome.open_mappings) {
      tab = Tab::control;
      if (outcome.mapping_controller) control.mapping.show(*outcome.mapping_controller);
    }
    if (outcome.page_note) routing_asked = outcome.page_note;
    if (outcome.change_input) {
      replacing = outcome.change_input;
      if (!sheet) open_add(add::Side::inputs, std::nullopt, frame.pending);
    }
  } else if (takes.open) {
    const float x0 = r.min.x + 20, top = r.min.y;
    const kit::Rect box{{x0, top + 18}, {x0 + 32, top + 50}};
    const float cy = box.centre().y;
    painter->AddRectFilled(im(box.min), im(box.max), u32(palette.wash), 9);
    kit::kind::icon(painter, kind::Kind::Replay, palette.ink, box.centre(), 32 * 0.6f);
    kit::typeface::text(painter, {0, 2}, Type::Heading, "Takes", {box.max.x + 12, cy - 1}, palette.ink_bright);
    const std::size_t n = take_count(frame.view);
    kit::typeface::text(painter, {0, 0}, Type::Small, n == 1 ? std::string("1 take") : fmt::format("{} takes", n),
                        {box.max.x + 12, cy + 1}, palette.ink_muted);
    const kit::Rect close{{r.max.x - 28 - 12, cy - 12}, {r.max.x - 28 + 12, cy + 12}};
    const bool over = hovered(close);
    if (sensed("slot-close", close)) takes.open = false;
    const kit::Point m = close.centre();
    const ImU32 x = u32(over ? palette.ink_bright : palette.ink_muted);
    painter->AddLine(im({m.x - 5, m.y - 5}), im({m.x + 5, m.y + 5}), x, 1.4f);
    painter->AddLine(im({m.x - 5, m.y + 5}), im({m.x + 5, m.y - 5}), x, 1.4f);
    takes.list(frame.view, frame.now, x0, r.max.x - 20, top + 70, r.max.y - 40, tips, frame.pending);
    if (errors.takes)
      tips.fit(painter, {0, 1}, *errors.takes, Type::Small, {x0, r.max.y - 24}, r.width() - 40, palette.danger);
  }

  // The edge: dragged for the width, a double click for the default.
  const auto* row = selected_row(*this, frame.view);
  const bool wide = row && !row->video && insp::kind_of(*row) == kind::Kind::Midi;
  if (wide || covered || sheet) return;
  const kit::Rect edge{{r.min.x - 4, tab_rect.min.y}, {r.min.x + 4, tab_rect.max.y}};
  sensed("slot-edge", edge);
  const bool active = ImGui::IsItemActive();
  const bool over = ImGui::IsItemHovered();
  if (over && ImGui::IsMouseDoubleClicked(0)) {
    panel_width.reset();
    panel_drag.reset();
    frame.pending.emplace_back(op::SetPanelWidth{std::nullopt});
  } else if (active && ImGui::IsMouseDragging(0)) {
    if (!panel_drag) panel_drag = panel_width;
    // Moved by the pointer since the press, so that a drag back to where
    // it began is the width it began with.
    const float width = std::round(
        std::clamp(resolved(*panel_drag, tab_rect.width()) - ImGui::GetMouseDragDelta(0, 0).x, 300.0f, cap_of(tab_rect.width())));
    if (panel_width != width) panel_width = width;
  } else if (panel_drag && !active) {
    if (resolved(panel_width, tab_rect.width()) == resolved(*panel_drag, tab_rect.width())) {
      panel_width = *panel_drag;
    } else {
      frame.pending.emplace_back(op::SetPanelWidth{panel_width});
    }
    panel_drag.reset();
  }
  if (over || active) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
    painter->AddLine(im({r.min.x, tab_rect.min.y}), im({r.min.x, tab_rect.max.y}),
                     u32(active ? palette.accent : palette.ink_muted), 2);
  }
}

void TunerPage::takes_entry(const frame::Frame& frame, float left, float width, float y) {
  const kit::Palette palette = kit::Palette::installed();
  const std::size_t n = take_count(frame.view);
  const float top = std::min(y, frame.rect.max.y - 22 - 22);
  const kit::Rect row{{left, top}, {left + width, top + 22}};
  const bool over = hovered(row);
  kit::typeface::text(ImGui::GetWindowDrawList(), {0, 1}, Type::Small,
                      n == 0 ? std::string("No takes yet") : fmt::format("Takes \u00b7 {}", n),
                      {left + 10, row.centre().y}, over || takes.open ? palette.ink : palette.ink_muted);
  if (sensed("mix-takes", row)) {
    const bool open = !takes.open;
    // Opening the list lets go of the selection.
    if (open) select(Inspector::Kind::none, {});
    takes.open = open;
  }
}

}  // namespace zelmor::gui::page

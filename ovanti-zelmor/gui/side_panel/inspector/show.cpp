/*
 * Draws the inspector of the side panel for the current selection. Each call of show clears the
 * per-item state if the selection changed, notes which channels are sounding, then opens an inset
 * child window where dispatch looks the selection up by name and hands the row to the block for
 * its kind. What the blocks ask for comes back in the Outcome, while the Inspector is the state
 * that outlives a frame. The blocks can use panel to split their area into a body and a footer,
 * and input_foot to fill that footer for a channel.
 */
#include <imgui.h>

#include <algorithm>

#include <fmt/format.h>

#include "ovanti-zelmor/gui/side_panel/inspector/audio.hpp"
#include "ovanti-zelmor/gui/side_panel/inspector/control.hpp"
#include "ovanti-zelmor/gui/side_panel/inspector/ink.hpp"
#include "ovanti-zelmor/gui/side_panel/inspector/inspector.hpp"
#include "ovanti-zelmor/gui/side_panel/inspector/mix.hpp"
#include "ovanti-zelmor/gui/side_panel/inspector/output.hpp"
#include "ovanti-zelmor/gui/side_panel/inspector/parts.hpp"
#include "ovanti-zelmor/gui/side_panel/inspector/states.hpp"
#include "ovanti-zelmor/gui/side_panel/inspector/video.hpp"
#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"

namespace zelmor::gui::inspector {

namespace {

using kit::Type;
namespace tf = kit::typeface;
using S = Selection::Kind;

void gone(kit::Rect area, const kit::Palette& p) {
  ImDrawList* d = ImGui::GetWindowDrawList();
  const float cx = (area.min.x + area.max.x) / 2;
  tf::text(d, {1, 1}, Type::Display, "Gone", {cx, area.min.y + 80}, p.ink);
  tf::text(d, {1, 1}, Type::Small, "What was selected is no longer here.", {cx, area.min.y + 112}, p.ink_muted);
}

// The lookup runs again on each draw, so an item that has left the view simply fails to match and
// the Gone page takes its place. Channels are matched by id, the other kinds by name.
void dispatch(const frame::Frame& frame, const Selection& selection, Inspector& inspector, Lent lent,
              Outcome& outcome) {
  // The switch is left by break and never by return, so the pop at the end balances this push.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 0));
  const auto& view = frame.view;
  bool matched = false;
  switch (selection.kind) {
    case S::channel: {
      const auto row = std::find_if(view.channels.begin(), view.channels.end(),
                                    [&](const view::ChannelRow& r) { return r.id == selection.name; });
      if (row == view.channels.end()) break;
      matched = true;
      // A row with video goes to the video block whatever its kind; the kind decides between
      // control and audio for the rest.
      if (!row->video && row->kind == view::RowKind::signals) {
        control::show(frame, *row, inspector, lent, outcome);
      } else if (!row->video) {
        audio::show(frame, *row, inspector, lent, outcome);
      } else {
        video::show(frame, *row, inspector, lent, outcome);
      }
      break;
    }
    case S::output: {
      // The result tells whether this block took the name. On false the name is tried among the
      // video outputs, so an output taken here wins over a video output of the same name.
      if (output::show(frame, selection.name, inspector, lent, outcome)) {
        matched = true;
      } else if (const auto out = std::find_if(view.video_outputs.begin(), view.video_outputs.end(),
                                               [&](const auto& o) { return o.name == selection.name; });
                 out != view.video_outputs.end()) {
        matched = true;
        video_output::show(frame, *out, inspector, lent, outcome);
      }
      break;
    }
    case S::video_mix:
      if (const auto mix = std::find_if(view.video_mixes.begin(), view.video_mixes.end(),
                                        [&](const auto& m) { return m.name == selection.name; });
          mix != view.video_mixes.end()) {
        matched = true;
        video_mix::show(frame, *mix, inspector, lent, outcome);
      }
      break;
    case S::audio_mix: {
      const auto row = std::find_if(view.mix_rows.begin(), view.mix_rows.end(),
                                    [&](const auto& m) { return m.name == selection.name; });
      // These two names are turned away even when a row carries them, so selecting "main" ends on
      // the Gone page.
      if (selection.name != "main" && selection.name != "replays" && row != view.mix_rows.end()) {
        matched = true;
        mix::show(frame, *row, inspector, lent, outcome);
      }
      break;
    }
  }
  if (!matched) gone(frame.rect, kit::Palette::installed());
  ImGui::PopStyleVar();
}

}  // namespace

Outcome show(const frame::Frame& frame, const Selection& selection, Inspector& inspector, Lent lent) {
  const kit::Palette p = kit::Palette::installed();
  ink::fill(ImGui::GetWindowDrawList(), frame.rect, p.ground);
  // True on the first draw as well, when nothing has been shown yet. Drawing the same selection
  // again skips the reset, which is what keeps folds and half-typed text from one frame to the
  // next.
  if (!inspector.shown || *inspector.shown != selection) {
    inspector.shown = selection;
    inspector.more_open = inspector.list_open = inspector.list_other = false;
    inspector.notice.reset();
    inspector.midi_asked.reset();
    inspector.devices_asked.reset();
    inspector.slot_text.reset();
    inspector.dest_edit.reset();
    inspector.shaders.reset(frame.pending);
    // The chain block starts closed on the new item: no picker left open to
    // load a plug-in there, no slot unfolded, no learn running.
    if (lent.effects != nullptr) {
      plugins::Effects& effects = lent.effects->effects;
      effects.picker_open = false;
      effects.expanded.reset();
      effects.bars.clear();
    }
  }
  // A key with no entry gets the current time even at level zero, so silence is counted from when
  // a channel was first seen. After that the time moves on only while the level is at or above
  // kHeardLevel.
  for (const auto& r : frame.readings)
    if (r.meter.second >= states::kHeardLevel || !inspector.heard.contains(r.key.value))
      inspector.heard[r.key.value] = frame.now;
  // Cleared before the early return below, so a panel too small to draw leaves no rect from an
  // earlier frame.
  inspector.close = inspector.remove = kit::Rect{};

  Outcome outcome;
  const kit::Rect inset = frame.rect.grown(-18, -18);
  // ImGui reads a zero or negative child size as "fill what remains", so an empty area must not
  // reach BeginChild.
  if (inset.empty()) return outcome;
  ImGui::SetCursorScreenPos(ink::v(inset.min));
  ImGui::BeginChild("inspector-area", ImVec2(inset.width(), inset.height()), false,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoBackground);
  dispatch(frame.in(inset), selection, inspector, lent, outcome);
  ImGui::EndChild();
  return outcome;
}

// The footer takes the bottom 26 units with a gap of 8 above it: for an area ending at y 600 the
// body ends at 566 and the footer runs from 574 to 600. A part whose rect is empty is skipped and
// its callback is not called, so without a footer the result is empty.
std::optional<op::Op> panel(kit::Rect area, const std::function<void(kit::Rect)>& body,
                            const std::function<std::optional<op::Op>(kit::Rect)>& foot) {
  const kit::Rect body_rect{area.min, {area.max.x, area.max.y - 34}};
  const kit::Rect foot_rect{{area.min.x, area.max.y - 26}, area.max};
  if (!body_rect.empty()) {
    ImGui::SetCursorScreenPos(ink::v(body_rect.min));
    ImGui::BeginChild("inspector-body", ImVec2(body_rect.width(), body_rect.height()), false,
                      ImGuiWindowFlags_NoBackground);
    // Pushed inside the child and popped before EndChild, so the child leaves the style stack as
    // it found it.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 0));
    ImGui::PushItemWidth(body_rect.width());
    body(body_rect);
    ImGui::PopItemWidth();
    ImGui::PopStyleVar();
    ImGui::EndChild();
  }
  std::optional<op::Op> out;
  if (!foot_rect.empty()) {
    ImGui::SetCursorScreenPos(ink::v(foot_rect.min));
    ImGui::BeginChild("inspector-foot", ImVec2(foot_rect.width(), foot_rect.height()), false,
                      ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 0));
    out = foot(foot_rect);
    ImGui::PopStyleVar();
    ImGui::EndChild();
  }
  return out;
}

// Resetting comes first: a resettable row never offers removal. A reason in not_removable leaves
// the footer empty. `remove` is handed on to the removal button alone and may be null.
std::optional<op::Op> input_foot(const view::ChannelRow& row, const kit::Palette& palette, kit::Rect* remove) {
  if (row.resettable) {
    if (parts::quiet_if("Reset input settings", true, palette)) return op::ResetInput{row.id};
    return std::nullopt;
  }
  if (!row.not_removable) {
    if (parts::remove("Remove input", std::nullopt, palette, remove)) return op::RemoveInput{row.id};
  }
  return std::nullopt;
}

}  // namespace zelmor::gui::inspector

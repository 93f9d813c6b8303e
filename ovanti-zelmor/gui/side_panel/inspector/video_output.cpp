/*
 * Draws the inspector panel of one video output, from its header, switch and picture down to its
 * mix, NDI, window and remove controls. An edit made here becomes an op on the frame's pending
 * list, while a wish to close the panel or to focus a mix goes back through the Outcome. The last
 * function hands panel a body and a foot; the body calls the helpers above in the order they
 * appear on screen. What is drawn comes from this frame's view, so an edit doesn't alter the view
 * it was made from.
 */
#include <imgui.h>

#include <algorithm>

#include <fmt/format.h>

#include "ovanti-zelmor/gui/mix_tab/outputs/rows.hpp"
#include "ovanti-zelmor/gui/side_panel/inspector/ink.hpp"
#include "ovanti-zelmor/gui/side_panel/inspector/output.hpp"
#include "ovanti-zelmor/gui/side_panel/inspector/parts.hpp"
#include "ovanti-zelmor/gui/side_panel/inspector/video.hpp"
#include "ovanti-zelmor/gui/side_panel/video_inspector/words.hpp"
#include "ovanti-zelmor/gui/video/output/window.hpp"
#include "ovanti-zelmor/gui/video/thumbs/thumbs.hpp"
#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/setup/shaders/names.hpp"

namespace zelmor::gui::inspector::video_output {

namespace {

namespace vi = video_inspector;
namespace out = gui::output;
using zelmor_api::shaders::VideoOutput;

void picture(const frame::Frame& frame, const VideoOutput& output, Lent lent, const kit::Palette& p) {
  ImDrawList* d = ImGui::GetWindowDrawList();
  const kit::Rect rect = video::picture_area(p);
  if (output.disabled) {
    video::stand_in(d, rect, "off: nothing rendered", p.ink_muted, p);
  } else {
    const kit::Rect drawn = lent.thumbs != nullptr ? lent.thumbs->paint_output_rounded(output.name, rect, 12) : rect;
    if (drawn != rect) {
      kit::marks::mark("picture", drawn);
    } else {
      const auto* mix = zelmor_api::shaders::mix_of(output, frame.view.video_mixes);
      video::stand_in(d, rect,
                      !mix                 ? "black: no video mix"
                      : mix->inputs.empty() ? "black: no input yet"
                                            : "no picture here yet",
                      p.ink_muted, p);
    }
  }
  video::corners(d, rect, p);
}

// The display choice as pills; the edit a new choice makes.
std::optional<op::Op> window_pills(const VideoOutput& output, const view::View& view, const kit::Palette& p) {
  const auto choices = out::window_choices(output, view);
  std::vector<parts::Item<std::uint32_t>> items;
  // Stays empty when no choice carries the current id, and the pills are then drawn with no
  // current one.
  std::optional<std::uint32_t> current;
  for (const auto& c : choices.choices) {
    // Pill keys are unsigned, so the id is cast here and cast back to int once picked. An id of -1
    // would travel as 4294967295 and return as -1.
    const auto value = static_cast<std::uint32_t>(c.id);
    items.push_back({value, c.label});
    if (c.id == choices.current) current = value;
  }
  std::optional<op::Op> made;
  if (const auto picked = parts::pills(items, "out-display", current, p))
    made = out::window_op(output, view, static_cast<int>(*picked));
  // This tests the choice in the view, so the hint is still drawn on the frame in which another
  // display is picked.
  if (choices.current == out::kAway) {
    parts::advance(6);
    parts::hint(fmt::format("{} isn't connected: the window opens when it is back, or pick another.",
                            output.display.value_or("")),
                p.ink_muted);
  }
  return made;
}

// Draws the settings in three groups, the mix shown, NDI and the window, and queues an op for each
// pick. The mix is looked up once and decides both the lit pill and the explanation below the
// pills.
void block(const frame::Frame& frame, const VideoOutput& output, Lent lent, const kit::Palette& p, Outcome& outcome) {
  const ink::Ink c(p);
  const auto& view = frame.view;
  auto& ops = frame.pending;
  parts::caption("Shows", std::nullopt, p);
  parts::advance(6);
  const auto* mix = zelmor_api::shaders::mix_of(output, view.video_mixes);
  // The key of the "None" pill must differ from every mix index, as the other pills use their
  // index as key.
  constexpr std::uint32_t kNone = 0xFFFFFFFF;
  std::vector<parts::Item<std::uint32_t>> items{{kNone, "None"}};
  std::uint32_t current = kNone;
  for (std::uint32_t i = 0; i < view.video_mixes.size(); ++i) {
    items.push_back({i, view.video_mixes[i].name});
    // The mix is recognised by address, not by name. With no match "None" stays lit, also when the
    // output names a mix that isn't in the view.
    if (mix == &view.video_mixes[i]) current = i;
  }
  if (const auto picked = parts::pills(items, "video-mix", current, p)) {
    // Left empty for "None", so the op then carries no mix name; any other key indexes the same
    // vector the pills were built from.
    std::optional<std::string> name;
    if (*picked != kNone) name = view.video_mixes[*picked].name;
    ops.emplace_back(op::PickVideoMix{output.name, name});
  }
  parts::advance(6);
  if (mix) {
    std::string reads;
    // The separator goes before each name but the first: inputs "cam" and "deck" read "cam, deck".
    for (const auto& s : mix->inputs) reads += (reads.empty() ? "" : ", ") + s.name;
    if (reads.empty()) reads = "nothing yet";
    if (!mix->shaders.empty()) reads += " \u00b7 " + vi::counted(mix->shaders.size(), "shader");
    // The line is clickable, and a click asks the caller to focus this mix.
    if (parts::line(fmt::format("{} reads", mix->name), reads, true, p)) outcome.focus_mix = mix->name;
    parts::advance(4);
    parts::hint("Its inputs and shaders are the mix\u2019s: edit them on the mix (click above, or its block in Mixes).",
                c.text_muted);
  } else if (output.mix) {
    // The output names a mix, but the lookup found none, so the missing name is shown instead of
    // the plain "no video mix" words.
    parts::hint(fmt::format("{}: no such video mix here, so it sends black. Pick another, or make one of that name.",
                            *output.mix),
                c.alert);
  } else if (!view.video_mixes.empty()) {
    parts::hint("It shows no video mix, so it sends black.", c.text_muted);
  } else {
    // The offer to make a mix appears only while the view has none at all; otherwise the pills
    // above already give something to pick.
    const std::string name = ::zelmor::shaders::edit::free_mix_name(output.name, view.video_mixes);
    if (parts::chip(fmt::format("+ New video mix {}", name), true, p)) {
      ops.emplace_back(op::NewVideoMix{name, {}, output.name});
      // The op and the focus request use the same free name, so the mix asked for is the one to be
      // focused.
      outcome.focus_mix = name;
    }
    parts::advance(6);
    parts::hint("It shows no video mix, so it sends black. A video mix holds inputs and their shaders.", c.text_muted);
  }

  parts::advance(18);
  parts::caption("NDI", std::nullopt, p);
  parts::advance(4);
  const std::vector<parts::Item<std::uint32_t>> ndi{{0, "Off"}, {1, "On"}};
  if (const auto picked = parts::pills(ndi, "video-ndi", output.ndi ? 1 : 0, p)) {
    std::optional<std::string> name;
    // Turning NDI on builds the name from the output's own: "Main" is sent as "zelmor Main". Off
    // leaves the name empty.
    if (*picked == 1) name = fmt::format("zelmor {}", output.name);
    // The op carries window and display as well, so both are passed on unchanged to keep them out
    // of this edit.
    ops.emplace_back(op::SetVideoOutput{output.name, name, output.window, output.display});
  }
  parts::advance(6);
  if (!output.ndi) {
    parts::hint("Not sent: other apps on the network don\u2019t see it.", c.text_muted);
  } else {
    parts::line("NDI name", *output.ndi, false, p);
    parts::advance(6);
    parts::hint("Other apps on the network see it as an NDI source by this name.", c.text_muted);
  }

  parts::advance(14);
  parts::caption("Window", std::nullopt, p);
  parts::advance(6);
  if (auto op = window_pills(output, view, p)) ops.push_back(std::move(*op));
  parts::advance(6);
  if (output.window) {
    parts::hint("Covers that display while it is connected. Escape or Ctrl+W there takes it off (Ctrl+Z brings it "
                "back).",
                c.text_muted);
    // Being static and of the same type as the lent list, this empty one lets the conditional
    // below yield a reference without copying either.
    static const std::vector<std::pair<std::string, video_window::Presenting>> no_screens;
    if (!output.disabled)
      if (const auto says =
              out::window_says(view, output.name, lent.thumbs, lent.screens != nullptr ? *lent.screens : no_screens)) {
        parts::advance(6);
        // The top is taken before the hint and the bottom after it, so the mark covers however
        // many rows the text wraps to.
        const float top = ImGui::GetCursorScreenPos().y;
        parts::hint(says->text, says->warning ? c.alert : c.text_muted);
        const float x = ImGui::GetCursorScreenPos().x;
        kit::marks::mark(says->warning ? "window-black" : "window-note",
                         {{x, top}, {x + parts::room(), ImGui::GetCursorScreenPos().y}});
      }
  } else {
    parts::hint("Pick a display to show this output fullscreen there (a projector).", c.text_muted);
  }
  parts::advance(14);
}

// True when a status entry of this name is paused; an output without an entry counts as not
// paused.
bool paused(const view::View& view, std::string_view name) {
  return std::any_of(view.output_status.begin(), view.output_status.end(),
                     [&](const auto& entry) { return entry.first == name && entry.second.paused; });
}

}  // namespace

// Builds the output's row and state once, then lets panel run the body and the foot. The body
// pushes its ops directly, while the foot returns its removal, which is queued after panel is
// done.
void show(const frame::Frame& frame, const VideoOutput& output, Inspector& inspector, Lent lent, Outcome& outcome) {
  const kit::Palette p = kit::Palette::installed();
  auto& ops = frame.pending;
  const outputs::OutputRow row = outputs::video_row(frame.view, output);
  const RowState s = states::of_output(row);
  const auto body = [&](kit::Rect) {
    // The name scopes the widget ids, since fixed ids such as "video-mix" would otherwise be the
    // same for every output.
    ImGui::PushID(output.name.c_str());
    parts::Rename rename{lent.renaming, ops, rename::target::Video{output.name}, output.name};
    if (parts::named_header(kind::Kind::Screen, s.dot(), output.name, "Video output", rename, p,
                            &inspector.close))
      outcome.close = true;
    parts::advance(8);
    if (auto on = parts::enabled(!output.disabled, p)) ops.emplace_back(op::SetEnabled{std::nullopt, output.name, *on});
    parts::advance(18);
    picture(frame, output, lent, p);
    parts::advance(18);
    gui::inspector::output::status(row, s, p);
    // The retry takes the place of most of the gap: 4 points and the retry when paused, 16 points
    // when not.
    if (paused(frame.view, output.name)) {
      parts::advance(4);
      parts::retry(op::RetryKind::video_output, output.name, p, ops);
    } else {
      parts::advance(16);
    }
    block(frame, output, lent, p, outcome);
    if (inspector.notice) {
      parts::advance(6);
      parts::hint(*inspector.notice, p.danger);
    }
    gui::inspector::output::where_it_goes(row, inspector, p);
    ImGui::PopID();
  };
  const auto foot = [&](kit::Rect) -> std::optional<op::Op> {
    if (parts::remove("Remove output", std::nullopt, p, &inspector.remove)) return op::RemoveVideoOutput{output.name};
    return std::nullopt;
  };
  if (auto op = panel(frame.rect, body, foot)) ops.push_back(std::move(*op));
}

}  // namespace zelmor::gui::inspector::video_output

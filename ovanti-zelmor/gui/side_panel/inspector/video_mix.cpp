#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include <fmt/format.h>

#include "ovanti-zelmor/gui/side_panel/inspector/ink.hpp"
#include "ovanti-zelmor/gui/side_panel/inspector/parts.hpp"
#include "ovanti-zelmor/gui/side_panel/inspector/shaders.hpp"
#include "ovanti-zelmor/gui/side_panel/inspector/video.hpp"
#include "ovanti-zelmor/gui/side_panel/video_inspector/words.hpp"
#include "ovanti-zelmor/gui/video/thumbs/thumbs.hpp"
#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/line_edit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/widgets.hpp"
#include "ovanti-zelmor/gui/widgets/kit/paint.hpp"

namespace zelmor::gui::inspector::video_mix {

namespace {

using kit::Type;
namespace tf = kit::typeface;
namespace vi = video_inspector;
using zelmor_api::shaders::VideoMix;

ImDrawList* painter() { return ImGui::GetWindowDrawList(); }

void picture(const VideoMix& mix, Lent lent, const kit::Palette& p) {
  ImDrawList* d = painter();
  const kit::Rect rect = video::picture_area(p);
  const kit::Rect drawn = lent.thumbs != nullptr ? lent.thumbs->paint_mix(mix.name, rect) : rect;
  if (drawn != rect) kit::marks::mark("picture", drawn);
  else video::stand_in(d, rect, mix.inputs.empty() ? "black: no input yet" : "no picture here yet", p.ink_muted, p);
  video::corners(d, rect, p);
}

// A small square button; a disabled one is not drawn.
bool tiny(kit::Rect rect, std::string_view glyph, std::string_view key, std::size_t index, bool enabled,
          std::string_view tooltip, const kit::Palette& p) {
  // Key and index together, such as "slot-up:0", keep the buttons of different slots apart, since
  // all of them share the ImGui label "tiny".
  const std::string mark = fmt::format("{}:{}", key, index);
  ImGui::SetCursorScreenPos(ink::v(rect.min));
  ImGui::PushID(mark.c_str());
  // The button is placed even when disabled, because it stands before the `&&`; its spot then
  // takes the click and the result is dropped.
  const bool clicked = ImGui::InvisibleButton("tiny", ImVec2(rect.width(), rect.height())) && enabled;
  // Hover and press refer to the last item submitted, so they are read before anything else is
  // placed.
  const bool hovered = ImGui::IsItemHovered();
  const bool pressed = ImGui::IsItemActive();
  ImGui::PopID();
  if (!enabled) return false;
  kit::marks::mark(mark, rect);
  kit::button::paint(painter(), rect, kit::ButtonKind::Glyph, glyph, false, hovered, pressed, p);
  if (hovered) kit::whole_tip(tooltip);
  return clicked;
}

// Lists the slots in order with their buttons, then offers as chips the channels that could still
// join. `mix` is not changed along the way, so the indices hold for the whole loop.
void inputs(const frame::Frame& frame, const VideoMix& mix, Inspector& inspector, const kit::Palette& p) {
  const ink::Ink c(p);
  const auto& view = frame.view;
  const std::size_t n = mix.inputs.size();
  parts::label("Inputs", n >= 2 ? std::optional<std::string_view>("in order: the first sets the size") : std::nullopt,
               p);
  parts::advance(8);
  // Channels of this machine that have a video, are not missing and are not in the mix already.
  // The pointers lead into the view's own rows and are not kept past this call.
  std::vector<const view::ChannelRow*> candidates;
  for (const auto& row : view.channels)
    if (row.video && !row.missing && row.id.starts_with("local" + std::string(zelmor_api::state::ID_DOT)) &&
        std::none_of(mix.inputs.begin(), mix.inputs.end(), [&](const auto& s) { return s.channel == row.id; }))
      candidates.push_back(&row);
  // An empty mix points below: at the channels listed there, or, with none
  // to list, at the hint at the block's end that says where to get one.
  if (n == 0) {
    parts::hint("None yet: it is black. Add a camera, a screen or an NDI source below.", c.text_muted);
    parts::advance(6);
  }
  for (std::size_t i = 0; i < n; ++i) {
    const auto& slot = mix.inputs[i];
    const parts::Sensed row = parts::claim("", parts::room(), 30, false);
    kit::marks::mark(fmt::format("slot:{}", slot.name), row.rect);
    // The buttons and the name field set the cursor themselves. This is the place below the row,
    // restored at the end of each pass so that the next slot starts there.
    const ImVec2 after = ImGui::GetCursorScreenPos();
    const bool here = vi::present(view, slot.channel) != nullptr;
    // Keeps 78 at the right for three cells of 26, with centres at 13, 39 and 65. For a row ending
    // at 400, `x0` is 322 and the centres are 335, 361 and 387; each button is 22 wide, which
    // leaves 4 between them.
    const float x0 = row.rect.max.x - 78, cy = row.rect.centre().y;
    const auto at = [&](float x) { return kit::Rect{{x - 11, cy - 11}, {x + 11, cy + 11}}; };
    // The first slot has no up button and the last no down button, so `moved` is not asked to step
    // past either end.
    if (tiny(at(x0 + 13), "\u2191", "slot-up", i, i > 0, "Move up", p))
      frame.pending.emplace_back(op::SetMixInputs{mix.name, vi::moved(mix, i, -1)});
    if (tiny(at(x0 + 39), "\u2193", "slot-down", i, i + 1 < n, "Move down", p))
      frame.pending.emplace_back(op::SetMixInputs{mix.name, vi::moved(mix, i, +1)});
    if (tiny(at(x0 + 65), "\u00d7", "slot-remove", i, true, "Take it off this mix", p))
      frame.pending.emplace_back(op::SetMixInputs{mix.name, vi::without(mix, i)});
    const kit::Rect area{row.rect.min, {x0 - 8, row.rect.max.y}};
    const std::string mark = fmt::format("slot-name:{}", i);
    const std::string label = "##" + mark;
    // One draft and one index serve the whole mix, so a single slot at most is a field while the
    // others stay labels.
    if (inspector.slot_text && inspector.slot_index == i) {
      kit::LineEdit how;
      how.ink = c.text_strong;
      how.hint = "name";
      how.hint_ink = c.text_muted;
      how.enter_returns = true;
      const kit::Rect box{{area.min.x, area.min.y + 2}, {area.max.x, area.max.y - 2}};
      ink::fill(painter(), box, c.card, 8);
      // Asked for on the frame it is first drawn.
      how.focus = ImGui::GetActiveID() != ImGui::GetID(label.c_str());
      const kit::Edited edited = kit::line_edit(label.c_str(), box.grown(-8, 0), *inspector.slot_text, how);
      ink::outline(painter(), box, c.focus, 8);
      kit::marks::mark(mark, box);
      if (edited.left) {
        // Moving the string out leaves the optional engaged but its text spent, so the reset is
        // what closes the field. It comes before the name is judged, so a refused name closes it
        // too and leaves its reason in the notice.
        const std::string text = std::move(*inspector.slot_text);
        inspector.slot_text.reset();
        // Holds either the new input list or the reason for refusal. The list is queued only if
        // the name at this slot really differs, so leaving the field untouched sends nothing.
        const auto renamed = vi::renamed(mix, i, text);
        if (!renamed) {
          inspector.notice = renamed.error();
        } else if (std::get<zelmor_api::shaders::NamedInput>((*renamed)[i]).name != slot.name) {
          frame.pending.emplace_back(op::SetMixInputs{mix.name, *renamed});
          inspector.notice.reset();
        }
      }
    } else {
      ImGui::SetCursorScreenPos(ink::v(area.min));
      // ImGui asserts on an invisible button of zero width, hence the floor of 1 in a narrow
      // panel.
      const bool clicked = ImGui::InvisibleButton(label.c_str(), ImVec2(std::max(area.width(), 1.0f), area.height()));
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("Click to rename this input");
      kit::marks::mark(mark, area);
      // The name may take 55% of the area, so 154 of 280. The rect returned tells where it ended,
      // and the source text starts 8 after that.
      const kit::Rect name = parts::cut(painter(), {0, 1}, Type::Body, slot.name, {area.min.x, cy},
                                        0.55f * area.width(), here ? c.text_strong : c.alert);
      const std::string local = vi::local_name(slot.channel);
      // Stays empty when the channel is present and the slot bears its local name, since the text
      // would just repeat it.
      std::string from;
      if (!here) from = fmt::format("\u2190 {}: not on this machine", local);
      else if (local != slot.name) from = fmt::format("\u2190 {}", local);
      if (!from.empty())
        parts::cut(painter(), {0, 1}, Type::Small, from, {name.max.x + 8, cy}, area.max.x - name.max.x - 8,
                   here ? c.text_muted : c.alert);
      if (clicked) {
        // The label was already drawn in this pass, so the field takes its place on the next
        // frame, with the current name as its draft.
        inspector.slot_text = slot.name;
        inspector.slot_index = i;
      }
    }
    ImGui::SetCursorScreenPos(after);
  }
  if (!candidates.empty()) {
    parts::advance(6);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
    video::Flow flow{ImGui::GetCursorScreenPos().x + parts::room(), 8};
    for (const auto* row : candidates) {
      const std::string label = fmt::format("+ {}", vi::local_name(row->id));
      // The width is needed before the chip is drawn, because `Flow` must first decide whether to
      // break the line.
      flow.before(tf::width(Type::Body, label) + 26);
      if (parts::chip(label, true, p)) frame.pending.emplace_back(op::AddToMix{mix.name, row->id});
    }
    ImGui::PopStyleVar();
  } else if (n == 0) {
    parts::hint("No video input yet: add a camera, a screen or an NDI source in Inputs.", c.text_muted);
  }
}

void stack(const frame::Frame& frame, const VideoMix& mix, const kit::Palette& p) {
  // Pasting needs a clipboard that holds a stack; one without it leaves the paste button off,
  // while copying is always on offer.
  const bool held = frame.view.clipboard && frame.view.clipboard->stack;
  if (parts::quiet_if("Copy stack", true, p)) frame.pending.emplace_back(op::StackCopy{mix.name});
  ImGui::SameLine(0, 16);
  if (parts::quiet_if("Paste stack", held, p)) frame.pending.emplace_back(op::StackPaste{mix.name});
  parts::advance(4);
  parts::hint(vi::clipboard_note(frame.view.clipboard), p.ink_muted);
}

void shown_on(const frame::Frame& frame, const VideoMix& mix, const kit::Palette& p) {
  const parts::Sensed line = parts::claim("", parts::room(), 16, false);
  tf::text(painter(), {0, 1}, Type::Caption, "Shown on", {line.rect.min.x, line.rect.centre().y}, p.ink_muted);
  parts::advance(8);
  // Outputs refer to their mix by name, so they are found by comparing names.
  std::vector<std::string> outputs;
  for (const auto& o : frame.view.video_outputs)
    if (o.mix == mix.name) outputs.push_back(o.name);
  if (outputs.empty()) {
    parts::hint("No output shows it yet: pick it in a video output\u2019s inspector, or Add \u203a Video out.",
                p.ink_muted);
    return;
  }
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
  video::Flow flow{ImGui::GetCursorScreenPos().x + parts::room(), 8};
  for (const auto& name : outputs) {
    flow.before(tf::width(Type::Body, name) + 26);
    // The result is ignored: these chips only name the outputs, and choosing one does nothing
    // here.
    parts::chip(name, false, p);
  }
  ImGui::PopStyleVar();
}

void hears(const frame::Frame& frame, const VideoMix& mix, const kit::Palette& p) {
  const parts::Sensed line = parts::claim("", parts::room(), 16, false);
  tf::text(painter(), {0, 1}, Type::Caption, "Hears", {line.rect.min.x, line.rect.centre().y}, p.ink_muted);
  parts::advance(8);
  const auto choices = vi::audio_choices(mix, frame.view);
  // A mix with no audio set is treated as hearing "main", so that pill is the one marked.
  const std::string current = mix.audio.value_or("main");
  std::vector<parts::Item<std::uint32_t>> items;
  std::uint32_t selected = 0;
  for (std::uint32_t i = 0; i < choices.size(); ++i) {
    // The pill shows the pair's second part, while its value is the index. A pick looks the pair
    // up again and sends the first part.
    items.push_back({i, choices[i].second});
    if (choices[i].first == current) selected = i;
  }
  if (const auto picked = parts::pills(items, "video-mix-audio", selected, p))
    frame.pending.emplace_back(op::SetVideoMixAudio{mix.name, choices[*picked].first});
  parts::advance(4);
  const auto& rows = frame.view.mix_rows;
  // An unset `mix.audio` ends the test before the search reads it, so the dereferences here and in
  // the branches below happen only when it has a value.
  if (!mix.audio || std::any_of(rows.begin(), rows.end(), [&](const auto& m) { return m.name == *mix.audio; }))
    parts::hint("What its shaders\u2019 audio inputs hear, and the sound a take records with every output showing it.",
                p.ink_muted);
  else if (mix.audio->empty())
    parts::hint("It hears nothing: the audio mix it heard was removed, so its shaders hear silence. Pick one.",
                p.ink_muted);
  else
    parts::hint(fmt::format("{}: no such audio mix here, so its shaders hear silence. Pick another.", *mix.audio),
                p.danger);
}

}  // namespace

void show(const frame::Frame& frame, const VideoMix& mix, Inspector& inspector, Lent lent, Outcome& outcome) {
  const kit::Palette p = kit::Palette::installed();
  auto& ops = frame.pending;
  const auto body = [&](kit::Rect) {
    // Keeps the ids of one mix's widgets apart from another's; the pop at the end of `body` must
    // be reached on every path.
    ImGui::PushID(mix.name.c_str());
    parts::Rename rename{lent.renaming, ops, rename::target::VideoMix{mix.name}, mix.name};
    if (parts::named_header(kind::Kind::Mix, mix.inputs.empty() ? 1 : 0, mix.name, vi::detail(mix), rename, p,
                            &inspector.close))
      outcome.close = true;
    parts::advance(18);
    picture(mix, lent, p);
    // Drawn before `inputs`, so a refusal recorded there appears on the next frame.
    if (inspector.notice) {
      parts::advance(6);
      parts::hint(*inspector.notice, p.danger);
    }
    parts::advance(18);
    const shaders::Context looks{frame.view, lent.controllers, frame.now, lent.drops};
    shaders::show(mix.name, looks, inspector.shaders, p, ops, outcome);
    parts::advance(20);
    inputs(frame, mix, inspector, p);
    // What the view reports as missing for this mix is listed right under its inputs, one line for
    // each text.
    for (const auto& status : frame.view.chain_status)
      if (status.mix == mix.name)
        for (const auto& text : status.missing) {
          parts::advance(4);
          parts::hint(text, p.danger);
        }
    parts::advance(18);
    stack(frame, mix, p);
    parts::advance(18);
    shown_on(frame, mix, p);
    parts::advance(18);
    hears(frame, mix, p);
    ImGui::PopID();
  };
  // The return type is spelled out because the two returns have different types, and a lambda
  // could not deduce a common one.
  const auto foot = [&](kit::Rect) -> std::optional<op::Op> {
    if (parts::remove("Remove mix", std::nullopt, p, &inspector.remove)) return op::RemoveVideoMix{mix.name};
    return std::nullopt;
  };
  // Queued behind whatever `body` has already added this frame, so a removal follows edits made in
  // the same frame.
  if (auto op = panel(frame.rect, body, foot)) ops.push_back(std::move(*op));
}

}  // namespace zelmor::gui::inspector::video_mix

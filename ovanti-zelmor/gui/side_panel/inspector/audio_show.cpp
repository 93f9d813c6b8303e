/*
 * Draws the inspector of one audio channel and collects what the user does in it. `show` finds the
 * channel's reading, works out its state and hands `panel` a body and a foot; the body runs `head`
 * first and stops there when it returns false. The blocks draw at the current toolkit cursor, top
 * to bottom, so their order in the code is their order on screen. Nothing here changes the row:
 * clicks become edits in `frame.pending`, or fields of `outcome` where the caller has to open or
 * close something.
 */
#include <imgui.h>

#include <algorithm>

#include <fmt/format.h>

#include "ovanti-zelmor/gui/model/view/words.hpp"
#include "ovanti-zelmor/gui/side_panel/inspector/audio.hpp"
#include "ovanti-zelmor/gui/side_panel/inspector/ink.hpp"
#include "ovanti-zelmor/gui/side_panel/inspector/parts.hpp"
#include "ovanti-zelmor/gui/widgets/kit/gain_row.hpp"
#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/widgets.hpp"
#include "zelmor-api/state/names.hpp"

namespace zelmor::gui::inspector::audio {

namespace {

using kit::Type;
namespace tf = kit::typeface;

// Draws a prepared list in order. Only chips and quiet buttons can add to `ops`, and only on a
// frame where they are clicked and carry an edit.
void items(const std::vector<MeshItem>& list, const kit::Palette& p, std::vector<op::Op>& ops) {
  using K = MeshItem::Kind;
  for (const auto& item : list) {
    switch (item.kind) {
      case K::label: parts::label(item.text, item.value, p); break;
      case K::line: parts::line(item.text, item.value, false, p); break;
      case K::hint: parts::hint(item.text, p.ink_muted); break;
      case K::advance: parts::advance(item.points); break;
      case K::chip:
        // The widget call stands first in the condition because it also draws: with `item.op`
        // tested first, a chip without an edit would not appear.
        if (parts::chip(item.text, true, p) && item.op) ops.push_back(*item.op);
        break;
      case K::quiet:
        if (quiet_marked(item.text, item.mark, item.danger, p) && item.op) ops.push_back(*item.op);
        break;
    }
  }
}

// Takes the hub part off an id of this machine, as the retry edit gets the bare name. An id with
// another prefix comes back whole.
std::string local_name(std::string_view id) {
  const std::string prefix = "local" + std::string(zelmor_api::state::ID_DOT);
  return std::string(id.starts_with(prefix) ? id.substr(prefix.size()) : id);
}

}  // namespace

// The claimed area is 4 wider than the words, which start 2 inside it, so they have an equal
// margin on both sides. `danger` changes the colour only under the pointer; at rest a dangerous
// button looks like the others. The claim's name comes from `mark`, not from the label, so buttons
// under one toolkit id need different marks.
bool quiet_marked(std::string_view label, std::string_view mark, bool danger, const kit::Palette& p) {
  const ink::Ink c(p);
  const auto s = parts::claim(fmt::format("quiet:{}", mark), tf::width(Type::Body, label) + 4, 24, true);
  kit::marks::mark(mark, s.rect);
  const kit::Rgba colour = !s.hovered ? c.text : danger ? c.alert : c.text_strong;
  tf::text(ImGui::GetWindowDrawList(), {0, 1}, Type::Body, label, {s.rect.min.x + 2, s.rect.centre().y}, colour);
  return s.clicked;
}

void mesh_block(const view::MeshRow& mesh, const std::optional<zelmor_api::mesh::NetStats>& net, const kit::Palette& p,
                std::vector<op::Op>& ops) {
  items(mesh_items(mesh, net), p, ops);
}

void gain_block(const view::ChannelRow& row, bool clipped, const kit::Palette& p, std::vector<op::Op>& ops) {
  // A row without a main gain is shown at 1.0, which leaves the sound unchanged.
  const float g = row.main_gain.value_or(1.0f);
  parts::caption("Gain", std::pair{kit::meter::gain_words(g), p.ink_bright}, p);
  parts::advance(4);
  kit::meter::gain_row(row.id, g, row.muted, ops, p);
  parts::advance(4);
  parts::hint(gain_hint(row, clipped), p.ink_muted);
  parts::advance(18);
}

// The bar is painted in a claimed strip that takes no clicks. The message line is claimed only
// when there is a message, so the blocks below move up without one.
void meter_block(const view::ChannelRow& row, bool clipped, const RowState& state, const kit::Palette& p, float level,
                 float peak) {
  ImDrawList* d = ImGui::GetWindowDrawList();
  const auto bar = parts::claim("", parts::room(), 14, false);
  kit::level::paint(d, bar.rect, clipped, true, p, level, peak);
  parts::advance(6);
  if (const auto message = meter_message(state, clipped)) {
    const auto line = parts::claim("", parts::room(), 18, false);
    parts::cut(d, {0, 1}, Type::Small, message->text, {line.rect.min.x, line.rect.centre().y}, line.rect.width() - 60,
               message->alert ? p.danger : p.ink_muted);
  }
  if (state.kind == RowState::Kind::NeedsAccess) {
    parts::advance(4);
    const auto line = parts::claim("", parts::room(), 30, false);
    // The button is placed by coordinates inside the line already claimed. Putting the cursor back
    // afterwards makes the next block start under that line, wherever the button left it.
    const ImVec2 after = ImGui::GetCursorScreenPos();
    kit::button::open_settings(row.key.value, {0, 1}, {line.rect.min.x, line.rect.centre().y}, state.text, state.link,
                               p);
    ImGui::SetCursorScreenPos(after);
  }
}

void offset_card(const view::ChannelRow& row, const kit::Palette& p, Outcome& outcome) {
  const ink::Ink c(p);
  ImDrawList* d = ImGui::GetWindowDrawList();
  const auto card = parts::card(false, p, 52);
  const float x0 = card.rect.min.x, x1 = card.rect.max.x, mid = card.rect.centre().y;
  tf::text(d, {0, 2}, Type::Body, "Offset", {x0 + 16, mid - 1}, c.text_strong);
  // Only a positive offset gets a plus sign; zero is written out as "0 ms".
  tf::text(d, {2, 2}, Type::Figure, row.offset_ms > 0 ? fmt::format("+{} ms", row.offset_ms) : std::string("0 ms"),
           {x1 - 16, mid - 1}, c.text_strong);
  // The link is drawn before the words to its left because its measured left edge limits them.
  // With `x0` at 0 and the link starting at 200, the words are cut to 200 - 12 - 16 = 172.
  const kit::Rect link = tf::text(d, {2, 0}, Type::Small, "Adjust in Align", {x1 - 16, mid + 2}, c.focus);
  parts::cut(d, {0, 0}, Type::Small, "late by this much, corrected", {x0 + 16, mid + 1}, link.min.x - 12 - (x0 + 16),
             c.text_muted);
  // The link is plain drawn text, so an invisible button is laid over it, 4 larger on each side to
  // be easier to hit. The cursor is moved there and then put back, or the blocks after the card
  // would start inside it.
  const kit::Rect area = link.grown(4, 4);
  const ImVec2 after = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ink::v(area.min));
  // The extra id keeps this button apart from another widget that also uses the row's id as its
  // label.
  ImGui::PushID("align");
  const bool hit = ImGui::InvisibleButton(row.id.c_str(), ImVec2(area.width(), area.height()));
  ImGui::PopID();
  ImGui::SetCursorScreenPos(after);
  kit::marks::mark("Adjust in Align", area);
  if (hit) outcome.align_input = row.id;
}

// Draws one row with the minus button, the figure and the plus button against the right edge. The
// buttons span `x1 - 114` to `x1 - 92` and `x1 - 22` to `x1`, so the figure is centred at `x1 -
// 57`, the middle of the gap between them. Moving one button means moving the figure too.
void nudges(const view::ChannelRow& row, const kit::Palette& p, std::vector<op::Op>& ops) {
  const ink::Ink c(p);
  ImDrawList* d = ImGui::GetWindowDrawList();
  const auto r = parts::claim("", parts::room(), 26, false);
  const float x1 = r.rect.max.x, cy = r.rect.centre().y;
  tf::text(d, {0, 1}, Type::Body, "Offset", {r.rect.min.x, cy}, c.text);
  const ImVec2 after = ImGui::GetCursorScreenPos();
  for (const int step : {-1, 1}) {
    const float left = step < 0 ? x1 - 114 : x1 - 22;
    const kit::Rect b{{left, cy - 11}, {left + 22, cy + 11}};
    ImGui::SetCursorScreenPos(ink::v(b.min));
    ImGui::PushID("nudge");
    // Both buttons are labelled "step", so the step value in the id stack is what tells them
    // apart.
    ImGui::PushID(step);
    const bool hit = ImGui::InvisibleButton("step", ImVec2(22, 22));
    ImGui::PopID();
    ImGui::PopID();
    // The hover and active queries speak of the last submitted item, so this has to come before
    // another widget is submitted.
    kit::button::paint(d, b, kit::ButtonKind::Glyph, step < 0 ? "\u2212" : "+", false, ImGui::IsItemHovered(),
                       ImGui::IsItemActive(), p);
    kit::marks::mark(fmt::format("nudge:{}", step), b);
    if (hit) ops.emplace_back(nudged(row, step));
  }
  ImGui::SetCursorScreenPos(after);
  tf::text(d, {1, 1}, Type::Mono, fmt::format("{} ms", row.offset_ms), {x1 - 57, cy}, c.text_strong);
}

// Lays the chips out in rows that wrap at the right edge, then warns when nothing plays the
// channel.
void goes_to(const view::ChannelRow& row, const view::View& view, const kit::Palette& p, std::vector<op::Op>& ops) {
  const auto head = parts::claim("", parts::room(), 16, false);
  tf::text(ImGui::GetWindowDrawList(), {0, 1}, Type::Caption, "Goes to", {head.rect.min.x, head.rect.centre().y},
           p.ink_muted);
  parts::advance(8);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
  // The right edge is taken before the first chip, while the cursor is still at the start of the
  // row.
  const float x1 = ImGui::GetCursorScreenPos().x + parts::room();
  bool first = true;
  for (const auto& chip : goes_to_chips(row, view)) {
    const float w = tf::width(Type::Body, chip.label) + 26;
    // The cursor is first moved beside the previous chip, then the new chip is tested there. With
    // the edge at 300, a chip 90 wide that would start at 220 ends at 310 and goes to a new row.
    // The first chip skips the test, so one wider than the panel does not leave an empty row above
    // it.
    if (!first) {
      ImGui::SameLine(0, 8);
      if (ImGui::GetCursorScreenPos().x + w > x1) {
        ImGui::NewLine();
        parts::advance(8);
      }
    }
    first = false;
    if (parts::chip(chip.label, chip.dashed, p) && chip.op) ops.push_back(*chip.op);
  }
  // Has to match the push above the loop, or the spacing would leak into the widgets drawn later.
  ImGui::PopStyleVar();
  if (played(row, view)) {
    parts::advance(16);
  } else {
    parts::advance(4);
    parts::hint("In no mix: nothing plays it. + Main puts it in the program.", p.ink_muted);
    parts::advance(16);
  }
}

// The contents of the fold. The optional fields of the row decide which choices appear: an empty
// `one_mix`, `tap_mute` or `route` means that the choice does not apply and is left out.
void more(const view::ChannelRow& row, const kit::Palette& p, std::vector<op::Op>& ops, Outcome& outcome) {
  parts::line("Name", channel_name(row), false, p);
  const std::string detail = channel_detail(row);
  // A source can be exchanged for a video channel, or for audio from a local device that is not a
  // mesh channel. Replays and missing channels are ruled out first, whatever their kind.
  const bool changeable = !row.replay && !row.missing &&
                          (row.video || (row.kind == view::RowKind::audio && row.local_device && !row.mesh));
  if (changeable) {
    if (parts::line("Source", fmt::format("{}  \u00b7  Change", detail), true, p)) outcome.change_input = row.id;
  } else {
    parts::line("Source", detail, false, p);
  }
  if (row.status) parts::line("Now", *row.status, false, p);
  if (row.one_mix) {
    parts::advance(6);
    parts::caption("Its apps", std::nullopt, p);
    parts::advance(4);
    // A value comes back only when a segment is chosen. One mix is 1 although it is listed first,
    // so the numbers follow the flag and not the position.
    if (auto v = parts::segmented({{1, "One mix"}, {0, "A channel per app"}}, "one-mix", *row.one_mix ? 1 : 0, p))
      ops.emplace_back(op::SetOneMix{row.id, *v == 1});
  }
  if (row.tap_mute) {
    using zelmor_api::state::TapMute;
    parts::advance(6);
    parts::caption("While tapped", std::nullopt, p);
    parts::advance(4);
    // The segment numbers are cast to and from `TapMute` directly, so they have to stay equal to
    // the values of that enum. The route choice below depends on `AudioRoute` in the same way.
    const auto now = static_cast<std::uint32_t>(*row.tap_mute);
    if (auto v = parts::segmented({{0, "Room hears"}, {1, "Only zelmor"}, {2, "Mute tapped"}}, "tap-mute", now, p)) {
      // Only the input and the tap mute are filled in; the other fields keep their defaults.
      op::UpdateInput edit;
      edit.input = row.id;
      edit.tap_mute = static_cast<TapMute>(*v);
      ops.emplace_back(std::move(edit));
    }
  }
  if (row.route) {
    using zelmor_api::state::AudioRoute;
    parts::advance(6);
    parts::caption("Replay", std::nullopt, p);
    parts::advance(4);
    if (auto v = parts::segmented({{0, "Beside live"}, {1, "Instead of live"}}, "route",
                                  static_cast<std::uint32_t>(*row.route), p))
      ops.emplace_back(op::SetReplayRoute{row.id, static_cast<AudioRoute>(*v)});
  }
  if (offset_applies(row)) {
    parts::advance(6);
    nudges(row, p, ops);
  }
}

// Also used by the control inspector, which passes its own `dot`. A caller has to stop its body on
// false, since the rest would describe a channel that is not there.
bool head(const frame::Frame& frame, const view::ChannelRow& row, std::uint8_t dot, Inspector& inspector, Lent lent,
          Outcome& outcome) {
  const kit::Palette p = kit::Palette::installed();
  auto& ops = frame.pending;
  std::optional<std::string> renamable;
  // Left empty when the row gives a reason against renaming, so the header gets no name to edit.
  if (!row.not_renamable) renamable = channel_name(row);
  parts::Rename rename{lent.renaming, ops, rename::target::Input{row.id}, renamable};
  if (parts::named_header(kind_of(row), dot, channel_name(row), channel_detail(row), rename, p, &inspector.close))
    outcome.close = true;
  if (switchable(row)) {
    parts::advance(8);
    if (auto on = parts::enabled(!row.disabled, p)) ops.emplace_back(op::SetEnabled{row.id, std::nullopt, *on});
  }
  parts::advance(18);
  if (!row.missing) return true;
  // Another hub's channel the routing names (a bandmate's while its link is
  // down): the hub says what it is, and no channel here can stand for it.
  if (row.not_renamable && missing_elsewhere(row)) {
    parts::hint(view::capital(*row.not_renamable) + ".", p.ink_muted);
    return false;
  }
  std::vector<parts::Candidate> candidates;
  // `switchable` refuses missing rows, so the missing channel itself can't be among the
  // candidates.
  for (const auto& other : frame.view.channels)
    if (switchable(other)) candidates.push_back({other.id, channel_name(other)});
  parts::missing(row.id, "channel", candidates, p, ops);
  return false;
}

void show(const frame::Frame& frame, const view::ChannelRow& row, Inspector& inspector, Lent lent, Outcome& outcome) {
  const kit::Palette p = kit::Palette::installed();
  float level = 0, peak = 0;
  bool clipped = false;
  // Without a reading for this key the meter stays at zero and unclipped.
  for (const auto& r : frame.readings)
    if (r.key == row.key) {
      level = r.meter.first;
      peak = r.meter.second;
      clipped = r.clipped;
      break;
    }
  const auto heard = inspector.heard.find(row.key.value);
  // Microseconds to seconds: heard at 2,500,000 and now 4,000,000 gives 1.5. A time later than
  // this frame counts as 0, since the subtraction could otherwise wrap. A channel never heard also
  // gives 0, and the flag passed to `of_channel` tells the two apart.
  const double since = heard == inspector.heard.end() || heard->second > frame.now
                           ? 0.0
                           : static_cast<double>(frame.now - heard->second) / 1e6;
  const RowState state =
      states::of_channel(row, heard != inspector.heard.end(), frame.view.recording.on, peak, since);
  auto& ops = frame.pending;

  const auto body = [&](kit::Rect) {
    // Toolkit ids under the channel, so that another channel's widgets start afresh.
    ImGui::PushID(row.id.c_str());
    if (!head(frame, row, state.dot(), inspector, lent, outcome)) {
      // The early way out has to pop the id as well, to keep the toolkit's stack balanced.
      ImGui::PopID();
      return;
    }
    meter_block(row, clipped, state, p, level, peak);
    if (row.paused) parts::retry(op::RetryKind::input, local_name(row.id), p, ops);
    // A lent error takes precedence over the inspector's own notice; only one of them is shown.
    if (const auto& error = lent.error ? lent.error : inspector.notice) {
      parts::advance(4);
      parts::hint(*error, p.warn);
    }
    parts::advance(14);
    // The mesh block already takes the network figures, so the plain network block is for rows
    // without a mesh.
    if (row.mesh) {
      mesh_block(*row.mesh, row.net, p, ops);
      parts::advance(14);
    } else if (row.net) {
      parts::label("Network", "since it was first heard", p);
      parts::advance(6);
      items(net_items(*row.net, false), p, ops);
      parts::advance(14);
    }
    if (const auto moved = read_items(row); !moved.empty()) {
      parts::label("Mix read", "moved in the last 10 s", p);
      parts::advance(6);
      items(moved, p, ops);
      parts::advance(14);
    }
    // A split input has no gain or mixes of its own, so the gain block gives way to an explanation
    // here and "Goes to" is left out below. Effects are drawn in both cases.
    if (row.apart) {
      parts::caption("Split into a channel per app", std::nullopt, p);
      parts::advance(4);
      parts::hint("Each app plays on its own channel, with its own gain and its own mixes. This input is in no mix "
                  "itself until its apps are one mix again (More, Its apps).",
                  p.ink_muted);
      parts::advance(18);
    } else {
      gain_block(row, clipped, p, ops);
    }
    if (lent.effects) plugins::show(*lent.effects, frame, {"Effects", std::nullopt, {row.id, {}, {}}, "the other inputs"});
    parts::advance(18);
    if (!row.apart) goes_to(row, frame.view, p, ops);
    if (offset_applies(row)) {
      offset_card(row, p, outcome);
      parts::advance(14);
    }
    parts::more(inspector.more_open, "name, source, tap mute", p);
    if (inspector.more_open) {
      parts::advance(6);
      more(row, p, ops, outcome);
    }
    ImGui::PopID();
  };
  const auto foot = [&](kit::Rect) { return input_foot(row, p, &inspector.remove); };
  // The body has queued its edits by the time `panel` returns, so the footer's edit comes after
  // them.
  if (auto op = panel(frame.rect, body, foot)) ops.push_back(std::move(*op));
}

}  // namespace zelmor::gui::inspector::audio

/*
 * Draws the inspector of one output and turns what is clicked or typed into ops on
 * `frame.pending`. `show` picks the panel: the name "main" gets the Main mix, a destination of the
 * view gets its address, device or MIDI controls, and a local audio out that is no destination
 * gets the devices it may play on. The view is read, not changed; what has to outlast a frame,
 * such as typed texts, lists already asked for and the open fold, sits in `Inspector`. A panel
 * first asks for lists and reloads its fields, then lets `panel` run the body and footer closures.
 */
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <variant>

#include <fmt/format.h>

#include "ovanti-zelmor/gui/mix_tab/outputs/rows.hpp"
#include "ovanti-zelmor/gui/model/view/words.hpp"
#include "ovanti-zelmor/gui/side_panel/inspector/ink.hpp"
#include "ovanti-zelmor/gui/side_panel/inspector/output.hpp"
#include "ovanti-zelmor/gui/side_panel/inspector/parts.hpp"
#include "ovanti-zelmor/gui/side_panel/inspector/states.hpp"
#include "ovanti-zelmor/gui/side_panel/plugins/effects.hpp"
#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/line_edit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/paint.hpp"
#include "ovanti-zelmor/gui/widgets/kit/widgets.hpp"

namespace zelmor::gui::inspector::output {

namespace {

using kit::Rect;
using kit::Type;
namespace tf = kit::typeface;
// The first number runs 0, 1, 2 for left, centre and right; the second is 1 in all three, the
// vertical middle, so text is placed by the centre line of its row.
constexpr kit::Anchor kLeftCentre{0, 1}, kRightCentre{2, 1}, kCentre{1, 1};

ImDrawList* painter() { return ImGui::GetWindowDrawList(); }

bool audio_sends(const view::DestRow& d) { return d.send != state::Sends::osc; }
// A port of 0 counts as no port, and a MIDI target counts without one. The `send` choice plays no
// part here. This decides whether the filter is previewed and whether "Seen" is drawn.
bool osc_sends(const view::DestRow& d) { return (d.target.port && *d.target.port != 0) || d.target.midi; }
// Tests that a device is set, not that it has a name: an empty name is the default output and
// still counts.
bool plays_on_device(const view::DestRow& d) { return d.target.audio_out.has_value(); }

op::Op edit_of(const view::DestRow& d, op::DestEdit edit) { return op::UpdateDestination{d.name, std::move(edit)}; }

// The edit carries a whole target, not the one field that changed, so callers start from a copy of
// `d.target` and keep the rest of it.
op::Op target_edit(const view::DestRow& d, state::Target target) {
  op::DestEdit e;
  e.target = std::move(target);
  return edit_of(d, std::move(e));
}

// The channel rows that feed Main, in the view's order.
std::vector<const view::ChannelRow*> main_channels(const view::View& view) {
  // The pointers refer to rows of the view, so the result may not outlive it. Muted rows are kept
  // and count in Main's subtitle; the meter skips them itself.
  std::vector<const view::ChannelRow*> out;
  for (const auto& row : view.channels) {
    if (row.apart || row.video || row.kind == view::RowKind::video) continue;
    if (std::find(row.mixes.begin(), row.mixes.end(), "main") != row.mixes.end()) out.push_back(&row);
  }
  return out;
}

// A filled `mixes` list decides alone; the single `mix` is looked at only when that list is empty.
// With `mixes` holding just "drums" and `mix` set to "main", the output does not play Main.
bool plays_mix(const view::DestRow& d, std::string_view mix) {
  if (!audio_sends(d) || d.target.midi) return false;
  if (!d.mixes.empty())
    return std::any_of(d.mixes.begin(), d.mixes.end(), [&](const auto& m) { return m.mix == mix; });
  return d.mix.str() == mix;
}

// The plug-in chain of Main or of an output.
void effects(const frame::Frame& frame, Lent lent, const plugins::Chain& chain) {
  if (lent.effects) plugins::show(*lent.effects, frame, chain);
}

// Commits the address fields: a refusal goes into the notice and nothing is sent.
void commit_address(const view::DestRow& d, Inspector& in, std::vector<op::Op>& ops, bool clear_on_same) {
  // All three texts are read together, so a mistake in one of them holds back the others too. The
  // texts stay as typed on a refusal.
  auto t = address(in.host_text, in.port_text, in.rtp_text, d.target);
  if (!t) {
    in.notice = t.error();
    return;
  }
  // Leaving a field without a change lands here with an equal target, and then no op is sent.
  // `clear_on_same` says whether that also wipes the notice: the address row does so, the RTP row
  // in the fold leaves it standing.
  if (*t != d.target) {
    ops.push_back(target_edit(d, std::move(*t)));
    in.notice.reset();
  } else if (clear_on_same) {
    in.notice.reset();
  }
}

void network(const view::DestRow& d, Kind kind, Inspector& in, const kit::Palette& p, std::vector<op::Op>& ops) {
  parts::caption("Address", std::nullopt, p);
  parts::advance(6);
  const float w = parts::room();
  // Each result is stored before the two are combined. Calling `field` inside the `||` would skip
  // drawing the port in the frame in which the host is committed. The 98 is the port's 90 plus the
  // gap of 8.
  const bool host = field("out-host", in.host_text, "host", w - 98, p, &in.address_typing);
  ImGui::SameLine(0, 8);
  // One port field is drawn, chosen by kind. The port text that is not drawn still goes into
  // `address`, with the value `load` gave it.
  const bool port = kind == Kind::NetworkAudio ? field("out-rtp", in.rtp_text, "port", 90, p, &in.address_typing)
                                               : field("out-port", in.port_text, "port", 90, p, &in.address_typing);
  if (host || port) commit_address(d, in, ops, true);
  parts::advance(14);
  parts::caption("Sends", std::nullopt, p);
  parts::advance(6);
  // The numbers are the values of `state::Sends`, cast both ways, so their order here has to
  // follow the enum.
  if (auto v = parts::segmented({{0, "Control"}, {1, "Audio"}, {2, "Both"}}, "out-sends",
                                static_cast<std::uint32_t>(d.send), p)) {
    op::DestEdit e;
    e.send = static_cast<state::Sends>(*v);
    ops.push_back(edit_of(d, std::move(e)));
  }
}

// Draws either the device list or the channel choice: with the picker open it returns before the
// channels, so no channels are chosen while the device is being changed.
void device(const view::DestRow& d, const Context& cx, Inspector& in, const kit::Palette& p,
            std::vector<op::Op>& ops) {
  const ink::Ink c(p);
  // The two branches of the conditional differ in value category, so its result is a temporary
  // copy of the list; binding it to a const reference keeps it alive to the end of the function.
  const auto& devices = cx.lent.output_devices != nullptr ? *cx.lent.output_devices
                                                          : std::vector<zelmor_api::monitor::OutputDevice>{};
  const std::string current = d.target.audio_out.value_or("");
  const auto line = parts::claim("out-device", parts::room(), 22, true);
  kit::marks::mark("Change", line.rect);
  const float cy = line.rect.centre().y;
  const Rect label = tf::text(painter(), kLeftCentre, Type::Body, "Device", {line.rect.min.x, cy}, c.text);
  const Rect right = tf::text(painter(), kRightCentre, Type::Body,
                              fmt::format("{}  ›", in.device_picker_open ? "Cancel" : "Change"),
                              {line.rect.max.x, cy}, line.hovered ? c.focus_light : c.focus);
  parts::cut(painter(), kLeftCentre, Type::Body, current.empty() ? std::string("default output") : current,
             {label.max.x + 12, cy}, right.min.x - label.max.x - 24, c.text_strong);
  if (line.clicked) {
    // One click target serves as "Change" and "Cancel". The devices are asked for again at each
    // opening, not at closing, so the list can be fresh while the last one is already shown.
    in.device_picker_open = !in.device_picker_open;
    if (in.device_picker_open) ops.emplace_back(op::ListOutputDevices{});
  }
  if (in.device_picker_open) {
    // The default output comes first and does not depend on the list, so there is something to
    // pick before any devices have arrived.
    std::vector<std::string> names{""};
    for (const auto& dev : devices) names.push_back(dev.name);
    for (const auto& name : names) {
      const auto row = parts::claim(fmt::format("device:{}", name), parts::room(), 32, true);
      kit::marks::mark(fmt::format("device:{}", name), row.rect);
      // Looks for another destination set to the same device name. `other` may be the end
      // iterator, so it is read only where `used` is true.
      const auto other = std::find_if(cx.frame.view.dests.begin(), cx.frame.view.dests.end(), [&](const auto& o) {
        return o.name != d.name && o.target.audio_out && *o.target.audio_out == name;
      });
      const bool used = other != cx.frame.view.dests.end();
      if (row.hovered && !used) ink::fill(painter(), row.rect, c.card, 8);
      const float y = row.rect.centre().y;
      parts::cut(painter(), kLeftCentre, Type::Body, name.empty() ? std::string("Default output") : name,
                 {row.rect.min.x + 12, y}, row.rect.width() - 130, c.text_strong);
      const std::string note = used ? fmt::format("used by {}", other->name)
                               : name == current ? std::string("plays now")
                                                 : std::string();
      if (!note.empty())
        parts::cut(painter(), kRightCentre, Type::Small, note, {row.rect.max.x - 12, y}, 110, c.text_muted);
      // A device that another output uses ignores the click and leaves the list open. Picking the
      // present device just closes the list, without an op.
      if (row.clicked && !used) {
        in.device_picker_open = false;
        if (name != current) {
          auto t = d.target;
          t.audio_out = name;
          ops.push_back(target_edit(d, std::move(t)));
        }
      }
    }
    return;
  }
  // The name the running output reports goes before the configured one, which may be empty for the
  // default output and would then match no device by name.
  const std::string named = d.output ? d.output->device : current;
  std::optional<std::uint16_t> count;
  // `count` stays unset when the device is not in the list, and `channel_choices` has to cope with
  // that.
  for (const auto& dev : devices)
    if (dev.name == named) count = dev.channels;
  const std::optional<std::vector<std::uint16_t>> set = d.output ? d.output->channels : std::nullopt;
  const auto choices = channel_choices(set, count);
  // With nothing to choose, the caption goes too, not just the pills.
  if (choices.choices.empty()) return;
  parts::advance(14);
  const std::string words = set && !set->empty() ? channel_words(*set) : std::string("1–2");
  parts::caption("Channels", std::pair{words, c.text_strong}, p);
  parts::advance(6);
  // Each pill's number is its index in `choices.choices`, which is how the pick is looked up
  // below. If the current set is not among the choices, `now` stays unset and no pill is given as
  // the current one.
  std::vector<parts::Item<std::uint32_t>> items;
  std::optional<std::uint32_t> now;
  for (std::size_t i = 0; i < choices.choices.size(); ++i) {
    items.push_back({static_cast<std::uint32_t>(i), choices.choices[i].words()});
    if (choices.current == choices.choices[i]) now = static_cast<std::uint32_t>(i);
  }
  if (auto v = parts::pills(items, "out-channels", now, p)) {
    op::DestEdit e;
    e.channels = channels_of(choices.choices[*v]);
    ops.push_back(edit_of(d, std::move(e)));
  }
}

// Needs `d.target.midi` to be set, as it is dereferenced at once; `dest_panel` calls this for the
// MIDI kind. `port` refers into `d`, so the edits below work on copies.
void midi(const view::DestRow& d, const Context& cx, const kit::Palette& p, std::vector<op::Op>& ops) {
  const state::MidiPort& port = *d.target.midi;
  // The entry found may belong to another destination. It is then withheld from the "Now" line,
  // while its protocols are still read further down.
  const auto* entry = cx.lent.midi_outputs != nullptr ? midi_entry(cx.lent.midi_outputs->ports, d.name, port.port)
                                                      : nullptr;
  parts::line("Port", port.port, false, p);
  parts::line("Now", midi_now(port, entry != nullptr && entry->dest == d.name ? entry : nullptr), false, p);
  // Both choices below go through here. A pick equal to the present port sends nothing; otherwise
  // the port is put into a copy of the whole target.
  const auto changed = [&](state::MidiPort next) {
    if (next == port) return;
    auto t = d.target;
    t.midi = std::move(next);
    ops.push_back(target_edit(d, std::move(t)));
  };
  parts::advance(10);
  parts::caption("Clock", std::nullopt, p);
  parts::advance(6);
  if (auto v = parts::segmented({{0, "Link"}, {1, "Thru"}, {2, "Off"}}, "clock", static_cast<std::uint32_t>(port.clock),
                                p)) {
    auto next = port;
    next.clock = static_cast<state::MidiClock>(*v);
    changed(std::move(next));
  }
  // The protocol choice appears when the port lists MIDI 2.0 or is already set to it. The second
  // case keeps the way back to MIDI 1.0 when no entry was found.
  const bool offers_two =
      entry != nullptr && std::find(entry->protocols.begin(), entry->protocols.end(), state::MidiProtocol::midi2) !=
                              entry->protocols.end();
  if (port.protocol == state::MidiProtocol::midi2 || offers_two) {
    parts::advance(10);
    parts::caption("Protocol", std::nullopt, p);
    parts::advance(6);
    if (auto v = parts::segmented({{0, "MIDI 1.0"}, {1, "MIDI 2.0"}}, "protocol",
                                  static_cast<std::uint32_t>(port.protocol), p)) {
      auto next = port;
      next.protocol = static_cast<state::MidiProtocol>(*v);
      changed(std::move(next));
    }
  }
}

// "main" and "replays" do not count as user mixes. While there is no other, `plays` has no use for
// its toggles and levels.
bool user_mix_there(const view::View& view) {
  return std::any_of(view.mix_rows.begin(), view.mix_rows.end(),
                     [](const auto& m) { return m.name != "main" && m.name != "replays"; });
}

// Takes one of four forms: a fixed line for an announced output, toggles with levels for a device
// once a user mix exists, a plain "Main" line when there is nothing else to choose, and otherwise
// a choice of one mix. The toggles edit the `mixes` list, the choice of one edits `mix`.
void plays(const view::DestRow& d, const Context& cx, const kit::Palette& p, std::vector<op::Op>& ops) {
  const ink::Ink c(p);
  const auto& view = cx.frame.view;
  constexpr std::string_view gone = "It plays nothing: the mix it played was removed. Pick one.";
  if (d.announced) {
    parts::advance(12);
    parts::line("Audio from", "Σ  Main", false, p);
    return;
  }
  const auto listed = [&](std::string_view mix) {
    return std::any_of(d.mixes.begin(), d.mixes.end(), [&](const auto& m) { return m.mix == mix; });
  };
  if (plays_on_device(d) && user_mix_there(view)) {
    parts::advance(14);
    parts::caption("Plays", std::nullopt, p);
    parts::advance(6);
    std::vector<std::string> offered;
    // "replays" is offered when takes are shown, but also when this output already plays it, since
    // it could not be taken out here otherwise.
    for (const auto& m : view.mix_rows)
      if (m.name != "replays" || listed(m.name) || cx.lent.show_takes) offered.push_back(m.name);
    std::vector<std::pair<std::string, bool>> items;
    for (const auto& name : offered) items.emplace_back(view::capital(name), listed(name));
    // The index refers to `offered`, not to `view.mix_rows`, which may have had "replays" left
    // out.
    if (auto i = toggles(items, "out-mixes", p)) {
      auto next = d.mixes;
      const std::string& name = offered[*i];
      if (listed(name)) {
        std::erase_if(next, [&](const auto& m) { return m.mix == name; });
      } else {
        // A mix joins at 0 dB, which leaves its level as it is.
        next.push_back({name, 0.0f});
      }
      // A device output always plays at least one mix.
      if (!next.empty()) ops.emplace_back(op::SetOutputMixes{d.name, std::move(next)});
    }
    // A single mix at 0 dB needs no slider. A single mix at any other level keeps its slider, so
    // that the level stays visible and can be put back.
    if (d.mixes.size() >= 2 || (d.mixes.size() == 1 && d.mixes[0].gain_db != 0)) {
      for (std::size_t i = 0; i < d.mixes.size(); ++i) {
        const auto& m = d.mixes[i];
        parts::advance(8);
        parts::caption(view::capital(m.mix), std::pair{level_words(m.gain_db), c.text}, p);
        // All the sliders share one id, so the index is what tells them apart to ImGui.
        ImGui::PushID(static_cast<int>(i));
        // The slider covers 72 dB, from −60 at 0 to +12 at 1. A gain of 0 dB sits at 60 / 72,
        // about 0.83, and −24 dB at 36 / 72 = 0.5.
        const auto slid = parts::slider_live(false, "out-mix-level", c.focus, p, parts::room(),
                                             (m.gain_db + 60) / 72, 0);
        ImGui::PopID();
        std::optional<float> level;
        // The double click is tested first, so it resets to 0 dB even if the same press also moved
        // the slider.
        if (slid.response.double_clicked) level = 0.0f;
        else if (slid.changed) level = level_of(slid.value);
        if (level && *level != m.gain_db) {
          // The op replaces the output's whole list, so the other mixes are copied along with
          // their levels.
          auto next = d.mixes;
          next[i].gain_db = *level;
          ops.emplace_back(op::SetOutputMixes{d.name, std::move(next)});
        }
      }
    }
    parts::advance(4);
    parts::hint("Every mix it plays, summed, each at its level.", c.text_muted);
    // Shown when none of the output's mixes is among the view's mixes. An empty list gets the hint
    // too, because `any_of` over nothing is false. One surviving mix is enough to suppress it.
    if (!std::any_of(d.mixes.begin(), d.mixes.end(), [&](const auto& m) {
          return std::any_of(view.mix_rows.begin(), view.mix_rows.end(),
                             [&](const auto& r) { return r.name == m.mix; });
        })) {
      parts::advance(4);
      parts::hint(gone, c.text_muted);
    }
    return;
  }
  // With Main as the one thing to choose, a line replaces the control. An output whose mix is gone
  // does not pass the first test, so it still gets the choice below.
  if (d.mix.str() == "main" && !cx.lent.show_takes && !user_mix_there(view)) {
    parts::advance(12);
    parts::line("Plays", "Σ  Main", false, p);
    return;
  }
  parts::advance(14);
  parts::caption("Plays", std::nullopt, p);
  parts::advance(6);
  std::vector<parts::Item<std::uint32_t>> items;
  std::optional<std::uint32_t> now;
  for (std::size_t i = 0; i < view.mix_rows.size(); ++i) {
    items.push_back({static_cast<std::uint32_t>(i), view::capital(view.mix_rows[i].name)});
    if (view.mix_rows[i].name == d.mix.str()) now = static_cast<std::uint32_t>(i);
  }
  // When the output's mix is no longer in the view, the number of items is passed as the current
  // one. With three mixes that is 3 while the items run from 0 to 2, so it matches none of them.
  if (auto v = parts::segmented(items, "out-dest-mix", now.value_or(static_cast<std::uint32_t>(items.size())), p)) {
    op::DestEdit e;
    e.mix = zelmor_api::monitor::MonitorMix::make(view.mix_rows[*v].name);
    ops.push_back(edit_of(d, std::move(e)));
  }
  if (!now) {
    parts::advance(4);
    parts::hint(gone, c.text_muted);
  }
}

// Drawn outside the fold when the output is raw, so that a departure from aligned timing is seen
// at once. `more_block` offers the same choice in the fold when the output is aligned.
void timing_card(const view::DestRow& d, const kit::Palette& p, std::vector<op::Op>& ops) {
  const ink::Ink c(p);
  parts::advance(12);
  const float w = parts::room();
  const ImVec2 top = ImGui::GetCursorScreenPos();
  // The card's fill goes under what is drawn in it, once its height is known.
  painter()->ChannelsSplit(2);
  painter()->ChannelsSetCurrent(1);
  // The group is inset by 16 at the side and 14 at the top; its width of `w - 32` leaves 16 on the
  // right as well.
  ImGui::SetCursorScreenPos(ImVec2(top.x + 16, top.y + 14));
  ImGui::BeginGroup();
  const auto title = parts::claim("", w - 32, 18, false);
  const float cy = title.rect.centre().y;
  tf::text(painter(), kLeftCentre, Type::Body, "Timing", {title.rect.min.x, cy}, c.text_strong);
  const Rect reset = tf::text(painter(), kRightCentre, Type::Small, "Reset", {title.rect.max.x, cy}, c.focus);
  // "Reset" is painted text, and its button is laid over it afterwards. That moves the cursor back
  // up into the title row, so the place below the title is kept here and restored after the
  // button.
  const ImVec2 after = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ink::v(reset.grown(4, 4).min));
  ImGui::PushID("out-timing-card");
  // The button is 8 larger than the word each way, to match the rectangle grown by 4 on every
  // side.
  bool choose_aligned = ImGui::InvisibleButton("reset", ImVec2(reset.width() + 8, reset.height() + 8));
  ImGui::PopID();
  kit::marks::mark("out-timing-card:Reset", reset.grown(4, 4));
  ImGui::SetCursorScreenPos(after);
  parts::advance(10);
  ImGui::PushItemWidth(w - 32);
  // Raw is given as the current pill because the card is drawn only then. Picking it again gives
  // false and sends nothing; "Aligned" does the same as "Reset".
  if (auto v = parts::pills({{1, "Aligned"}, {0, "Raw, on arrival"}}, "out-timing-card", 0, p))
    choose_aligned = *v == 1;
  parts::advance(8);
  parts::hint("Changed from aligned: sent as it arrives", c.text_muted);
  ImGui::PopItemWidth();
  ImGui::EndGroup();
  // After `EndGroup` the last item is the whole group, so this is the lowest point of the content
  // plus 14 of padding. It has to be read before another item is drawn.
  const float bottom = ImGui::GetItemRectMax().y + 14;
  // The fill is drawn last but into channel 0, which the merge puts beneath channel 1. Without the
  // split it would cover the text.
  painter()->ChannelsSetCurrent(0);
  ink::fill(painter(), {{top.x, top.y}, {top.x + w, bottom}}, c.card, 10);
  painter()->ChannelsMerge();
  ImGui::SetCursorScreenPos(ImVec2(top.x, bottom));
  // Moving the cursor alone does not make the window's content grow; an item does. This one makes
  // the layout count the card's bottom padding.
  ImGui::Dummy(ImVec2(w, 0));
  if (choose_aligned) {
    op::DestEdit e;
    // Going back to aligned passes on the row's `device_delay`, whereas the change to raw in
    // `more_block` sets that flag to false.
    e.timing = state::Timing{state::TimingMode::aligned, d.device_delay};
    ops.push_back(edit_of(d, std::move(e)));
  }
}

// Used for an output that sends both OSC and audio, whose address row has room for the OSC port.
// The commit still reads the host and port texts along with this one.
void rtp_row(const view::DestRow& d, Inspector& in, const kit::Palette& p, std::vector<op::Op>& ops) {
  const ink::Ink c(p);
  const auto box = parts::claim("", parts::room() - 98, 32, false);
  tf::text(painter(), kLeftCentre, Type::Body, "RTP port", {box.rect.min.x, box.rect.centre().y}, c.text);
  ImGui::SameLine(0, 8);
  if (field("out-rtp", in.rtp_text, "port", 90, p, &in.address_typing)) commit_address(d, in, ops, false);
}

void more_block(const view::DestRow& d, Kind kind, Inspector& in, Lent lent, const kit::Palette& p,
                std::vector<op::Op>& ops, Outcome& outcome) {
  const ink::Ink c(p);
  // Left out for a raw output, since `timing_card` already shows the choice.
  if (d.mode == state::TimingMode::aligned) {
    parts::caption("Timing", std::nullopt, p);
    parts::advance(6);
    // The control is given "Aligned" as current, so only the other segment leads to an edit.
    if (auto v = parts::segmented({{1, "Aligned"}, {0, "Raw, on arrival"}}, "out-timing", 1, p); v && *v == 0) {
      op::DestEdit e;
      e.timing = state::Timing{state::TimingMode::raw, false};
      ops.push_back(edit_of(d, std::move(e)));
    }
    parts::advance(10);
  }
  parts::caption("Modes", std::nullopt, p);
  parts::advance(6);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
  bool first = true;
  // The first word of each pair is what `modes` stores, the second what the chip shows: "run"
  // reads "Live". Changing the shown word is harmless, changing the stored one breaks the lookup.
  for (const auto& [word, shown] : {std::pair{"run", "Live"}, std::pair{"replay", "Replays"}}) {
    if (!first) ImGui::SameLine(0, 8);
    first = false;
    const bool on = std::find(d.modes.begin(), d.modes.end(), word) != d.modes.end();
    if (parts::chip(fmt::format("{} {}", on ? "✓" : "+", shown), !on, p)) {
      op::DestEdit e;
      e.modes = modes_flipped(d.modes, word);
      ops.push_back(edit_of(d, std::move(e)));
    }
  }
  ImGui::PopStyleVar();
  parts::advance(10);
  // The filter is not edited here: a click passes the output's name to the page through `outcome`.
  if (parts::line("Filter", rule_count(d.filter), true, p)) outcome.page_note = d.name;
  if (osc_sends(d)) {
    parts::advance(4);
    const auto row = parts::claim("", parts::room(), 22, false);
    const float cy = row.rect.centre().y;
    const Rect l = tf::text(painter(), kLeftCentre, Type::Body, "Seen", {row.rect.min.x, cy}, c.text);
    // No lent preview and a preview not yet answered both arrive as an empty optional.
    // `dest_panel` clears the old answer when the filter changes, so words about the former filter
    // do not linger.
    const auto [words, strong] = seen_words(lent.preview != nullptr ? *lent.preview : std::nullopt);
    parts::cut(painter(), kRightCentre, Type::Small, words, {row.rect.max.x, cy}, row.rect.max.x - l.max.x - 12,
               strong ? c.text_strong : c.text_muted);
    kit::marks::mark("seen", row.rect);
  }
  if (kind == Kind::OscAndAudio) {
    parts::advance(6);
    rtp_row(d, in, p, ops);
  }
}

// Keeps the whole row beside the texts, so that `dest_panel` can tell when any part of it has
// changed since. An absent port becomes an empty text.
void load(Inspector& in, const view::DestRow& d) {
  in.dest_edit = d;
  in.host_text = d.target.host;
  in.port_text = d.target.port ? std::to_string(*d.target.port) : std::string();
  in.rtp_text = d.target.rtp_port ? std::to_string(*d.target.rtp_port) : std::string();
}

// The steps before the body look after what is kept between frames: lists asked once per output,
// the filter preview and the address texts. The body then draws from the header down to the fold,
// and the ops it queues come before the footer's.
void dest_panel(const frame::Frame& frame, const view::DestRow& d, Inspector& in, Lent lent, Outcome& outcome) {
  const kit::Palette p = kit::Palette::installed();
  const ink::Ink c(p);
  auto& ops = frame.pending;
  const Context cx{frame, lent};
  const Kind kind = kind_of(d);
  const outputs::OutputRow row = outputs::dest_row(d);
  const RowState s = states::of_output(row);
  // Remembering the name keeps this from asking again on every frame. Coming from another MIDI
  // output, the names differ and the list is asked for once more.
  if (kind == Kind::Midi && in.midi_asked != d.name) {
    ops.emplace_back(op::ListMidiOutputs{});
    in.midi_asked = d.name;
  }
  if (kind == Kind::Device && in.devices_asked != d.name) {
    ops.emplace_back(op::ListOutputDevices{});
    in.devices_asked = d.name;
  }
  if (osc_sends(d)) {
    // The old answer is dropped in the same step as the new question, and the filter is remembered
    // so that the question goes out once per change.
    if (in.previewed_filter != d.filter) {
      ops.emplace_back(op::PreviewFilter{d.filter});
      if (lent.preview != nullptr) lent.preview->reset();
      in.previewed_filter = d.filter;
    }
  } else {
    // An output without OSC or MIDI gives up the preview. Forgetting the filter as well makes the
    // next output that has one ask again, even if the filter is the same.
    if (lent.preview != nullptr) lent.preview->reset();
    in.previewed_filter.reset();
  }
  // The texts follow the view, except while an address field had the keyboard last frame, when a
  // reload would overwrite what is being typed. The flag has to be tested before it is cleared on
  // the next line; the fields set it again while the body is drawn.
  if (!in.address_typing && in.dest_edit != d) load(in, d);
  in.address_typing = false;

  const auto body = [&](kit::Rect) {
    ImGui::PushID(d.name.c_str());
    std::optional<std::string> renamable;
    // Without a name in `renamable` the header is told of no name that may be edited; announced
    // outputs and those marked `not_renamable` end up so.
    if (!d.announced && !d.not_renamable) renamable = d.name;
    parts::Rename rename{lent.renaming, ops, rename::target::Destination{d.name}, renamable};
    if (parts::named_header(icon(kind, d.name), s.dot(), d.name, title(kind), rename, p, &in.close))
      outcome.close = true;
    if (!d.announced && !d.missing) {
      parts::advance(8);
      // The op gets the opposite of the state the switch was drawn with: a disabled output is
      // drawn as off and sent true.
      if (auto on = parts::enabled(!d.disabled, p)) ops.emplace_back(op::SetEnabled{std::nullopt, d.name, d.disabled});
    }
    parts::advance(18);
    status(row, s, p);
    // A missing output has nothing to set up, so the body ends after offering the other
    // destinations in its place. The early return needs its own `PopID` to keep ImGui's id stack
    // balanced.
    if (d.missing) {
      parts::advance(16);
      std::vector<parts::Candidate> candidates;
      for (const auto& other : frame.view.dests)
        if (other.name != d.name) candidates.push_back({other.name, other.name});
      parts::missing(d.name, "destination", candidates, p, ops);
      ImGui::PopID();
      return;
    }
    if (d.paused) {
      parts::advance(4);
      parts::retry(op::RetryKind::destination, d.name, p, ops);
    } else {
      parts::advance(16);
    }
    // Device and MIDI have their own blocks; every other kind has an address and shares `network`.
    switch (kind) {
      case Kind::Device: device(d, cx, in, p, ops); break;
      case Kind::Midi: midi(d, cx, p, ops); break;
      default: network(d, kind, in, p, ops); break;
    }
    if (audio_sends(d) && !d.target.midi) plays(d, cx, p, ops);
    if (d.mode == state::TimingMode::raw) timing_card(d, p, ops);
    // Here belongs the limiter of a mix other than Main that goes out over the network. Main's
    // limiter is in `master_panel`, and a device output may play several mixes, so no single
    // limiter is shown for it.
    if (audio_sends(d) && !d.target.midi && !d.announced && !d.mix.str().empty() && d.mix.str() != "main" &&
        !plays_on_device(d)) {
      parts::advance(14);
      limiter(d.mix.str(), cx, p, ops);
    }
    if (plays_on_device(d)) {
      // A named empty list makes both branches of the conditional lvalues, so the lent list is
      // passed on without a copy.
      const std::vector<zelmor_api::monitor::OutputDevice> none;
      // Before `::` the compiler looks for a namespace or type, so this reaches the `latency`
      // namespace although this namespace has a function of that name, which the next line calls.
      if (auto out = latency::of_dest(d, lent.output_devices != nullptr ? *lent.output_devices : none))
        latency(*out, cx, in, p, ops);
    }
    if (in.notice) {
      parts::advance(6);
      parts::hint(*in.notice, c.alert);
    }
    parts::advance(14);
    const bool chain = outputs::chain_points(row).has_value();
    if (more_fold(row, in, lent.effects, p)) {
      // A playing device whose health has trouble: its figures first.
      if (d.output && d.output->health && outputs::trouble(*d.output->health)) {
        parts::hint(outputs::health_words(*d.output->health), c.text_muted);
        parts::advance(6);
      }
      parts::advance(6);
      more_block(d, kind, in, lent, p, ops, outcome);
      if (chain) {
        parts::advance(14);
        // The third place of the inner braces names an output's chain. `master_panel` fills the
        // second one, for a mix.
        effects(frame, lent, {"Effects", "after the mix", {{}, {}, d.name}, "the other outputs"});
      }
    }
    ImGui::PopID();
  };
  const auto foot = [&](kit::Rect) -> std::optional<op::Op> {
    // An output that may not be removed gets an empty footer, without a reason. Main and the local
    // audio out pass one to the control instead.
    if (d.not_removable) return std::nullopt;
    if (parts::remove("Remove output", std::nullopt, p, &in.remove)) return op::RemoveDestination{d.name};
    return std::nullopt;
  };
  if (auto op = panel(frame.rect, body, foot)) ops.push_back(std::move(*op));
}

// Unlike a destination, Main cannot be renamed or removed here, and its body shows a meter, the
// mix's plug-ins, the limiter and the outputs that hear it.
void master_panel(const frame::Frame& frame, Inspector& in, Lent lent, Outcome& outcome) {
  const kit::Palette p = kit::Palette::installed();
  const ink::Ink c(p);
  auto& ops = frame.pending;
  const Context cx{frame, lent};
  const auto rows = main_channels(frame.view);
  std::vector<std::string> outputs;
  for (const auto& d : frame.view.dests)
    if (plays_mix(d, "main")) outputs.push_back(d.name);
  const auto body = [&](kit::Rect) {
    parts::Rename rename{lent.renaming, ops, rename::target::Mix{"main"}, std::nullopt};
    if (parts::named_header(kind::Kind::Mix, rows.empty() ? 1 : 0, "Main", master_subtitle(rows.size()), rename, p,
                            &in.close))
      outcome.close = true;
    parts::advance(18);
    const auto bar = parts::claim("", parts::room(), 10, false);
    float level = 0, peak = 0;
    // Shows the channel with the highest peak, not a sum of the channels. Level and peak come from
    // the same reading: with (0.2, 0.5) and (0.4, 0.3) the bar gets level 0.2 and peak 0.5. With
    // no unmuted reading above 0 both stay 0.
    for (const auto* row : rows) {
      if (row->muted) continue;
      for (const auto& r : frame.readings)
        if (r.key == row->key && r.meter.second > peak) {
          level = r.meter.first;
          peak = r.meter.second;
        }
    }
    kit::level::bar_only(painter(), bar.rect, false, p, level, peak);
    // The limiter's reduction grows from the right edge, with 60 as the full width: on a bar 300
    // wide, 6 draws a strip of 30. `min` stops it at the left edge, and anything under 0.1 is not
    // drawn.
    if (const float r = cx.reduction("main"); r >= 0.1f) {
      const float w = bar.rect.width(), x1 = bar.rect.max.x;
      ink::fill(painter(), {{x1 - std::min(w, w * r / 60), bar.rect.min.y + 2}, {x1, bar.rect.max.y + 4}}, c.text, 1);
    }
    parts::advance(20);
    effects(frame, lent,
            {"Plugins", "after the channels, before every output", {{}, "main", {}}, "outputs on other mixes"});
    limiter("main", cx, p, ops);
    if (in.notice) {
      parts::advance(6);
      parts::hint(*in.notice, c.alert);
    }
    parts::advance(18);
    goes_to(outputs, "No output hears it yet.", p);
  };
  const auto foot = [&](kit::Rect) -> std::optional<op::Op> {
    // The control is drawn with the reason it is refused, and its result is not used. The footer
    // returns no op, so `panel`'s result is dropped as well.
    parts::remove("Remove mix", "Main is always there", p, &in.remove);
    return std::nullopt;
  };
  panel(frame.rect, body, foot);
}

// The block of zelmor's own audio out, while no device plays Main: the
// devices it may play on.
void local(const frame::Frame& frame, Lent lent, const kit::Palette& p) {
  const ink::Ink c(p);
  parts::hint("zelmor\u2019s audio out has no device yet. Main plays on the one you pick.", c.text_muted);
  parts::advance(8);
  // As in the picker of `device`, the default output heads the names and is there even when no
  // list was lent.
  std::vector<std::string> names{""};
  if (lent.output_devices != nullptr)
    for (const auto& dev : *lent.output_devices) names.push_back(dev.name);
  // Every name gets its own "Use" line, and `main_on` makes the op from the view and the picked
  // name.
  for (const auto& name : names)
    if (parts::line(name.empty() ? std::string("Default output") : name, "Use", true, p))
      frame.pending.push_back(outputs::main_on(frame.view, name));
}

// For the local audio out while it has no destination row: there is no address, mix or timing to
// edit, so the body offers devices and the fold tells where it plays.
void local_panel(const frame::Frame& frame, const outputs::OutputRow& row, Inspector& in, Lent lent,
                 Outcome& outcome) {
  const kit::Palette p = kit::Palette::installed();
  const ink::Ink c(p);
  auto& ops = frame.pending;
  const RowState s = states::of_output(row);
  // Shares its memory with `dest_panel`, so moving to an output of another name asks for the
  // devices again.
  if (in.devices_asked != row.name) {
    ops.emplace_back(op::ListOutputDevices{});
    in.devices_asked = row.name;
  }
  const auto body = [&](kit::Rect) {
    parts::Rename rename{lent.renaming, ops, rename::target::Destination{row.name}, std::nullopt};
    if (parts::named_header(icon(Kind::LocalOut, row.name), s.dot(), row.name, title(Kind::LocalOut), rename,
                            p, &in.close))
      outcome.close = true;
    parts::advance(18);
    status(row, s, p);
    parts::advance(16);
    local(frame, lent, p);
    if (in.notice) {
      parts::advance(6);
      parts::hint(*in.notice, c.alert);
    }
    where_it_goes(row, in, p);
  };
  const auto foot = [&](kit::Rect) -> std::optional<op::Op> {
    // Only a refusal draws the control, together with its reason. Any other answer leaves the
    // footer empty.
    const auto deletion = outputs::deletion(row);
    if (const auto* refusal = std::get_if<outputs::Refusal>(&deletion))
      parts::remove("Remove output", refusal->text, p, &in.remove);
    return std::nullopt;
  };
  panel(frame.rect, body, foot);
}

}  // namespace

// The title goes on the left of the status card and the detail on the right. `status` gives the
// title the whole width when there is no detail.
StatusWords status_words(const outputs::OutputRow& row, const RowState& state) {
  using K = RowState::Kind;
  StatusWords w;
  switch (state.kind) {
    case K::Silent:
      w.title = "Idle";
      if (row.dest) w.detail = row.dest->detail;
      break;
    case K::Waiting:
      w.title = "Waiting";
      w.detail = row.detail;
      break;
    // The failure's own text is the title, and no detail is set that would cut it short.
    case K::Failed:
      w.title = state.text;
      break;
    // Gone or switched off: it says so itself, not "Playing" beside it.
    case K::Disabled:
    case K::Unavailable:
      w.title = state.words().value_or("");
      break;
    // Every state without a case of its own ends up here, the one that needs access included. The
    // words then depend on what the output is: a destination with a running device is "Playing",
    // one without is "Sending".
    default:
      if (row.dest) {
        w.title = row.dest->output ? "Playing" : "Sending";
        w.detail = row.dest->output ? row.detail : row.dest->detail;
      } else if (row.video) {
        // The first target alone decides the word. The emptiness test comes first because `front`
        // on an empty list is undefined.
        const bool ndi_first =
            !row.video->to.empty() && std::holds_alternative<outputs::Ndi>(row.video->to.front());
        w.title = ndi_first ? "Sending" : "Showing";
        w.detail = row.detail;
      } else {
        w.title = "Playing";
        w.detail = row.detail;
      }
  }
  // An empty detail is turned into none, since `status` tests for presence and would otherwise cut
  // the title at 150 for nothing.
  if (w.detail && w.detail->empty()) w.detail.reset();
  return w;
}

void status(const outputs::OutputRow& row, const RowState& state, const kit::Palette& p) {
  using K = RowState::Kind;
  const ink::Ink c(p);
  const bool trouble = state.kind == K::NeedsAccess || state.kind == K::Failed;
  const auto card = parts::card(trouble, p, 48);
  kit::marks::mark("status", card.rect);
  const float cy = card.rect.centre().y;
  kit::live::dot(painter(), state.dot(), std::nullopt, p, {card.rect.min.x + 20, cy}, 5);
  const StatusWords w = status_words(row, state);
  // The title starts 36 in from the left. Alone it may take the card's width less 50, which leaves
  // 14 on the right: 350 on a card 400 wide. Beside a detail it is cut at 150, and the detail gets
  // what the drawn title leaves, less a gap of 14.
  const Rect t = parts::cut(painter(), kLeftCentre, Type::Body, w.title, {card.rect.min.x + 36, cy},
                            w.detail ? 150 : card.rect.width() - 50, trouble ? c.alert : c.text_strong);
  if (w.detail)
    parts::cut(painter(), kRightCentre, Type::Mono, *w.detail, {card.rect.max.x - 16, cy},
               card.rect.max.x - 16 - (t.max.x + 14), c.text);
  // What the row waits for, in full, where the card's words are short.
  if (const auto words = state.words(); card.hovered && words && *words != w.title) kit::whole_tip(*words);
}

// Names what the closed fold holds. Whether the output has chain points decides if "effects" is
// mentioned; without a destination there are no timing, filter or modes to list.
std::string_view more_summary(const outputs::OutputRow& row) {
  const bool chain = outputs::chain_points(row).has_value();
  if (!row.dest) return chain ? "effects" : "where it goes";
  return chain ? "timing, filter, modes, RTP port, effects" : "timing, filter, modes";
}

// Returns whether the caller should draw the fold's contents. The forced opening is applied before
// the fold is drawn, so the contents show in the same frame, and it sets the flag to true but does
// not close the fold when the reason ends.
bool more_fold(const outputs::OutputRow& row, Inspector& in, const plugins::Host* effects,
               const kit::Palette& p) {
  // The chain sits in the fold: while its picker is open or a learn runs,
  // or a row's effect chip asks for it, the fold opens.
  if (effects != nullptr && outputs::chain_points(row) &&
      (effects->effects.busy() || effects->effects.scroll_request || effects->effects.open_request))
    in.more_open = true;
  parts::more(in.more_open, more_summary(row), p);
  return in.more_open;
}

// Passes no effects, so nothing but the reader's own click opens this fold.
void where_it_goes(const outputs::OutputRow& row, Inspector& in, const kit::Palette& p) {
  parts::advance(14);
  if (!more_fold(row, in, nullptr, p)) return;
  parts::advance(6);
  parts::line("Plays on", row.detail, false, p);
}

// Lists names as chips that wrap at the panel's edge, or shows `none` as a hint. The chips do not
// react to clicks here, as their result is not used.
void goes_to(const std::vector<std::string>& outputs, std::string_view none, const kit::Palette& p) {
  const ink::Ink c(p);
  const auto head = parts::claim("", parts::room(), 16, false);
  tf::text(painter(), kLeftCentre, Type::Caption, "Goes to", {head.rect.min.x, head.rect.centre().y}, c.text_muted);
  parts::advance(8);
  if (outputs.empty()) {
    parts::hint(none, c.text_muted);
    return;
  }
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
  // The right edge is measured once, before the first chip; after `SameLine` the cursor is no
  // longer at the start of the row.
  const float x1 = ImGui::GetCursorScreenPos().x + parts::room();
  bool first = true;
  for (const auto& name : outputs) {
    const float w = tf::width(Type::Body, name) + 26;
    if (!first) {
      ImGui::SameLine(0, 8);
      // The test needs the position the chip would have, so `SameLine` goes first and `NewLine`
      // takes it back when the chip would cross the edge. The first chip is not tested, so a very
      // long name stays on the first row.
      if (ImGui::GetCursorScreenPos().x + w > x1) ImGui::NewLine();
    }
    first = false;
    parts::chip(name, false, p);
  }
  ImGui::PopStyleVar();
}

// Returns true in the frame in which the text should be committed: when the field is left or Enter
// is pressed. Until then `text` holds what is being typed.
bool field(std::string_view id, std::string& text, std::string_view hint, float width, const kit::Palette& p,
           bool* typing) {
  const ink::Ink c(p);
  const auto box = parts::claim("", width, 32, false);
  ink::fill(painter(), box.rect, c.raised, 8);
  kit::LineEdit how;
  how.ink = c.text_strong;
  how.hint_ink = c.text_muted;
  // `how.hint` keeps a bare pointer, and a `string_view` need not end in a null character. This
  // copy supplies one and has to live until the field is drawn.
  const std::string hint_text(hint);
  how.hint = hint_text.c_str();
  how.enter_returns = true;
  const std::string label = fmt::format("##{}", id);
  const auto edited = kit::line_edit(label.c_str(), box.rect.grown(-10, 0), text, how);
  // Whether the field is active is known only after it was drawn, so the outline comes afterwards.
  if (edited.active) ink::outline(painter(), box.rect, c.focus, 8);
  // The flag is only ever raised here, so that several fields can share it. The caller has to
  // clear it before drawing the first of them.
  if (typing != nullptr) *typing = *typing || edited.active;
  kit::marks::mark(id, box.rect);
  return edited.left || edited.enter;
}

// Draws wrapping on/off chips and returns the index of the one clicked, if any. It changes no
// state: the caller decides what the click means and the new state comes with the next items.
std::optional<std::size_t> toggles(const std::vector<std::pair<std::string, bool>>& items, std::string_view prefix,
                                   const kit::Palette& p) {
  const ink::Ink c(p);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, 6));
  const float x1 = ImGui::GetCursorScreenPos().x + parts::room();
  std::optional<std::size_t> clicked;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& [label, on] = items[i];
    const float w = tf::width(Type::Body, label) + 24;
    // Wraps as `goes_to` does: the next place on the row is tried first and given up if the chip
    // would pass the right edge.
    if (i > 0) {
      ImGui::SameLine(0, 6);
      if (ImGui::GetCursorScreenPos().x + w > x1) ImGui::NewLine();
    }
    // The label is part of the id, so labels should differ within one prefix.
    const std::string mark = fmt::format("{}:{}", prefix, label);
    const auto s = parts::claim(mark, w, 26, true);
    kit::marks::mark(mark, s.rect);
    ink::fill(painter(), s.rect, on ? c.focus : s.hovered ? c.raised_hover : c.raised, 13);
    tf::text(painter(), kCentre, on ? Type::Strong : Type::Body, label, s.rect.centre(), on ? c.ground : c.text);
    if (s.clicked) clicked = i;
  }
  ImGui::PopStyleVar();
  return clicked;
}

void limiter(std::string_view mix, const Context& cx, const kit::Palette& p, std::vector<op::Op>& ops) {
  const state::MixLimiter now = limiter_of(cx.frame.view, mix);
  const auto [title, detail] = limiter_words(mix, now, cx.reduction(mix));
  parts::label(title, detail, p);
  parts::advance(8);
  // The toggle writes into this copy. `now` keeps what the view says, so the ceilings below appear
  // or go once the view has taken up the change, not in the frame of the click.
  bool on = now.on;
  const std::string id = fmt::format("limiter-{}", mix);
  const auto r = kit::button::toggle(id, on);
  kit::marks::mark(id, r.rect);
  // An op sets one thing and leaves the other unset: the switch goes without a ceiling, and a
  // picked ceiling goes without the switch.
  if (r.changed) ops.emplace_back(op::SetLimiter{std::string(mix), on, std::nullopt});
  if (now.on) {
    parts::advance(8);
    // The pill numbers are tenths of a decibel below 0, as whole numbers make usable ids: 3 is
    // sent as −0.3 and 30 as −3.
    const std::vector<parts::Item<std::uint32_t>> ceilings{
        {0, "0"}, {3, "\u22120.3"}, {10, "\u22121"}, {30, "\u22123"}, {60, "\u22126"}};
    if (auto v = parts::pills(ceilings, fmt::format("ceiling-{}", mix), ceiling_pill(now.ceiling_db), p))
      ops.emplace_back(op::SetLimiter{std::string(mix), std::nullopt, -static_cast<float>(*v) / 10});
  }
}

// The offset can change by a typed number or by the two step buttons; both fill `next`, and a
// single check at the end decides whether an edit is sent.
void latency(const latency::OutLatency& out, const Context& cx, Inspector& in, const kit::Palette& p,
             std::vector<op::Op>& ops) {
  const ink::Ink c(p);
  const std::string key = out.key();
  const float o = out.offset;
  // What was said about the last typed offset belongs to one output and goes when another is
  // shown. An empty memo, as left by a commit below, does not clear it, so the words survive the
  // frame after typing.
  if (in.offset_memo && in.offset_memo->first != key) in.offset_said.reset();
  // The text is rebuilt when another output is shown, when the offset was changed elsewhere or
  // after a commit, but not while someone types. The memo holds the exact offset and the text a
  // rounded one: 12.4 is remembered and "12" is shown.
  if (!in.offset_typing && (!in.offset_memo || in.offset_memo->first != key || in.offset_memo->second != o)) {
    in.offset_text = fmt::format("{}", static_cast<long>(std::round(o)));
    in.offset_memo = std::pair{key, o};
  }
  const LatencyWords words = latency_words(out);
  parts::advance(14);
  std::optional<std::pair<std::string, kit::Rgba>> heard;
  if (words.heard) heard = std::pair{*words.heard, c.text_strong};
  parts::caption("Latency", heard, p);
  parts::advance(4);
  parts::line("Device reports", words.reports, false, p);
  if (words.waits) parts::line(words.waits->first, words.waits->second, false, p);
  if (cx.lent.pings != nullptr) {
    if (const auto ping = cx.lent.pings->find(key); ping != cx.lent.pings->end()) {
      // The ping may take one line or two, so the top is noted here and the marked area is closed
      // at wherever the cursor ends up.
      const float top = ImGui::GetCursorScreenPos().y;
      parts::line("Last ping", ping->second.words(), false, p);
      if (auto detail = ping->second.detail()) parts::hint(*detail, c.text_muted);
      const ImVec2 at = ImGui::GetCursorScreenPos();
      kit::marks::mark("ping", {{at.x, top}, {at.x + parts::room(), at.y}});
    }
  }
  parts::advance(4);
  std::optional<float> next;
  // The label gets what the controls leave: 18 for three gaps of 6, 56 for two buttons of 28 and
  // 84 for the field.
  const auto box = parts::claim("", parts::room() - 18 - 56 - 84, 32, false);
  tf::text(painter(), kLeftCentre, Type::Body, "Offset by ear", {box.rect.min.x, box.rect.centre().y}, c.text);
  const auto step = [&](int by) {
    ImGui::SameLine(0, 6);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // A button of 28 in a row of 32 starts 2 lower, which centres it beside the field.
    const kit::Rect b{{at.x, at.y + 2}, {at.x + 28, at.y + 30}};
    ImGui::SetCursorScreenPos(ink::v(b.min));
    ImGui::PushID("offset-step");
    // Both buttons are called "step", so the direction, −1 or 1, goes into the id to keep them
    // apart.
    ImGui::PushID(by);
    const bool hit = ImGui::InvisibleButton("step", ImVec2(28, 28));
    ImGui::PopID();
    ImGui::PopID();
    kit::button::paint(painter(), b, kit::ButtonKind::Glyph, by < 0 ? "\u2212" : "+", false, ImGui::IsItemHovered(),
                       ImGui::IsItemActive(), p);
    kit::marks::mark(fmt::format("offset:{}", by), b);
    // Rounds after stepping, so an uneven offset lands on whole milliseconds: from 12.4, plus
    // gives 13 and minus gives 11. At 1000 another plus stays at 1000.
    if (hit) next = std::clamp(std::round(o + static_cast<float>(by)), -1000.0f, 1000.0f);
  };
  step(-1);
  ImGui::SameLine(0, 6);
  // Cleared right before the field is drawn, because `field` only raises the flag. The value left
  // here is what the reload test at the top reads in the next frame.
  in.offset_typing = false;
  const bool left = field("out-offset", in.offset_text, "ms", 84, p, &in.offset_typing);
  step(1);
  if (left) {
    in.offset_said = latency::typed_words(in.offset_text);
    if (const auto ms = latency::parse_ms(in.offset_text)) {
      // A number past the limit is held at 1000 either way, so 1500 becomes 1000, and
      // `offset_said` keeps the words on it. Dropping the memo makes the next frame rebuild the
      // text from the offset the view then reports.
      next = static_cast<float>(std::clamp<std::int32_t>(*ms, -1000, 1000));
      in.offset_memo.reset();
    } else {
      // Text that is not a number is replaced by the present offset at once; the memo still
      // matches, so the reload at the top would not do it.
      in.offset_text = fmt::format("{}", static_cast<long>(std::round(o)));
    }
  }
  // A change under 0.01 ms is taken as none, and without a destination there is nothing to edit.
  if (next && std::isfinite(*next) && std::abs(*next - o) >= 0.01f && out.dest)
    ops.push_back(latency::offset_edit(*out.dest, *next));
  parts::advance(4);
  if (in.offset_said) parts::hint(*in.offset_said, c.alert);
  parts::hint("Heard late by ear? Add it here (early: below 0), up to 1000 ms either way.", c.text_muted);
}

// Returns false when no output of that name is found, and then nothing has been drawn. "main" goes
// to the Main panel even if a destination bears that name.
bool show(const frame::Frame& frame, std::string_view name, Inspector& inspector, Lent lent, Outcome& outcome) {
  const auto& view = frame.view;
  const auto dest =
      std::find_if(view.dests.begin(), view.dests.end(), [&](const view::DestRow& d) { return d.name == name; });
  if (name != "main" && dest != view.dests.end()) {
    dest_panel(frame, *dest, inspector, lent, outcome);
    return true;
  }
  // Only a destination's filter is previewed, and read again while it is
  // focused: another output lets the last one go.
  inspector.previewed_filter.reset();
  if (lent.preview != nullptr) lent.preview->reset();
  if (name == "main") {
    master_panel(frame, inspector, lent, outcome);
    return true;
  }
  // Reached when the name is no destination of the view, so a local audio out found here has no
  // row to edit and gets the panel that picks its device.
  for (const auto& row : outputs::rows(view))
    if (row.kind == outputs::OutputKind::LocalOut && row.name == name) {
      local_panel(frame, row, inspector, lent, outcome);
      return true;
    }
  return false;
}

}  // namespace zelmor::gui::inspector::output

/*
 * Draws the control page and collects what the user asks for on it. `body` runs once a frame: it
 * first lets `poll` queue requests for lists that are due, then draws the left column of
 * controllers, addable devices and inputs, and then the mapping list with its target panel, or a
 * hint when no controller is there. `chosen` decides for both `poll` and `body` which controller
 * is shown, so the mapping asked for is that of the one on screen. Edits go to the frame's pending
 * list; a change of page goes out through `tab`, and things to open or add through the returned
 * `Clicked`.
 */
#include "ovanti-zelmor/gui/control/control_tab/control_tab.hpp"

#include <imgui.h>

#include <algorithm>

#include <fmt/format.h>

#include "ovanti-zelmor/gui/mix_tab/mix/words.hpp"
#include "ovanti-zelmor/gui/widgets/kit/icons.hpp"
#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/paint.hpp"
#include "ovanti-zelmor/gui/widgets/kit/state.hpp"
#include "ovanti-zelmor/gui/widgets/kit/tokens.hpp"
#include "ovanti-zelmor/gui/widgets/kit/typeface.hpp"
#include "ovanti-zelmor/gui/widgets/kit/widgets.hpp"

namespace zelmor::gui::control_tab {

namespace {

// In the units of `now`. A loaded mapping is asked for again after this long, one not loaded yet
// after a tenth of it, 100,000.
constexpr std::uint64_t kSecond = 1'000'000;

// Only exactly one is singular, so none reads "0 mappings".
std::string count_words(std::size_t n) {
  return n == 1 ? fmt::format("1 {}", "mapping") : fmt::format("{} {}s", n, "mapping");
}

// The times are unsigned, so a stamp later than `now` would wrap to a huge age and make everything
// due at once; it counts as age 0 instead.
std::uint64_t since(std::uint64_t now, std::uint64_t at) { return now > at ? now - at : 0; }

// A row that senses clicks, under `id`.
struct Hit {
  bool clicked = false;
  bool hovered = false;
};
// Lays an invisible button over the row and reads its state, which ImGui keeps for the last item
// only, so the queries must follow directly. The id has to be unique on the page, hence the
// prefixes the callers put before names.
Hit sense(const std::string& id, kit::Rect r) {
  ImGui::SetCursorScreenPos(kit::detail::vec(r.min));
  // ImGui refuses a button of zero size, so each side is at least 1.
  ImGui::InvisibleButton(id.c_str(), ImVec2(std::max(1.0F, r.width()), std::max(1.0F, r.height())));
  Hit h;
  h.hovered = ImGui::IsItemHovered();
  // Counts on release with the pointer still over the row; a press dragged off the row and let go
  // does nothing.
  h.clicked = ImGui::IsItemDeactivated() && h.hovered;
  kit::marks::mark(id, r);
  return h;
}

}  // namespace

// Lists the devices not added yet, MIDI ports before pads, each in the order it was reported. The
// "midi:" and "pad:" prefixes keep a port and a pad of the same name from sharing a key, which
// `body` builds widget ids from.
std::vector<Candidate> candidates(const zelmor_api::state::MidiInputs& midi, const zelmor_api::state::PadList& pads) {
  std::vector<Candidate> out;
  for (const auto& port : midi.ports)
    if (!port.added) out.push_back({"midi:" + port.port, port.port, AddKind::midi_controller, kind::Kind::Midi, port.device});
  for (const auto& pad : pads.pads)
    if (!pad.added) out.push_back({"pad:" + pad.controller, pad.name, AddKind::gamepad, kind::Kind::Gamepad, pad.name});
  return out;
}

// The second line of a controller's row. A problem hides everything else and is the only case
// flagged as one. An unplugged controller shows a count only when the loaded mapping is its own.
Status status(const ControllerInfo& controller, const std::optional<ControllerMapping>& mapping) {
  if (controller.problem) return {*controller.problem, true};
  const bool loaded = MappingUi::owned(controller, mapping);
  if (controller.connected) {
    std::size_t n = 0;
    if (loaded) {
      // Reading the mapping here relies on `owned` being true only when there is one.
      n = mapping->rows.size();
    } else {
      // Until the mapping arrives the count is summed from the controls: two controls with 2 and 1
      // actions read "3 mappings".
      for (const auto& control : controller.controls) n += control.actions.size();
    }
    return {count_words(n), false};
  }
  return {loaded ? fmt::format("unplugged · {}", count_words(mapping->rows.size())) : "unplugged", false};
}

// The picked controller, or the first one when none is picked or the picked name is no longer
// listed; null only for an empty list. The pointer goes into the caller's span and lives no longer
// than it.
const ControllerInfo* chosen(std::span<const ControllerInfo> controllers, const MappingUi& mapping) {
  if (controllers.empty()) return nullptr;
  if (mapping.controller)
    for (const auto& c : controllers)
      if (c.name == *mapping.controller) return &c;
  return &controllers.front();
}

// Queues the requests whose time has come, so calling it every frame is cheap. The answers are not
// waited for; they come in through the arguments of a later call.
void poll(Control& c, std::span<const ControllerInfo> controllers, const std::optional<ControllerMapping>& mapping,
          std::uint64_t now, std::vector<op::Op>& pending) {
  MappingUi& m = c.mapping;
  mapping::poll_controllers(m, c.controllers_asked, controllers, now, pending);
  // The three lists are asked for together.
  if (m.actions_asked == now) {
    // A stamp equal to `now` means the request went out in this very call, so these two follow the
    // same rhythm without stamps of their own.
    pending.push_back(op::ListMidiInputs{});
    pending.push_back(op::ListPads{});
  }
  if (const ControllerInfo* shown = chosen(controllers, m)) {
    // A controller just picked has no loaded mapping of its own, so the shorter interval applies
    // and its rows fill in quickly.
    const std::uint64_t due = MappingUi::owned(*shown, mapping) ? kSecond : kSecond / 10;
    if (!m.mapping_asked || since(now, *m.mapping_asked) >= due) {
      pending.push_back(op::GetControllerMapping{shown->name});
      // Stamped when asking, not when answered, so a slow answer does not cause a new request
      // every frame.
      m.mapping_asked = now;
    }
  }
}

// Everything is placed by hand from the frame's rectangle: a left column 280 wide, a right panel
// 380 wide and the mapping list between them. `tab` is written only when a click leads to another
// page, and the rest of this page is still drawn in that frame.
Clicked body(Control& c, const frame::Frame& f, const Heard& heard, frame::Tab& tab) {
  Clicked out;
  MappingUi& m = c.mapping;
  poll(c, heard.controllers, heard.mapping, f.now, f.pending);
  // The hit rectangles are collected anew each frame, so they match what is on screen now.
  m.ids.clear();
  m.set_name = f.view.mappings.current;
  // An empty path means no folder and is kept as absent, not as an empty text.
  m.folder = f.view.folders.mappings.path.empty() ? std::nullopt : std::optional(f.view.folders.mappings.path);
  m.heard(heard.refusal);
  c.controller_rows.clear();

  const kit::Palette pal = kit::Palette::installed();
  using kit::detail::colour;
  using kit::detail::vec;
  ImDrawList* p = ImGui::GetWindowDrawList();
  const float L = f.rect.min.x;
  const float T = f.rect.min.y;
  const float R = f.rect.max.x;
  const float B = f.rect.max.y;
  const ControllerInfo* shown = chosen(heard.controllers, m);
  std::optional<ControllerInfo> copy;
  // The panels work on this copy, so the controller they show stays the same through the whole
  // frame, whatever the clicks below change.
  if (shown) copy = *shown;

  p->AddRectFilled(vec({L, T}), vec({L + 280, B}), colour(pal.ground));
  p->AddLine(vec({L + 280, T}), vec({L + 280, B}), colour(pal.hairline), 1);
  kit::typeface::text(p, {0, 0}, kit::Type::Caption, "CONTROLLERS", {L + 24, T + 24}, pal.ink_muted);

  float y = T + 48;
  std::optional<std::string> clicked_controller;
  ImGui::PushID("control-tab");
  for (const auto& k : heard.controllers) {
    const kit::Rect row{{L + 16, y}, {L + 264, y + 54}};
    const Hit hit = sense("controller:" + k.name, row);
    const bool is_chosen = copy && copy->name == k.name;
    // Being chosen wins over being hovered, so the chosen row does not change under the pointer.
    p->AddRectFilled(vec(row.min), vec(row.max),
                     colour(is_chosen ? pal.surface : hit.hovered ? pal.faint : pal.ground), 10);
    const float mid = row.centre().y;
    const kit::Rect tile{{L + 26, mid - 15}, {L + 56, mid + 15}};
    p->AddRectFilled(vec(tile.min), vec(tile.max), colour(pal.wash), 8);
    kit::kind::icon(p, kind::Kind::Control, pal.ink, tile.centre(), 18);
    f.tips.fit(p, {0, 1}, mapping::model_name(k.model), kit::Type::Strong, {L + 68, mid - 8}, 172, pal.ink_bright);
    const Status st = status(k, heard.mapping);
    f.tips.fit(p, {0, 1}, st.words, kit::Type::Small, {L + 68, mid + 9}, 172, st.problem ? pal.danger : pal.ink_muted);
    const bool moving = std::any_of(k.controls.begin(), k.controls.end(), [](const auto& x) { return x.moving; });
    // Being unplugged is tested first, so a control still marked as moving does not make a
    // disconnected controller look live.
    kit::live::dot(p, !k.connected ? 2 : moving ? 4 : 1, std::nullopt, pal, {L + 248, mid}, 4);
    if (hit.clicked) clicked_controller = k.name;
    c.controller_rows.emplace_back(k.name, row);
    m.ids.emplace_back("controller:" + k.name, row);
    // Rows are 54 high, which leaves a gap of 4.
    y += 58;
  }
  // Applied after the loop, so all rows of this frame agree on which one is chosen; the panels
  // follow in the next frame.
  if (clicked_controller) m.show(*clicked_controller);

  for (const Candidate& cand : candidates(heard.midi_inputs, heard.pads)) {
    const kit::Rect row{{L + 16, y}, {L + 264, y + 54}};
    const Hit hit = sense("available:" + cand.key, row);
    p->AddRectFilled(vec(row.min), vec(row.max), colour(hit.hovered ? pal.faint : pal.ground), 10);
    const float mid = row.centre().y;
    kit::kind::icon(p, cand.icon, pal.ink, {L + 41, mid}, 16);
    f.tips.fit(p, {0, 1}, cand.name, kit::Type::Strong, {L + 68, mid - 8}, 184, pal.ink);
    kit::typeface::text(p, {0, 1}, kit::Type::Small, hit.hovered ? "available · click to add" : "available · add",
                        {L + 68, mid + 9}, pal.ink_muted);
    if (hit.clicked) {
      gui::add::Lists lists;
      // The full lists go along, not just the clicked candidate, and are copied only on the frame
      // of a click.
      lists.midi_inputs = heard.midi_inputs.ports;
      lists.pads = heard.pads.pads;
      const auto kind = cand.kind == AddKind::gamepad ? gui::add::AddKind::Gamepad : gui::add::AddKind::MidiIn;
      // There may be no default request for the device; then `out.add` is left alone and the click
      // adds nothing.
      if (auto request = gui::add::tiles::default_request({cand.id, cand.name, kind, cand.icon}, lists, f.view))
        out.add = std::move(*request);
    }
    m.ids.emplace_back("available:" + cand.key, row);
    y += 58;
  }

  // 16 below the last row's bottom, 4 above where the next would start.
  y += 12;
  kit::typeface::text(p, {0, 0}, kit::Type::Caption, "MIDI AND GAMEPAD INPUTS", {L + 24, y}, pal.ink_muted);
  c.input_rows.clear();
  y += 22;
  bool any_input = false;
  for (const auto& row_in : f.view.channels) {
    const kind::Kind icon = mix::input_icon(row_in);
    // The input's icon decides whether it belongs here; inputs of other kinds are passed over.
    if (icon != kind::Kind::Midi && icon != kind::Kind::Gamepad) continue;
    any_input = true;
    const kit::Rect row{{L + 16, y}, {L + 264, y + 46}};
    const Hit hit = sense("control-row:" + row_in.id, row);
    p->AddRectFilled(vec(row.min), vec(row.max), colour(hit.hovered ? pal.faint : pal.ground), 10);
    const float mid = row.centre().y;
    const kit::Rect tile{{L + 26, mid - 13}, {L + 52, mid + 13}};
    p->AddRectFilled(vec(tile.min), vec(tile.max), colour(pal.wash), 7);
    kit::kind::icon(p, icon, pal.ink, tile.centre(), 16);
    const auto reading = std::ranges::find(f.readings, row_in.key, &reading::ChannelLive::key);
    // An input without a live reading is still listed; its lines are then formed from a null
    // reading.
    mix::Lines lines = mix::input_lines(row_in, reading != f.readings.end() ? &*reading : nullptr);
    // An input without a title shows its id, so the row is never left without a name.
    if (lines.title.empty()) lines.title = row_in.id;
    f.tips.fit(p, {0, 1}, lines.title, kit::Type::Body, {L + 64, mid - 7}, 192, pal.ink);
    f.tips.fit(p, {0, 1}, lines.status, kit::Type::Small, {L + 64, mid + 8}, 192,
               lines.trouble ? pal.danger : pal.ink_muted);
    if (hit.clicked) {
      tab = frame::Tab::mix;
      // The caller gets the id, so the mix page can turn to this input.
      out.input = row_in.id;
    }
    c.input_rows.emplace_back(row_in.id, row);
    y += 50;
  }
  if (!any_input) {
    kit::typeface::text(p, {0, 0}, kit::Type::Small, "None added yet", {L + 24, y + 4}, pal.ink_muted);
    y += 28;
  }

  {
    constexpr std::string_view label = "Add a controller";
    // The button is as wide as its label plus 10 on either side.
    const float w = kit::typeface::width(kit::Type::Body, label) + 20;
    const kit::Rect r{{L + 20, y + 8}, {L + 20 + w, y + 34}};
    ImGui::SetCursorScreenPos(vec(r.min));
    ImGui::InvisibleButton("add-controller", ImVec2(w, 26));
    const bool hover = ImGui::IsItemHovered();
    // The same rule as in `sense`: released while still over the button.
    const bool clicked = ImGui::IsItemDeactivated() && hover;
    kit::button::paint(p, r, kit::ButtonKind::Filled, label, false, hover, ImGui::IsItemActive(), pal);
    kit::marks::mark("add-controller", r);
    c.add_controller_rect = r;
    if (clicked) {
      tab = frame::Tab::mix;
      out.open_add = true;
    }
  }
  ImGui::PopID();

  const auto note = kit::typeface::wrap_words(kit::Type::Small,
                                        "Mappings are set up (saved, undoable). What flows through them is live.", 240, 4);
  // The note is anchored to the bottom, so its start depends on its line count: two lines of
  // height 14 start at B - 48, and the last one ends 20 above the edge.
  float ny = B - 20 - kit::typeface::height(kit::Type::Small) * static_cast<float>(note.size());
  if (heard.problem) {
    const auto said = kit::typeface::wrap_words(kit::Type::Small, *heard.problem, 240, 2);
    // The problem is stacked upwards from the note, ending 6 above it, so a longer message grows
    // towards the rows and never covers the note.
    float py = ny - 6 - kit::typeface::height(kit::Type::Small) * static_cast<float>(said.size());
    for (const auto& line : said) {
      kit::typeface::text(p, {0, 0}, kit::Type::Small, line, {L + 24, py}, pal.danger);
      py += kit::typeface::height(kit::Type::Small);
    }
  }
  for (const auto& line : note) {
    kit::typeface::text(p, {0, 0}, kit::Type::Small, line, {L + 24, ny}, pal.ink_muted);
    ny += kit::typeface::height(kit::Type::Small);
  }

  if (copy) {
    const mapping::Rows rows = m.rows(*copy, heard.mapping);
    const auto sections = mapping::sections(*copy, rows, m.one_by_one);
    const auto names = mapping::Names::of(heard.actions, f.view);
    // While finding, the selection follows the control being moved on the device. The target index
    // belongs to the line selected before, so it goes back to 0, but only when the line really
    // changes; otherwise it would be reset every frame the control moves.
    if (m.finding)
      if (const mapping::Line* moving = mapping::moving_line(sections, *copy); moving && m.selected != moving->address) {
        m.selected = moving->address;
        m.target_index = 0;
      }
    const mapping::Line* line = mapping::focused(sections, m.selected);
    // Writes back what was found, so the list is drawn with a selection that names one of this
    // frame's lines, or with none.
    m.selected = line ? std::optional(line->address) : std::nullopt;
    const mapping::Editor editor{*copy, heard.mapping, sections, names, rows};
    mapping::mapping_list(m, f, kit::Rect{{L + 281, T}, {R - 381, B}}, editor);
    p->AddRectFilled(vec({R - 380, T}), vec({R, B}), colour(pal.ground_raised));
    p->AddLine(vec({R - 380, T}), vec({R - 380, B}), colour(pal.hairline), 1);
    // The line the list just chose, found again in this frame's sections.
    if (const mapping::Line* shown_line = mapping::focused(sections, m.selected))
      mapping::target_panel(m, f, kit::Rect{{R - 380, T}, {R, B}}, editor, *shown_line);
    // Handed over after both panels are drawn, so edits from either leave in this frame. The clear
    // is needed too: the moved-from entries would otherwise be sent again next frame.
    for (auto& op : m.queued) f.pending.push_back(std::move(op));
    m.queued.clear();
  } else {
    const float space = R - (L + 281);
    // At most 560 wide, with at least 48 free on either side while there is room, and never below
    // 1 for the wrapping. A space of 800 gives 560 with 120 on either side; a space of 500 gives
    // 404 with 48.
    const float w = std::max(1.0F, std::min(space - 96, 560.0F));
    const float left = L + 281 + (space - w) / 2;
    kit::typeface::text(p, {0, 0}, kit::Type::Display, "Controllers you add show here", {left, T + 72}, pal.ink_bright);
    float by = T + 72 + 46;
    for (const auto& line : kit::typeface::wrap_words(
             kit::Type::Body,
             "Plug in a control surface zelmor knows (a Launch Control XL) and it shows here with what each control "
             "does. Until then MIDI and OSC pass through to the outputs that take them.",
             w, 6)) {
      kit::typeface::text(p, {0, 0}, kit::Type::Body, line, {left, by}, pal.ink);
      by += kit::typeface::height(kit::Type::Body) + 4;
    }
  }
  return out;
}

}  // namespace zelmor::gui::control_tab

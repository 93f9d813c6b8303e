/*
 * Draws the controllers tab and queues the requests that keep its data fresh. On each frame `body`
 * first takes the mapping that was heard into `MappingUi`, then lets `poll` decide what is due,
 * and then paints the left column and the chosen controller's lines and targets. The choice, the
 * focus and the request times live in `MappingUi` between frames, while the marks and row
 * rectangles are rebuilt on every one. Choosing a controller and switching tabs happen here;
 * adding or opening an input is handed back to the caller in `Clicked`.
 */
#include "ovanti-zelmor/gui/control_tab/control_tab.hpp"

#include <imgui.h>

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "ovanti-zelmor/gui/kit/icons.hpp"
#include "ovanti-zelmor/gui/kit/kit.hpp"
#include "ovanti-zelmor/gui/kit/paint.hpp"
#include "ovanti-zelmor/gui/kit/state.hpp"
#include "ovanti-zelmor/gui/kit/tokens.hpp"
#include "ovanti-zelmor/gui/kit/typeface.hpp"
#include "ovanti-zelmor/gui/kit/widgets.hpp"

namespace zelmor::gui::control_tab {

namespace {

constexpr std::uint64_t kSecond = 1'000'000;

std::string lower(std::string_view s) {
  std::string out(s);
  // `tolower` is undefined for negative values other than EOF, hence the cast: bytes of UTF-8 text
  // can be negative as plain char.
  for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

std::string count_words(std::size_t n) {
  return n == 1 ? fmt::format("1 {}", "mapping") : fmt::format("{} {}s", n, "mapping");
}

// A time ahead of `now` counts as no time passed. The plain unsigned difference would wrap to a
// huge age and make a request due at once.
std::uint64_t since(std::uint64_t now, std::uint64_t at) { return now > at ? now - at : 0; }

// A row that senses clicks, under `id`.
struct Hit {
  bool clicked = false;
  bool hovered = false;
};
Hit sense(const std::string& id, kit::Rect r) {
  ImGui::SetCursorScreenPos(kit::detail::vec(r.min));
  // ImGui does not accept an invisible button of zero size, so both sides are at least 1.
  ImGui::InvisibleButton(id.c_str(), ImVec2(std::max(1.0F, r.width()), std::max(1.0F, r.height())));
  Hit h;
  h.hovered = ImGui::IsItemHovered();
  // A click counts on release and only with the pointer still over the row, so it can be called
  // off by dragging away. Both queries refer to the button just submitted.
  h.clicked = ImGui::IsItemDeactivated() && h.hovered;
  kit::marks::mark(id, r);
  return h;
}

// The two lines under an input and whether it needs attention.
struct InputLines {
  std::string first;
  std::string second;
  bool attention = false;
};
InputLines input_lines(const view::ChannelRow& row) {
  InputLines l;
  l.first = row.id;
  l.second = row.status ? *row.status : row.source;
  // Attention is judged on the status or source text as it arrived, before an unplugged row
  // without a status has its second line replaced below.
  const std::string s = lower(l.second);
  l.attention = row.unplugged || row.missing || s.starts_with("refused") || s.starts_with("failed") ||
                s.starts_with("not plugged in") || s.starts_with("cannot listen");
  if (row.unplugged && !row.status) l.second = "not plugged in";
  return l;
}

}  // namespace

namespace mapping {

std::string model_name(std::string_view model) {
  if (model == "novation.launch-control-xl-3") return "Launch Control XL 3";
  if (model == "novation.launch-control-xl") return "Launch Control XL";
  if (lower(model) == "osc") return "OSC";
  std::string_view device = model;
  // Keeps what follows the last dot, then turns dashes and underscores into spaces and capitalises
  // each word: "maker.knob-box_two" becomes "Knob Box Two".
  if (const auto dot = device.rfind('.'); dot != std::string_view::npos) device = device.substr(dot + 1);
  std::string words;
  bool start = true;
  for (char ch : device) {
    if (ch == '-' || ch == '_') {
      words += ' ';
      start = true;
      continue;
    }
    words += start ? static_cast<char>(std::toupper(static_cast<unsigned char>(ch))) : ch;
    start = false;
  }
  // A name with nothing after its last dot would come out blank, so the model is shown as given.
  return words.empty() ? std::string(model) : words;
}

std::vector<Line> sections(const ControllerInfo& controller, std::span<const MappingRow> rows) {
  std::vector<Line> lines;
  for (const auto& control : controller.controls) lines.push_back({control.control, control.moving, control.actions});
  (void)rows;
  return lines;
}

Names Names::make(std::span<const zelmor_api::control::ActionInfo> actions, const view::View& view) {
  (void)view;
  Names names;
  for (const auto& a : actions) names.actions.push_back(a.action);
  return names;
}

}  // namespace mapping

void MappingUi::show(const std::string& name) {
  // Choosing the same controller again keeps its focus and target. A different one drops both,
  // since they refer to the previous controller's controls.
  if (chosen == name) return;
  chosen = name;
  focus.reset();
  target = 0;
}

void MappingUi::loaded_mapping(const std::optional<ControllerMapping>& mapping) {
  if (!mapping) {
    loaded.reset();
    loaded_rows = 0;
    return;
  }
  // Remembers whose mapping was heard last and its row count. `poll` and `status` compare this
  // name with a controller's to tell whether the count is about it.
  loaded = mapping->controller;
  loaded_rows = mapping->rows.size();
}

std::span<const MappingRow> MappingUi::rows(const ControllerInfo& controller,
                                            const std::optional<ControllerMapping>& mapping) const {
  // Right after a change of choice the mapping at hand can still be the previous controller's, and
  // then no rows are given. The returned span points into `mapping` and lives no longer than it
  // does.
  if (!mapping || mapping->controller != controller.name) return {};
  return mapping->rows;
}

std::vector<Candidate> candidates(const zelmor_api::state::MidiInputs& midi, const zelmor_api::state::PadList& pads) {
  // Only devices not yet added are offered, ports before pads. The prefixes keep a port and a pad
  // with the same name apart, as the key also serves as the row's widget id.
  std::vector<Candidate> out;
  for (const auto& port : midi.ports)
    if (!port.added) out.push_back({"midi:" + port.port, port.port, AddKind::midi_controller, kind::Kind::Midi, port.device});
  for (const auto& pad : pads.pads)
    if (!pad.added) out.push_back({"pad:" + pad.controller, pad.name, AddKind::gamepad, kind::Kind::Gamepad, pad.name});
  return out;
}


kind::Kind input_icon(const view::ChannelRow& row) {
  // The kind is read from the row's id, whatever its case. The MIDI patterns are tried first, so
  // an id that fits both is MIDI, and whatever fits neither is OSC.
  const std::string name = lower(row.id);
  if (name.starts_with("midi") || name.find("midi ·") != std::string::npos || name.ends_with("midi"))
    return kind::Kind::Midi;
  if (name.starts_with("pad") || name.find("gamepad") != std::string::npos) return kind::Kind::Gamepad;
  return kind::Kind::Osc;
}

Status status(const ControllerInfo& controller, const MappingUi& mapping) {
  // A problem outranks the connection state and is the only status shown in the danger colour.
  if (controller.problem) return {*controller.problem, true};
  const bool loaded = mapping.loaded == controller.name;
  if (controller.connected) {
    std::size_t n = 0;
    // The loaded mapping's row count is used when it belongs to this controller; otherwise the
    // actions listed on its controls are added up, so controls with 2, 0 and 1 actions read as "3
    // mappings".
    if (loaded) {
      n = mapping.loaded_rows;
    } else {
      for (const auto& control : controller.controls) n += control.actions.size();
    }
    return {count_words(n), false};
  }
  return {loaded ? fmt::format("unplugged · {}", count_words(mapping.loaded_rows)) : "unplugged", false};
}

const ControllerInfo* chosen(std::span<const ControllerInfo> controllers, const MappingUi& mapping) {
  if (controllers.empty()) return nullptr;
  // A chosen controller that has gone from the list falls back to the first one, but the choice
  // itself is kept, so it is shown again once it returns. The pointer goes into `controllers`.
  if (mapping.chosen)
    for (const auto& c : controllers)
      if (c.name == *mapping.chosen) return &c;
  return &controllers.front();
}

void poll(Control& c, std::span<const ControllerInfo> controllers, std::uint64_t now, std::vector<op::Op>& pending) {
  const bool any_connected =
      std::any_of(controllers.begin(), controllers.end(), [](const auto& k) { return k.connected; });
  // Ten times a second while a controller is connected, so moving controls show promptly, and
  // every two seconds otherwise.
  const std::uint64_t every = any_connected ? kSecond / 10 : 2 * kSecond;
  if (!c.controllers_asked || since(now, *c.controllers_asked) >= every) {
    pending.push_back(op::ListControllers{});
    // The time of asking is kept, not that of the answer, so the next request goes out on schedule
    // even when no answer came.
    c.controllers_asked = now;
  }
  MappingUi& m = c.mapping;
  if (!m.actions_requested || since(now, m.actions_at) >= 2 * kSecond) {
    pending.push_back(op::ListActions{});
    m.actions_requested = true;
    m.actions_at = now;
    // The three lists are asked for together.
    pending.push_back(op::ListMidiInputs{});
    pending.push_back(op::ListPads{});
  }
  if (const ControllerInfo* shown = chosen(controllers, m)) {
    const bool own = m.loaded == shown->name;
    // Asks every 100 ms until the mapping heard is the shown controller's, then once a second to
    // keep it current. After a change of choice the quick pace therefore starts by itself.
    const std::uint64_t due = own ? kSecond : kSecond / 10;
    if (!m.requested || since(now, m.requested_at) >= due) {
      pending.push_back(op::GetControllerMapping{shown->name});
      m.requested = true;
      m.requested_at = now;
    }
  }
}

Clicked body(Control& c, const frame::Frame& f, const Heard& heard, frame::Tab& tab) {
  Clicked out;
  MappingUi& m = c.mapping;
  // Comes before `poll`, which reads `loaded` to set its pace.
  m.loaded_mapping(heard.mapping);
  poll(c, heard.controllers, f.now, f.pending);
  m.marks.clear();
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
  // The controller drawn is settled here. A click in the list below changes only `m`, so the
  // panels on the right follow on the next frame.
  if (shown) copy = *shown;

  p->AddRectFilled(vec({L, T}), vec({L + 280, B}), colour(pal.ground));
  p->AddLine(vec({L + 280, T}), vec({L + 280, B}), colour(pal.hairline), 1);
  kit::typeface::text(p, {0, 0}, kit::Type::Caption, "CONTROLLERS", {L + 24, T + 24}, pal.ink_muted);

  float y = T + 48;
  std::optional<std::string> clicked_controller;
  // Keeps the widget ids of this tab apart from others in the same window. It is popped after the
  // last button, so nothing in between may return early.
  ImGui::PushID("control-tab");
  for (const auto& k : heard.controllers) {
    const kit::Rect row{{L + 16, y}, {L + 264, y + 54}};
    const Hit hit = sense("controller:" + k.name, row);
    const bool is_chosen = copy && copy->name == k.name;
    p->AddRectFilled(vec(row.min), vec(row.max),
                     colour(is_chosen ? pal.surface : hit.hovered ? pal.faint : pal.ground), 10);
    const float mid = row.centre().y;
    const kit::Rect tile{{L + 26, mid - 15}, {L + 56, mid + 15}};
    p->AddRectFilled(vec(tile.min), vec(tile.max), colour(pal.wash), 8);
    kit::kind::icon(p, kind::Kind::Control, pal.ink, tile.centre(), 18);
    f.tips.fit(p, {0, 1}, mapping::model_name(k.model), kit::Type::Strong, {L + 68, mid - 8}, 172, pal.ink_bright);
    const Status st = status(k, m);
    f.tips.fit(p, {0, 1}, st.words, kit::Type::Small, {L + 68, mid + 9}, 172, st.problem ? pal.danger : pal.ink_muted);
    const bool moving = std::any_of(k.controls.begin(), k.controls.end(), [](const auto& x) { return x.moving; });
    // Being unplugged outranks moving, so a control still flagged as moving does not make an
    // absent controller look live.
    kit::live::dot(p, !k.connected ? 2 : moving ? 4 : 1, std::nullopt, pal, {L + 248, mid}, 4);
    if (hit.clicked) clicked_controller = k.name;
    c.controller_rows.emplace_back(k.name, row);
    m.marks.emplace_back("controller:" + k.name, row);
    // Rows are 54 high with a gap of 4.
    y += 58;
  }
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
      lists.midi_inputs = heard.midi_inputs.ports;
      lists.pads = heard.pads.pads;
      const auto kind = cand.kind == AddKind::gamepad ? gui::add::AddKind::Gamepad : gui::add::AddKind::MidiIn;
      // The request can come back empty, and then the click adds nothing.
      if (auto request = gui::add::tiles::default_request({cand.id, cand.name, kind, cand.icon}, lists, f.view))
        out.add = std::move(*request);
    }
    m.marks.emplace_back("available:" + cand.key, row);
    y += 58;
  }

  // 16 below the last row's bottom, 4 above where the next would start.
  y += 12;
  kit::typeface::text(p, {0, 0}, kit::Type::Caption, "MIDI AND GAMEPAD INPUTS", {L + 24, y}, pal.ink_muted);
  c.input_rows.clear();
  y += 22;
  bool any_input = false;
  for (const auto& row_in : f.view.channels) {
    const kind::Kind icon = input_icon(row_in);
    // The list is for MIDI and gamepads, so rows that `input_icon` takes for OSC are passed over.
    if (icon != kind::Kind::Midi && icon != kind::Kind::Gamepad) continue;
    any_input = true;
    const kit::Rect row{{L + 16, y}, {L + 264, y + 46}};
    const Hit hit = sense("control-row:" + row_in.id, row);
    p->AddRectFilled(vec(row.min), vec(row.max), colour(hit.hovered ? pal.faint : pal.ground), 10);
    const float mid = row.centre().y;
    const kit::Rect tile{{L + 26, mid - 13}, {L + 52, mid + 13}};
    p->AddRectFilled(vec(tile.min), vec(tile.max), colour(pal.wash), 7);
    kit::kind::icon(p, icon, pal.ink, tile.centre(), 16);
    const InputLines lines = input_lines(row_in);
    f.tips.fit(p, {0, 1}, lines.first, kit::Type::Body, {L + 64, mid - 7}, 192, pal.ink);
    f.tips.fit(p, {0, 1}, lines.second, kit::Type::Small, {L + 64, mid + 8}, 192,
               lines.attention ? pal.danger : pal.ink_muted);
    if (hit.clicked) {
      // The input itself is shown in the mix tab; its id goes back to the caller, who opens it
      // there.
      tab = frame::Tab::mix;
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
    const float w = kit::typeface::width(kit::Type::Body, label) + 20;
    const kit::Rect r{{L + 20, y + 8}, {L + 20 + w, y + 34}};
    // The button is submitted first and painted afterwards, because the paint needs the hover and
    // active state that ImGui has only once the item exists.
    ImGui::SetCursorScreenPos(vec(r.min));
    ImGui::InvisibleButton("add-controller", ImVec2(w, 26));
    const bool hover = ImGui::IsItemHovered();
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

  const auto note = kit::typeface::wrap(kit::Type::Small,
                                        "Mappings are set up (saved, undoable). What flows through them is live.", 240, 4);
  float ny = B - 20 - kit::typeface::height(kit::Type::Small) * static_cast<float>(note.size());
  if (heard.problem) {
    const auto said = kit::typeface::wrap(kit::Type::Small, *heard.problem, 240, 2);
    // The problem text sits 6 above the note and grows upward, so the note does not move when a
    // problem appears.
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
    const auto rows = m.rows(*copy, heard.mapping);
    const auto lines = mapping::sections(*copy, rows);
    const auto names = mapping::Names::make(heard.actions, f.view);
    (void)names;
    if (m.follow) {
      const auto moving = std::find_if(lines.begin(), lines.end(), [](const auto& l) { return l.moving; });
      // Acts only when the moving control is not yet in focus. Otherwise the chosen target would
      // go back to the first on every frame while a control moves.
      if (moving != lines.end() && m.focus != moving->name) {
        m.focus = moving->name;
        m.target = 0;
      }
    }
    const mapping::Line* focused = nullptr;
    for (const auto& l : lines)
      if (m.focus == l.name) focused = &l;
    // A focus that names no line of this controller falls back to the first line, and the result
    // is written back so that `focus` names a line that exists, or nothing when there are none.
    // `focused` points into `lines`, which must not change from here on.
    if (!focused && !lines.empty()) focused = &lines.front();
    m.focus = focused ? std::optional(focused->name) : std::nullopt;

    // The list of the controller's lines, until the mapping editor comes.
    float ly = T + 24;
    const float lx = L + 281 + 24;
    // What remains between the left column of 281 and the right panel of 380, less margins of 24.
    // It is held at 1 or more, as a narrow window would make it negative.
    const float list_w = std::max(1.0F, (R - 381) - lx - 24);
    kit::typeface::text(p, {0, 0}, kit::Type::Caption, mapping::model_name(copy->model), {lx, ly}, pal.ink_muted);
    ly += 24;
    for (const auto& l : lines) {
      // Stops at the first line that would not fit whole; the lines after it get no mark either.
      if (ly + 20 > B) break;
      const std::string words = l.targets.empty() ? "nothing" : fmt::format("{}", fmt::join(l.targets, ", "));
      f.tips.fit(p, {0, 0}, fmt::format("{} · {}", l.name, words), kit::Type::Body, {lx, ly}, list_w,
                 focused == &l ? pal.ink_bright : pal.ink);
      m.marks.emplace_back("line:" + l.name, kit::Rect{{lx, ly}, {lx + list_w, ly + 18}});
      ly += 22;
    }
    p->AddRectFilled(vec({R - 380, T}), vec({R, B}), colour(pal.ground_raised));
    p->AddLine(vec({R - 380, T}), vec({R - 380, B}), colour(pal.hairline), 1);
    if (focused) {
      kit::typeface::text(p, {0, 0}, kit::Type::Caption, focused->name, {R - 356, T + 24}, pal.ink_muted);
      float ty = T + 48;
      for (const auto& t : focused->targets) {
        f.tips.fit(p, {0, 0}, t, kit::Type::Body, {R - 356, ty}, 332, pal.ink);
        ty += 22;
      }
    }
  } else {
    const float space = R - (L + 281);
    // The text block leaves 48 on both sides, is at most 560 wide and is centred. With 1000 of
    // space it is 560 wide and starts 220 in.
    const float w = std::max(1.0F, std::min(space - 96, 560.0F));
    const float left = L + 281 + (space - w) / 2;
    kit::typeface::text(p, {0, 0}, kit::Type::Display, "Controllers you add show here", {left, T + 72}, pal.ink_bright);
    float by = T + 72 + 46;
    for (const auto& line : kit::typeface::wrap(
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

/*
 * Draws the add sheet and its two question cards with ImGui and turns clicks and keys into an
 * `Outcome` for the caller and ops in `pending`. `ui` places the scrim and the card, runs `draw`,
 * then the delete question and the share card, and deals with Escape last. `draw` goes from the
 * head and the kinds column to the right pane and ends with the footer. The parts share one
 * `Sheet` of references and edges and change the `AddSheet` as they go, so a later part sees what
 * an earlier one changed in the same frame.
 */
#include "ovanti-zelmor/gui/sheets/add/sheet.hpp"

#include "ovanti-zelmor/gui/sheets/add/sheet_parts.hpp"

namespace zelmor::gui::add::sheet {

using namespace parts;

namespace {

// The words change with what the probe has sent. `heard` asks whether there is a level entry at
// all, not whether it is above silence, so the advice to make a sound appears while the device is
// still quiet.
std::string_view description(const AddSheet& s) {
  const bool heard = !s.probe.levels.empty();
  switch (s.kind) {
    case K::AudioDevice:
      return heard ? "Make a sound into it. If its meter moves, it is the one you want."
                   : "The audio devices on this computer. Pick one to see its meter: only the one you pick "
                     "is opened.";
    case K::AppSound:
      return heard ? "Play something in it. If its meter moves, it is the one you want."
                   : "The apps that play sound on this computer, or all of them at once: each app becomes "
                     "its own "
                     "channel as it plays. Pick one to see its meter.";
    case K::NetworkIn:
      return "Network audio (RTP) another machine sends to this computer. Leave From blank to take any "
             "sender.";
    case K::Mesh:
      return "Another zelmor, on your network or (over kelp) across the internet: its audio as an input, on "
             "your "
             "beat. One invites, the other joins with the ticket; the mesh is off until the switch turns it "
             "on.";
    case K::NdiAudio:
      return "The sound of NDI senders on the network. Its picture is a video input of its own.";
    case K::Video:
      return "Cameras, screens, windows and NDI senders. Linux shows no prompt: a camera needs the video group, and "
             "X11 screen capture needs no permission.";
    case K::MidiIn:
      return "MIDI devices plugged in. Only the ones you add are opened.";
    case K::OscIn:
      return "OSC sent to a port of its own on this computer.";
    case K::Gamepad:
      return "Game controllers plugged in. Only the ones you add are read.";
    case K::RecordedTake:
      return "Takes you recorded, newest first. A replay plays beside the live inputs.";
    case K::AudioOut:
      return "This computer\u2019s outputs. Main plays on the one you pick.";
    case K::OscOut:
      return s.probe.listening.empty()
                 ? "An app that takes OSC, on this computer or the network: type where it listens."
                 : "Apps on this computer and the network that answer OSC. A dot means something is "
                   "listening.";
    case K::NetworkOut:
      return "Main as network audio (RTP) to another machine. Another zelmor hears this one over the mesh "
             "instead: "
             "add it as an input.";
    case K::MidiOut:
      return "zelmor\u2019s own virtual port, or a hardware output. Every MIDI input plays on it.";
    case K::VideoOut:
      return "A video output, sent as an NDI source other apps on the network see. It shows a video mix: a "
             "new one "
             "of its name (black until you give it inputs and shaders, in the mix\u2019s inspector), or one "
             "there "
             "is. Its window, fullscreen on a display (a projector), is in its own inspector.";
    case K::Lights:
      return "A controller\u2019s lights showing mutes, solos and gains. Not built yet: nothing to add.";
  }
  return "";
}

kind::Kind kind_icon(AddKind k) {
  using kind::Kind;
  switch (k) {
    case K::AudioDevice:
      return Kind::Interface;
    case K::AppSound:
      return Kind::App;
    case K::NetworkIn:
    case K::Mesh:
    case K::NdiAudio:
    case K::NetworkOut:
      return Kind::Network;
    case K::Video:
      return Kind::Camera;
    case K::MidiIn:
    case K::MidiOut:
      return Kind::Midi;
    case K::OscIn:
    case K::OscOut:
      return Kind::Osc;
    case K::Gamepad:
      return Kind::Gamepad;
    case K::RecordedTake:
      return Kind::Replay;
    case K::AudioOut:
      return Kind::Speakers;
    case K::VideoOut:
      return Kind::Screen;
    case K::Lights:
      return Kind::Lights;
  }
  return Kind::Interface;
}

// Draws one candidate and, when it is picked, its option lines below. The head is the top 62
// pixels whatever the height of `rect`, with `cy` at its middle. `limit` is the right edge left
// for words: it starts at R - 56, clear of the pick mark at R - 30, and moves left as a live
// element takes its place.
void row(AddSheet& s, ImDrawList* d, Rect rect, const Candidate& c, const view::View& view, bool picked,
         const Ink& ink, const kit::Palette& palette) {
  const float L = rect.min.x, T = rect.min.y, R = rect.max.x, cy = T + 31;
  const Rect head{{L, T}, {R, T + 62}};
  const Hit h = sense(fmt::format("add-row:{}", c.id), head, true);
  d->AddRectFilled(vec(rect.min), vec(rect.max), colour(h.hovered && !picked ? lightened(ink.row) : ink.row),
                   12);
  if (picked) d->AddRect(vec(rect.min), vec(rect.max), colour(ink.accent_stroke), 12, 0, 1.5f);
  float limit = R - 56;
  // At most one live element at the right: meter, permission, listening.
  const auto level = s.probe.levels.find(c.id);
  const auto need = s.probe.needs.find(c.id);
  const auto listens = s.probe.listening.find(c.id == "typed" ? std::string("typed") : c.id);
  // The order decides which element shows when several apply: the meter, then the permission
  // button, then the listening dot.
  if (level != s.probe.levels.end()) {
    const Rect meter{{limit - 205, cy - 7}, {limit, cy + 7}};
    kit::level::paint(d, meter, false, true, palette, level->second.second, level->second.first);
    s.rects.named.emplace_back("meter:" + c.id, meter);
    kit::marks::record("meter:" + c.id, meter);
    // In a row 590 wide the limit goes from L + 534 to L + 534 - 205 - 16 = L + 313, which leaves
    // 255 pixels for a title starting at L + 58.
    limit = meter.min.x - 16;
  } else if (need != s.probe.needs.end()) {
    const Rect b = kit::button::open_settings(fmt::format("add-row:{}", c.id), {2, 1}, {limit, cy},
                                              need->second.pane, need->second.url, palette);
    s.rects.buttons.emplace_back(c.id, b);
    limit = b.min.x - 16;
  } else if (listens != s.probe.listening.end()) {
    const std::string_view words = listens->second ? "listening" : "nobody listening";
    const Rect w = kit::typeface::text(d, {2, 1}, Type::Small, words, {limit, cy}, ink.text);
    kit::live::dot(d, listens->second ? 0 : 2, std::nullopt, palette, {w.min.x - 10, cy}, 3.5f);
    limit = w.min.x - 24;
  }
  // Other kinds have a row with the id "typed" too, but just these two outputs take their address
  // in the row's head.
  const bool typing = c.id == "typed" && (s.kind == K::OscOut || s.kind == K::NetworkOut);
  if (typing) {
    // Two crossing strokes make a plus sign where other rows have their icon.
    d->AddLine(vec({L + 23, cy}), vec({L + 37, cy}), colour(ink.text), 1.6f);
    d->AddLine(vec({L + 30, cy - 7}), vec({L + 30, cy + 7}), colour(ink.text), 1.6f);
    const Rect t = line(d, {0, 1}, Type::Strong, c.title, ink.strong, {L + 58, cy}, limit - (L + 58));
    const float x = t.max.x + 16;
    // The field follows the title's measured end and is cut at `limit`, so it gives way to a
    // listening label on its right.
    const Rect field{{x, cy - 15}, {std::min(x + 260, limit), cy + 15}};
    mono_field(d, field, "add-address", s.address, s.kind == K::OscOut ? "host:port" : "host", ink);
  } else {
    kit::kind::icon(d, c.icon, ink.text, {L + 30, cy}, 20);
    // At least 10 pixels are kept, so a narrow sheet with a wide element at the right never asks
    // for a zero or negative width.
    line(d, {0, 2}, Type::Strong, c.title, ink.strong, {L + 58, cy - 1}, std::max(limit - (L + 58), 10.0f));
    // The missing permission replaces the detail even when a meter holds the right end and the
    // settings button is not drawn.
    if (need != s.probe.needs.end())
      line(d, {0, 0}, Type::Small, fmt::format("Needs {} access", need->second.name), ink.warning,
           {L + 58, cy + 1}, std::max(limit - (L + 58), 10.0f));
    else
      line(d, {0, 0}, Type::Small, c.detail, ink.weak, {L + 58, cy + 1}, std::max(limit - (L + 58), 10.0f));
  }
  pick_mark(d, picked, ink, {R - 30, cy});
  const bool over = ImGui::IsMouseHoveringRect(vec(rect.min), vec(rect.max));
  // The second test looks at the pointer's position alone, so pressing the address field or a
  // button in the row picks the row as well. `!picked` keeps such a press from picking the row
  // again while its own options are being used.
  if (h.clicked || (!picked && over && ImGui::IsMouseClicked(0))) s.pick(c.id);
  s.rects.rows.emplace_back(c.id, rect);
  // `picked` was settled before the click above, so a row clicked in this frame shows its options
  // in the next one.
  if (!picked) return;
  // The flag is cleared on use: left set, it would pull the list back in each frame and the user
  // could not scroll away. The cursor has to stand at the row's top first, as ImGui scrolls to the
  // cursor's position.
  if (s.scroll_to_picked) {
    s.scroll_to_picked = false;
    ImGui::SetCursorScreenPos(vec(rect.min));
    ImGui::SetScrollHereY(0.5f);
  }
  option_lines(s, d, rect, c, view, ink);
}

// The sheet's card and what every part of it reads.
struct Sheet {
  // References alone: a `Sheet` is made inside `draw` and must not be kept beyond it.
  AddSheet& s;
  const view::View& view;
  const Ink& ink;
  const kit::Palette& palette;
  ImDrawList* d;
  // The card's left, top, right and bottom edges, in screen coordinates.
  float x, y, R, B;
};

void ground(const Sheet& k, Rect card) {
  ImDrawList* d = k.d;
  // How far each layer reaches beyond the card, and its alpha. The layers overlap, so the shadow
  // is darkest near the card, where all three add up; each is moved 6 pixels down, and the card is
  // painted over them.
  constexpr std::array<std::pair<float, int>, 3> shadow{{{18, 32}, {10, 24}, {4, 18}}};
  for (const auto& [grow, alpha] : shadow) {
    const Rect g = card.grown(grow, grow);
    d->AddRectFilled(vec({g.min.x, g.min.y + 6}), vec({g.max.x, g.max.y + 6}), IM_COL32(0, 0, 0, alpha),
                     14 + grow);
  }
  d->AddRectFilled(vec(card.min), vec(card.max), colour(k.ink.panel), 14);
  d->AddRect(vec(card.min), vec(card.max), colour(k.ink.stroke), 14, 0, 1);
}

// Head: the title, the side switch, the close button. Whether it was closed.
bool head(const Sheet& k, std::vector<op::Op>& pending) {
  AddSheet& s = k.s;
  const Ink& ink = k.ink;
  ImDrawList* d = k.d;
  const float x = k.x, y = k.y, R = k.R;
  const Rect title =
      kit::typeface::text(d, {0, 1}, Type::Heading, s.side == Side::inputs ? "Add an input" : "Add an output",
                          {x + 22, y + 29}, ink.strong);
  // Each segment starts where the one before it ended, with a width measured from its word, so
  // other words need no new positions.
  float sx = title.max.x + 16;
  for (const Side side : {Side::inputs, Side::outputs}) {
    const std::string_view word = side == Side::inputs ? "Input" : "Output";
    const float w = kit::typeface::width(Type::Small, word) + 26;
    const Rect seg{{sx, y + 16}, {sx + w, y + 42}};
    const Hit h = sense(fmt::format("add-side:{}", word), seg);
    if (side == s.side) d->AddRectFilled(vec(seg.min), vec(seg.max), colour(ink.chip), 13);
    kit::typeface::text(d, {1, 1}, Type::Small, word, seg.centre(), side == s.side ? ink.strong : ink.weak);
    s.rects.named.emplace_back(fmt::format("side:{}", word), seg);
    if (h.clicked && side != s.side) {
      // The side is switched by choosing a kind of the other side, AppSound or AudioOut. That
      // side's lists are asked for along with it, since opening the sheet asked just for those of
      // the side it opened on.
      s.set_kind(side == Side::inputs ? K::AppSound : K::AudioOut);
      for (auto& op : AddSheet::list_ops(side)) pending.push_back(std::move(op));
    }
    sx += w;
  }
  const Rect close{{R - 42, y + 15}, {R - 14, y + 43}};
  const Hit closing = sense("add-close", close);
  const Point cc = close.centre();
  d->AddLine(vec({cc.x - 5, cc.y - 5}), vec({cc.x + 5, cc.y + 5}), colour(ink.text), 1.5f);
  d->AddLine(vec({cc.x - 5, cc.y + 5}), vec({cc.x + 5, cc.y - 5}), colour(ink.text), 1.5f);
  return closing.clicked;
}

// The kinds, down the left column.
void kinds_column(const Sheet& k) {
  AddSheet& s = k.s;
  const Ink& ink = k.ink;
  ImDrawList* d = k.d;
  const float x = k.x, y = k.y, B = k.B;
  const auto kinds = kinds_of(s.side);
  // The room between the head's rule and the footer's rule.
  const float H = (B - 70) - (y + 58);
  // The 0.6 is the caption's share of a row, so rows and caption together fill the column. In a
  // card 612 high H is 484: ten kinds get 468 / 10.6, about 44 pixels each, while six would get
  // about 71 and are held at 50.
  const float h = std::min(50.0f, (H - 16) / (static_cast<float>(kinds.size()) + 0.6f));
  float ky = y + 58 + 8;
  bool captioned = false;
  for (const AddKind kind : kinds) {
    // The caption goes once, above the first kind that is not one of these four. One of the four
    // listed after that point would stand under "More kinds", so the order from `kinds_of` matters
    // here.
    if (!captioned && kind != K::AudioDevice && kind != K::AppSound && kind != K::RecordedTake &&
        kind != K::AudioOut) {
      captioned = true;
      kit::typeface::text(d, {0, 1}, Type::Caption, "More kinds", {x + 24, ky + 0.3f * h}, ink.weak);
      ky += 0.6f * h;
    }
    const Rect r{{x + 12, ky}, {x + 238, ky + h - 4}};
    const Hit hit = sense(fmt::format("add-kind:{}", static_cast<int>(kind)), r);
    if (kind == s.kind || hit.hovered)
      d->AddRectFilled(vec(r.min), vec(r.max), colour(kind == s.kind ? ink.row : ink.raised), 10);
    const Rgba tint = kind == K::Lights ? ink.weak : ink.text;
    const float cy = r.centre().y;
    kit::kind::icon(d, kind_icon(kind), tint, {x + 36, cy}, 18);
    kit::typeface::text(d, {0, 1}, Type::Body, label(kind), {x + 62, cy},
                        kind == K::Lights ? ink.weak : ink.strong);
    // What stands at the right end: the number of candidates where there is a count, else "port"
    // for a typed kind and "ticket" for the mesh, else nothing.
    std::string right;
    // Controller lights are not offered yet: no count stands beside them.
    if (const auto n = kind == K::Lights ? std::nullopt : s.count(kind, k.view))
      right = fmt::format("{}", *n);
    else if (typed(kind))
      right = "port";
    else if (kind == K::Mesh)
      right = "ticket";
    if (!right.empty()) kit::typeface::text(d, {2, 1}, Type::Mono, right, {x + 226, cy}, ink.weak);
    if (hit.clicked && kind != s.kind) s.set_kind(kind);
    ky += h;
  }
}

// The find box, right of the description.
float find_box(const Sheet& k, float pr, float dy) {
  AddSheet& s = k.s;
  const Ink& ink = k.ink;
  const Rect box{{pr - 280, k.y + 58 + 20}, {pr, k.y + 58 + 56}};
  k.d->AddRectFilled(vec(box.min), vec(box.max), colour(ink.field), 8);
  k.d->AddRect(vec(box.min), vec(box.max), colour(ink.stroke), 8, 0, 1);
  kit::LineEdit how;
  how.type = Type::Body;
  how.ink = ink.strong;
  how.hint = "Find";
  how.hint_ink = ink.weak;
  // Focus is taken once and the flag cleared, or the box would take the keyboard back from the
  // name field in each frame.
  how.focus = std::exchange(s.focus_find, false);
  kit::line_edit("##add-find", {{box.min.x + 30, box.min.y + 8}, {box.max.x - 10, box.max.y - 8}}, s.find,
                 how);
  kit::marks::mark("add-find", box);
  // The list starts under whichever reaches lower, the description or the box.
  return std::max(dy, box.max.y);
}

// The mesh's own switch: joining or inviting needs it on.
float mesh_switch(const Sheet& k, float pr, float dy) {
  const view::View& view = k.view;
  const Ink& ink = k.ink;
  ImDrawList* d = k.d;
  const std::string_view word = view.mesh_enabled ? "Mesh on" : "Mesh off";
  const Rect sw{{pr - 26, k.y + 58 + 20}, {pr, k.y + 58 + 34}};
  // The area that takes the click covers the word as well as the switch, with 6 pixels above and
  // below.
  const Rect whole{{sw.min.x - 10 - kit::typeface::width(Type::Small, word), sw.min.y - 6},
                   {sw.max.x, sw.max.y + 6}};
  const Hit h = sense("add-mesh-switch", whole);
  d->AddRectFilled(vec(sw.min), vec(sw.max), colour(view.mesh_enabled ? ink.accent : ink.chip), 7);
  const float knob = view.mesh_enabled ? sw.max.x - 7 : sw.min.x + 7;
  d->AddCircleFilled(vec({knob, sw.centre().y}), 5, colour(view.mesh_enabled ? ink.on_accent : ink.text));
  kit::typeface::text(d, {2, 1}, Type::Small, word, {sw.min.x - 10, sw.centre().y}, ink.text);
  // The click asks for the opposite of what the view says and changes nothing here. The word, the
  // colour and the knob are drawn from the view, so the switch turns when the view reports the new
  // state.
  if (h.clicked) k.s.ops.emplace_back(op::SetMesh{!view.mesh_enabled});
  return std::max(dy, whole.max.y);
}

// The right pane's head: the description, the find box, the mesh switch, NDI's notice. Where the list starts.
float pane_head(const Sheet& k, float px, float pr, std::size_t free, std::vector<op::Op>& pending) {
  AddSheet& s = k.s;
  const float pw = pr - px;
  // The find box is worth its room from four free candidates on.
  const bool finding = free > 3;
  // The description gives up width to what stands beside it: the box takes 280 and a gap of 20,
  // the mesh switch gets 170. In a pane 602 wide that leaves 302 or 432 pixels for the words.
  const float desc_w = finding ? pw - 300 : s.kind == K::Mesh ? pw - 170 : pw;
  float dy = k.y + 58 + 20;
  const auto desc = kit::typeface::wrap_words(Type::Small, description(s), desc_w, 4);
  for (const auto& l : desc) {
    kit::typeface::text(k.d, {0, 0}, Type::Small, l, {px, dy}, k.ink.text);
    dy += kit::typeface::height(Type::Small);
  }
  if (finding) dy = find_box(k, pr, dy);
  if (s.kind == K::Mesh) dy = mesh_switch(k, pr, dy);
  // The kinds NDI serves say so under the description when its runtime is missing; the lists stay usable.
  if ((s.kind == K::NdiAudio || s.kind == K::Video || s.kind == K::VideoOut) && s.lists.ndi &&
      s.lists.ndi->state == "missing")
    dy = ndi::notice("add-ndi", *s.lists.ndi, list_op(s.kind), {px, dy + 12}, desc_w, k.palette, pending)
             .bottom;
  return dy + 12;
}

// Under the rows: what was already added, and where unplugged devices come back.
std::string list_note(const AddSheet& s, const std::vector<Candidate>& all, bool no_rows) {
  std::string note;
  std::vector<std::string> already;
  for (const auto& c : all)
    if (auto a = c.already()) already.push_back(std::move(*a));
  // Added candidates have no row of their own in the list, so they are named here: "Already added:
  // desk (Studio Mic), Zelmor Out. "
  if (!already.empty()) {
    note = "Already added: ";
    for (std::size_t i = 0; i < already.size(); ++i) note += (i ? ", " : "") + already[i];
    note += ". ";
  }
  const bool devices = s.kind == K::AudioDevice || s.kind == K::Video || s.kind == K::MidiIn ||
                       s.kind == K::Gamepad || s.kind == K::AudioOut || s.kind == K::MidiOut;
  // Left out when there are neither rows nor added devices; the list then says just that nothing
  // is here.
  if (devices && (!no_rows || !already.empty())) note += "Unplugged devices appear here when they come back.";
  return note;
}

// The list, scrolling down to the footer rule.
void candidate_list(const Sheet& k, Rect list, const std::vector<Candidate>& rows,
                    const std::vector<Candidate>& all) {
  AddSheet& s = k.s;
  const view::View& view = k.view;
  ImGui::SetCursorScreenPos(vec(list.min));
  ImGui::BeginChild("add-list", ImVec2(list.width(), list.height()), false);
  {
    // The child window's own draw list clips the rows to the list and scrolls with it. The sheet's
    // draw list would paint them over the footer.
    ImDrawList* ld = ImGui::GetWindowDrawList();
    // Read after `BeginChild`, this position already includes the scroll offset, so the rows below
    // need no correction for it.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // 12 pixels at the right stay free of rows, beside the scroll bar.
    const float w = list.width() - 12;
    float ry = at.y + 2;
    // Read once before the rows, so a click in the middle of the loop cannot leave two rows drawn
    // as picked in one frame.
    const auto key = s.picked_key(view);
    for (const auto& c : rows) {
      const bool picked = key && *key == c.id;
      // The height has to be known before the row is drawn, since its background and the start of
      // the next row depend on it. 62 is the height of the head in `row`, and the two must stay
      // equal.
      const float rh = picked ? picked_height(s, c, view, w) : 62;
      row(s, ld, {{at.x, ry}, {at.x + w, ry + rh}}, c, view, picked, k.ink, k.palette);
      ry += rh + 12;
    }
    // Typed kinds have their fixed row and Lights is described as not built yet, so neither gets
    // the line about an empty list.
    if (rows.empty() && !typed(s.kind) && s.kind != K::Lights) {
      kit::typeface::text(ld, {0, 1}, Type::Small,
                          s.find.empty() ? "Nothing of this kind here right now." : "Nothing matches.",
                          {at.x + 4, ry + 15}, k.ink.weak);
      ry += 30;
    }
    const std::string note = list_note(s, all, rows.empty());
    for (const auto& l : kit::typeface::wrap_words(Type::Small, note, w - 8, 6)) {
      kit::typeface::text(ld, {0, 0}, Type::Small, l, {at.x + 4, ry}, k.ink.weak);
      ry += kit::typeface::height(Type::Small);
    }
    // The rows are painted at positions of their own, which ImGui does not count as content. The
    // dummy item at the end tells it how far the list reaches, and without it the last rows could
    // not be scrolled to.
    ImGui::SetCursorScreenPos({at.x, ry + 4});
    ImGui::Dummy({1, 1});
  }
  ImGui::EndChild();
}

// The footer's name box (fixed or typed) and "Join" check; where they end.
float name_and_join(const Sheet& k, float mid) {
  AddSheet& s = k.s;
  const view::View& view = k.view;
  const Ink& ink = k.ink;
  ImDrawList* d = k.d;
  const float x = k.x;
  kit::typeface::text(d, {0, 1}, Type::Small, "Name", {x + 22, mid}, ink.text);
  const Rect box{{x + 66, mid - 21}, {x + 366, mid + 21}};
  d->AddRectFilled(vec(box.min), vec(box.max), colour(ink.field), 8);
  d->AddRect(vec(box.min), vec(box.max), colour(ink.stroke), 8, 0, 1);
  // For these kinds the name follows from the device, the take or the other zelmor, so it is shown
  // and cannot be edited.
  const bool fixed =
      s.kind == K::Mesh || s.kind == K::MidiIn || s.kind == K::Gamepad || s.kind == K::RecordedTake;
  if (fixed) {
    const std::string shown = s.shown_name(view);
    kit::typeface::text(d, {0, 1}, Type::Body, shown, {box.min.x + 12, mid}, ink.strong);
    const std::string_view hint = s.kind == K::Mesh           ? "named after the other zelmor"
                                  : s.kind == K::RecordedTake ? "named by zelmor"
                                                              : "named after the device";
    kit::typeface::text(d, {2, 1}, Type::Small, hint, {box.max.x - 10, mid}, ink.weak);
  } else {
    // Until the user types, the name is replaced by the suggestion in each frame, so it follows
    // the picked row.
    if (!s.name_typed) s.name = s.suggested(view);
    const std::string before = s.name;
    kit::LineEdit how;
    how.type = Type::Body;
    how.ink = ink.strong;
    how.hint = "what its row is called";
    how.hint_ink = ink.weak;
    kit::line_edit("##add-name", {{box.min.x + 12, mid - 10}, {box.max.x - 12, mid + 10}}, s.name, how);
    if (s.name != before) {
      // Blanks alone do not count as a name. Typing "desk" stops the suggestions, and emptying the
      // box brings them back in the next frame.
      const auto t = s.name.find_first_not_of(" \t");
      s.name_typed = t != std::string::npos;
    }
  }
  kit::marks::mark("add-name", box);
  s.rects.named.emplace_back("name", box);
  // The status line starts here, at x + 382 when there is no join check, or after the check's
  // words when there is.
  float after = box.max.x + 16;
  if (s.kind == K::AudioDevice || s.kind == K::AppSound || s.kind == K::NetworkIn || s.kind == K::NdiAudio) {
    const std::string words = fmt::format("Join {}", s.into_mix ? *s.into_mix : std::string("Main"));
    const Rect check{{box.max.x + 18, mid - 8}, {box.max.x + 34, mid + 8}};
    const Rect whole{check.min, {check.max.x + 8 + body_width(words), check.max.y}};
    // The area is a little larger than the check and its words, and clicking the words ticks the
    // check too.
    const Hit h = sense("add-join", whole.grown(2, 4));
    kit::paint::check(d, check, s.join, 4, k.palette);
    kit::typeface::text(d, {0, 1}, Type::Body, words, {check.max.x + 8, mid}, ink.text);
    if (h.clicked) s.join = !s.join;
    after = whole.max.x + 16;
  }
  return after;
}

// The status line, left of Cancel: the hub's refusal, else what is missing.
void status_line(const Sheet& k, const Requested& request, float status_x, float status_y, float status_w) {
  const AddSheet& s = k.s;
  if (s.note) {
    // The refusal read whole: wrapped over the footer's height, and under
    // the pointer when it is longer still.
    const std::string said = s.picked && *s.picked == "clip" ? clip_refusal(*s.note) : *s.note;
    const float width = std::max(status_w, 1.0F), row = kit::typeface::height(Type::Small);
    // Wrapped twice: in full, and cut to three rows. Comparing the two tells whether words were
    // lost, and just then does the pointer bring up the whole message.
    const auto whole = kit::typeface::wrap_words(Type::Small, said, width);
    const auto rows = kit::typeface::wrap_words(Type::Small, said, width, 3);
    // The block is centred on the footer's middle. With three rows of height r the top is 1.5 r
    // above it, and the rows' centres lie at 0.5 r, 1.5 r and 2.5 r below the top.
    const float top = status_y - row * static_cast<float>(rows.size()) / 2;
    for (std::size_t i = 0; i < rows.size(); ++i)
      kit::typeface::text(k.d, {0, 1}, Type::Small, rows[i],
                          {status_x, top + row * (static_cast<float>(i) + 0.5F)}, k.ink.warning);
    const Rect block{{status_x, top}, {status_x + width, top + row * static_cast<float>(rows.size())}};
    if (whole.size() > rows.size() && ImGui::IsMouseHoveringRect(vec(block.min), vec(block.max)))
      kit::whole_tip(said);
    kit::marks::record("add-status", block);
  } else if (!request && (s.picked || s.tried)) {
    // `error()` may be read here because this branch holds no request. A new sheet stays quiet
    // about what is missing until a row is picked or Add was tried.
    line(k.d, {0, 1}, Type::Small, request.error(), k.ink.weak, {status_x, status_y}, status_w);
    kit::marks::record("add-status", {{status_x, status_y - 8}, {status_x + status_w, status_y + 8}});
  }
}

// The footer: name, join, "Add" and "Cancel", the status line, and Enter.
std::optional<Outcome> footer(const Sheet& k, std::optional<Outcome> out) {
  AddSheet& s = k.s;
  const view::View& view = k.view;
  const Ink& ink = k.ink;
  ImDrawList* d = k.d;
  const float R = k.R;
  // The middle of the 70 pixels under the footer's rule.
  const float mid = k.B - 35;
  // Where the footer's controls end: the status line starts after them.
  const float after = s.kind != K::Lights ? name_and_join(k, mid) : k.x + 22;
  // Asked for after the list and the name box were drawn, so it includes what was picked and typed
  // in this frame.
  const Requested request = s.request(view);
  // The button says beforehand that joining switches the mesh on too.
  const std::string go = s.kind == K::Mesh && s.picked && *s.picked == "join" && !view.mesh_enabled
                             ? "Turn on and join"
                         : s.side == Side::inputs ? "Add input"
                                                  : "Add output";
  // The buttons are laid out from the right, with widths taken from their words: a longer "Turn on
  // and join" pushes Cancel and the end of the status line to the left.
  const float gw = kit::typeface::width(Type::Strong, go) + 44;
  const Rect add{{R - 22 - gw, mid - 21}, {R - 22, mid + 21}};
  const Hit adding = sense("add-go", add);
  d->AddRectFilled(vec(add.min), vec(add.max), colour(request ? ink.accent : ink.chip), 10);
  kit::typeface::text(d, {1, 1}, Type::Strong, go, add.centre(), request ? ink.on_accent : ink.weak);
  const float cw = body_width("Cancel") + 24;
  const Rect cancel{{add.min.x - 14 - cw, mid - 17}, {add.min.x - 14, mid + 17}};
  const Hit cancelling = sense("add-cancel", cancel);
  d->AddRectFilled(vec(cancel.min), vec(cancel.max),
                   colour(cancelling.hovered ? lightened(ink.chip) : ink.chip), 10);
  kit::typeface::text(d, {1, 1}, Type::Body, "Cancel", cancel.centre(), ink.text);
  if (cancelling.clicked) out = Outcome{Outcome::Kind::Close, std::nullopt};

  status_line(k, request, after, mid, cancel.min.x - 12 - after);
  // Enter answers neither the delete question nor the share card.
  const bool enter = !s.delete_take && !s.share_title &&
                     (ImGui::IsKeyPressed(kEnter, false) || ImGui::IsKeyPressed(kPadEnter, false));
  // Enter and the button do the same. This comes after the close button and Cancel, so a valid
  // request replaces a Close from the same frame; an invalid one leaves `out` alone and just makes
  // the status line speak from the next frame on.
  if (enter || adding.clicked || (adding.hovered && ImGui::IsMouseClicked(0))) {
    if (request)
      out = Outcome{Outcome::Kind::Add, *request};
    else
      s.tried = true;
  }
  return out;
}

std::optional<Outcome> draw(AddSheet& s, Rect card, std::uint64_t now, std::vector<op::Op>& pending,
                            const view::View& view, const kit::Palette& palette) {
  const Ink ink = Ink::of(palette);
  ImDrawList* d = ImGui::GetWindowDrawList();
  std::optional<Outcome> out;
  const float x = card.min.x, y = card.min.y, R = card.max.x, B = card.max.y;
  // The recorded places are rebuilt in each frame. The delete question and the share card add
  // theirs later, so they have to run after `draw`.
  s.rects = {};
  const Sheet k{s, view, ink, palette, d, x, y, R, B};
  // The draw list paints in the order of the calls, so the shadow and the panel come before
  // everything that stands on them.
  ground(k, card);
  if (head(k, pending)) out = Outcome{Outcome::Kind::Close, std::nullopt};

  d->AddLine(vec({x, y + 58}), vec({R, y + 58}), colour(ink.stroke), 1);
  d->AddLine(vec({x, B - 70}), vec({R, B - 70}), colour(ink.stroke), 1);
  d->AddLine(vec({x + 250, y + 58}), vec({x + 250, B - 70}), colour(ink.stroke), 1);
  kinds_column(k);

  // The right pane: the description, the find box, the list.
  const float px = x + 250 + 24, pr = R - 24;
  // `rows` is what the list draws, without added candidates and filtered by the find text. `all`
  // also holds the added ones, for the note under the list and the count below.
  const auto rows = s.rows(view);
  const auto all = s.candidates(view);
  // Counted from `all` and not from `rows`: otherwise typing in the find box would lower the count
  // and make the box itself vanish. Six candidates with two added leave 4, which is above 3, so
  // the box shows.
  const std::size_t free = static_cast<std::size_t>(
      std::count_if(all.begin(), all.end(), [](const auto& c) { return !c.added(); }));
  const float dy = pane_head(k, px, pr, free, pending);
  candidate_list(k, {{px, dy}, {pr, B - 70 - 8}}, rows, all);
  if (auto invite = s.invite_op(view)) pending.push_back(std::move(*invite));
  // The Discord link state, once a second while a link is there to share.
  if (s.kind == K::Mesh && s.picked == "invite" && s.invite && s.invite->ok &&
      (!s.discord_asked || now - *s.discord_asked >= 1'000'000)) {
    // Noted when asking and not when the answer comes, so a slow answer does not lead to a request
    // in each frame.
    s.discord_asked = now;
    pending.emplace_back(op::DiscordStatus{});
  }
  // The exchange empties `s.ops` while handing its contents on. Anything left there would be sent
  // again in the next frame.
  for (auto& op : std::exchange(s.ops, {})) pending.push_back(std::move(op));
  return footer(k, out);
}

}  // namespace

// The title passes through `title_of`, as the one `confirm_share` sends does, so an edited title
// shows here in the form it is sent in.
std::string share_preview(std::string_view link, std::string_view title, std::string_view session) {
  return zelmor_api::discord::shared_data("zelmor", "1.2.2", link, zelmor_api::discord::title_of(title), session)
      .dump(2);
}

void confirm_delete(AddSheet& s, Rect card, std::vector<op::Op>& pending) {
  if (!s.delete_take) return;
  // The question shows the take's shown name, the second of the pair, while the op below carries
  // the first, the take's own name.
  const auto asked = kit::ask::ask(card, 14, "delete-take", fmt::format("Delete {}?", s.delete_take->second),
                                   "It moves to .trash/ beside the takes folder, and leaves the list.", "Delete");
  s.rects.named.emplace_back("delete-take:yes", asked.yes);
  s.rects.named.emplace_back("delete-take:no", asked.no);
  if (asked.choice == kit::ask::Choice::Confirm) {
    // The op copies the name out before the reset, which would destroy it.
    pending.emplace_back(op::DeleteTake{s.delete_take->first});
    s.delete_take.reset();
    // The take leaves the list: no row stays picked for it.
    s.picked.reset();
  } else if (asked.choice == kit::ask::Choice::Cancel) {
    s.delete_take.reset();
  }
}

void confirm_share(AddSheet& s, Rect card, std::vector<op::Op>& pending) {
  if (!s.share_title) return;
  // The card needs a working invitation and a session, and closes itself when either goes away
  // while it is open. The lines below read all three optionals without testing them again, so this
  // has to stay first.
  if (!s.invite || !s.invite->ok || !s.session) {
    s.share_title.reset();
    return;
  }
  const Ink ink = Ink::of(kit::Palette::installed());
  // The field edits the raw text, and this form of it decides whether Share works and is what gets
  // sent. It is taken before the field is drawn, so a letter typed now reaches the preview in the
  // next frame.
  const std::string title = zelmor_api::discord::title_of(*s.share_title);
  const std::string preview = share_preview(s.invite->text, *s.share_title, *s.session);
  ImGui::SetNextWindowPos(vec(card.min));
  ImGui::SetNextWindowSize({card.width(), card.height()});
  // Set in each frame, so a click on the sheet behind does not bring the sheet in front of the
  // card.
  ImGui::SetNextWindowFocus();
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
  ImGui::Begin("share-discord-over", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBackground);
  ImGui::PopStyleVar();
  ImDrawList* d = ImGui::GetWindowDrawList();
  d->AddRectFilled(vec(card.min), vec(card.max), IM_COL32(0, 0, 0, 115), 14);
  std::vector<std::string> lines;
  // Goes through the preview line by line, and wraps each line to the 516 pixels between the
  // card's margins of 22. The last line has no newline: `substr(0, npos)` then takes all that is
  // left, and the empty rest ends the loop.
  for (std::string_view rest = preview; !rest.empty();) {
    const auto nl = rest.find('\n');
    for (auto& l : kit::typeface::wrap(Type::Mono, rest.substr(0, nl), 516, 1000)) lines.push_back(std::move(l));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  }
  const float lh = kit::typeface::height(Type::Mono);
  const float preview_h = lh * static_cast<float>(lines.size());
  // The 232 pixels hold the words above the preview and the buttons below it. In a sheet 612 high
  // the card stops at 588: thirty lines of 16 pixels would need 480 + 232 = 712.
  const float h = std::min(preview_h + 232, card.height() - 24);
  const Point c = card.centre();
  // Rounded to whole pixels, which keeps text and edges from blurring when the centre falls
  // between two.
  const float x = std::round(c.x - 280), y = std::round(c.y - h / 2), right = x + 560, bottom = y + h;
  d->AddRectFilled(vec({x, y}), vec({right, bottom}), colour(ink.row), 12);
  d->AddRect(vec({x, y}), vec({right, bottom}), colour(ink.stroke), 12, 0, 1);
  kit::marks::record("discord:card", {{x, y}, {right, bottom}});
  line(d, {0, 1}, Type::Heading, "Share to Discord", ink.strong, {x + 22, y + 30}, 516);
  line(d, {0, 1}, Type::Small,
       fmt::format("A card in the ovanti.audio Discord\u2019s #jams, posted as {}, with a Join button.",
                   s.discord && s.discord->member ? *s.discord->member : std::string()),
       ink.text, {x + 22, y + 56}, 516);
  line(d, {0, 1}, Type::Body, "Title", ink.strong, {x + 22, y + 86}, 60);
  const Rect field{{x + 92, y + 71}, {right - 22, y + 101}};
  mono_field(d, field, "share-discord-title", *s.share_title, "what the jam is called on the card", ink);
  s.rects.named.emplace_back("discord:title", field);
  line(d, {0, 1}, Type::Small, "What goes to Discord, exactly (jam.shared, signed as this zelmor):", ink.weak,
       {x + 22, y + 122}, 516);
  // The preview keeps clear of the words and buttons at the card's foot.
  float py = y + 136;
  for (const auto& l : lines) {
    // Stops at the first line that would reach into the foot. In a card of 588 the preview has 588
    // - 136 - 84 = 368 pixels, which is 23 lines of 16.
    if (py + lh > bottom - 84) break;
    kit::typeface::text(d, {0, 0}, Type::Mono, l, {x + 22, py}, ink.text);
    py += lh;
  }
  line(d, {0, 1}, Type::Small, "Anyone in the server can join with it. When the session ends, the card loses its link.",
       ink.weak, {x + 22, bottom - 72}, 516);
  const float by = bottom - 34;
  const float yes_w = body_width("Share") + 32, no_w = body_width("Cancel") + 32;
  const Rect yes{{right - 22 - yes_w, by - 15}, {right - 22, by + 15}};
  const Rect no{{yes.min.x - 10 - no_w, by - 15}, {yes.min.x - 10, by + 15}};
  const Hit share = sense("share-discord-yes", yes);
  const Hit cancel = sense("share-discord-no", no);
  // Clicks anywhere else on the card go nowhere; after the buttons, since the
  // first item under the pointer takes it.
  ImGui::SetCursorScreenPos(vec(card.min));
  ImGui::InvisibleButton("share-discord-over", {card.width(), card.height()});
  // Painted after the buttons were placed, as the colours depend on whether they are hovered and
  // on whether there is a title to send.
  d->AddRectFilled(vec(yes.min), vec(yes.max),
                   colour(title.empty() ? ink.stroke : share.hovered ? ink.accent_stroke : ink.accent), 8);
  kit::typeface::text(d, {1, 1}, Type::Body, "Share", yes.centre(), ink.on_accent);
  d->AddRectFilled(vec(no.min), vec(no.max), colour(cancel.hovered ? lightened(ink.chip) : ink.chip), 13);
  kit::typeface::text(d, {1, 1}, Type::Body, "Cancel", no.centre(), ink.text);
  s.rects.named.emplace_back("discord:send", yes);
  s.rects.named.emplace_back("discord:cancel", no);
  ImGui::End();
  // An empty title makes the click do nothing, and the card stays open for one to be typed.
  if ((share.clicked || (share.hovered && ImGui::IsMouseClicked(0))) && !title.empty()) {
    pending.emplace_back(op::DiscordShare{s.invite->text, title, *s.session});
    s.share_title.reset();
  } else if (cancel.clicked || (cancel.hovered && ImGui::IsMouseClicked(0))) {
    s.share_title.reset();
  }
}

Outcome ui(AddSheet& s, Rect screen, const view::View& view, std::uint64_t now,
           std::vector<op::Op>& pending) {
  const kit::Palette palette = kit::Palette::installed();
  // At most 900 by 612, and on a smaller screen 12 pixels clear of each edge: a screen 800 wide
  // gives a sheet of 776.
  const float w = std::min(900.0f, screen.width() - 24), h = std::min(612.0f, screen.height() - 24);
  const Point at{std::round(screen.min.x + (screen.width() - w) / 2),
                 std::round(screen.min.y + (screen.height() - h) / 2)};
  const Rect card{at, {at.x + w, at.y + h}};
  Outcome out;
  // Once, as it opens: the scrim over the page, the card over the scrim.
  const bool raise = !std::exchange(s.raised, true);
  if (raise) ImGui::SetNextWindowFocus();
  // A Close from the scrim is provisional: whatever outcome `draw` returns below replaces it.
  if (kit::paint::scrim("add-sheet-scrim", screen)) out.kind = Outcome::Kind::Close;
  kit::marks::mark("add-sheet-scrim", screen);
  ImGui::SetNextWindowPos(vec(card.min));
  ImGui::SetNextWindowSize({card.width(), card.height()});
  if (raise) ImGui::SetNextWindowFocus();
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
  ImGui::Begin("add-sheet", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollWithMouse);
  ImGui::PopStyleVar();
  if (auto drawn = draw(s, card, now, pending, view, palette)) out = std::move(*drawn);
  kit::marks::record("add-sheet", card);
  ImGui::End();
  // Escape closes the question or the card first.
  const bool escape = ImGui::IsKeyPressed(kEscape, false);
  // Taken before the two cards run, because either may close itself in this frame. Without it, an
  // Escape in that same frame would find no card open and close the whole sheet.
  const bool asking = s.delete_take || s.share_title;
  confirm_delete(s, card, pending);
  confirm_share(s, card, pending);
  // One press closes one thing: the delete question first, then the share card, and the sheet just
  // when neither was open as the frame began.
  if (escape) {
    if (s.delete_take)
      s.delete_take.reset();
    else if (s.share_title)
      s.share_title.reset();
    else if (!asking)
      out = Outcome{Outcome::Kind::Close, std::nullopt};
  }
  return out;
}

}  // namespace zelmor::gui::add::sheet

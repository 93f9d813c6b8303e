/*
 * Draws the modal sheet for adding an input or output and turns what is done in it into queued ops
 * and an Outcome. ui places the card each frame, calls draw for its contents, then lays the delete
 * question or the share card on top. State that must outlive a frame sits in AddSheet, while rects
 * are rebuilt on each draw. Ops raised by a picked row gather in s.ops and move to pending once
 * the list is drawn. A picked row's height and its option lines both come from opts, so the two
 * must stay in step.
 */
#include "ovanti-zelmor/gui/add/sheet.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "ovanti-zelmor/gui/kit/icons.hpp"
#include "ovanti-zelmor/gui/kit/kit.hpp"
#include "ovanti-zelmor/gui/kit/line_edit.hpp"
#include "ovanti-zelmor/gui/kit/paint.hpp"
#include "ovanti-zelmor/gui/kit/state.hpp"
#include "ovanti-zelmor/gui/kit/typeface.hpp"
#include "ovanti-zelmor/gui/kit/widgets.hpp"
#include "ovanti-zelmor/gui/ndi/ndi.hpp"

namespace zelmor::gui::add::sheet {

namespace {

namespace st = zelmor_api::state;
using K = AddKind;
using kit::Point;
using kit::Rect;
using kit::Rgba;
using kit::Type;
using kit::detail::colour;
using kit::detail::vec;

// GLFW's key codes, as the window layer hands them on.
constexpr int kEnter = 257, kPadEnter = 335, kEscape = 256;

// The sheet's colours by what they paint.
struct Ink {
  // Ink::of fills these by position, so the order here and the order of its initialiser must
  // change together; the fields share one type, and a swap would still compile.
  Rgba row, chip, field, raised, stroke, accent_stroke, accent, on_accent, strong, text, weak, warning, panel;
  static Ink of(const kit::Palette& p) {
    // ground serves twice: as the fill of text fields and as the colour of words and ticks on the
    // accent.
    return {p.surface, p.control_fill, p.ground, p.faint,     p.hairline, p.sea,          p.accent,
            p.ground,  p.ink_bright,   p.ink,    p.ink_muted, p.warn,     p.ground_raised};
  }
};

// Gives the hover shade. The sums are made as int and capped before the cast back, so a red of 252
// becomes 255 (258 capped) instead of wrapping round to 2. Alpha is kept.
Rgba lightened(Rgba c) {
  return {static_cast<std::uint8_t>(std::min(255, c.r + 6)),
          static_cast<std::uint8_t>(std::min(255, c.g + 7)),
          static_cast<std::uint8_t>(std::min(255, c.b + 7)), c.a};
}

// A plain function rather than a lambda, since channel_lines and app_lines take their measure as a
// function pointer; drawing and height counting pass this same one.
float body_width(std::string_view t) {
  return kit::typeface::width(Type::Body, t);
}

// What one control reports for this frame: clicked is true only on the frame the button is let go
// over the rect, hovered for as long as the pointer is on it.
struct Hit {
  bool clicked = false;
  bool hovered = false;
};

// A rect that takes clicks under `id` and marks itself for the tests.
// With `under`, controls drawn over it later still take their own clicks.
Hit sense(const std::string& id, Rect r, bool under = false) {
  // Moves ImGui's cursor to the rect before adding the item, so callers may call this in any order
  // of position. The cursor is left below the item afterwards.
  ImGui::SetCursorScreenPos(vec(r.min));
  // ImGui asserts on an invisible button with no size, so a rect squeezed flat by a small window
  // still gets one pixel each way.
  ImGui::InvisibleButton(id.c_str(), {std::max(r.width(), 1.0f), std::max(r.height(), 1.0f)});
  if (under) ImGui::SetItemAllowOverlap();
  Hit h;
  h.hovered = ImGui::IsItemHovered();
  // Deactivation is the release after a press that began on this item. Asking for hover as well
  // lets a user press, slide off and let go without triggering it. The query refers to the last
  // item added, so nothing may be added between the button and this line.
  h.clicked = ImGui::IsItemDeactivated() && h.hovered;
  kit::marks::mark(id, r);
  return h;
}

// One line of text cut with "…" to `max`; anchor as the kit's.
Rect line(ImDrawList* d, kit::Anchor a, Type type, std::string_view text, Rgba c, Point at, float max) {
  // Empty text gives a rect of no size at the anchor, so a caller that places its next control
  // from max.x still gets a usable position.
  if (text.empty()) return {at, at};
  // Callers subtract positions to get max, which can go below zero in a narrow card; the floor of
  // 1 keeps the width positive.
  return kit::paint::fit(d, a, text, type, at, std::max(max, 1.0f), c).rect;
}

// Draws a framed text field and edits text in place. It returns true only on a frame in which the
// text changed, found by comparing with a copy taken before the edit. The id must be unique among
// the controls drawn with it, because ImGui keys the editing state by it.
bool mono_field(ImDrawList* d, Rect r, const std::string& id, std::string& text, const char* hint,
                const Ink& ink, bool focus = false) {
  d->AddRectFilled(vec(r.min), vec(r.max), colour(ink.field), 7);
  kit::LineEdit how;
  how.type = Type::Mono;
  how.ink = ink.strong;
  how.hint = hint;
  how.hint_ink = ink.weak;
  how.focus = focus;
  const float cy = r.centre().y;
  const Rect inner{{r.min.x + 10, cy - 9}, {r.max.x - 10, cy + 9}};
  const std::string before = text;
  // The ## prefix keeps the id from being shown as a label. The border comes after this call
  // because its colour depends on the focus the call returns.
  const bool focused = kit::line_edit(("##" + id).c_str(), inner, text, how);
  d->AddRect(vec(r.min), vec(r.max), colour(focused ? ink.accent_stroke : ink.stroke), 7, 0, 1);
  kit::marks::mark(id, r);
  return text != before;
}

// One capsule choice: filled with the accent when it is the current one; a
// click, or a press while over it, takes it.
bool pill(AddSheet& s, ImDrawList* d, const std::string& id, std::string named, std::string_view label,
          Rect r, bool on, const Ink& ink) {
  // The same choice can be reported twice, on the press and again on the release. That suits
  // callers that set a value, since setting it twice changes nothing, but a toggle built on this
  // would flip back.
  const Hit h = sense(id, r);
  d->AddRectFilled(vec(r.min), vec(r.max),
                   colour(on          ? ink.accent
                          : h.hovered ? lightened(ink.chip)
                                      : ink.chip),
                   13);
  kit::typeface::text(d, {1, 1}, Type::Body, label, r.centre(),
                      on          ? ink.on_accent
                      : h.hovered ? ink.strong
                                  : ink.text);
  // Keeps the rect under a name for this frame; named is moved from here and must not be read
  // below.
  s.rects.named.emplace_back(std::move(named), r);
  return h.clicked || (h.hovered && ImGui::IsMouseClicked(0));
}

// One entry of a fixed choice: name goes into ids and recorded rects, label is drawn. Both are
// views, so their text must outlive the table; the tables below use literals.
template <typename T>
struct Choice {
  std::string_view name;
  std::string_view label;
  T value;
};

// One pill per value from `x`; the value clicked, if any.
template <typename T>
std::optional<T> pills(AddSheet& sheet, ImDrawList* d, std::string_view key,
                       std::span<const Choice<T>> choices, std::optional<T> current, float x, float cy,
                       const Ink& ink) {
  // Every pill is drawn even after one has been chosen, so the line doesn't lose its tail for a
  // frame. Callers name T outright, because it can't be deduced from a std::array passed as a
  // span.
  std::optional<T> out;
  for (const auto& c : choices) {
    // The extra 26 is 13 at each end, matching the corner radius. A label measured at 30 gives a
    // pill of 56, and the next one starts 64 further on.
    const float w = body_width(c.label) + 26;
    const Rect r{{x, cy - 13}, {x + w, cy + 13}};
    if (pill(sheet, d, fmt::format("add-opt:{}:{}", key, c.name), fmt::format("{}:{}", key, c.name), c.label,
             r, current && *current == c.value, ink))
      out = c.value;
    x += w + 8;
  }
  return out;
}

// The option tables. Their order is the order on screen, and their names end up in control ids
// such as add-opt:tap:Muted, so renaming one changes that id.
constexpr std::array<Choice<st::TapMute>, 3> kTap{
    {{"Unmuted", "The room hears it", st::TapMute::unmuted},
     {"Muted", "Only zelmor", st::TapMute::muted},
     {"MutedWhenTapped", "Muted while tapped", st::TapMute::muted_when_tapped}}};
constexpr std::array<Choice<st::Sends>, 3> kSends{{{"Osc", "Control", st::Sends::osc},
                                                   {"Audio", "Audio", st::Sends::audio},
                                                   {"Both", "Both", st::Sends::both}}};
constexpr std::array<Choice<st::MidiClock>, 3> kClock{{{"Link", "Link", st::MidiClock::link},
                                                       {"Thru", "MIDI thru", st::MidiClock::thru},
                                                       {"Off", "None", st::MidiClock::off}}};
constexpr std::array<Choice<st::AudioRoute>, 2> kRoute{
    {{"Mix", "Beside the live audio", st::AudioRoute::mix}, {"Swap", "In its place", st::AudioRoute::swap}}};
constexpr std::array<Choice<bool>, 2> kApps{
    {{"false", "All but zelmor", false}, {"true", "Only these apps", true}}};

// Gives the caption at the left of an option line. The two note lines, OverlayNote and
// MeshOffNote, fall to the default and get none, as their text stands alone.
std::string_view opt_label(OptLine l) {
  switch (l) {
    case OptLine::TheApp:
      return "The app";
    case OptLine::ItsAudio:
      return "Its audio";
    case OptLine::Sends:
      return "Sends";
    case OptLine::Clock:
      return "Clock";
    case OptLine::Port:
      return "Port";
    case OptLine::From:
      return "From";
    case OptLine::AudioPort:
      return "Audio port";
    case OptLine::AudioFrom:
      return "Audio from";
    case OptLine::Channels:
      return "Channels";
    case OptLine::Link:
      return "Link";
    case OptLine::Discord:
      return "Discord";
    case OptLine::Mesh:
      return "Mesh";
    case OptLine::ItsTicket:
      return "Its ticket";
    case OptLine::LetItIn:
      return "Let it in";
    case OptLine::ItsRow:
      return "Its row";
    case OptLine::ShownAs:
      return "Shown as";
    case OptLine::TheTake:
      return "The take";
    case OptLine::InTheVibe:
      return "In the vibe";
    case OptLine::File:
      return "File";
    case OptLine::Bpm:
      return "BPM";
    case OptLine::WhichApps:
      return "Which apps";
    case OptLine::Apps:
      return "Apps";
    default:
      return "";
  }
}

// Picks the text over the list. Three kinds have two wordings: devices and apps switch once the
// probe holds any level, and OSC outputs switch once it holds any listening result.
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
      return "Cameras, screens, windows and NDI senders. The system asks for permission the first time.";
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

// The icon for the column of kinds; rows of the list use the candidate's own icon instead. Mesh,
// NDI audio and both network kinds share one.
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

// Draws only; the click that picks a row is handled in row. The filled disc and the empty ring
// have nearly the same outer size, so the mark doesn't jump when the pick changes.
void pick_mark(ImDrawList* d, bool picked, const Ink& ink, Point c) {
  if (picked) {
    d->AddCircleFilled(vec(c), 11, colour(ink.accent));
    const std::array<ImVec2, 3> tick{ImVec2{c.x - 5, c.y}, ImVec2{c.x - 1.5f, c.y + 3.5f},
                                     ImVec2{c.x + 5, c.y - 3.5f}};
    d->AddPolyline(tick.data(), 3, colour(ink.on_accent), 0, 1.8f);
  } else {
    d->AddCircle(vec(c), 10.5f, colour(ink.stroke), 0, 1.5f);
  }
}

// A capsule button at `x` whose click, not a mere press, counts: what it
// does is sent to the hub.
struct Pressed {
  // The area the button took, which callers use to place the words or the next button after it.
  Rect rect;
  bool clicked = false;
};
// Draws a button as wide as its label plus 26 and returns its rect. An empty named records no
// rect, for a caller that has already recorded one itself.
Pressed button(AddSheet& s, ImDrawList* d, const std::string& id, std::string named, std::string_view label, float x,
               float cy, const Ink& ink) {
  const Rect r{{x, cy - 13}, {x + body_width(label) + 26, cy + 13}};
  const Hit h = sense(id, r);
  d->AddRectFilled(vec(r.min), vec(r.max), colour(h.hovered ? lightened(ink.chip) : ink.chip), 13);
  kit::typeface::text(d, {1, 1}, Type::Body, label, r.centre(), h.hovered ? ink.strong : ink.text);
  if (!named.empty()) s.rects.named.emplace_back(std::move(named), r);
  // Only the release counts here, unlike in pill. Most callers append an op on clicked, and
  // counting the press as well would queue that op twice.
  return {r, h.clicked};
}

// The mesh names the view lists, the default mesh first.
std::vector<std::string> mesh_names(const view::View& view) {
  // Uses the names the mesh itself reports, and builds them from the records only when there are
  // none. A record with an empty name stands for the default mesh and is listed as "default". The
  // mesh pills treat the first name as the default, so the order matters to them.
  if (!view.mesh.meshes.empty()) return view.mesh.meshes;
  std::vector<std::string> out;
  for (const auto& m : view.meshes) out.push_back(m.mesh.empty() ? "default" : m.mesh);
  return out;
}

// Finds the record behind a name from mesh_names, undoing its renaming of the empty name to
// "default". With no such record the default falls back to view.mesh, and any other name gives
// null. The pointer is into view and lasts only as long as it does.
const zelmor_api::mesh::MeshPeers* mesh_record(const view::View& view, std::string_view name) {
  for (const auto& m : view.meshes)
    if (m.mesh == name || (name == "default" && m.mesh.empty())) return &m;
  return name == "default" ? &view.mesh : nullptr;
}

// Null when the list no longer holds the take, which callers check before reading its custom name.
// The pointer is into view.take_list, so it must not be kept past this frame's view.
const st::TakeInfo* take_of(const view::View& view, std::string_view name) {
  const auto it = std::find_if(view.take_list.begin(), view.take_list.end(), [&](const auto& t) { return t.name == name; });
  return it == view.take_list.end() ? nullptr : &*it;
}

// Recording may be on with no take named yet; that counts as false for every take.
bool being_recorded(const view::View& view, std::string_view take) {
  return view.recording.on && view.recording.take && *view.recording.take == take;
}

// The invite row's link with "Copy link", or the join row's ticket field.
void link_line(AddSheet& s, ImDrawList* d, const Candidate& c, const view::View& view, float x0, float cy, float R,
               const Ink& ink) {
  // The frame is recorded before the branch, so ticket:field exists for the invite and the join
  // row alike.
  const Rect area{{x0, cy - 15}, {R - 30, cy + 15}};
  s.rects.named.emplace_back("ticket:field", area);
  // Every id but "invite" gets the editable ticket field. Its hint shows the form a ticket takes
  // for the chosen mesh's transport, with "overlay" standing in when the transport is empty.
  if (c.id != "invite") {
    const std::string transport = transport_of(view, s.mesh);
    const std::string hint = fmt::format("zelmor-{}:\u2026", transport.empty() ? "overlay" : transport);
    mono_field(d, area, "add-ticket", s.ticket, hint.c_str(), ink);
    return;
  }
  d->AddRectFilled(vec(area.min), vec(area.max), colour(ink.field), 7);
  d->AddRect(vec(area.min), vec(area.max), colour(ink.stroke), 7, 0, 1);
  kit::marks::record("ticket:field", area);
  const Point at{x0 + 10, cy};
  // The invitation has three states: none yet, refused with its reason in text, or ready with the
  // link in text. Only the ready state offers the copy control.
  if (!s.invite) {
    line(d, {0, 1}, Type::Mono,
         view.mesh_enabled ? "making one\u2026" : "the mesh is off: the switch above turns it on", ink.weak, at,
         R - 40 - at.x);
  } else if (!s.invite->ok) {
    line(d, {0, 1}, Type::Mono, s.invite->text, ink.warning, at, R - 40 - at.x);
  } else {
    // The copy words go first, anchored at the right, because their left edge limits the link. If
    // they start at 700 and the link at 400, the link is cut to 700 - 12 - 400 = 288.
    const Rect words = kit::typeface::text(d, {2, 1}, Type::Small, "Copy link", {R - 40, cy}, ink.accent);
    line(d, {0, 1}, Type::Mono, s.invite->text, ink.strong, at, words.min.x - 12 - at.x);
    const Rect copy = words.grown(4, 4);
    const Hit h = sense("add-ticket-copy", copy);
    s.rects.named.emplace_back("ticket:copy", copy);
    // Taking both the press and the release is harmless here, as the same link is stored again.
    if (h.clicked || (h.hovered && ImGui::IsMouseClicked(0))) s.copied = s.invite->text;
  }
}

// Sharing the invitation to Discord, or how the share went.
void discord_line(AddSheet& s, ImDrawList* d, float x0, float cy, float R, const Ink& ink) {
  // Nothing is drawn until a Discord state has arrived. After that the line shows either how this
  // session's share went or a button to start one.
  if (!s.discord) return;
  // Looked up by session, so a share made for an earlier session doesn't stand in for this one.
  if (const auto shared = s.discord->share(s.session.value_or(""))) {
    // Two deliveries have wording of their own. Any other is shown as it came, followed by its
    // reason when there is one, so a new delivery word still reads sensibly.
    const std::string status = shared->delivery == "sent"      ? "sent"
                               : shared->delivery == "sending" ? "sending\u2026"
                               : shared->why ? fmt::format("{}: {}", shared->delivery, *shared->why)
                                             : shared->delivery;
    line(d, {0, 1}, Type::Small, fmt::format("shared to Discord as \u201c{}\u201d \u00b7 {}", shared->title, status),
         shared->delivery == "refused" ? ink.warning : ink.text, {x0, cy}, R - 30 - x0);
    // A rect of no size: it only records that the shared line was drawn and where.
    s.rects.named.emplace_back("discord:shared", Rect{{x0, cy}, {x0, cy}});
    return;
  }
  const bool linked = s.discord->state == "linked";
  const Pressed b = button(s, d, "add-share-discord", "discord:share",
                           linked ? "Share to Discord\u2026" : "Share to Discord", x0, cy, ink);
  if (b.clicked) {
    // Sharing takes a second step. Setting share_title is what opens the card, and confirm_share
    // draws it later in the same ui call. When not linked, the click asks for the Discord settings
    // instead.
    if (linked)
      s.share_title = zelmor_api::discord::default_title(s.discord->member.value_or(""));
    else
      s.ops.emplace_back(op::ShowDiscordSettings{});
  }
  // These words tell the user beforehand what the button will do, so they follow the same linked
  // test as the click.
  const std::string words = linked ? fmt::format("posts this link in #jams on Discord, as {}", s.discord->member.value_or(""))
                            : s.discord->state == "linking"
                                ? std::string("linking this zelmor to Discord\u2026")
                                : std::string("not linked yet: link this zelmor first, in Settings \u203a Discord");
  line(d, {0, 1}, Type::Small, words, ink.weak, {b.rect.max.x + 14, cy}, R - 30 - (b.rect.max.x + 14));
}

// The lines beyond the first the wrapping lines of a picked row take.
int extra_rows(const AddSheet& s, const std::vector<OptLine>& lines, float w) {
  // Each wrapping line already has one row counted among the option lines, hence the minus 1; the
  // floor of 0 covers an empty list. Channels wrapped to three rows add 2. The width must equal
  // the W of option_lines, or the row's height won't match what is drawn in it.
  int extra = 0;
  for (const OptLine l : lines) {
    if (l == OptLine::Channels)
      extra +=
          std::max<int>(0, static_cast<int>(channel_lines(s.channel_choices(), w, body_width).size()) - 1);
    if (l == OptLine::Apps)
      extra += std::max<int>(0, static_cast<int>(app_lines(s.lists.apps, w, body_width).size()) - 1);
  }
  return extra;
}

// The option lines of the picked row under its header.
void option_lines(AddSheet& s, ImDrawList* d, Rect row, const Candidate& c, const view::View& view,
                  const Ink& ink) {
  const float L = row.min.x, T = row.min.y, R = row.max.x;
  // Controls start 158 in from the row's left edge and keep 16 free at its right, which makes the
  // 174 taken off the width. picked_height subtracts the same 174.
  const float x0 = L + 158, W = (R - L) - 174;
  float shift = 0;
  // Taken once for the frame. A pill that changes the set, such as Sends going from Control to
  // Both, adds its lines on the next frame, when picked_height has made room for them.
  const auto lines = opts(s, c, view);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const OptLine l = lines[i];
    // The first line is centred 76 below the top, under the 62 high head, and each next one 40
    // lower. shift adds 34 for every extra row wrapped above. After Channels in three rows,
    // AudioFrom as second line sits at T + 76 + 40 + 68 = T + 184.
    const float cy = T + 76 + 40 * static_cast<float>(i) + shift;
    kit::typeface::text(d, {0, 1}, Type::Small, opt_label(l), {L + 58, cy}, ink.weak);
    // A short form for a plain field on this line; it captures cy by reference, so it belongs to
    // this pass of the loop only.
    const auto field = [&](const char* id, std::string& text, const char* hint, float w) {
      mono_field(d, {{x0, cy - 15}, {x0 + w, cy + 15}}, id, text, hint, ink);
    };
    switch (l) {
      case OptLine::TheApp:
        if (auto v = pills<st::TapMute>(s, d, "tap", kTap, s.tap, x0, cy, ink)) s.tap = *v;
        break;
      case OptLine::ItsAudio:
        if (auto v = pills<st::AudioRoute>(s, d, "route", kRoute, s.route, x0, cy, ink)) s.route = *v;
        break;
      case OptLine::Sends:
        if (auto v = pills<st::Sends>(s, d, "sends", kSends, s.sends, x0, cy, ink)) s.sends = *v;
        break;
      case OptLine::Clock:
        if (auto v = pills<st::MidiClock>(s, d, "clock", kClock, s.clock, x0, cy, ink)) s.clock = *v;
        break;
      case OptLine::WhichApps:
        if (auto v = pills<bool>(s, d, "apps", kApps, s.only_these_apps, x0, cy, ink)) s.only_these_apps = *v;
        break;
      // The same text backs the port of an OSC input and of both network kinds; only the hint
      // differs.
      case OptLine::Port:
        field("add-port", s.port, s.kind == K::NetworkOut ? "5004" : "port", 110);
        break;
      case OptLine::From:
        field("add-from", s.address, "any sender", 240);
        break;
      case OptLine::AudioPort:
        field("add-audio-port", s.audio_port, "5004", 110);
        break;
      case OptLine::Link:
        link_line(s, d, c, view, x0, cy, R, ink);
        break;
      case OptLine::Mesh: {
        // Names and labels run in parallel: the bare name goes into ids and the stored choice,
        // while the label may add the transport.
        const auto names = mesh_names(view);
        std::vector<std::string> labels;
        for (const auto& n : names) {
          const auto* record = mesh_record(view, n);
          labels.push_back(record && !record->transport.empty() ? fmt::format("{} \u00b7 {}", n, record->transport)
                                                                : n);
        }
        const auto at = s.mesh ? std::find(names.begin(), names.end(), *s.mesh) : names.end();
        // With no mesh chosen, or one that has since left the list, the first pill is lit, since
        // at is then the end of names.
        const std::size_t current = at == names.end() ? 0 : static_cast<std::size_t>(at - names.begin());
        float x = x0;
        for (std::size_t i = 0; i < names.size(); ++i) {
          const float w = body_width(labels[i]) + 26;
          // The first name is stored as no choice at all rather than by its name, so the default
          // mesh has a single form in the sheet.
          if (pill(s, d, fmt::format("add-opt:mesh:{}", names[i]), "mesh:" + names[i], labels[i],
                   {{x, cy - 13}, {x + w, cy + 13}}, i == current, ink))
            s.set_mesh(i == 0 ? std::nullopt : std::optional<std::string>(names[i]));
          x += w + 8;
        }
        break;
      }
      case OptLine::Discord:
        discord_line(s, d, x0, cy, R, ink);
        break;
      case OptLine::OverlayNote:
        line(d, {0, 1}, Type::Small, "not encrypted: use on a tailnet, VPN or trusted LAN", ink.weak, {x0, cy},
             R - 30 - x0);
        break;
      case OptLine::MeshOffNote:
        line(d, {0, 1}, Type::Small, "the mesh is off: this turns it on (a network port opens)", ink.text,
             {x0, cy}, R - 30 - x0);
        break;
      case OptLine::ItsTicket:
      case OptLine::LetItIn: {
        // The op needs the name and mesh held in the candidate's id. If the id doesn't parse, the
        // line keeps only its caption.
        const auto key = MeshKey::of(c.id);
        if (!key) break;
        // One layout serves two lines: ending an open session's ticket, or admitting a barred peer
        // again. end picks the wording, the id and the op.
        const bool end = l == OptLine::ItsTicket;
        const Pressed b = button(s, d, fmt::format("add-opt:{}:{}", end ? "end" : "admit", c.id),
                                 end ? "end" : "admit", end ? "End session" : "Admit it", x0, cy, ink);
        if (b.clicked) {
          if (end)
            s.ops.emplace_back(op::MeshEnd{key->name, key->mesh});
          else
            s.ops.emplace_back(op::MeshAdmit{key->name, key->mesh});
        }
        line(d, {0, 1}, Type::Small,
             end ? "nobody joins by it again; who did is let go" : "it may join again with its ticket", ink.weak,
             {b.rect.max.x + 14, cy}, R - 30 - (b.rect.max.x + 14));
        break;
      }
      case OptLine::ItsRow: {
        const auto key = MeshKey::of(c.id);
        if (!key) break;
        const Pressed forget =
            button(s, d, fmt::format("add-opt:forget:{}", c.id), "forget", "Forget", x0, cy, ink);
        if (forget.clicked) s.ops.emplace_back(op::MeshForget{key->name, key->mesh});
        // Placed from the first button's measured rect, so a change to the word Forget can't make
        // the two overlap.
        const Pressed revoke = button(s, d, fmt::format("add-opt:revoke-gone:{}", c.id), "revoke-gone", "Revoke",
                                      forget.rect.max.x + 8, cy, ink);
        if (revoke.clicked) s.ops.emplace_back(op::MeshRevoke{key->name, key->mesh});
        line(d, {0, 1}, Type::Small, "Forget clears it; Revoke keeps it out", ink.weak,
             {revoke.rect.max.x + 14, cy}, R - 30 - (revoke.rect.max.x + 14));
        break;
      }
      case OptLine::ShownAs: {
        const auto* take = take_of(view, c.id);
        // The typed name is kept with the take it belongs to. It is seeded again only when another
        // take is picked; without the id check, text typed for one take could be sent as the name
        // of the next.
        if (!s.rename || s.rename->first != c.id)
          s.rename = {c.id, take && take->custom_name ? *take->custom_name : std::string()};
        // Repeats the width button works out for itself, label plus 26, because the field to its
        // left must be sized first. The button ends 58 from the row's right edge and the field
        // stops 10 before it.
        const float bw = body_width("Rename") + 26;
        const float bx = R - 58 - bw;
        const std::string hint = view::short_take(c.id);
        const Rect f{{x0, cy - 15}, {bx - 10, cy + 15}};
        mono_field(d, f, "add-take-rename", s.rename->second, hint.c_str(), ink);
        s.rects.named.emplace_back("take:name", f);
        // Sends the text as it stands, blank included; the field then shows the take's short form
        // as its hint.
        if (button(s, d, fmt::format("add-opt:take-rename:{}", c.id), "take:rename", "Rename", bx, cy, ink).clicked)
          s.ops.emplace_back(op::RenameTake{c.id, s.rename->second});
        break;
      }
      case OptLine::TheTake: {
        const bool recording = being_recorded(view, c.id);
        const float bw = body_width("Delete\u2026") + 26;
        // The same rect button would compute. It is recorded here so that take:delete exists
        // whether or not the take is recording, and the button below gets an empty name so it
        // isn't recorded twice.
        const Rect r{{x0, cy - 13}, {x0 + bw, cy + 13}};
        s.rects.named.emplace_back("take:delete", r);
        if (recording) {
          // Still being written: nothing to click until it stops.
          d->AddRect(vec(r.min), vec(r.max), colour(ink.stroke), 13, 0, 1);
          kit::typeface::text(d, {1, 1}, Type::Body, "Delete\u2026", r.centre(), ink.weak);
          kit::marks::mark(fmt::format("add-opt:take-delete:{}", c.id), r);
        } else if (button(s, d, fmt::format("add-opt:take-delete:{}", c.id), "", "Delete\u2026", x0, cy, ink)
                       .clicked) {
          const auto* take = take_of(view, c.id);
          // Only opens the question. The delete op itself is queued by confirm_delete after a yes.
          // The second value is the name shown in that question.
          s.delete_take = {c.id, take && take->custom_name ? *take->custom_name : view::short_take(c.id)};
        }
        line(d, {0, 1}, Type::Small,
             recording ? "still recording: it can go once it stops" : "asks first; the take moves to .trash/",
             ink.weak, {r.max.x + 14, cy}, R - 30 - (r.max.x + 14));
        break;
      }
      case OptLine::File: {
        const Rect r{{x0, cy - 15}, {R - 30, cy + 15}};
        mono_field(d, r, "add-clip-file", s.clip_file, "/path/to/loop.mov (H.264, HEVC, ProRes)", ink);
        s.rects.named.emplace_back("clip:file", r);
        break;
      }
      case OptLine::Bpm: {
        const Rect bpm{{x0, cy - 15}, {x0 + 90, cy + 15}};
        mono_field(d, bpm, "add-clip-bpm", s.bpm, "120", ink);
        s.rects.named.emplace_back("clip:bpm", bpm);
        const Rect words =
            kit::typeface::text(d, {0, 1}, Type::Small, "loops every", {x0 + 104, cy}, ink.weak);
        // Set after the measured words, so the field follows their real width in the loaded
        // typeface.
        const Rect bars{{words.max.x + 10, cy - 15}, {words.max.x + 80, cy + 15}};
        mono_field(d, bars, "add-clip-bars", s.bars, "\u2013", ink);
        s.rects.named.emplace_back("clip:bars", bars);
        kit::typeface::text(d, {0, 1}, Type::Small, "bars (blank: at its end)", {bars.max.x + 10, cy},
                            ink.weak);
        break;
      }
      case OptLine::AudioFrom: {
        // Drawn like a control but takes no clicks: Main is the only source this line shows. The
        // 46 is 30 before the word, where the icon sits, and 16 after it.
        const Rect chip{{x0, cy - 15}, {x0 + body_width("Main") + 46, cy + 15}};
        d->AddRectFilled(vec(chip.min), vec(chip.max), colour(ink.raised), 8);
        d->AddRect(vec(chip.min), vec(chip.max), colour(ink.stroke), 8, 0, 1);
        kit::kind::icon(d, kind::Kind::Mix, ink.text, {x0 + 16, cy}, 14);
        kit::typeface::text(d, {0, 1}, Type::Body, "Main", {x0 + 30, cy}, ink.strong);
        break;
      }
      case OptLine::Channels: {
        // Read before the pills are drawn, so exactly the old choice stays lit through this frame
        // even when a click replaces it.
        const auto shown = s.shown_channels();
        const auto rows = channel_lines(s.channel_choices(), W, body_width);
        for (std::size_t k = 0; k < rows.size(); ++k) {
          float x = x0;
          const float y = cy + 34 * static_cast<float>(k);
          for (const auto& p : rows[k]) {
            const Rect r{{x, y - 13}, {x + p.width, y + 13}};
            if (pill(s, d, fmt::format("add-opt:channels:{}", p.choice.debug()),
                     "channels:" + p.choice.debug(), p.words, r, shown && *shown == p.choice, ink))
              s.channels = p.choice;
            x += p.width + 8;
          }
        }
        // Moves the lines below down by the extra rows. The floor of 1 comes before the
        // subtraction because the count is unsigned: 0 - 1 would wrap to a huge number and throw
        // the lines off the sheet.
        shift += 34 * static_cast<float>(std::max<std::size_t>(rows.size(), 1) - 1);
        break;
      }
      case OptLine::InTheVibe: {
        // A single row with no wrapping, so opts and picked_height count it as one line. Clips
        // past the edge are left out.
        float x = x0, used = 0;
        for (const auto& path : s.lists.video.clips) {
          const auto slash = path.rfind('/');
          // The pill shows the file name after the last slash, while its id and the stored value
          // use the full path, so two clips of one name in different folders stay apart.
          const std::string shown = slash == std::string::npos ? path : path.substr(slash + 1);
          const float w = body_width(shown) + 26;
          // Each clip takes its text plus 26 of padding and 8 of gap. With W at 400 and names 120
          // wide, the total goes 154, 308, 462, so two pills are drawn.
          used += body_width(shown) + 34;
          if (used > W) break;
          const Rect r{{x, cy - 13}, {x + w, cy + 13}};
          // The typed path with blanks and tabs trimmed at both ends, so a padded path still
          // lights its clip. The all-blank case is split off first, because substr throws when
          // started at npos. The field itself isn't changed.
          const auto file = s.clip_file.find_first_not_of(" \t") == std::string::npos
                                ? std::string()
                                : s.clip_file.substr(s.clip_file.find_first_not_of(" \t"),
                                                     s.clip_file.find_last_not_of(" \t") -
                                                         s.clip_file.find_first_not_of(" \t") + 1);
          if (pill(s, d, fmt::format("add-opt:clip:vibe:{}", path), "clip:vibe:" + path, shown, r,
                   file == path, ink))
            s.clip_file = path;
          x += w + 8;
        }
        break;
      }
      case OptLine::Apps: {
        const auto rows = app_lines(s.lists.apps, W, body_width);
        for (std::size_t k = 0; k < rows.size(); ++k) {
          float x = x0;
          const float y = cy + 34 * static_cast<float>(k);
          for (const auto& [app, w] : rows[k]) {
            const Rect r{{x, y - 13}, {x + w, y + 13}};
            // Only the release flips the tick. Acting on the press too, as pill does, would tick
            // the app and then untick it again.
            const Hit h = sense(fmt::format("add-opt:app:{}", app.source), r);
            if (h.hovered) d->AddRectFilled(vec(r.min), vec(r.max), colour(lightened(ink.chip)), 13);
            const Rect box{{x + 14, y - 8}, {x + 30, y + 8}};
            const bool on = s.ticked.contains(app.source);
            if (on) {
              d->AddRectFilled(vec(box.min), vec(box.max), colour(ink.accent), 4);
              const std::array<ImVec2, 3> tick{ImVec2{x + 10 + 8, y}, ImVec2{x + 12.8f + 8, y + 2.8f},
                                               ImVec2{x + 18 + 8, y - 2.8f}};
              d->AddPolyline(tick.data(), 3, colour(ink.on_accent), 0, 1.8f);
            } else {
              d->AddRect(vec(box.min), vec(box.max), colour(ink.stroke), 4, 0, 1.5f);
            }
            kit::typeface::text(d, {0, 1}, Type::Body, app.name, {x + 38, y}, ink.strong);
            s.rects.named.emplace_back("tick:" + app.source, r);
            if (h.clicked) {
              // erase returns 0 when the source wasn't ticked, and only then is it added, which
              // makes one click a toggle.
              if (!s.ticked.erase(app.source)) s.ticked.insert(app.source);
            }
            x += w + 8;
          }
        }
        shift += 34 * static_cast<float>(std::max<std::size_t>(rows.size(), 1) - 1);
        break;
      }
      default:
        break;
    }
  }
}

// Draws one candidate and handles its pick. The picked row is taller, and the part below its head
// holds the option lines. c.id keys the probe's results, the recorded rects and the pick, so it
// must be unique in the list.
void row(AddSheet& s, ImDrawList* d, Rect rect, const Candidate& c, const view::View& view, bool picked,
         const Ink& ink, const kit::Palette& palette) {
  const float L = rect.min.x, T = rect.min.y, R = rect.max.x, cy = T + 31;
  const Rect head{{L, T}, {R, T + 62}};
  // Only the 62 high head is this item, and it lets later controls overlap it. The address field
  // and the settings button lie inside the head and would otherwise lose their clicks to the row.
  const Hit h = sense(fmt::format("add-row:{}", c.id), head, true);
  d->AddRectFilled(vec(rect.min), vec(rect.max), colour(h.hovered && !picked ? lightened(ink.row) : ink.row),
                   12);
  if (picked) d->AddRect(vec(rect.min), vec(rect.max), colour(ink.accent_stroke), 12, 0, 1.5f);
  // The right edge left for text. It starts 56 in to clear the pick mark, and whatever is drawn at
  // the right moves it further left, so the title and detail are cut before they run under it.
  float limit = R - 56;
  // At most one live element at the right: meter, permission, listening.
  const auto level = s.probe.levels.find(c.id);
  // The order of the tests below is the precedence: a candidate with a meter shows it even if the
  // probe also holds a need or a listening result for it.
  const auto need = s.probe.needs.find(c.id);
  const auto listens = s.probe.listening.find(c.id == "typed" ? std::string("typed") : c.id);
  if (level != s.probe.levels.end()) {
    const Rect meter{{limit - 205, cy - 7}, {limit, cy + 7}};
    kit::level::paint(d, meter, false, true, palette, level->second.second, level->second.first);
    s.rects.named.emplace_back("meter:" + c.id, meter);
    kit::marks::record("meter:" + c.id, meter);
    limit = meter.min.x - 16;
  } else if (need != s.probe.needs.end()) {
    const Rect b = kit::button::open_settings(fmt::format("add-row:{}", c.id), {2, 1}, {limit, cy},
                                              need->second.pane, need->second.url, palette);
    s.rects.buttons.emplace_back(c.id, b);
    limit = b.min.x - 16;
  } else if (listens != s.probe.listening.end()) {
    const std::string_view words = listens->second ? "listening" : "nobody listening";
    const Rect w = kit::typeface::text(d, {2, 1}, Type::Small, words, {limit, cy}, ink.text);
    // The dot is placed from the left edge of the words, which are anchored at the right and vary
    // in length.
    kit::live::dot(d, listens->second ? 0 : 2, std::nullopt, palette, {w.min.x - 10, cy}, 3.5f);
    limit = w.min.x - 24;
  }
  // The row for typing an address shows a plus sign and a field in place of the icon and detail
  // line. Both kinds write to the same s.address.
  const bool typing = c.id == "typed" && (s.kind == K::OscOut || s.kind == K::NetworkOut);
  if (typing) {
    d->AddLine(vec({L + 23, cy}), vec({L + 37, cy}), colour(ink.text), 1.6f);
    d->AddLine(vec({L + 30, cy - 7}), vec({L + 30, cy + 7}), colour(ink.text), 1.6f);
    const Rect t = line(d, {0, 1}, Type::Strong, c.title, ink.strong, {L + 58, cy}, limit - (L + 58));
    const float x = t.max.x + 16;
    // The field is at most 260 wide and gives way to limit, so the listening words at its right
    // stay readable.
    const Rect field{{x, cy - 15}, {std::min(x + 260, limit), cy + 15}};
    mono_field(d, field, "add-address", s.address, s.kind == K::OscOut ? "host:port" : "host", ink);
  } else {
    kit::kind::icon(d, c.icon, ink.text, {L + 30, cy}, 20);
    line(d, {0, 2}, Type::Strong, c.title, ink.strong, {L + 58, cy - 1}, std::max(limit - (L + 58), 10.0f));
    // A missing permission takes the place of the detail line and is drawn in the warning colour.
    if (need != s.probe.needs.end())
      line(d, {0, 0}, Type::Small, fmt::format("Needs {} access", need->second.name), ink.warning,
           {L + 58, cy + 1}, std::max(limit - (L + 58), 10.0f));
    else
      line(d, {0, 0}, Type::Small, c.detail, ink.weak, {L + 58, cy + 1}, std::max(limit - (L + 58), 10.0f));
  }
  pick_mark(d, picked, ink, {R - 30, cy});
  const bool over = ImGui::IsMouseHoveringRect(vec(rect.min), vec(rect.max));
  // A release on the head picks the row. The second test covers a press that another control in
  // the row takes, such as the address field, so typing there also picks it. It is held to
  // unpicked rows, so pressing an option doesn't pick again.
  if (h.clicked || (!picked && over && ImGui::IsMouseClicked(0))) s.pick(c.id);
  s.rects.rows.emplace_back(c.id, rect);
  if (!picked) return;
  // Cleared as it is used: the list scrolls to the pick on one frame, and the user can scroll
  // freely after that.
  if (s.scroll_to_picked) {
    s.scroll_to_picked = false;
    ImGui::SetCursorScreenPos(vec(rect.min));
    ImGui::SetScrollHereY(0.5f);
  }
  option_lines(s, d, rect, c, view, ink);
}

// Draws the card into the current window from top to bottom and returns what was decided, or
// nothing. The tests run in order and each overwrites out, so a valid Add later in the frame
// replaces a Close from earlier. Data requests and changes go to pending, while edits are written
// straight into s.
std::optional<Outcome> draw(AddSheet& s, Rect card, std::uint64_t now, std::vector<op::Op>& pending,
                            const view::View& view, const kit::Palette& palette) {
  const Ink ink = Ink::of(palette);
  ImDrawList* d = ImGui::GetWindowDrawList();
  std::optional<Outcome> out;
  const float x = card.min.x, y = card.min.y, R = card.max.x, B = card.max.y;
  // The names and rects are collected afresh on each frame; stale ones would point at controls
  // that are no longer there.
  s.rects = {};
  constexpr std::array<std::pair<float, int>, 3> shadow{{{18, 32}, {10, 24}, {4, 18}}};
  // Three faint layers from widest to narrowest, each lowered by 6. Where they overlap the alphas
  // add up, so the shadow darkens towards the card.
  for (const auto& [grow, alpha] : shadow) {
    const Rect g = card.grown(grow, grow);
    d->AddRectFilled(vec({g.min.x, g.min.y + 6}), vec({g.max.x, g.max.y + 6}), IM_COL32(0, 0, 0, alpha),
                     14 + grow);
  }
  d->AddRectFilled(vec(card.min), vec(card.max), colour(ink.panel), 14);
  d->AddRect(vec(card.min), vec(card.max), colour(ink.stroke), 14, 0, 1);

  // Head: the title, the side switch, the close button.
  const Rect title =
      kit::typeface::text(d, {0, 1}, Type::Heading, s.side == Side::inputs ? "Add an input" : "Add an output",
                          {x + 22, y + 29}, ink.strong);
  float sx = title.max.x + 16;
  for (const Side side : {Side::inputs, Side::outputs}) {
    const std::string_view word = side == Side::inputs ? "Input" : "Output";
    const float w = kit::typeface::width(Type::Small, word) + 26;
    const Rect seg{{sx, y + 16}, {sx + w, y + 42}};
    const Hit h = sense(fmt::format("add-side:{}", word), seg);
    if (side == s.side) d->AddRectFilled(vec(seg.min), vec(seg.max), colour(ink.chip), 13);
    kit::typeface::text(d, {1, 1}, Type::Small, word, seg.centre(), side == s.side ? ink.strong : ink.weak);
    s.rects.named.emplace_back(fmt::format("side:{}", word), seg);
    // Changing side also changes the kind, to the first choice for that side, and asks for that
    // side's lists. A click on the side already shown does nothing, so the current kind and its
    // fields survive it.
    if (h.clicked && side != s.side) {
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
  if (closing.clicked) out = Outcome{Outcome::Kind::Close, std::nullopt};

  // The fixed frame of the card: a head of 58, a footer of 70 and a left column of 250. The
  // positions below are built from these same numbers.
  d->AddLine(vec({x, y + 58}), vec({R, y + 58}), colour(ink.stroke), 1);
  d->AddLine(vec({x, B - 70}), vec({R, B - 70}), colour(ink.stroke), 1);
  d->AddLine(vec({x + 250, y + 58}), vec({x + 250, B - 70}), colour(ink.stroke), 1);

  // The kinds.
  const auto kinds = kinds_of(s.side);
  const float H = (B - 70) - (y + 58);
  // Kinds are 50 high when there is room and shrink to fit when not; 0.6 is the share of the
  // caption and 16 the margins. In a card 612 high H is 484, so ten kinds get 468 / 10.6, about 44
  // each, while six would stop at 50.
  const float h = std::min(50.0f, (H - 16) / (static_cast<float>(kinds.size()) + 0.6f));
  float ky = y + 58 + 8;
  bool captioned = false;
  for (const AddKind k : kinds) {
    // The caption goes in once, before the first kind outside these four. It divides the column
    // properly only while kinds_of lists those four ahead of the rest.
    if (!captioned && k != K::AudioDevice && k != K::AppSound && k != K::RecordedTake && k != K::AudioOut) {
      captioned = true;
      kit::typeface::text(d, {0, 1}, Type::Caption, "More kinds", {x + 24, ky + 0.3f * h}, ink.weak);
      ky += 0.6f * h;
    }
    const Rect r{{x + 12, ky}, {x + 238, ky + h - 4}};
    const Hit hit = sense(fmt::format("add-kind:{}", static_cast<int>(k)), r);
    if (k == s.kind || hit.hovered)
      d->AddRectFilled(vec(r.min), vec(r.max), colour(k == s.kind ? ink.row : ink.raised), 10);
    const Rgba tint = k == K::Lights ? ink.weak : ink.text;
    const float cy = r.centre().y;
    kit::kind::icon(d, kind_icon(k), tint, {x + 36, cy}, 18);
    kit::typeface::text(d, {0, 1}, Type::Body, label(k), {x + 62, cy},
                        k == K::Lights ? ink.weak : ink.strong);
    std::string right;
    // The count comes first. Without one, a kind whose target is typed says "port" and the mesh
    // says "ticket".
    if (const auto n = s.count(k, view))
      right = fmt::format("{}", *n);
    else if (typed(k))
      right = "port";
    else if (k == K::Mesh)
      right = "ticket";
    if (!right.empty()) kit::typeface::text(d, {2, 1}, Type::Mono, right, {x + 226, cy}, ink.weak);
    // Guarded so that a click on the kind already shown doesn't go through set_kind again.
    if (hit.clicked && k != s.kind) s.set_kind(k);
    ky += h;
  }

  // The right pane: the description, the find box, the list.
  const float px = x + 250 + 24, pr = R - 24, pw = pr - px;
  const auto rows = s.rows(view);
  // The candidates are kept beside the rows, since the find box and the "Already added" note
  // depend on them and not on what the list shows.
  const auto all = s.candidates(view);
  const std::size_t free = static_cast<std::size_t>(
      std::count_if(all.begin(), all.end(), [](const auto& c) { return !c.added(); }));
  // The find box appears from the fourth candidate not yet added. Searching can't make it vanish
  // by emptying the rows, because rows aren't what is counted.
  const bool finding = free > 3;
  // Leaves room at the right for what stands beside the text: 300 for the find box of 280 and its
  // gap, or 170 for the mesh switch.
  const float desc_w = finding ? pw - 300 : s.kind == K::Mesh ? pw - 170 : pw;
  float dy = y + 58 + 20;
  const auto desc = kit::typeface::wrap_words(Type::Small, description(s), desc_w, 4);
  for (const auto& l : desc) {
    kit::typeface::text(d, {0, 0}, Type::Small, l, {px, dy}, ink.text);
    dy += kit::typeface::height(Type::Small);
  }
  if (finding) {
    const Rect box{{pr - 280, y + 58 + 20}, {pr, y + 58 + 56}};
    d->AddRectFilled(vec(box.min), vec(box.max), colour(ink.field), 8);
    d->AddRect(vec(box.min), vec(box.max), colour(ink.stroke), 8, 0, 1);
    kit::LineEdit how;
    how.type = Type::Body;
    how.ink = ink.strong;
    how.hint = "Find";
    how.hint_ink = ink.weak;
    // Focus is asked for on one frame only. Left set, it would pull the keyboard back from the
    // other fields on every frame.
    how.focus = std::exchange(s.focus_find, false);
    kit::line_edit("##add-find", {{box.min.x + 30, box.min.y + 8}, {box.max.x - 10, box.max.y - 8}}, s.find,
                   how);
    kit::marks::mark("add-find", box);
    // The list starts under whichever reaches lower, the description or the box.
    dy = std::max(dy, box.max.y);
  }
  if (s.kind == K::Mesh) {
    // The mesh's own switch: joining or inviting needs it on.
    const std::string_view word = view.mesh_enabled ? "Mesh on" : "Mesh off";
    const Rect sw{{pr - 26, y + 58 + 20}, {pr, y + 58 + 34}};
    // The word is part of the target, so its width is measured before it is drawn.
    const Rect whole{{sw.min.x - 10 - kit::typeface::width(Type::Small, word), sw.min.y - 6}, {sw.max.x, sw.max.y + 6}};
    const Hit h = sense("add-mesh-switch", whole);
    d->AddRectFilled(vec(sw.min), vec(sw.max), colour(view.mesh_enabled ? ink.accent : ink.chip), 7);
    const float knob = view.mesh_enabled ? sw.max.x - 7 : sw.min.x + 7;
    d->AddCircleFilled(vec({knob, sw.centre().y}), 5, colour(view.mesh_enabled ? ink.on_accent : ink.text));
    kit::typeface::text(d, {2, 1}, Type::Small, word, {sw.min.x - 10, sw.centre().y}, ink.text);
    // Sends the opposite of what view says and leaves the drawn state alone, so the switch moves
    // once the view reports the change.
    if (h.clicked) s.ops.emplace_back(op::SetMesh{!view.mesh_enabled});
    dy = std::max(dy, whole.max.y);
  }
  // The kinds NDI serves say so under the description when its runtime is missing; the lists stay usable.
  if ((s.kind == K::NdiAudio || s.kind == K::Video || s.kind == K::VideoOut) && s.lists.ndi &&
      s.lists.ndi->state == "missing")
    dy = ndi::notice("add-ndi", *s.lists.ndi, list_op(s.kind), {px, dy + 12}, desc_w, palette, pending).bottom;
  dy += 12;

  // The list, scrolling down to the footer rule.
  const Rect list{{px, dy}, {pr, B - 70 - 8}};
  ImGui::SetCursorScreenPos(vec(list.min));
  // A child window gives the list its own clipping and scrolling. Everything up to EndChild must
  // draw on the child's draw list, which is why ld is fetched anew.
  ImGui::BeginChild("add-list", ImVec2(list.width(), list.height()), false);
  {
    ImDrawList* ld = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float w = list.width() - 12;
    float ry = at.y + 2;
    // Read before the rows are drawn. A click in the loop changes the pick for the next frame, so
    // this frame doesn't end up with two tall rows or none.
    const auto key = s.picked_key(view);
    for (const auto& c : rows) {
      const bool picked = key && *key == c.id;
      // The height is worked out before drawing because row paints its background first.
      const float rh = picked ? picked_height(s, c, view, w) : 62;
      row(s, ld, {{at.x, ry}, {at.x + w, ry + rh}}, c, view, picked, ink, palette);
      ry += rh + 12;
    }
    // Kinds with a typed target and the lights are left out, as an empty list isn't news there.
    // The wording tells an empty kind from a search without hits.
    if (rows.empty() && !typed(s.kind) && s.kind != K::Lights) {
      kit::typeface::text(ld, {0, 1}, Type::Small,
                          s.find.empty() ? "Nothing of this kind here right now." : "Nothing matches.",
                          {at.x + 4, ry + 15}, ink.weak);
      ry += 30;
    }
    std::string note;
    std::vector<std::string> already;
    // Built from all the candidates, so what is already added stays named even when a search hides
    // it.
    for (const auto& c : all)
      if (auto a = c.already()) already.push_back(std::move(*a));
    if (!already.empty()) {
      note = "Already added: ";
      for (std::size_t i = 0; i < already.size(); ++i) note += (i ? ", " : "") + already[i];
      note += ". ";
    }
    const bool devices = s.kind == K::AudioDevice || s.kind == K::Video || s.kind == K::MidiIn ||
                         s.kind == K::Gamepad || s.kind == K::AudioOut || s.kind == K::MidiOut;
    // Held back when neither a row nor an added device is there, where the line above has already
    // said that nothing is here.
    if (devices && (!rows.empty() || !already.empty()))
      note += "Unplugged devices appear here when they come back.";
    for (const auto& l : kit::typeface::wrap_words(Type::Small, note, w - 8, 6)) {
      kit::typeface::text(ld, {0, 0}, Type::Small, l, {at.x + 4, ry}, ink.weak);
      ry += kit::typeface::height(Type::Small);
    }
    // Text painted on the draw list doesn't count towards the child's content size. The one pixel
    // item at the end does, so the scroll range reaches past the note.
    ImGui::SetCursorScreenPos({at.x, ry + 4});
    ImGui::Dummy({1, 1});
  }
  ImGui::EndChild();
  // Asked after the list, so a row picked or a mesh changed on this frame is already taken into
  // account.
  if (auto invite = s.invite_op(view)) pending.push_back(std::move(*invite));
  // The Discord link state, once a second while a link is there to share.
  if (s.kind == K::Mesh && s.picked == "invite" && s.invite && s.invite->ok &&
      (!s.discord_asked || now - *s.discord_asked >= 1'000'000)) {
    // now is in microseconds. With nothing asked yet the first request goes out at once, and the
    // stored time then holds back the next for a full second.
    s.discord_asked = now;
    pending.emplace_back(op::DiscordStatus{});
  }
  // Moves over the ops the rows and the mesh switch raised. The exchange leaves s.ops empty, so
  // none of them is sent again on the next frame.
  for (auto& op : std::exchange(s.ops, {})) pending.push_back(std::move(op));

  // The footer.
  const float mid = B - 35;
  // Where the footer's controls end: the status line starts after them.
  float after = x + 22;
  if (s.kind != K::Lights) {
    kit::typeface::text(d, {0, 1}, Type::Small, "Name", {x + 22, mid}, ink.text);
    const Rect box{{x + 66, mid - 21}, {x + 366, mid + 21}};
    d->AddRectFilled(vec(box.min), vec(box.max), colour(ink.field), 8);
    d->AddRect(vec(box.min), vec(box.max), colour(ink.stroke), 8, 0, 1);
    // For these kinds the name is shown but can't be edited, and a hint says where it comes from.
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
      // Until the user types, the name follows the pick. It is set before the copy below is taken,
      // so a new suggestion isn't mistaken for typing.
      if (!s.name_typed) s.name = s.suggested(view);
      const std::string before = s.name;
      kit::LineEdit how;
      how.type = Type::Body;
      how.ink = ink.strong;
      how.hint = "what its row is called";
      how.hint_ink = ink.weak;
      kit::line_edit("##add-name", {{box.min.x + 12, mid - 10}, {box.max.x - 12, mid + 10}}, s.name, how);
      if (s.name != before) {
        const auto t = s.name.find_first_not_of(" \t");
        // Clearing the field, or leaving only blanks in it, hands the name back to the suggestion
        // from the next frame on.
        s.name_typed = t != std::string::npos;
      }
    }
    kit::marks::mark("add-name", box);
    s.rects.named.emplace_back("name", box);
    after = box.max.x + 16;
    // Only the inputs that carry live sound offer to join a mix. With none set in into_mix the
    // words name Main.
    if (s.kind == K::AudioDevice || s.kind == K::AppSound || s.kind == K::NetworkIn ||
        s.kind == K::NdiAudio) {
      const std::string words = fmt::format("Join {}", s.into_mix ? *s.into_mix : std::string("Main"));
      const Rect check{{box.max.x + 18, mid - 8}, {box.max.x + 34, mid + 8}};
      const Rect whole{check.min, {check.max.x + 8 + body_width(words), check.max.y}};
      const Hit h = sense("add-join", whole.grown(2, 4));
      kit::paint::check(d, check, s.join, 4, palette);
      kit::typeface::text(d, {0, 1}, Type::Body, words, {check.max.x + 8, mid}, ink.text);
      // Flips on the release alone; with the press counted as well it would flip twice and end
      // where it began.
      if (h.clicked) s.join = !s.join;
      after = whole.max.x + 16;
    }
  }
  // Built after the name and the join box, so it holds this frame's edits. It is either the thing
  // to add or, as its error, the words for what is still missing.
  const Requested request = s.request(view);
  // Joining with the mesh off also turns it on, so the button says so. Its width is measured from
  // the word, and Cancel is placed from its left edge.
  const std::string go = s.kind == K::Mesh && s.picked && *s.picked == "join" && !view.mesh_enabled
                             ? "Turn on and join"
                         : s.side == Side::inputs ? "Add input"
                                                  : "Add output";
  const float gw = kit::typeface::width(Type::Strong, go) + 44;
  const Rect add{{R - 22 - gw, mid - 21}, {R - 22, mid + 21}};
  // Takes clicks even while grey: a try without a valid request is what brings up the reason.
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

  // The status line, left of Cancel: the hub's refusal, else what is missing.
  const float status_x = after, status_y = mid;
  const float status_w = cancel.min.x - 12 - status_x;
  // The refusal wins over the missing part. A freshly opened sheet shows neither: the missing part
  // waits until something is picked or an add has been tried.
  if (s.note) {
    line(d, {0, 1}, Type::Small, *s.note, ink.warning, {status_x, status_y}, status_w);
    kit::marks::record("add-status", {{status_x, status_y - 8}, {status_x + status_w, status_y + 8}});
  } else if (!request && (s.picked || s.tried)) {
    line(d, {0, 1}, Type::Small, request.error(), ink.weak, {status_x, status_y}, status_w);
    kit::marks::record("add-status", {{status_x, status_y - 8}, {status_x + status_w, status_y + 8}});
  }
  // Enter answers neither the delete question nor the share card.
  const bool enter = !s.delete_take && !s.share_title &&
                     (ImGui::IsKeyPressed(kEnter, false) || ImGui::IsKeyPressed(kPadEnter, false));
  if (enter || adding.clicked || (adding.hovered && ImGui::IsMouseClicked(0))) {
    if (request)
      out = Outcome{Outcome::Kind::Add, *request};
    else
      s.tried = true;
  }
  return out;
}

}  // namespace

// Decides which option lines a picked candidate has, in the order they are drawn. picked_height
// calls it for the room and option_lines for the drawing, so it must depend only on its arguments
// and give both the same answer within a frame. An empty list leaves the row at its head's height.
std::vector<OptLine> opts(const AddSheet& s, const Candidate& c, const view::View& view) {
  switch (s.kind) {
    case K::AudioDevice:
    case K::NdiAudio:
      if (!Channels::offered(s.device_channels(c.id)).empty()) return {OptLine::Channels};
      return {};
    case K::AppSound:
      // The capture of everything but this app can be narrowed to ticked apps; the list of apps
      // follows only then. A single app has just the mute choice.
      if (c.id == "all-except:this") {
        if (s.only_these_apps) return {OptLine::WhichApps, OptLine::Apps, OptLine::TheApp};
        return {OptLine::WhichApps, OptLine::TheApp};
      }
      return {OptLine::TheApp};
    case K::NetworkIn:
      return {OptLine::Port, OptLine::From};
    case K::Mesh: {
      const auto key = MeshKey::of(c.id);
      // A peer already added has nothing left to set, and an id that isn't a mesh key has no lines
      // either.
      if (c.added() || !key) return {};
      using M = MeshKey::Kind;
      switch (key->kind) {
        case M::Invite:
        case M::Join: {
          std::vector<OptLine> lines{OptLine::Link};
          // A choice of mesh is offered only when there are at least two to choose from.
          if (mesh_names(view).size() >= 2) lines.push_back(OptLine::Mesh);
          if (key->kind == M::Invite && s.shares()) lines.push_back(OptLine::Discord);
          if (s.notes_overlay(view)) lines.push_back(OptLine::OverlayNote);
          // Only joining shows this warning, since adding an invitation doesn't go through "Turn
          // on and join".
          if (key->kind == M::Join && !view.mesh_enabled) lines.push_back(OptLine::MeshOffNote);
          return lines;
        }
        case M::OpenSession:
          return {OptLine::ItsTicket};
        case M::Barred:
          return {OptLine::LetItIn};
        case M::Gone:
          return {OptLine::ItsRow};
        case M::Joined:
          return {};
      }
      return {};
    }
    case K::Video:
      if (c.id != "clip") return {};
      if (!s.lists.video.clips.empty()) return {OptLine::InTheVibe, OptLine::File, OptLine::Bpm};
      return {OptLine::File, OptLine::Bpm};
    case K::OscIn:
      return {OptLine::Port};
    case K::RecordedTake:
      // The audio route is left out while the take is still being written; its name and the delete
      // line stay.
      if (being_recorded(view, c.id)) return {OptLine::ShownAs, OptLine::TheTake};
      return {OptLine::ItsAudio, OptLine::ShownAs, OptLine::TheTake};
    case K::AudioOut:
      // Stereo or less leaves no pair to choose, so the channel pills need more than two channels.
      if (s.device_channels(c.id) > 2) return {OptLine::Channels, OptLine::AudioFrom};
      return {OptLine::AudioFrom};
    case K::OscOut:
      // Plain control needs no audio settings. Choosing audio or both adds the port and source,
      // which takes the row from 108 to 188 high.
      if (s.sends == st::Sends::osc) return {OptLine::Sends};
      return {OptLine::Sends, OptLine::AudioPort, OptLine::AudioFrom};
    case K::NetworkOut:
      return {OptLine::Port, OptLine::AudioFrom};
    case K::MidiOut:
      return {OptLine::Clock};
    default:
      return {};
  }
}

// Wraps the channel pills into rows without splitting a group of one variant where that can be
// avoided. It keeps the order of choices, and an empty list gives no rows. measure is passed in,
// so the layout can be worked out without a window.
std::vector<std::vector<Pill>> channel_lines(const std::vector<Channels>& choices, float width,
                                             float (*measure)(std::string_view)) {
  std::vector<std::vector<Pill>> lines;
  // The width used in the current row, counting the gap after its last pill, so u + w is exactly
  // where the next pill would end.
  float u = 0;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    Pill p{choices[i].words(), choices[i], measure(choices[i].words()) + 26};
    const float w = p.width;
    const bool starts_group = i > 0 && choices[i].variant != choices[i - 1].variant;
    float g = 0;
    // At the first pill of a new variant, g becomes the width of that whole run: its pills and the
    // gaps between them.
    if (starts_group) {
      for (std::size_t j = i; j < choices.size() && choices[j].variant == choices[i].variant; ++j)
        g += measure(choices[j].words()) + 26 + (j > i ? 8 : 0);
    }
    // The next pill would fit but its group wouldn't, and a fresh row could hold the group whole.
    // With width 360, three pills of 80 leave u at 264. A group of two needs 168 and would end at
    // 432, so it starts a new row. A group wider than a full row isn't moved, as it would be split
    // anyway.
    if (!lines.empty() && width >= u + w && starts_group && u + g > width && width >= g) {
      lines.emplace_back();
      u = 0;
    } else if (!lines.empty() && width >= u + w) {
      // Joins the current line.
    } else {
      // The first pill, or one that doesn't fit. A pill wider than the pane still gets a row, so
      // none is dropped.
      lines.emplace_back();
      u = 0;
    }
    lines.back().push_back(std::move(p));
    u += w + 8;
  }
  return lines;
}

// Wraps the apps in order, with their widths, leaving out the one marked as this program. The
// width is the name plus 40, as the tick box and margins put the text 38 in.
std::vector<std::vector<std::pair<zelmor_api::state::AppInfo, float>>> app_lines(
    const std::vector<zelmor_api::state::AppInfo>& apps, float width, float (*measure)(std::string_view)) {
  std::vector<std::vector<std::pair<zelmor_api::state::AppInfo, float>>> lines;
  float u = 0;
  for (const auto& a : apps) {
    if (a.this_) continue;
    const float w = measure(a.name) + 40;
    // With width 300 and names 100 wide, each pill is 140 and a step is 148: the second ends at
    // 288, the third would end at 436 and starts a new row.
    if (lines.empty() || (u > 0 && u + w > width)) {
      lines.emplace_back();
      u = 0;
    }
    lines.back().emplace_back(a, w);
    u += w + 8;
  }
  return lines;
}

// The height row will need, worked out ahead of drawing: 62 for the head, 40 per option line, 6 at
// the foot and 34 per extra wrapped row. An output with Channels in three rows and AudioFrom takes
// 62 + 80 + 6 + 68 = 216. A change to the spacing in option_lines must be made here too.
float picked_height(const AddSheet& s, const Candidate& c, const view::View& view, float pane_width) {
  const auto lines = opts(s, c, view);
  if (lines.empty()) return 62;
  return 62 + 40 * static_cast<float>(lines.size()) + 6 +
         34 * static_cast<float>(extra_rows(s, lines, pane_width - 174));
}

// Shows the shared data as JSON indented by 2. The title goes through title_of, as it does before
// confirm_share sends it, so the preview and the op carry the same one.
std::string share_preview(std::string_view link, std::string_view title, std::string_view session) {
  return zelmor_api::discord::shared_data("zelmor", "1.2.2", link, zelmor_api::discord::title_of(title), session)
      .dump(2);
}

// Shows the question for as long as delete_take is set and acts on the answer. It must run after
// the sheet's own window has ended, since it is drawn over the card.
void confirm_delete(AddSheet& s, Rect card, std::vector<op::Op>& pending) {
  if (!s.delete_take) return;
  const auto asked = kit::ask::ask(card, 14, "delete-take", fmt::format("Delete {}?", s.delete_take->second),
                                   "It moves to .trash/ beside the takes folder, and leaves the list.", "Delete");
  s.rects.named.emplace_back("delete-take:yes", asked.yes);
  s.rects.named.emplace_back("delete-take:no", asked.no);
  if (asked.choice == kit::ask::Choice::Confirm) {
    // The op copies the id before the reset below destroys it. Resetting also makes sure the op is
    // queued only once.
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
  // The invitation can go away while the card is open. The card then closes itself, as everything
  // below reads the invite and the session without checking again.
  if (!s.invite || !s.invite->ok || !s.session) {
    s.share_title.reset();
    return;
  }
  const Ink ink = Ink::of(kit::Palette::installed());
  // Worked out before the field is drawn, so a keystroke reaches the preview, the button and the
  // sent title together on the next frame.
  const std::string title = zelmor_api::discord::title_of(*s.share_title);
  const std::string preview = share_preview(s.invite->text, *s.share_title, *s.session);
  ImGui::SetNextWindowPos(vec(card.min));
  ImGui::SetNextWindowSize({card.width(), card.height()});
  // Asked for on every frame, unlike for the sheet, so the card stays in front and a click can't
  // bring the sheet over it.
  ImGui::SetNextWindowFocus();
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
  ImGui::Begin("share-discord-over", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBackground);
  // ImGui reads the padding in Begin, so it can be restored at once and doesn't leak into other
  // windows.
  ImGui::PopStyleVar();
  ImDrawList* d = ImGui::GetWindowDrawList();
  d->AddRectFilled(vec(card.min), vec(card.max), IM_COL32(0, 0, 0, 115), 14);
  std::vector<std::string> lines;
  // Cuts the preview at its line breaks, then wraps each piece to 516, the card's 560 less 22 at
  // each side. The last piece has no break: the whole rest is taken and the loop ends.
  for (std::string_view rest = preview; !rest.empty();) {
    const auto nl = rest.find('\n');
    for (auto& l : kit::typeface::wrap(Type::Mono, rest.substr(0, nl), 516, 1000)) lines.push_back(std::move(l));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  }
  const float lh = kit::typeface::height(Type::Mono);
  const float preview_h = lh * static_cast<float>(lines.size());
  // 232 covers what isn't preview: 136 above it, 84 below and 12 to spare. Ten lines of 16 give
  // 392. The cap keeps the card 24 shorter than the sheet, and lines that don't fit are then left
  // out.
  const float h = std::min(preview_h + 232, card.height() - 24);
  const Point c = card.centre();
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
    // Stops at the last whole line that fits, so no line is drawn half over the words below.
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
  // The button greys out when title_of leaves nothing of the title, the same condition that blocks
  // sending.
  d->AddRectFilled(vec(yes.min), vec(yes.max),
                   colour(title.empty() ? ink.stroke : share.hovered ? ink.accent_stroke : ink.accent), 8);
  kit::typeface::text(d, {1, 1}, Type::Body, "Share", yes.centre(), ink.on_accent);
  d->AddRectFilled(vec(no.min), vec(no.max), colour(cancel.hovered ? lightened(ink.chip) : ink.chip), 13);
  kit::typeface::text(d, {1, 1}, Type::Body, "Cancel", no.centre(), ink.text);
  s.rects.named.emplace_back("discord:send", yes);
  s.rects.named.emplace_back("discord:cancel", no);
  ImGui::End();
  // The press is enough. Clearing share_title closes the card from the next frame, so the release
  // that follows finds no button and can't send a second time.
  if ((share.clicked || (share.hovered && ImGui::IsMouseClicked(0))) && !title.empty()) {
    pending.emplace_back(op::DiscordShare{s.invite->text, title, *s.session});
    s.share_title.reset();
  } else if (cancel.clicked || (cancel.hovered && ImGui::IsMouseClicked(0))) {
    s.share_title.reset();
  }
}

// Runs the sheet for one frame: the scrim, the card, then any question over it. Callers pass the
// same AddSheet each time, and act on the returned outcome and on what was added to pending.
Outcome ui(AddSheet& s, Rect screen, const view::View& view, std::uint64_t now,
           std::vector<op::Op>& pending) {
  const kit::Palette palette = kit::Palette::installed();
  // At most 900 by 612, with at least 12 free on each side. A screen of 1280 by 720 puts the card
  // at 190, 54; one of 800 by 600 shrinks it to 776 by 576 at 12, 12. Rounding keeps the edges on
  // whole pixels.
  const float w = std::min(900.0f, screen.width() - 24), h = std::min(612.0f, screen.height() - 24);
  const Point at{std::round(screen.min.x + (screen.width() - w) / 2),
                 std::round(screen.min.y + (screen.height() - h) / 2)};
  const Rect card{at, {at.x + w, at.y + h}};
  Outcome out;
  // Once, as it opens: the scrim over the page, the card over the scrim.
  const bool raise = !std::exchange(s.raised, true);
  if (raise) ImGui::SetNextWindowFocus();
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
  // An outcome from the card replaces the one from the scrim.
  if (auto drawn = draw(s, card, now, pending, view, palette)) out = std::move(*drawn);
  kit::marks::record("add-sheet", card);
  ImGui::End();
  // Escape closes the question or the card first.
  const bool escape = ImGui::IsKeyPressed(kEscape, false);
  // Read before the two calls below, which can close the question themselves. Without it, one
  // Escape could end the question there and then close the whole sheet as well.
  const bool asking = s.delete_take || s.share_title;
  confirm_delete(s, card, pending);
  confirm_share(s, card, pending);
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

// The add sheet's picked row: which option lines it shows for its kind, and
// those lines drawn (the tap, route and sends pills, the mesh and ticket,
// the take, the channels and the apps), with the height they take.
#include "ovanti-zelmor/gui/model/view/words.hpp"
#include "ovanti-zelmor/gui/sheets/add/sheet_parts.hpp"

namespace zelmor::gui::add::sheet {

using namespace parts;

namespace {

// Decides which option lines a picked candidate gets, draws them and works out the height they
// need. opts builds the list of lines from the sheet's kind, the candidate and the view;
// option_lines draws that list while picked_height measures it, so the two must keep the same
// spacing and wrapping. The lines that can wrap are split by channel_lines and app_lines in both
// paths. Drawing and input happen in one pass: a control writes its choice straight into the
// AddSheet, adds a request to s.ops, and registers its rectangle in s.rects.named.
constexpr std::array<Choice<st::TapMute>, 3> kTap{
    {{"Unmuted", "The room hears it", st::TapMute::unmuted},
     {"Muted", "Only zelmor", st::TapMute::muted},
     {"MutedWhenTapped", "Muted while tapped", st::TapMute::muted_when_tapped}}};
// The first string goes into the control's id and the second is what the user reads: the Osc entry
// becomes add-opt:sends:Osc and shows "Control". Rewording a label leaves the ids alone.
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

// OverlayNote and MeshOffNote fall to the default and get no label, as their sentence fills the
// line by itself.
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

// The mesh names the view lists, the default mesh first.
std::vector<std::string> mesh_names(const view::View& view) {
  // The order matters to mesh_pills, which takes index 0 as the default mesh. Without a ready list
  // the names come from the mesh records, where a record with no name stands for "default". The
  // result is empty when both sources are.
  if (!view.mesh.meshes.empty()) return view.mesh.meshes;
  std::vector<std::string> out;
  for (const auto& m : view.meshes) out.push_back(m.mesh.empty() ? "default" : m.mesh);
  return out;
}

// The pointer refers into the view, so it must not be kept beyond it. A record with no name
// answers to "default"; if no record matches, "default" falls back to view.mesh and other names
// give null.
const zelmor_api::mesh::MeshPeers* mesh_record(const view::View& view, std::string_view name) {
  for (const auto& m : view.meshes)
    if (m.mesh == name || (name == "default" && m.mesh.empty())) return &m;
  return name == "default" ? &view.mesh : nullptr;
}

// Null when the list has no take of that name, which callers must check; otherwise a pointer into
// the view's own list.
const st::TakeInfo* take_of(const view::View& view, std::string_view name) {
  const auto it = std::find_if(view.take_list.begin(), view.take_list.end(), [&](const auto& t) { return t.name == name; });
  return it == view.take_list.end() ? nullptr : &*it;
}

// False too while a recording is on but has no take name yet, since there is nothing to compare.
bool being_recorded(const view::View& view, std::string_view take) {
  return view.recording.on && view.recording.take && *view.recording.take == take;
}

// The invite row's link with "Copy link", or the join row's ticket field.
void link_line(AddSheet& s, ImDrawList* d, const Candidate& c, const view::View& view, float x0, float cy, float R,
               const Ink& ink) {
  const Rect area{{x0, cy - 15}, {R - 30, cy + 15}};
  s.rects.named.emplace_back("ticket:field", area);
  // opts gives the Link line to Invite and Join rows alone, so anything but "invite" here is a
  // join row, which edits s.ticket in place.
  if (c.id != "invite") {
    const std::string transport = transport_of(view, s.mesh);
    // With no transport known the hint reads zelmor-overlay:…, so the field still shows the shape
    // of a ticket.
    const std::string hint = fmt::format("zelmor-{}:\u2026", transport.empty() ? "overlay" : transport);
    mono_field(d, area, "add-ticket", s.ticket, hint.c_str(), ink);
    return;
  }
  d->AddRectFilled(vec(area.min), vec(area.max), colour(ink.field), 7);
  d->AddRect(vec(area.min), vec(area.max), colour(ink.stroke), 7, 0, 1);
  kit::marks::record("ticket:field", area);
  const Point at{x0 + 10, cy};
  // Three states share the box: no invite yet, where the text depends on whether the mesh is on; a
  // failed one, whose text is shown as a warning; and a good one, whose text is the link.
  if (!s.invite) {
    line(d, {0, 1}, Type::Mono,
         view.mesh_enabled ? "making one\u2026" : "the mesh is off: the switch above turns it on", ink.weak, at,
         R - 40 - at.x);
  } else if (!s.invite->ok) {
    line(d, {0, 1}, Type::Mono, s.invite->text, ink.warning, at, R - 40 - at.x);
  } else {
    // Drawn before the link because its measured left edge sets where the link is cut. With that
    // edge at 500 and the link starting at 168, the link gets 500 - 12 - 168 = 320.
    const Rect words = kit::typeface::text(d, {2, 1}, Type::Small, "Copy link", {R - 40, cy}, ink.accent);
    line(d, {0, 1}, Type::Mono, s.invite->text, ink.strong, at, words.min.x - 12 - at.x);
    const Rect copy = words.grown(4, 4);
    const Hit h = sense("add-ticket-copy", copy);
    s.rects.named.emplace_back("ticket:copy", copy);
    // The press already stores the link, and a release over the words stores the same text again,
    // so counting both does no more than repeat the copy.
    if (h.clicked || (h.hovered && ImGui::IsMouseClicked(0))) s.copied = s.invite->text;
  }
}

// Sharing the invitation to Discord, or how the share went.
void discord_line(AddSheet& s, ImDrawList* d, float x0, float cy, float R, const Ink& ink) {
  if (!s.discord) return;
  // Once this session has a share, its status takes the place of the button, so the line offers no
  // second share.
  if (const auto shared = s.discord->share(s.session.value_or(""))) {
    // Other deliveries are shown by their own word, with the reason added if there is one:
    // "refused" with the reason "no access" reads "refused: no access".
    const std::string status = shared->delivery == "sent"      ? "sent"
                               : shared->delivery == "sending" ? "sending\u2026"
                               : shared->why ? fmt::format("{}: {}", shared->delivery, *shared->why)
                                             : shared->delivery;
    line(d, {0, 1}, Type::Small, fmt::format("shared to Discord as \u201c{}\u201d \u00b7 {}", shared->title, status),
         shared->delivery == "refused" ? ink.warning : ink.text, {x0, cy}, R - 30 - x0);
    // A rectangle of no size: it registers where the status stands without covering an area.
    s.rects.named.emplace_back("discord:shared", Rect{{x0, cy}, {x0, cy}});
    return;
  }
  const bool linked = s.discord->state == "linked";
  const Pressed b = button(s, d, "add-share-discord", "discord:share",
                           linked ? "Share to Discord\u2026" : "Share to Discord", x0, cy, ink);
  // Neither branch shares anything yet. When linked, the click fills s.share_title with a default
  // title; otherwise it queues a request to show the Discord settings.
  if (b.clicked) {
    if (linked)
      s.share_title = zelmor_api::discord::default_title(s.discord->member.value_or(""));
    else
      s.ops.emplace_back(op::ShowDiscordSettings{});
  }
  const std::string words = linked ? fmt::format("posts this link in #jams on Discord, as {}", s.discord->member.value_or(""))
                            : s.discord->state == "linking"
                                ? std::string("linking this zelmor to Discord\u2026")
                                : std::string("not linked yet: link this zelmor first, in Settings \u203a Discord");
  line(d, {0, 1}, Type::Small, words, ink.weak, {b.rect.max.x + 14, cy}, R - 30 - (b.rect.max.x + 14));
}

// The lines beyond the first the wrapping lines of a picked row take.
int extra_rows(const AddSheet& s, const std::vector<OptLine>& lines, float w) {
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

// One option line: the sheet, the picked candidate, and where the line's controls go.
struct OptRow {
  // These are references and a bare pointer, good for the one call that option_lines makes with
  // them; an OptRow must not be stored.
  AddSheet& s;
  ImDrawList* d;
  const Candidate& c;
  const view::View& view;
  const Ink& ink;
  // x0 is where the controls start, cy the middle of the line, and R the right edge of the whole
  // row. W is the width pills may wrap in: it starts at x0 and ends 16 short of R, as option_lines
  // sets x0 to L + 158 and W to R - L - 174.
  float x0, cy, R, W;
};

void mesh_pills(const OptRow& o) {
  AddSheet& s = o.s;
  const auto names = mesh_names(o.view);
  std::vector<std::string> labels;
  for (const auto& n : names) {
    const auto* record = mesh_record(o.view, n);
    // The transport is added when the record has one, so a mesh "stage" on "wan" reads "stage ·
    // wan"; the ids below use the bare name and don't change with it.
    labels.push_back(record && !record->transport.empty() ? fmt::format("{} \u00b7 {}", n, record->transport)
                                                          : n);
  }
  // With no mesh chosen, or one that is no longer listed, the first pill is lit. This changes the
  // display alone; s.mesh keeps its value.
  const auto at = s.mesh ? std::find(names.begin(), names.end(), *s.mesh) : names.end();
  const std::size_t current = at == names.end() ? 0 : static_cast<std::size_t>(at - names.begin());
  float x = o.x0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const float w = body_width(labels[i]) + 26;
    // The first pill clears the choice instead of storing a name, so the default mesh is held as
    // "none chosen". With "default" and "stage" listed, a click on the second sets "stage" and one
    // on the first sets nullopt.
    if (pill(s, o.d, fmt::format("add-opt:mesh:{}", names[i]), "mesh:" + names[i], labels[i],
             {{x, o.cy - 13}, {x + w, o.cy + 13}}, i == current, o.ink))
      s.set_mesh(i == 0 ? std::nullopt : std::optional<std::string>(names[i]));
    x += w + 8;
  }
}

// "End session" for a ticket, "Admit it" for a peer let go.
void ticket_button(const OptRow& o, bool end) {
  // Serves two lines: end is true for an open session and false for a barred peer. An id that does
  // not parse as a mesh key draws nothing, since the request needs both the name and the mesh from
  // it.
  AddSheet& s = o.s;
  const auto key = MeshKey::of(o.c.id);
  if (!key) return;
  const Pressed b = button(s, o.d, fmt::format("add-opt:{}:{}", end ? "end" : "admit", o.c.id),
                           end ? "end" : "admit", end ? "End session" : "Admit it", o.x0, o.cy, o.ink);
  if (b.clicked) {
    if (end)
      s.ops.emplace_back(op::MeshEnd{key->name, key->mesh});
    else
      s.ops.emplace_back(op::MeshAdmit{key->name, key->mesh});
  }
  line(o.d, {0, 1}, Type::Small,
       end ? "nobody joins by it again; who did is let go" : "it may join again with its ticket", o.ink.weak,
       {b.rect.max.x + 14, o.cy}, o.R - 30 - (b.rect.max.x + 14));
}

// Both buttons act on the key parsed from the candidate's id, and without one the line stays
// blank. Each piece is placed from the right edge of the piece before it, so a longer label pushes
// the rest along.
void forget_or_revoke(const OptRow& o) {
  AddSheet& s = o.s;
  const auto key = MeshKey::of(o.c.id);
  if (!key) return;
  const Pressed forget =
      button(s, o.d, fmt::format("add-opt:forget:{}", o.c.id), "forget", "Forget", o.x0, o.cy, o.ink);
  if (forget.clicked) s.ops.emplace_back(op::MeshForget{key->name, key->mesh});
  const Pressed revoke = button(s, o.d, fmt::format("add-opt:revoke-gone:{}", o.c.id), "revoke-gone",
                                "Revoke", forget.rect.max.x + 8, o.cy, o.ink);
  if (revoke.clicked) s.ops.emplace_back(op::MeshRevoke{key->name, key->mesh});
  line(o.d, {0, 1}, Type::Small, "Forget clears it; Revoke keeps it out", o.ink.weak,
       {revoke.rect.max.x + 14, o.cy}, o.R - 30 - (revoke.rect.max.x + 14));
}

void take_rename(const OptRow& o) {
  AddSheet& s = o.s;
  const auto& c = o.c;
  const auto* take = take_of(o.view, c.id);
  // The draft is kept with the id of its take. It is filled once, from the custom name if there is
  // one, and then left alone, so typing survives from frame to frame. Picking another take
  // replaces the draft, and unsent text is lost.
  if (!s.rename || s.rename->first != c.id)
    s.rename = {c.id, take && take->custom_name ? *take->custom_name : std::string()};
  // Must equal the width button() works out for itself, as the field's end depends on it. With bw
  // 80 and R 600 the button runs from 462 to 542 and the field stops at 452.
  const float bw = body_width("Rename") + 26;
  const float bx = o.R - 58 - bw;
  const std::string hint = view::short_take(c.id);
  const Rect f{{o.x0, o.cy - 15}, {bx - 10, o.cy + 15}};
  mono_field(o.d, f, "add-take-rename", s.rename->second, hint.c_str(), o.ink);
  s.rects.named.emplace_back("take:name", f);
  // The draft goes out exactly as typed, blank included; nothing here trims it or compares it with
  // the present name.
  if (button(s, o.d, fmt::format("add-opt:take-rename:{}", c.id), "take:rename", "Rename", bx, o.cy, o.ink)
          .clicked)
    s.ops.emplace_back(op::RenameTake{c.id, s.rename->second});
}

void take_delete(const OptRow& o) {
  AddSheet& s = o.s;
  const auto& c = o.c;
  const auto& ink = o.ink;
  ImDrawList* d = o.d;
  const float x0 = o.x0, cy = o.cy;
  const bool recording = being_recorded(o.view, c.id);
  const float bw = body_width("Delete\u2026") + 26;
  // Worked out here with the same padding as button() because both branches need it: the recording
  // one draws it by hand, and the note beside it starts from its right edge.
  const Rect r{{x0, cy - 13}, {x0 + bw, cy + 13}};
  s.rects.named.emplace_back("take:delete", r);
  if (recording) {
    // Still being written: nothing to click until it stops.
    d->AddRect(vec(r.min), vec(r.max), colour(ink.stroke), 13, 0, 1);
    // No sense call is made in this branch, so the capsule cannot be clicked, yet it is marked
    // under the same id as the live button.
    kit::typeface::text(d, {1, 1}, Type::Body, "Delete\u2026", r.centre(), ink.weak);
    kit::marks::mark(fmt::format("add-opt:take-delete:{}", c.id), r);
  } else if (button(s, d, fmt::format("add-opt:take-delete:{}", c.id), "", "Delete\u2026", x0, cy, ink)
                 .clicked) {
    // Deletes nothing by itself: it stores the take's id and the name to show, for the question
    // that comes first. The short form of the id stands in when there is no custom name.
    const auto* take = take_of(o.view, c.id);
    s.delete_take = {c.id, take && take->custom_name ? *take->custom_name : view::short_take(c.id)};
  }
  line(d, {0, 1}, Type::Small,
       recording ? "still recording: it can go once it stops" : "asks first; the take moves to .trash/",
       ink.weak, {r.max.x + 14, cy}, o.R - 30 - (r.max.x + 14));
}

void clip_bpm(const OptRow& o) {
  AddSheet& s = o.s;
  ImDrawList* d = o.d;
  const float x0 = o.x0, cy = o.cy;
  // Both fields edit plain text held in the sheet, and nothing here checks that it is a number.
  const Rect bpm{{x0, cy - 15}, {x0 + 90, cy + 15}};
  mono_field(d, bpm, "add-clip-bpm", s.bpm, "120", o.ink);
  s.rects.named.emplace_back("clip:bpm", bpm);
  const Rect words = kit::typeface::text(d, {0, 1}, Type::Small, "loops every", {x0 + 104, cy}, o.ink.weak);
  // Placed from the measured end of the words before it, so the two stay apart whatever width the
  // font gives them.
  const Rect bars{{words.max.x + 10, cy - 15}, {words.max.x + 80, cy + 15}};
  mono_field(d, bars, "add-clip-bars", s.bars, "\u2013", o.ink);
  s.rects.named.emplace_back("clip:bars", bars);
  kit::typeface::text(d, {0, 1}, Type::Small, "bars (blank: at its end)", {bars.max.x + 10, cy}, o.ink.weak);
}

// Looks like a control but takes no input: it states that the audio comes from Main, with no other
// source to pick.
void main_chip(const OptRow& o) {
  ImDrawList* d = o.d;
  const auto& ink = o.ink;
  const float x0 = o.x0, cy = o.cy;
  const Rect chip{{x0, cy - 15}, {x0 + body_width("Main") + 46, cy + 15}};
  d->AddRectFilled(vec(chip.min), vec(chip.max), colour(ink.raised), 8);
  d->AddRect(vec(chip.min), vec(chip.max), colour(ink.stroke), 8, 0, 1);
  kit::kind::icon(d, kind::Kind::Mix, ink.text, {x0 + 16, cy}, 14);
  kit::typeface::text(d, {0, 1}, Type::Body, "Main", {x0 + 30, cy}, ink.strong);
}

// The channel choices in rows of pills; how far the lines below move down.
float channel_pills(const OptRow& o) {
  AddSheet& s = o.s;
  // Empty when there is no choice to show, and then no pill is lit.
  const auto shown = s.shown_channels();
  // Must split with the same list, width and measure as extra_rows, or the pills would leave the
  // height set aside for them.
  const auto rows = channel_lines(s.channel_choices(), o.W, body_width);
  for (std::size_t k = 0; k < rows.size(); ++k) {
    float x = o.x0;
    const float y = o.cy + 34 * static_cast<float>(k);
    for (const auto& p : rows[k]) {
      const Rect r{{x, y - 13}, {x + p.width, y + 13}};
      if (pill(s, o.d, fmt::format("add-opt:channels:{}", p.choice.debug()), "channels:" + p.choice.debug(),
               p.words, r, shown && *shown == p.choice, o.ink))
        s.channels = p.choice;
      x += p.width + 8;
    }
  }
  // The first row is already covered by the line's own 40, so three rows return 68. Raising the
  // count to 1 first keeps an empty list from wrapping the unsigned subtraction.
  return 34 * static_cast<float>(std::max<std::size_t>(rows.size(), 1) - 1);
}

// The vibe's clips as pills, as many as fit.
void vibe_clips(const OptRow& o) {
  AddSheet& s = o.s;
  float x = o.x0, used = 0;
  for (const auto& path : s.lists.video.clips) {
    const auto slash = path.rfind('/');
    const std::string shown = slash == std::string::npos ? path : path.substr(slash + 1);
    const float w = body_width(shown) + 26;
    // Adds 26 of padding and the gap of 8, so the gap after the last pill counts as well. With W
    // at 300 and names 100 wide, the sum goes 134, 268, 402 and two pills are drawn. The loop ends
    // at the first that does not fit, even if a later one is shorter.
    used += body_width(shown) + 34;
    if (used > o.W) break;
    const Rect r{{x, o.cy - 13}, {x + w, o.cy + 13}};
    // The typed path without spaces and tabs at its ends, so a path typed or pasted into the File
    // field still lights its pill. Blank text is handled first because the positions used for the
    // cut don't exist then.
    const auto file = s.clip_file.find_first_not_of(" \t") == std::string::npos
                          ? std::string()
                          : s.clip_file.substr(s.clip_file.find_first_not_of(" \t"),
                                               s.clip_file.find_last_not_of(" \t") -
                                                   s.clip_file.find_first_not_of(" \t") + 1);
    if (pill(s, o.d, fmt::format("add-opt:clip:vibe:{}", path), "clip:vibe:" + path, shown, r, file == path,
             o.ink))
      s.clip_file = path;
    x += w + 8;
  }
}

// The apps in rows, each with its tick box; how far the lines below move down.
float app_ticks(const OptRow& o) {
  AddSheet& s = o.s;
  ImDrawList* d = o.d;
  const auto& ink = o.ink;
  const auto rows = app_lines(s.lists.apps, o.W, body_width);
  for (std::size_t k = 0; k < rows.size(); ++k) {
    float x = o.x0;
    const float y = o.cy + 34 * static_cast<float>(k);
    for (const auto& [app, w] : rows[k]) {
      const Rect r{{x, y - 13}, {x + w, y + 13}};
      // The whole capsule takes the click, not just the box. Its width is the name plus 40: the
      // name starts at 38, which leaves 2 after it.
      const Hit h = sense(fmt::format("add-opt:app:{}", app.source), r);
      if (h.hovered) d->AddRectFilled(vec(r.min), vec(r.max), colour(lightened(ink.chip)), 13);
      const Rect box{{x + 14, y - 8}, {x + 30, y + 8}};
      const bool on = s.ticked.contains(app.source);
      if (on) {
        d->AddRectFilled(vec(box.min), vec(box.max), colour(ink.accent), 4);
        // The points lie inside the box: with x at 100 the box runs from 114 to 130 and the tick
        // goes through 118, 120.8 and 126.
        const std::array<ImVec2, 3> tick{ImVec2{x + 10 + 8, y}, ImVec2{x + 12.8f + 8, y + 2.8f},
                                         ImVec2{x + 18 + 8, y - 2.8f}};
        d->AddPolyline(tick.data(), 3, colour(ink.on_accent), 0, 1.8f);
      } else {
        d->AddRect(vec(box.min), vec(box.max), colour(ink.stroke), 4, 0, 1.5f);
      }
      kit::typeface::text(d, {0, 1}, Type::Body, app.name, {x + 38, y}, ink.strong);
      s.rects.named.emplace_back("tick:" + app.source, r);
      // Unlike the pills, this counts the release alone. Taking the press too would toggle twice
      // in one click and leave the tick as it was.
      if (h.clicked) {
        // erase returns how many it removed, so a source that was ticked goes, and one that was
        // not is added. Ticks are held by source rather than by the name shown.
        if (!s.ticked.erase(app.source)) s.ticked.insert(app.source);
      }
      x += w + 8;
    }
  }
  return 34 * static_cast<float>(std::max<std::size_t>(rows.size(), 1) - 1);
}

}  // namespace

// The option lines of the picked row under its header.
void parts::option_lines(AddSheet& s, ImDrawList* d, Rect row, const Candidate& c, const view::View& view,
                  const Ink& ink) {
  const float L = row.min.x, T = row.min.y, R = row.max.x;
  const float x0 = L + 158, W = (R - L) - 174;
  // Grows when a line wraps over several rows and applies to the lines after it. If the first line
  // takes three rows, the second sits at T + 76 + 40 + 68 = T + 184.
  float shift = 0;
  // Taken once before drawing. A pill that changes s.sends or s.only_these_apps in this pass
  // therefore alters the set of lines from the next call on, not halfway through the loop.
  const auto lines = opts(s, c, view);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const OptLine l = lines[i];
    const float cy = T + 76 + 40 * static_cast<float>(i) + shift;
    kit::typeface::text(d, {0, 1}, Type::Small, opt_label(l), {L + 58, cy}, ink.weak);
    const OptRow o{s, d, c, view, ink, x0, cy, R, W};
    const auto field = [&](const char* id, std::string& text, const char* hint, float w) {
      mono_field(d, {{x0, cy - 15}, {x0 + w, cy + 15}}, id, text, hint, ink);
    };
    switch (l) {
      case OptLine::TheApp:
        // pills gives a value just when one was taken, so the setting is left alone in other
        // frames; the same holds for the four cases below.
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
      case OptLine::Port:
        // The kinds with a Port line share s.port; just the hint differs, 5004 for NetworkOut and
        // a plain word for the others.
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
      case OptLine::Mesh:
        mesh_pills(o);
        break;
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
      case OptLine::LetItIn:
        ticket_button(o, l == OptLine::ItsTicket);
        break;
      case OptLine::ItsRow:
        forget_or_revoke(o);
        break;
      case OptLine::ShownAs:
        take_rename(o);
        break;
      case OptLine::TheTake:
        take_delete(o);
        break;
      case OptLine::File: {
        const Rect r{{x0, cy - 15}, {R - 30, cy + 15}};
        mono_field(d, r, "add-clip-file", s.clip_file, "/path/to/loop.mov (H.264, HEVC, ProRes)", ink);
        s.rects.named.emplace_back("clip:file", r);
        break;
      }
      case OptLine::Bpm:
        clip_bpm(o);
        break;
      case OptLine::AudioFrom:
        main_chip(o);
        break;
      case OptLine::Channels:
        shift += channel_pills(o);
        break;
      case OptLine::InTheVibe:
        vibe_clips(o);
        break;
      case OptLine::Apps:
        shift += app_ticks(o);
        break;
      default:
        break;
    }
  }
}

// The order of each list is the order on screen, and an empty list leaves the row at the height of
// its header. It changes nothing in the sheet, so drawing and measuring can both call it and agree
// while the sheet and view stay the same.
std::vector<OptLine> opts(const AddSheet& s, const Candidate& c, const view::View& view) {
  switch (s.kind) {
    case K::AudioDevice:
    case K::NdiAudio:
      if (!Channels::offered(s.device_channels(c.id)).empty()) return {OptLine::Channels};
      return {};
    case K::AppSound:
      // The one app-sound candidate that covers many apps, so it alone offers the choice between
      // all and some; the tick boxes join in once "Only these apps" is chosen.
      if (c.id == "all-except:this") {
        if (s.only_these_apps) return {OptLine::WhichApps, OptLine::Apps, OptLine::TheApp};
        return {OptLine::WhichApps, OptLine::TheApp};
      }
      return {OptLine::TheApp};
    case K::NetworkIn:
      return {OptLine::Port, OptLine::From};
    case K::Mesh: {
      const auto key = MeshKey::of(c.id);
      // A row already added, or one whose id is no mesh key, has nothing to set.
      if (c.added() || !key) return {};
      using M = MeshKey::Kind;
      switch (key->kind) {
        case M::Invite:
        case M::Join: {
          std::vector<OptLine> lines{OptLine::Link};
          // With fewer than two meshes there is nothing to choose between.
          if (mesh_names(view).size() >= 2) lines.push_back(OptLine::Mesh);
          if (key->kind == M::Invite && s.shares()) lines.push_back(OptLine::Discord);
          if (s.notes_overlay(view)) lines.push_back(OptLine::OverlayNote);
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
      // A take still being written loses its audio line but keeps the name and delete lines;
      // take_delete then draws its button without a click.
      if (being_recorded(view, c.id)) return {OptLine::ShownAs, OptLine::TheTake};
      return {OptLine::ItsAudio, OptLine::ShownAs, OptLine::TheTake};
    case K::AudioOut:
      // Two channels or fewer leave no choice to make, so the Channels line is left out.
      if (s.device_channels(c.id) > 2) return {OptLine::Channels, OptLine::AudioFrom};
      return {OptLine::AudioFrom};
    case K::OscOut:
      // Sending control alone needs no audio port or source. Choosing "Audio" or "Both" brings in
      // the two extra lines.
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

// Fills lines from left to right but tries to keep a run of neighbouring choices of the same
// variant together. u is the width used so far, with the gap after each pill. No choices give no
// lines, and a pill wider than the line gets one to itself.
std::vector<std::vector<Pill>> channel_lines(const std::vector<Channels>& choices, float width,
                                             float (*measure)(std::string_view)) {
  std::vector<std::vector<Pill>> lines;
  float u = 0;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    // The 26 is the padding drawn around the words; measure must use the font the pills are drawn
    // in, or they will not fit where they are put.
    Pill p{choices[i].words(), choices[i], measure(choices[i].words()) + 26};
    const float w = p.width;
    const bool starts_group = i > 0 && choices[i].variant != choices[i - 1].variant;
    float g = 0;
    if (starts_group) {
      // The width of the whole run from here, with gaps inside it but none after it: three pills
      // of 60 make 196.
      for (std::size_t j = i; j < choices.size() && choices[j].variant == choices[i].variant; ++j)
        g += measure(choices[j].words()) + 26 + (j > i ? 8 : 0);
    }
    // The first pill of a run would fit here but the whole run would not, and it does fit on a
    // line of its own. With width 300, u at 136 and a run of 196, 136 + 196 = 332 is too wide, so
    // the run moves down. A run wider than a full line stays and breaks where it must.
    if (!lines.empty() && width >= u + w && starts_group && u + g > width && width >= g) {
      lines.emplace_back();
      u = 0;
    } else if (!lines.empty() && width >= u + w) {
      // Joins the current line.
    } else {
      lines.emplace_back();
      u = 0;
    }
    lines.back().push_back(std::move(p));
    u += w + 8;
  }
  return lines;
}

std::vector<std::vector<std::pair<zelmor_api::state::AppInfo, float>>> app_lines(
    const std::vector<zelmor_api::state::AppInfo>& apps, float width, float (*measure)(std::string_view)) {
  std::vector<std::vector<std::pair<zelmor_api::state::AppInfo, float>>> lines;
  float u = 0;
  for (const auto& a : apps) {
    // Entries flagged this_ take no place, so the result can be empty even when apps is not.
    if (a.this_) continue;
    const float w = measure(a.name) + 40;
    // A name too long for the width still gets a line, by itself. With width 400 and entries of
    // 180, the second ends at 188 + 180 = 368 and stays, while the third would end at 556 and
    // starts a new line.
    if (lines.empty() || (u > 0 && u + w > width)) {
      lines.emplace_back();
      u = 0;
    }
    lines.back().emplace_back(a, w);
    u += w + 8;
  }
  return lines;
}

// pane_width must be the width of the row later given to option_lines, since both take off 174 to
// find where pills wrap.
float picked_height(const AddSheet& s, const Candidate& c, const view::View& view, float pane_width) {
  const auto lines = opts(s, c, view);
  if (lines.empty()) return 62;
  // Two lines, one of them with three rows of channels, give 62 + 80 + 6 + 68 = 216. The middle of
  // the last row then lies 32 above the bottom edge, so a change to the 76, 40 or 34 used in
  // drawing must be made here as well.
  return 62 + 40 * static_cast<float>(lines.size()) + 6 +
         34 * static_cast<float>(extra_rows(s, lines, pane_width - 174));
}

}  // namespace zelmor::gui::add::sheet

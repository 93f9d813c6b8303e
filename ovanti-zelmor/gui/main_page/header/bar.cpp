// The header's drawing: its fourteen steps right to left from the gear, with
// the budget that decides what folds, shortens or drops, and its popups.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/paint.hpp"
#include "ovanti-zelmor/gui/widgets/kit/state.hpp"
#include "ovanti-zelmor/gui/widgets/kit/typeface.hpp"
#include "ovanti-zelmor/gui/widgets/kit/widgets.hpp"
#include "ovanti-zelmor/gui/main_page/header/header.hpp"

namespace zelmor::gui::header {

using kit::Point;
using kit::Rect;
using kit::Type;
using kit::detail::colour;
using kit::detail::vec;
using layer_bar::hit;
using layer_bar::Hit;
using layer_bar::nowhere;
namespace state = zelmor_api::state;

namespace {

// One wording for three places: the tempo's tooltip, the tip of the disabled menu button and the
// refusal of a typed tempo while a source steers.
constexpr std::string_view kSteers =
    "following the music's beat, which sets the tempo: correct it from its mark (Tap, ×2, ÷2)";

// The label is also part of the tab's hit id, as in "tab:Mix", so two tabs must not share one.
std::string_view tab_label(Tab tab) {
  switch (tab) {
    case Tab::mix: return "Mix";
    case Tab::align: return "Align";
    case Tab::control: return "Control";
    case Tab::vibes: return "Vibes";
    case Tab::video: return "Video";
    case Tab::messages: return "Messages";
    case Tab::shaders: return "Shaders";
  }
  return "";
}

// The centres stand 4.8 apart and each radius is 3.2, so the two rings overlap like links of a
// chain.
void link_sign(ImDrawList* d, Point c, kit::Rgba ink) {
  d->AddCircle(ImVec2(c.x - 2.4F, c.y), 3.2F, colour(ink), 0, 1.2F);
  d->AddCircle(ImVec2(c.x + 2.4F, c.y), 3.2F, colour(ink), 0, 1.2F);
}

// The steps right of the tabs chain through this: each ends at the `r` it is handed and returns
// its own left edge less a gap as the next one's `r`.
Rect right_at(float r, float w, float cy, float half) { return {{r - w, cy - half}, {r, cy + half}}; }

// Starts from the tempo as shown, with no refusal yet and not started, which makes the next
// tempo_field call treat its frame as the first.
void start_edit(std::optional<TempoEdit>& edit, const view::View& view) { edit = TempoEdit{tempo_text(view), {}, false}; }

// Layers with two or more documents, the vibes once two are listed or their
// tab was opened, and the Link session once heard: what the header has seen
// stays shown.
void see(Seen& seen, const view::View& view, Tab tab) {
  // Each flag is or-ed with its old value, so nothing here turns one off again. A listed peer
  // counts as a session heard even while the mode is still waiting.
  seen.link = seen.link || view.link.mode != state::LinkMode::waiting || !view.link.peer_list.empty();
  seen.vibes = seen.vibes || view.vibe_names.size() >= 2 || tab == Tab::vibes;
  for (const auto& list : view.layer_lists.layers)
    if (list.files.size() >= 2) seen.layers[static_cast<std::size_t>(list.layer)] = true;
}

}  // namespace

// The track is a full circle and the arc lies over it, with the length sure_arc gives for the
// confidence. With no points or a fully transparent arc the track stands alone.
void sure_ring(ImDrawList* d, kit::Rgba arc, kit::Rgba track, Point centre, float radius, float confidence) {
  d->AddCircle(vec(centre), radius, colour(track), 48, 1.5F);
  const auto points = sure_arc(centre, radius, confidence);
  if (points.empty() || arc.a == 0) return;
  std::vector<ImVec2> line;
  for (const auto& p : points) line.push_back(vec(p));
  d->AddPolyline(line.data(), static_cast<int>(line.size()), colour(arc), 0, 2);
}

// Walks a closed outline of 28 points, its first repeated at the end, and draws the dash part of
// each 7-point cycle.
void dashed_box(ImDrawList* d, Rect r, kit::Rgba ink) {
  constexpr float radius = 8;
  std::vector<Point> outline;
  // Corners clockwise from the top right, 7 points each (every 15°).
  const Point centres[] = {{r.max.x - radius, r.min.y + radius},
                           {r.max.x - radius, r.max.y - radius},
                           {r.min.x + radius, r.max.y - radius},
                           {r.min.x + radius, r.min.y + radius}};
  for (int corner = 0; corner < 4; ++corner)
    for (int k = 0; k < 7; ++k) {
      // Screen y grows downwards, so rising angles run clockwise: corner 0 turns from -90° (up) to
      // 0° (right), corner 1 from 0° to 90° (down). The straight sides come from joining one
      // corner's last point to the next one's first.
      const double a = (-90.0 + 90.0 * corner + 15.0 * k) * std::numbers::pi / 180.0;
      outline.push_back({centres[corner].x + radius * static_cast<float>(std::cos(a)),
                         centres[corner].y + radius * static_cast<float>(std::sin(a))});
    }
  outline.push_back(outline.front());
  // Dashes 4 long with gaps of 3 along the outline.
  float phase = 0;
  // `phase` is the length walked before this segment, which lets a dash run on round a corner
  // instead of starting anew at each point. A segment of length 0 skips the inner loop, so nothing
  // is divided by zero.
  for (std::size_t i = 0; i + 1 < outline.size(); ++i) {
    const Point a = outline[i];
    const Point b = outline[i + 1];
    const float len = std::hypot(b.x - a.x, b.y - a.y);
    float t = 0;
    while (t < len) {
      const float in_cycle = std::fmod(phase + t, 7.0F);
      // Goes to the end of the current dash or gap, or of the segment if that is nearer: 1 into
      // the cycle leaves 3 of dash, 5 into it leaves 2 of gap.
      const float step = std::min(len - t, in_cycle < 4 ? 4 - in_cycle : 7 - in_cycle);
      if (in_cycle < 4) {
        const float f0 = t / len;
        const float f1 = (t + step) / len;
        d->AddLine(ImVec2(a.x + (b.x - a.x) * f0, a.y + (b.y - a.y) * f0),
                   ImVec2(a.x + (b.x - a.x) * f1, a.y + (b.y - a.y) * f1), colour(ink), 1);
      }
      t += step;
    }
    phase += len;
  }
}

// Two rings and eight teeth, one every 45°, each running from the outer ring at 5.2 out to 7.6.
void gear(ImDrawList* d, kit::Rgba ink, Point c) {
  d->AddCircle(vec(c), 5.2F, colour(ink), 0, 1.4F);
  d->AddCircle(vec(c), 2, colour(ink), 0, 1.4F);
  for (int k = 0; k < 8; ++k) {
    const double a = k * std::numbers::pi / 4;
    const auto at = [&](float radius) {
      return ImVec2(c.x + radius * static_cast<float>(std::cos(a)), c.y + radius * static_cast<float>(std::sin(a)));
    };
    d->AddLine(at(5.2F), at(7.6F), colour(ink), 2.2F);
  }
}

// Runs one frame of an edit that lives in `edit` between frames, and returns an op just when a
// typed tempo is accepted. Return sends or refuses the text; losing the keyboard any other way
// drops the edit and leaves the tempo alone.
std::optional<op::Op> tempo_field(Rect rect, std::optional<TempoEdit>& edit, bool steering, const kit::Palette& p) {
  if (!edit) return std::nullopt;
  ImDrawList* d = ImGui::GetWindowDrawList();
  d->AddRectFilled(vec(rect.min), vec(rect.max), colour(p.faint), 5);
  d->AddRect(vec(rect.min), vec(rect.max), colour(edit->why ? p.danger_line : p.accent), 5, 0, 1);
  const bool first = !edit->started;
  const auto typed = layer_bar::text_field("tempo-field", {{rect.min.x + 4, rect.min.y}, {rect.max.x - 4, rect.max.y}},
                                           edit->text, Type::Figure, p.ink_bright, first, false);
  if (edit->why) {
    // The refusal hangs below the field, so it goes on the foreground list, where the page's own
    // drawing can't cover it.
    ImDrawList* top = ImGui::GetForegroundDrawList();
    const Point at{rect.min.x, rect.max.y + 6};
    const float w = kit::typeface::width(Type::Small, *edit->why);
    top->AddRectFilled(ImVec2(at.x - 6, at.y - 4), ImVec2(at.x + w + 6, at.y + kit::typeface::height(Type::Small) + 4),
                       colour(p.surface), 5);
    kit::typeface::text(top, {0, 0}, Type::Small, *edit->why, at, p.danger);
  }
  // Without this return, a field that isn't active yet on its first frame would fall through to
  // the reset below and close as soon as it opened.
  if (first) {
    edit->started = true;
    return std::nullopt;
  }
  if (typed.active && !typed.left) return std::nullopt;
  // The key is asked for as well, so Return counts even when the field reports no more than having
  // let the keyboard go.
  if (typed.enter || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter))) {
    // Steering is checked here too, not just where the edit opens, because a source may begin to
    // steer while the field is already open.
    auto tempo = steering ? std::unexpected(std::string(kSteers)) : typed_tempo(edit->text);
    if (tempo) {
      edit.reset();
      return op::LinkSetTempo{*tempo};
    }
    // Refused: the field keeps the text and takes the focus back at once,
    // so that the next keys correct it.
    edit->why = tempo.error();
    // The offset -1 names the item submitted last, which is the text field above.
    ImGui::SetKeyboardFocusHere(-1);
    return std::nullopt;
  }
  edit.reset();
  return std::nullopt;
}

namespace {

// What every step of the bar reads and where it draws.
struct Bar {
  // A Bar holds references to the caller's state and to locals of bar(), the palette among them,
  // so it must not outlive that call.
  HeaderState& st;
  const frame::Frame& f;
  const view::View& v;
  const kit::Palette& p;
  ImDrawList* d;
  HeaderRects& hr;
  // Left and right edge, top, and the middle line, which lies 24 below the top of a bar 48 high.
  float x0, x1, y0, cy;
};

// The widths the budget weighs before anything right of the tabs is drawn.
struct Budget {
  std::vector<Problem> list;
  std::size_t n = 0;
  // Room held back for the short mesh pill and for the problem badge, gaps included; the badge's
  // is 0 without problems.
  float mesh_est = 0, badge_est = 0;
  bool in_session = false;
  std::string tempo;
  // `t` is the width of the tempo's figure, `s` that of the "Start session" button with its
  // margins, 0 in a session.
  float t = 0, s = 0;
  // Three layouts of the link group, widest wish first. Tier 0 has the text transport_peers gives
  // for true, 1 and 2 the one for false; outside a session tier 2 also gives up the beat's 66
  // points.
  std::string tier_text[3];
  float tier_width[3] = {};
  float beat_width[3] = {};
  float full_est = 0, short_est = 0;
  // What the layer bar takes folded to its icons (a single chip by its name),
  // so that the video pickers leave it room.
  float layers_est = 0;
};

// 3–4. Tabs; where they end.
float tabs(const Bar& b, Tab& tab, std::span<const Tab> offered, float after_name) {
  // Below 1360 points a tab gives up 8 of its 20 points of padding and the gaps shrink. With seven
  // tabs that frees 4 before them, 56 in them and 14 in the gaps, 74 in all.
  const bool narrow = b.x1 - b.x0 < 1360;
  float x = after_name + (narrow ? 16 : 20);
  for (Tab t : offered) {
    const std::string_view label = tab_label(t);
    const float w = kit::typeface::width(Type::Body, label) + 20 - (narrow ? 8 : 0);
    const Rect r{{x, b.cy - 13}, {x + w, b.cy + 13}};
    const Hit h = hit(fmt::format("tab:{}", label), r);
    kit::button::paint(b.d, r, kit::ButtonKind::Segment, label, tab == t, h.hovered, h.pressed, b.p);
    // Takes effect within the frame: tabs still to be painted and later steps, such as the video
    // pickers, see the new tab, while the clicked one is painted as chosen from the next frame on.
    if (h.clicked) tab = t;
    b.hr.tabs.emplace_back(t, r);
    x = r.max.x + (narrow ? 2 : 4);
  }
  return x;
}

// 5. Gear.
void gear_button(const Bar& b, bool& settings_asked) {
  // Its left edge, 42 in from the bar's end, is repeated where bar() hands the recorder its right
  // edge; the two must change together.
  const Rect g{{b.x1 - 42, b.cy - 14}, {b.x1 - 14, b.cy + 14}};
  const Hit h = hit("gear", g);
  if (h.hovered) b.d->AddRectFilled(vec(g.min), vec(g.max), colour(b.p.wash), 6);
  gear(b.d, h.hovered ? b.p.ink_bright : b.p.ink, g.centre());
  b.hr.gear = g;
  if (h.clicked) settings_asked = true;
}

// 6. Recorder; the right edge left for the next step.
float recorder(const Bar& b, float r) {
  const view::View& v = b.v;
  const kit::Palette& p = b.p;
  if (v.recording.on) b.d->AddLine(ImVec2(b.x0, b.y0 + 1), ImVec2(b.x1, b.y0 + 1), colour(p.rec_fill), 2);
  Rect rect;
  if (v.recording.off) {
    // `off` holds the reason recording can't be used. It becomes the tooltip, and the hit's result
    // is dropped, so a click does nothing.
    rect = right_at(r, kit::typeface::width(Type::Small, "Rec off") + 4, b.cy, 13);
    kit::button::paint(b.d, rect, kit::ButtonKind::Quiet, "Rec off", false, false, false, p);
    hit("rec-off", rect, *v.recording.off);
  } else {
    const std::string label = record_label(v, v.record_bytes, b.f.now);
    // The width follows the label, which is made from the clock and the bytes recorded, but never
    // falls under 64.
    rect = right_at(r, std::max(kit::typeface::width(Type::Body, label) + 38, 64.0F), b.cy, 13);
    const Hit h = hit("rec", rect);
    kit::button::paint(b.d, rect, kit::ButtonKind::Record, label, v.recording.on, h.hovered, h.pressed, p);
    if (h.clicked) {
      if (v.recording.on)
        b.f.pending.emplace_back(op::RecordStop{});
      else
        b.f.pending.emplace_back(op::RecordStart{});
    }
  }
  b.hr.rec = rect;
  return rect.min.x - 14;
}

// 7. Budget.
Budget budget(const Bar& b, std::span<const Layer> shown) {
  // Measures without drawing. The layer bar and video pickers are drawn before the link group and
  // the mesh pill, so they can leave room for those only if the widths are known beforehand.
  const view::View& v = b.v;
  Budget g;
  if (!shown.empty()) {
    const std::vector<layer_bar::Measured> chips = layer_bar::measured(v, shown, b.f.now);
    // The second argument is 1 for a lone chip and 2 for several, in line with the field's note;
    // 14 is the gap bar() leaves beside the layer bar.
    g.layers_est = layer_bar::bar_width(chips, chips.size() == 1 ? 1 : 2) + 14;
  }
  g.list = problems(v, b.f.readings);
  // Why the last reload took nothing in stands before the changes it left,
  // and a click on it tries again.
  if (b.st.not_reloaded) {
    // The reason goes just before the first problem whose op is a Reload. When the list has none,
    // the kept reason isn't shown. insert() may move the elements, so `first` must not be used
    // after it.
    const auto first =
        std::ranges::find_if(g.list, [](const Problem& p) { return p.op && op::holds<op::Reload>(*p.op); });
    if (first != g.list.end()) g.list.insert(first, Problem{*b.st.not_reloaded, op::Reload{}});
  }
  // Counted after the insertion, so the badge and the mesh pill's room take the added problem into
  // account.
  g.n = g.list.size();
  g.mesh_est = mesh_pill_width(v, false) + 26;
  g.badge_est = g.n > 0 ? kit::typeface::width(Type::Small, fmt::format("+{}", g.n)) + 28 : 0;
  g.in_session = v.link.mode != state::LinkMode::waiting;
  g.tempo = tempo_text(v);
  g.t = kit::typeface::width(Type::Figure, g.tempo);
  g.s = g.in_session ? 0 : kit::typeface::width(Type::Body, "Start session") + 30;
  g.tier_text[0] = transport_peers(v, true);
  g.tier_text[1] = transport_peers(v, false);
  g.tier_text[2] = transport_peers(v, false);
  g.beat_width[0] = 66;
  g.beat_width[1] = 66;
  g.beat_width[2] = g.in_session ? 66.0F : 0.0F;
  // Must match what link_group and link_peers draw: 24 + 14 is the 38 points from the tempo's end
  // to the peers' text. In a session, a tempo 40 wide and a text 80 wide give 12 + 66 + 40 + 38 +
  // 80 + 12 = 248.
  for (int k = 0; k < 3; ++k)
    g.tier_width[k] =
        12 + g.beat_width[k] + g.t + 24 + 14 + kit::typeface::width(Type::Small, g.tier_text[k]) + 12 + g.s;
  // Until a session has been heard the link mark stands here instead, and it is 30 wide.
  g.full_est = b.st.seen.link ? g.tier_width[0] : 30;
  g.short_est = b.st.seen.link ? g.tier_width[2] : 30;
  return g;
}

// 10. Link mark, before any session was heard.
float link_mark(const Bar& b, float r) {
  const Rect m = right_at(r, 30, b.cy, 13);
  const Hit h = hit("link-mark", m, "Link: looking for peers");
  if (h.hovered) b.d->AddRectFilled(vec(m.min), vec(m.max), colour(b.p.faint), 8);
  link_sign(b.d, m.centre(), h.hovered ? b.p.ink : b.p.ink_muted);
  if (h.clicked) ImGui::OpenPopup("link-mark-menu");
  if (kit::layers::popup_below("link-mark-menu", m)) {
    ImGui::TextUnformatted("Link: looking for peers");
    if (ImGui::Button("Start session")) {
      // The op is just queued. The link group replaces this mark in a later frame, once the view
      // shows a session and see() has set the flag.
      b.f.pending.emplace_back(op::LinkStart{});
      ImGui::CloseCurrentPopup();
    }
    kit::marks::mark("start-link", kit::detail::rect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
    ImGui::EndPopup();
  }
  b.hr.link = m;
  return m.min.x - 10;
}

// The link group's tempo: its figure (or the field that edits it) and its menu.
void link_tempo(const Bar& b, const Budget& g, float text_x, bool steering) {
  const view::View& v = b.v;
  HeaderState& st = b.st;
  const float cy = b.cy;
  // As wide as the tempo shown plus 4 on either side. The edit field gets the same rect, so
  // opening it moves nothing around it.
  const Rect tr{{text_x - 4, cy - 13}, {text_x + g.t + 4, cy + 13}};
  b.hr.tempo = tr;
  if (st.tempo) {
    if (auto o = tempo_field(tr, st.tempo, steering, b.p)) b.f.pending.push_back(std::move(*o));
  } else {
    kit::typeface::text(b.d, {0, 1}, Type::Figure, g.tempo, {text_x, cy},
                        v.link.bpm > 0 ? b.p.ink_bright : b.p.ink_muted);
    const Hit h = hit("tempo", tr, steering ? kSteers : "Double-click to set the tempo");
    // Double-clicks are ignored while a source steers; the tooltip then says why.
    if (h.double_clicked && !steering) start_edit(st.tempo, v);
    if (h.right_clicked) ImGui::OpenPopup("tempo-menu");
  }
  if (kit::layers::popup_below("tempo-menu", tr)) {
    ImGui::BeginDisabled(steering);
    if (ImGui::Button("Set tempo…")) {
      start_edit(st.tempo, v);
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndDisabled();
    b.hr.set_tempo = kit::detail::rect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    // ImGui doesn't report a disabled item as hovered unless asked to, and the disabled button is
    // the one that needs the explanation.
    if (steering && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      kit::whole_tip(kSteers);
    kit::marks::mark("set-tempo", b.hr.set_tempo);
    ImGui::EndPopup();
  }
}

// The link group's peers, their popup, and "Start session" outside a session.
void link_peers(const Bar& b, const Budget& g, Rect group, int tier, float e) {
  const view::View& v = b.v;
  const kit::Palette& p = b.p;
  const float cy = b.cy;
  const bool in_session = g.in_session;
  if (in_session) b.d->AddLine(ImVec2(e + 12, cy - 9), ImVec2(e + 12, cy + 9), colour(p.hairline), 1);
  // Stays nowhere in a session, where there is no button and the peers reach to 8 points from the
  // group's edge. Otherwise they stop 4 short of the button, so the two hit areas don't overlap.
  Rect start = nowhere();
  if (!in_session) {
    const float w = kit::typeface::width(Type::Body, "Start session") + 20;
    start = {{group.max.x - 8 - w, cy - 11}, {group.max.x - 8, cy + 11}};
  }
  const Rect peers{{e + 20, cy - 13}, {in_session ? group.max.x - 8 : start.min.x - 4, cy + 13}};
  // The same lines make the tooltip, joined by line breaks, and the popup, one text each.
  const std::vector<std::string> lines = peer_lines(v);
  const std::string tip = fmt::format("{}", fmt::join(lines, "\n"));
  const Hit ph = hit("link-peers", peers, tip);
  link_sign(b.d, {e + 29, cy}, ph.hovered ? p.ink : p.ink_muted);
  if (!g.tier_text[tier].empty())
    kit::typeface::text(b.d, {0, 1}, Type::Small, g.tier_text[tier], {e + 38, cy},
                        ph.hovered   ? p.ink_bright
                        : in_session ? p.ink
                                     : p.ink_muted);
  b.hr.link_peers = peers;
  if (ph.clicked) ImGui::OpenPopup("link-peers-popup");
  if (kit::layers::popup_below("link-peers-popup", peers)) {
    for (const auto& line : lines) ImGui::TextUnformatted(line.c_str());
    if (!v.link.peer_list.empty()) {
      ImGui::Separator();
      ImGui::TextUnformatted("Link doesn’t say which app a peer is: zelmor names the ones on this computer");
    }
    ImGui::EndPopup();
  }
  b.hr.peers_open = ImGui::IsPopupOpen("link-peers-popup");
  if (!in_session) {
    const Hit sh = hit("start-link", start);
    kit::button::paint(b.d, start, kit::ButtonKind::Filled, "Start session", false, sh.hovered, sh.pressed,
                       p);
    if (sh.clicked) b.f.pending.emplace_back(op::LinkStart{});
    b.hr.start_link = start;
  }
}

// 11. Link group, at the widest tier the room takes.
float link_group(const Bar& b, const Budget& g, float r, float left, bool steering) {
  // Takes the first tier that fits what is left after the mesh pill and badge. With widths 300,
  // 260 and 194 a room of 270 gives tier 1; a room of 100 still gives tier 2, which then reaches
  // further left than its room.
  const float cy = b.cy;
  const float room = r - left - g.mesh_est - g.badge_est;
  int tier = 2;
  for (int k = 0; k < 3; ++k)
    if (g.tier_width[k] <= room) {
      tier = k;
      break;
    }
  const Rect group = right_at(r, g.tier_width[tier], cy, 17);
  b.hr.link = group;
  if (g.in_session) {
    b.d->AddRectFilled(vec(group.min), vec(group.max), colour(b.p.faint), 8);
    b.d->AddRect(vec(group.min), vec(group.max), colour(b.p.hairline), 8, 0, 1);
  } else {
    dashed_box(b.d, group, b.p.hairline);
  }
  float text_x = group.min.x + 12;
  if (g.beat_width[tier] > 0) {
    const BeatAt at = beat_at(b.v, b.f.now);
    // The beat within the bar is taken modulo 4, so the lamp gets 0 to 3 in longer bars too.
    kit::live::beat(b.d, at.playing, static_cast<std::uint8_t>(at.in_bar % 4), b.p,
                    {group.min.x + 12 + 6, cy});
    text_x += g.beat_width[tier];
  }
  link_tempo(b, g, text_x, steering);
  link_peers(b, g, group, tier, text_x + g.t);
  return group.min.x - 10;
}

// 12. Mesh pill.
float mesh_pill(const Bar& b, std::size_t n, float r, float left) {
  const view::View& v = b.v;
  const kit::Palette& p = b.p;
  ImDrawList* d = b.d;
  const float cy = b.cy;
  // The full words must leave 160 for a problem and 100 for the beat pill when there are any. With
  // `r` 700 and `left` 400, both present leave 26, neither leaves 286.
  const float room = r - left - 14 - (n > 0 ? 160 : 0) - (v.follow_source ? 100 : 0);
  const float full_w = mesh_pill_width(v, true);
  const bool full = full_w <= room;
  const Rect m = right_at(r, full ? full_w : mesh_pill_width(v, false), cy, 13);
  const bool on = v.mesh_enabled;
  const std::size_t peers = v.mesh_glance.peers;
  const std::string tip = peers > 0 ? fmt::format("Mesh: {} · {}", mesh_words(v), peer_count(peers))
                                    : fmt::format("Mesh: {}", mesh_words(v));
  const Hit h = hit("mesh", m, tip);
  d->AddRectFilled(vec(m.min), vec(m.max), colour(h.hovered ? p.faint : p.ground_raised), 8);
  d->AddRect(vec(m.min), vec(m.max), colour(mesh_fails(v) ? p.danger_line : p.hairline), 8, 0, 1);
  const float sx = m.min.x + 10;
  d->AddRectFilled(ImVec2(sx, cy - 6), ImVec2(sx + 22, cy + 6), colour(on ? p.accent : p.control_fill), 6);
  // The knob has radius 4 and sits 2 in from either end of a switch 22 wide: its centre is at 16
  // when on and at 6 when off.
  d->AddCircleFilled(ImVec2(on ? sx + 22 - 2 - 4 : sx + 2 + 4, cy), 4, colour(on ? p.ground : p.ink));
  // The short pill shows the bare number of peers, and nothing beside the switch when the mesh is
  // off or has none.
  const std::string words = full ? mesh_pill_words(v) : on && peers > 0 ? fmt::format("{}", peers) : "";
  if (!words.empty())
    kit::typeface::text(d, {0, 1}, Type::Small, words, {m.min.x + 40, cy}, on ? p.ink : p.ink_muted);
  if (h.clicked) b.f.pending.emplace_back(op::SetMesh{!on});
  b.hr.mesh = m;
  return m.min.x - 16;
}

// 13. Beat pill, while the beat follows a source.
float beat_pill(const Bar& b, float r, bool steering) {
  const view::View& v = b.v;
  const kit::Palette& p = b.p;
  ImDrawList* d = b.d;
  const float cy = b.cy;
  const auto& heard = v.link.follow;
  // A source without a tempo yet counts as listening: the pill shows the word and the ring gets
  // confidence 0 in place of the source's own.
  const bool listening = !heard || heard->bpm <= 0;
  const std::string text = listening ? "listening" : fmt::format("{:.1f}", heard->bpm);
  const Rect pill = right_at(r, kit::typeface::width(Type::Small, text) + 42, cy, 13);
  const Hit h = hit("beat", pill, beat_words(v));
  d->AddRectFilled(vec(pill.min), vec(pill.max), colour(h.hovered ? p.faint : p.ground_raised), 8);
  d->AddRect(vec(pill.min), vec(pill.max), colour(steering ? p.olive_deep : p.hairline), 8, 0, 1);
  sure_ring(d, steering ? p.gold : p.ink_muted, p.hairline, {pill.min.x + 17, cy}, 7,
            listening ? 0 : heard->confidence);
  kit::typeface::text(d, {0, 1}, Type::Small, text, {pill.min.x + 32, cy}, steering ? p.ink_bright : p.ink);
  if (h.clicked) ImGui::OpenPopup("beat-menu");
  if (kit::layers::popup_below("beat-menu", pill)) {
    b.hr.beat_items.clear();
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 320);
    ImGui::TextUnformatted(beat_words(v).c_str());
    ImGui::PopTextWrapPos();
    // Nudges are in milliseconds, negative for earlier; scales multiply the tempo, so 0.5 halves
    // it.
    const std::pair<const char*, op::Op> items[] = {{"Tap", op::BeatTap{}},
                                                    {"Earlier 10 ms", op::BeatNudge{-10.0}},
                                                    {"Later 10 ms", op::BeatNudge{10.0}},
                                                    {"×2 tempo", op::BeatScale{2.0}},
                                                    {"÷2 tempo", op::BeatScale{0.5}}};
    for (const auto& [label, o] : items) {
      // Pressing a button doesn't close the menu, so Tap can be pressed in time with the music and
      // nudges can be repeated.
      if (ImGui::Button(label)) b.f.pending.push_back(o);
      kit::marks::mark(fmt::format("beat:{}", label),
                       kit::detail::rect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
      b.hr.beat_items.emplace_back(label, o);
    }
    ImGui::EndPopup();
  }
  b.hr.beat = pill;
  return pill.min.x - 16;
}

// The problems popup: every problem, a button where it has a fix.
void problems_popup(const Bar& b, const std::vector<Problem>& list, Rect under) {
  if (kit::layers::popup_below("problems", under)) {
    // Each problem is read whole: a long one wraps to the window's width
    // rather than running off its edge.
    const float most = std::max(ImGui::GetMainViewport()->WorkSize.x - 64.0F, 120.0F);
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    for (std::size_t i = 0; i < list.size(); ++i) {
      // The buttons share the name "problem", so the index must be on the id stack to tell them
      // apart.
      ImGui::PushID(static_cast<int>(i));
      ImGui::BeginDisabled(!list[i].op);
      const std::string label = problem_label(list[i]);
      const ImVec2 words = ImGui::CalcTextSize(label.c_str(), nullptr, false, most);
      const ImVec2 at = ImGui::GetCursorScreenPos();
      // ImGui's own button doesn't wrap its label. This one takes the size of the wrapped words
      // plus padding, and the face and text are painted over it by hand, with the same wrap width
      // so the lines break as measured.
      const bool clicked = ImGui::InvisibleButton("problem", ImVec2(words.x + 2 * pad.x, words.y + 2 * pad.y));
      // These ask about the item submitted last, so they have to come before anything else is
      // submitted.
      const ImGuiCol face = ImGui::IsItemActive()    ? ImGuiCol_ButtonActive
                            : ImGui::IsItemHovered() ? ImGuiCol_ButtonHovered
                                                     : ImGuiCol_Button;
      ImDrawList* d = ImGui::GetWindowDrawList();
      d->AddRectFilled(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), ImGui::GetColorU32(face),
                       ImGui::GetStyle().FrameRounding);
      d->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(at.x + pad.x, at.y + pad.y),
                 ImGui::GetColorU32(ImGuiCol_Text), label.c_str(), nullptr, most);
      if (clicked && list[i].op) {
        b.f.pending.push_back(*list[i].op);
        ImGui::CloseCurrentPopup();
      }
      ImGui::EndDisabled();
      kit::marks::mark(fmt::format("problem:{}", i),
                       kit::detail::rect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
      ImGui::PopID();
    }
    ImGui::EndPopup();
  }
}

// 14. Problem mark: the first problem's words as far as they fit, and "+N" for the rest.
void problem_mark(const Bar& b, const std::vector<Problem>& list, float r, float left) {
  // The list must not be empty, as its front is read below; bar() calls this only when the budget
  // counted a problem.
  const std::size_t n = list.size();
  const float cy = b.cy;
  ImDrawList* d = b.d;
  HeaderRects& hr = b.hr;
  // The badge counts the problems after the first: three give "+2", one gives no badge.
  const std::string badge = n >= 2 ? fmt::format("+{}", n - 1) : std::string{};
  const float bw = badge.empty() ? 0 : kit::typeface::width(Type::Small, badge) + 8;
  // Not even the badge fits. Nothing is drawn, and the rects stay at the nowhere that bar() gave
  // them.
  if (r - bw < left) return;
  const float room = r - left - 14 - bw;
  const Problem& first = list.front();
  float text_start = r - bw;
  bool drawn = false;
  bool cut = false;
  // Under 40 points the words are left out and the dot stands alone, with the text in its tooltip.
  // Words that were cut get the tooltip too.
  if (room >= 40) {
    const auto fitted = kit::typeface::fit(Type::Body, first.text, room);
    const Rect tr = kit::typeface::text(d, {2, 1}, Type::Body, fitted.text, {r - bw, cy}, b.p.ink);
    text_start = tr.min.x;
    drawn = true;
    cut = fitted.cut;
  }
  d->AddCircleFilled(ImVec2(text_start - 10, cy), 3.5F, colour(b.p.danger));
  const Rect mark{{text_start - 16, cy - 12}, {r - bw, cy + 12}};
  const Hit h = hit("problem", mark, !drawn || cut ? std::string_view(first.text) : std::string_view{});
  Rect more = nowhere();
  Hit bh;
  if (!badge.empty()) {
    kit::typeface::text(d, {2, 1}, Type::Small, badge, {r, cy}, b.p.ink_muted);
    more = {{r - bw, cy - 12}, {r, cy + 12}};
    bh = hit("more", more);
  }
  // A click on the mark queues the first problem's fix at once and opens the list when it has
  // none; the badge opens the list either way.
  if (h.clicked) {
    if (first.op)
      b.f.pending.push_back(*first.op);
    else
      ImGui::OpenPopup("problems");
  }
  if (bh.clicked) ImGui::OpenPopup("problems");
  problems_popup(b, list, mark);
  hr.problems_open = ImGui::IsPopupOpen("problems");
  hr.problem = {{mark.min.x, cy - 12}, {r, cy + 12}};
  hr.more = more;
  if (first.op && op::holds<op::Reload>(*first.op)) hr.reload_problem = mark;
}

}  // namespace

// The tabs grow from the left and the other steps from the right: `r` is the right edge still free
// and `left` the limit they should keep to. Each step moves `r`, so their order is their place on
// screen.
void bar(HeaderState& st, const frame::Frame& f, Tab& tab, std::span<const Tab> offered, bool& settings_asked,
         video_tab::VideoTab* video) {
  const view::View& v = f.view;
  const kit::Palette p = kit::Palette::installed();
  ImDrawList* d = ImGui::GetWindowDrawList();
  HeaderRects& hr = st.rects;
  // Cleared each frame so that a step not drawn now leaves no rect from an earlier frame, and the
  // list of tabs doesn't grow.
  hr = HeaderRects{};
  for (Rect* r : {&hr.problem, &hr.more, &hr.link, &hr.start_link, &hr.link_peers, &hr.tempo, &hr.set_tempo, &hr.beat,
                  &hr.mesh, &hr.gear, &hr.rec, &hr.reload_problem})
    *r = nowhere();
  // Has to come before shown_layers and budget, which read what it records.
  see(st.seen, v, tab);
  const Bar b{st, f, v, p, d, hr, f.rect.min.x, f.rect.max.x, f.rect.min.y, f.rect.min.y + 24};
  const float x0 = b.x0, x1 = b.x1, y0 = b.y0, cy = b.cy;

  // 1–2. Ground and name.
  d->AddRectFilled(ImVec2(x0, y0), ImVec2(x1, y0 + 48), colour(p.ground_raised));
  d->AddLine(ImVec2(x0, y0 + 48), ImVec2(x1, y0 + 48), colour(p.hairline), 1);
  const Rect name = kit::typeface::text(d, {0, 1}, Type::Title, "zelmor", {x0 + 20, cy}, p.ink_bright);

  const float tabs_end = tabs(b, tab, offered, name.max.x);
  gear_button(b, settings_asked);
  float r = recorder(b, x1 - 42 - 14);
  const std::vector<Layer> shown = shown_layers(st.seen);
  const Budget g = budget(b, shown);
  float left = tabs_end + 16;
  // 8. Video pickers.
  if (video != nullptr) {
    const std::optional<float> end =
        tab == Tab::video ? video_tab::pickers(*video, f, tabs_end + 8, cy,
                                               {r, g.mesh_est + g.layers_est, g.badge_est + g.full_est, g.short_est})
                          : std::nullopt;
    // On other tabs the pickers aren't drawn, so their two buttons are cleared rather than left
    // where they last stood.
    if (tab != Tab::video) video->output_button = video->window_button = video_tab::nothing();
    if (end) left = *end + 16;
  }

  // 9. Layer bar.
  if (shown.empty()) {
    layer_bar::bar(st.bar, f, shown, r, cy, 0, 0);
  } else {
    // Two allowances: the first leaves room for the widest link group and the badge, the second
    // for the narrowest group alone. With 600 between `left` and `r`, 60 for the mesh, 250 and 180
    // for the group and no badge, they are 276 and 346.
    const float room_a = r - left - g.mesh_est - 14 - g.full_est - g.badge_est;
    const float room_b = r - left - g.mesh_est - 14 - g.short_est;
    const auto drawn = layer_bar::bar(st.bar, f, shown, r, cy, room_a, room_b);
    // The tabs are already painted, so a tab chosen in the layer bar shows as chosen from the next
    // frame.
    if (drawn.tab) tab = *drawn.tab;
    r = drawn.left - 14;
  }

  // A source may be followed without setting the tempo; only one that steers locks the tempo field
  // and lights the beat pill.
  const bool steering = v.link.follow && v.link.follow->steers;
  r = st.seen.link ? link_group(b, g, r, left, steering) : link_mark(b, r);
  r = mesh_pill(b, g.n, r, left);
  if (v.follow_source) r = beat_pill(b, r, steering);
  if (g.n > 0) problem_mark(b, g.list, r, left);
}

}  // namespace zelmor::gui::header

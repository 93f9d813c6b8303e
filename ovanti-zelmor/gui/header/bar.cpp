// The header's drawing: its fourteen steps right to left from the gear, with
// the budget that decides what folds, shortens or drops, and its popups.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "ovanti-zelmor/gui/kit/kit.hpp"
#include "ovanti-zelmor/gui/kit/paint.hpp"
#include "ovanti-zelmor/gui/kit/state.hpp"
#include "ovanti-zelmor/gui/kit/typeface.hpp"
#include "ovanti-zelmor/gui/kit/widgets.hpp"
#include "ovanti-zelmor/gui/header/header.hpp"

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

// Serves twice: as the tooltip while the beat steers the tempo, and as the refusal tempo_field
// shows for a tempo entered then.
constexpr std::string_view kSteers =
    "following the music's beat, which sets the tempo: correct it from its mark (Tap, ×2, ÷2)";

// The label is also part of the tab's hit id, as in "tab:Mix", so two tabs must not share one. The
// empty string answers values outside the enum.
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

// Two rings of radius 3.2 with centres 4.8 apart, so they overlap by 1.6 like links of a chain.
void link_sign(ImDrawList* d, Point c, kit::Rgba ink) {
  d->AddCircle(ImVec2(c.x - 2.4F, c.y), 3.2F, colour(ink), 0, 1.2F);
  d->AddCircle(ImVec2(c.x + 2.4F, c.y), 3.2F, colour(ink), 0, 1.2F);
}

// Places a box by its right edge, as the header fills from the right: right_at(1000, 30, 24, 13)
// spans x 970 to 1000 and y 11 to 37.
Rect right_at(float r, float w, float cy, float half) { return {{r - w, cy - half}, {r, cy + half}}; }

// Sets the position of the next window begun, so it has to come just before the BeginPopup it is
// meant for.
void below(Rect rect) { ImGui::SetNextWindowPos(ImVec2(rect.min.x, rect.max.y + 4)); }

// Starts with `started` false, which makes tempo_field treat its next call as the field's first
// frame.
void start_edit(std::optional<TempoEdit>& edit, const view::View& view) { edit = TempoEdit{tempo_text(view), {}, false}; }

// Layers with two or more documents, the vibes once two are listed or their
// tab was opened, and the Link session once heard: what the header has seen
// stays shown.
void see(Seen& seen, const view::View& view, Tab tab) {
  // Each flag is or-ed with its old value, so it can turn true but not false again here.
  seen.link = seen.link || view.link.mode != state::LinkMode::waiting || !view.link.peer_list.empty();
  seen.vibes = seen.vibes || view.vibe_names.size() >= 2 || tab == Tab::vibes;
  for (const auto& list : view.layer_lists.layers)
    if (list.files.size() >= 2) seen.layers[static_cast<std::size_t>(list.layer)] = true;
}

}  // namespace

void sure_ring(ImDrawList* d, kit::Rgba arc, kit::Rgba track, Point centre, float radius, float confidence) {
  d->AddCircle(vec(centre), radius, colour(track), 48, 1.5F);
  const auto points = sure_arc(centre, radius, confidence);
  // With no arc points or a fully transparent arc, the track circle stays as the whole drawing.
  if (points.empty() || arc.a == 0) return;
  std::vector<ImVec2> line;
  for (const auto& p : points) line.push_back(vec(p));
  d->AddPolyline(line.data(), static_cast<int>(line.size()), colour(arc), 0, 2);
}

// Builds the rounded outline as 28 points plus the first one repeated, then walks its 28 segments
// laying dashes. The straight sides need no points of their own: each is the segment from one
// corner's last point to the next corner's first.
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
      // Screen y grows downwards, so -90° is the top of a corner's arc. The top right corner runs
      // from -90° to 0°, and the next one starts at 0°.
      const double a = (-90.0 + 90.0 * corner + 15.0 * k) * std::numbers::pi / 180.0;
      outline.push_back({centres[corner].x + radius * static_cast<float>(std::cos(a)),
                         centres[corner].y + radius * static_cast<float>(std::sin(a))});
    }
  outline.push_back(outline.front());
  // Dashes 4 long with gaps of 3 along the outline.
  float phase = 0;
  // `phase` carries the length walked so far into the next segment, so dashes run on across the
  // points instead of restarting at each. Starting at phase 5, a segment 10 long gets a gap of 2,
  // a dash of 4, a gap of 3 and a dash of 1; the next starts at 15, which is 1 into the cycle, and
  // draws the dash's other 3.
  for (std::size_t i = 0; i + 1 < outline.size(); ++i) {
    const Point a = outline[i];
    const Point b = outline[i + 1];
    const float len = std::hypot(b.x - a.x, b.y - a.y);
    float t = 0;
    // A segment of length zero skips this loop, so the divisions by `len` below never see zero.
    while (t < len) {
      const float in_cycle = std::fmod(phase + t, 7.0F);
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

// A ring, a hub and eight teeth, one every 45°, each a short thick line from the ring outwards.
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

// Runs one frame of the tempo edit and returns an op only when Enter submits an accepted tempo.
// The edit lives in `edit`: it is reset on success or when the field is left without Enter, and
// kept with a reason in `why` when the entry is refused.
std::optional<op::Op> tempo_field(Rect rect, std::optional<TempoEdit>& edit, bool steering, const kit::Palette& p) {
  if (!edit) return std::nullopt;
  ImDrawList* d = ImGui::GetWindowDrawList();
  d->AddRectFilled(vec(rect.min), vec(rect.max), colour(p.faint), 5);
  d->AddRect(vec(rect.min), vec(rect.max), colour(edit->why ? p.danger_line : p.accent), 5, 0, 1);
  const bool first = !edit->started;
  const auto typed = layer_bar::text_field("tempo-field", {{rect.min.x + 4, rect.min.y}, {rect.max.x - 4, rect.max.y}},
                                           edit->text, Type::Figure, p.ink_bright, first, false);
  if (edit->why) {
    // The foreground list draws above all windows, so the refusal, which hangs below the field, is
    // not clipped or covered.
    ImDrawList* top = ImGui::GetForegroundDrawList();
    const Point at{rect.min.x, rect.max.y + 6};
    const float w = kit::typeface::width(Type::Small, *edit->why);
    top->AddRectFilled(ImVec2(at.x - 6, at.y - 4), ImVec2(at.x + w + 6, at.y + kit::typeface::height(Type::Small) + 4),
                       colour(p.surface), 5);
    kit::typeface::text(top, {0, 0}, Type::Small, *edit->why, at, p.danger);
  }
  // The field may not be active yet in the frame that first asks for focus. Without this return it
  // would fall through to the reset at the end and close at once.
  if (first) {
    edit->started = true;
    return std::nullopt;
  }
  // Beyond this point the field no longer holds the keyboard, and Enter decides between submitting
  // the text and dropping it.
  if (typed.active && !typed.left) return std::nullopt;
  if (typed.enter || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter))) {
    // While the beat steers, any text is refused with kSteers without being parsed.
    auto tempo = steering ? std::unexpected(std::string(kSteers)) : typed_tempo(edit->text);
    if (tempo) {
      edit.reset();
      return op::LinkSetTempo{*tempo};
    }
    // Refused: the field keeps the text and takes the focus back at once,
    // so that the next keys correct it.
    edit->why = tempo.error();
    // -1 means the item submitted last, which is the text field: the refusal box is only drawn and
    // is no item, so it does not come between.
    ImGui::SetKeyboardFocusHere(-1);
    return std::nullopt;
  }
  // Left without Enter: the typed text is dropped and the tempo stays as it was.
  edit.reset();
  return std::nullopt;
}

// Draws the header and handles its input in one pass. `x` moves right through the name and tabs,
// while `r` starts at the gear and moves left as each item takes its width and a gap; `left` is
// the limit the items on the right should respect. Actions go out as ops in f.pending, or through
// `tab` and `settings_asked`. `video` may be null, which leaves the pickers out.
void bar(HeaderState& st, const frame::Frame& f, Tab& tab, std::span<const Tab> offered, bool& settings_asked,
         video_tab::VideoTab* video) {
  const view::View& v = f.view;
  const kit::Palette p = kit::Palette::installed();
  ImDrawList* d = ImGui::GetWindowDrawList();
  HeaderRects& hr = st.rects;
  const auto keep_open = [&](const char* id) { return ImGui::IsPopupOpen(id); };
  // Rectangles are rebuilt each frame, so an item not drawn this time does not keep the place it
  // had before.
  hr = HeaderRects{};
  for (Rect* r : {&hr.problem, &hr.more, &hr.link, &hr.start_link, &hr.link_peers, &hr.tempo, &hr.set_tempo, &hr.beat,
                  &hr.mesh, &hr.gear, &hr.rec, &hr.reload_problem})
    *r = nowhere();
  // Has to run before anything reads st.seen, as the budget, the layer bar and the Link step do
  // below.
  see(st.seen, v, tab);
  const float x0 = f.rect.min.x;
  const float x1 = f.rect.max.x;
  const float y0 = f.rect.min.y;
  const float cy = y0 + 24;

  // 1–2. Ground and name.
  d->AddRectFilled(ImVec2(x0, y0), ImVec2(x1, y0 + 48), colour(p.ground_raised));
  d->AddLine(ImVec2(x0, y0 + 48), ImVec2(x1, y0 + 48), colour(p.hairline), 1);
  const Rect name = kit::typeface::text(d, {0, 1}, Type::Title, "zelmor", {x0 + 20, cy}, p.ink_bright);

  // 3–4. Tabs.
  const bool narrow = x1 - x0 < 1360;
  // Below 1360 wide the spacing tightens: with seven tabs, 4 here, 8 off each tab and 2 off each
  // gap save 4 + 56 + 14 = 74.
  float x = name.max.x + (narrow ? 16 : 20);
  for (Tab t : offered) {
    const std::string_view label = tab_label(t);
    const float w = kit::typeface::width(Type::Body, label) + 20 - (narrow ? 8 : 0);
    const Rect r{{x, cy - 13}, {x + w, cy + 13}};
    const Hit h = hit(fmt::format("tab:{}", label), r);
    kit::button::paint(d, r, kit::ButtonKind::Segment, label, tab == t, h.hovered, h.pressed, p);
    // Applied after this tab was painted, so its highlight follows in the next frame.
    if (h.clicked) tab = t;
    hr.tabs.emplace_back(t, r);
    x = r.max.x + (narrow ? 2 : 4);
  }
  const float tabs_end = x;

  // 5. Gear.
  {
    const Rect g{{x1 - 42, cy - 14}, {x1 - 14, cy + 14}};
    const Hit h = hit("gear", g);
    if (h.hovered) d->AddRectFilled(vec(g.min), vec(g.max), colour(p.wash), 6);
    gear(d, h.hovered ? p.ink_bright : p.ink, g.centre());
    hr.gear = g;
    if (h.clicked) settings_asked = true;
  }
  // The gear's left edge less a gap of 14: in a header ending at 1440, the next item ends at 1384.
  float r = x1 - 42 - 14;

  // 6. Recorder.
  {
    if (v.recording.on) d->AddLine(ImVec2(x0, y0 + 1), ImVec2(x1, y0 + 1), colour(p.rec_fill), 2);
    Rect b;
    // `off` holds the reason recording is unavailable. The button is painted without hover or
    // press, and its hit is called for the tooltip alone, so a click does nothing.
    if (v.recording.off) {
      b = right_at(r, kit::typeface::width(Type::Small, "Rec off") + 4, cy, 13);
      kit::button::paint(d, b, kit::ButtonKind::Quiet, "Rec off", false, false, false, p);
      hit("rec-off", b, *v.recording.off);
    } else {
      const std::string label = record_label(v, v.record_bytes, f.now);
      // The floor of 64 holds the button's width steady for short labels: a label 20 wide would
      // give 58 and gets 64, one 40 wide gets 78.
      b = right_at(r, std::max(kit::typeface::width(Type::Body, label) + 38, 64.0F), cy, 13);
      const Hit h = hit("rec", b);
      kit::button::paint(d, b, kit::ButtonKind::Record, label, v.recording.on, h.hovered, h.pressed, p);
      if (h.clicked) {
        if (v.recording.on)
          f.pending.emplace_back(op::RecordStop{});
        else
          f.pending.emplace_back(op::RecordStart{});
      }
    }
    hr.rec = b;
    r = b.min.x - 14;
  }

  // 7. Budget.
  const std::vector<Problem> list = problems(v, f.readings);
  const std::size_t n = list.size();
  // Widths are estimated before drawing because the layer bar is placed first, at the right, yet
  // has to leave room for the mesh pill, Link group and problem badge that follow on its left.
  const float mesh_est = mesh_pill_width(v, false) + 26;
  const float badge_est = n > 0 ? kit::typeface::width(Type::Small, fmt::format("+{}", n)) + 28 : 0;
  const bool in_session = v.link.mode != state::LinkMode::waiting;
  const std::string tempo = tempo_text(v);
  const float t = kit::typeface::width(Type::Figure, tempo);
  // Room for the Start session button, which exists only outside a session.
  const float s = in_session ? 0 : kit::typeface::width(Type::Body, "Start session") + 30;
  const std::string tier_text[3] = {transport_peers(v, true), transport_peers(v, false), transport_peers(v, false)};
  float tier_width[3];
  // Tiers go from roomiest to tightest. Tier 0 has its own peers text, and tier 2 also gives up
  // the 66 for the beat, but only outside a session; inside one, tiers 1 and 2 are equal. With a
  // tempo 50 wide, peers text of 60 and 110 for the start button, tier 1 is 12 + 66 + 50 + 24 + 14
  // + 60 + 12 + 110 = 348 and tier 2 is 282.
  float beat_width[3] = {66, 66, in_session ? 66.0F : 0.0F};
  for (int k = 0; k < 3; ++k)
    tier_width[k] = 12 + beat_width[k] + t + 24 + 14 + kit::typeface::width(Type::Small, tier_text[k]) + 12 + s;
  // Until Link has been heard, its place is taken by the small mark of step 10, which is 30 wide.
  const float full_est = st.seen.link ? tier_width[0] : 30;
  const float short_est = st.seen.link ? tier_width[2] : 30;
  const std::vector<Layer> shown = shown_layers(st.seen);
  float left = tabs_end + 16;
  // 8. Video pickers.
  if (video != nullptr) {
    // The pickers sit just after the tabs and are given the same estimates. Where they end becomes
    // the new left limit, so everything placed later yields to them.
    const std::optional<float> end =
        tab == Tab::video
            ? video_tab::pickers(*video, f, tabs_end + 8, cy, {r, mesh_est, badge_est + full_est, short_est})
            : std::nullopt;
    // On other tabs the pickers are not drawn, so their buttons' places are cleared rather than
    // left from an earlier frame.
    if (tab != Tab::video) video->output_button = video->window_button = video_tab::nothing();
    if (end) left = *end + 16;
  }

  // 9. Layer bar.
  if (shown.empty()) {
    // Still called with no layers, but its result is ignored, so `r` does not move.
    layer_bar::bar(st.bar, f, shown, r, cy, 0, 0);
  } else {
    // Two budgets: the first leaves the Link group its full form and the badge its place, the
    // second only the group's tightest form. With r 1300, left 600, mesh 70, full 300, short 240
    // and badge 40, they are 276 and 376.
    const float room_a = r - left - mesh_est - 14 - full_est - badge_est;
    const float room_b = r - left - mesh_est - 14 - short_est;
    const auto drawn = layer_bar::bar(st.bar, f, shown, r, cy, room_a, room_b);
    if (drawn.tab) tab = *drawn.tab;
    r = drawn.left - 14;
  }

  // Being followed is not enough: the tempo is locked only when the followed beat also steers.
  const bool steering = v.link.follow && v.link.follow->steers;
  if (!st.seen.link) {
    // 10. Link mark.
    const Rect m = right_at(r, 30, cy, 13);
    const Hit h = hit("link-mark", m, "Link: looking for peers");
    if (h.hovered) d->AddRectFilled(vec(m.min), vec(m.max), colour(p.faint), 8);
    link_sign(d, m.centre(), h.hovered ? p.ink : p.ink_muted);
    if (h.clicked) ImGui::OpenPopup("link-mark-menu");
    below(m);
    if (ImGui::BeginPopup("link-mark-menu")) {
      ImGui::TextUnformatted("Link: looking for peers");
      if (ImGui::Button("Start session")) {
        f.pending.emplace_back(op::LinkStart{});
        ImGui::CloseCurrentPopup();
      }
      // Reads the rectangle of the last item, so it must directly follow the button.
      kit::marks::mark("start-link", kit::detail::rect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
      ImGui::EndPopup();
    }
    hr.link = m;
    r = m.min.x - 10;
  } else {
    // 11. Link group.
    const float room = r - left - mesh_est - badge_est;
    // Takes the first tier that fits and falls back to tier 2 when none does. With widths 400, 340
    // and 280, a room of 350 gives tier 1, and a room of 200 still gives tier 2.
    int tier = 2;
    for (int k = 0; k < 3; ++k)
      if (tier_width[k] <= room) {
        tier = k;
        break;
      }
    const Rect g = right_at(r, tier_width[tier], cy, 17);
    hr.link = g;
    // A filled box with a solid edge means a session is joined; the dashed outline means there is
    // none yet.
    if (in_session) {
      d->AddRectFilled(vec(g.min), vec(g.max), colour(p.faint), 8);
      d->AddRect(vec(g.min), vec(g.max), colour(p.hairline), 8, 0, 1);
    } else {
      dashed_box(d, g, p.hairline);
    }
    float text_x = g.min.x + 12;
    if (beat_width[tier] > 0) {
      const BeatAt at = beat_at(v, f.now);
      // The remainder folds longer bars onto four positions: an in_bar of 5 shows as 1.
      kit::live::beat(d, at.playing, static_cast<std::uint8_t>(at.in_bar % 4), p, {g.min.x + 12 + 6, cy});
      text_x += beat_width[tier];
    }
    // Reaches 4 beyond the text on both sides. tempo_field insets its input by the same 4, so the
    // digits do not shift when editing starts.
    const Rect tr{{text_x - 4, cy - 13}, {text_x + t + 4, cy + 13}};
    hr.tempo = tr;
    // While an edit is open the field replaces the label, so the double-click and right-click
    // below cannot restart it.
    if (st.tempo) {
      if (auto o = tempo_field(tr, st.tempo, steering, p)) f.pending.push_back(std::move(*o));
    } else {
      kit::typeface::text(d, {0, 1}, Type::Figure, tempo, {text_x, cy}, v.link.bpm > 0 ? p.ink_bright : p.ink_muted);
      const Hit h = hit("tempo", tr, steering ? kSteers : "Double-click to set the tempo");
      if (h.double_clicked && !steering) start_edit(st.tempo, v);
      if (h.right_clicked) ImGui::OpenPopup("tempo-menu");
    }
    below(tr);
    if (ImGui::BeginPopup("tempo-menu")) {
      ImGui::BeginDisabled(steering);
      if (ImGui::Button("Set tempo…")) {
        start_edit(st.tempo, v);
        ImGui::CloseCurrentPopup();
      }
      ImGui::EndDisabled();
      hr.set_tempo = kit::detail::rect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
      // Disabled items do not count as hovered without this flag, and the explanation is needed
      // just then. The length is passed along because a string_view carries no promise of a
      // terminator.
      if (steering && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%.*s", static_cast<int>(kSteers.size()), kSteers.data());
      kit::marks::mark("set-tempo", hr.set_tempo);
      ImGui::EndPopup();
    }
    const float e = text_x + t;
    if (in_session) d->AddLine(ImVec2(e + 12, cy - 9), ImVec2(e + 12, cy + 9), colour(p.hairline), 1);
    Rect start = nowhere();
    if (!in_session) {
      const float w = kit::typeface::width(Type::Body, "Start session") + 20;
      start = {{g.max.x - 8 - w, cy - 11}, {g.max.x - 8, cy + 11}};
    }
    // The clickable peers area runs from 20 past the tempo to the group's edge, or stops 4 short
    // of the start button so that the two do not overlap.
    const Rect peers{{e + 20, cy - 13}, {in_session ? g.max.x - 8 : start.min.x - 4, cy + 13}};
    const std::vector<std::string> lines = peer_lines(v);
    const std::string tip = fmt::format("{}", fmt::join(lines, "\n"));
    const Hit ph = hit("link-peers", peers, tip);
    link_sign(d, {e + 29, cy}, ph.hovered ? p.ink : p.ink_muted);
    if (!tier_text[tier].empty())
      kit::typeface::text(d, {0, 1}, Type::Small, tier_text[tier], {e + 38, cy},
                          ph.hovered ? p.ink_bright : in_session ? p.ink : p.ink_muted);
    hr.link_peers = peers;
    if (ph.clicked) ImGui::OpenPopup("link-peers-popup");
    below(peers);
    if (ImGui::BeginPopup("link-peers-popup")) {
      for (const auto& line : lines) ImGui::TextUnformatted(line.c_str());
      if (!v.link.peer_list.empty()) {
        ImGui::Separator();
        ImGui::TextUnformatted("Link doesn’t say which app a peer is: zelmor names the ones on this computer");
      }
      ImGui::EndPopup();
    }
    // Asked after the popup was handled, so a click in this frame already counts as open.
    hr.peers_open = keep_open("link-peers-popup");
    if (!in_session) {
      const Hit sh = hit("start-link", start);
      kit::button::paint(d, start, kit::ButtonKind::Filled, "Start session", false, sh.hovered, sh.pressed, p);
      if (sh.clicked) f.pending.emplace_back(op::LinkStart{});
      hr.start_link = start;
    }
    r = g.min.x - 10;
  }

  // 12. Mesh pill.
  {
    // Holds back 160 for the problem mark and 100 for the beat pill, both drawn later. With r
    // 1000, left 600, a problem and a followed source, 126 remains, and the pill shows its words
    // only if its full width is within that.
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
    // The knob, radius 4, keeps a margin of 2 inside the 22-wide switch: its centre is at sx + 16
    // when on and sx + 6 when off.
    d->AddCircleFilled(ImVec2(on ? sx + 22 - 2 - 4 : sx + 2 + 4, cy), 4, colour(on ? p.ground : p.ink));
    // The short form shows just the peer count, and nothing when the mesh is off or has no peers.
    const std::string words = full ? mesh_pill_words(v) : on && peers > 0 ? fmt::format("{}", peers) : "";
    if (!words.empty())
      kit::typeface::text(d, {0, 1}, Type::Small, words, {m.min.x + 40, cy}, on ? p.ink : p.ink_muted);
    // Only asks for the opposite state; the switch moves once the view reports it.
    if (h.clicked) f.pending.emplace_back(op::SetMesh{!on});
    hr.mesh = m;
    r = m.min.x - 16;
  }

  // 13. Beat pill.
  if (v.follow_source) {
    const auto& heard = v.link.follow;
    // A missing follow state and a tempo of zero or less both count as listening. The reads of
    // `heard` below are made only when this is false, so they never touch an empty value.
    const bool listening = !heard || heard->bpm <= 0;
    const std::string text = listening ? "listening" : fmt::format("{:.1f}", heard->bpm);
    // The 42 is 32 before the text, where the ring sits, and 10 after it.
    const Rect b = right_at(r, kit::typeface::width(Type::Small, text) + 42, cy, 13);
    const Hit h = hit("beat", b, beat_words(v));
    d->AddRectFilled(vec(b.min), vec(b.max), colour(h.hovered ? p.faint : p.ground_raised), 8);
    d->AddRect(vec(b.min), vec(b.max), colour(steering ? p.olive_deep : p.hairline), 8, 0, 1);
    sure_ring(d, steering ? p.gold : p.ink_muted, p.hairline, {b.min.x + 17, cy}, 7,
              listening ? 0 : heard->confidence);
    kit::typeface::text(d, {0, 1}, Type::Small, text, {b.min.x + 32, cy}, steering ? p.ink_bright : p.ink);
    if (h.clicked) ImGui::OpenPopup("beat-menu");
    below(b);
    if (ImGui::BeginPopup("beat-menu")) {
      hr.beat_items.clear();
      ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 320);
      ImGui::TextUnformatted(beat_words(v).c_str());
      ImGui::PopTextWrapPos();
      const std::pair<const char*, op::Op> items[] = {{"Tap", op::BeatTap{}},
                                                      {"Earlier 10 ms", op::BeatNudge{-10.0}},
                                                      {"Later 10 ms", op::BeatNudge{10.0}},
                                                      {"×2 tempo", op::BeatScale{2.0}},
                                                      {"÷2 tempo", op::BeatScale{0.5}}};
      // Unlike the tempo menu, these buttons do not close the popup, so taps and nudges can be
      // repeated.
      for (const auto& [label, o] : items) {
        if (ImGui::Button(label)) f.pending.push_back(o);
        kit::marks::mark(fmt::format("beat:{}", label),
                         kit::detail::rect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
        hr.beat_items.emplace_back(label, o);
      }
      ImGui::EndPopup();
    }
    hr.beat = b;
    r = b.min.x - 16;
  }

  // 14. Problem mark.
  if (n > 0) {
    // Counts the problems besides the first, which has its own text: three give "+2", one gives no
    // badge.
    const std::string badge = n >= 2 ? fmt::format("+{}", n - 1) : std::string{};
    const float bw = badge.empty() ? 0 : kit::typeface::width(Type::Small, badge) + 8;
    // When not even the badge fits, the whole mark is left out, popup included, and its rectangles
    // stay at nowhere().
    if (r - bw >= left) {
      const float room = r - left - 14 - bw;
      const Problem& first = list.front();
      // Stands in for the text's left edge when no text is drawn. With r 800 and a badge of 30 it
      // is 770, so the dot sits at 760 and the mark spans 754 to 770.
      float text_start = r - bw;
      bool drawn = false;
      bool cut = false;
      // Under 40 the text is not attempted, and the dot alone stands for the problem.
      if (room >= 40) {
        const auto fitted = kit::typeface::fit(Type::Body, first.text, room);
        const Rect tr = kit::typeface::text(d, {2, 1}, Type::Body, fitted.text, {r - bw, cy}, p.ink);
        text_start = tr.min.x;
        drawn = true;
        cut = fitted.cut;
      }
      d->AddCircleFilled(ImVec2(text_start - 10, cy), 3.5F, colour(p.danger));
      const Rect mark{{text_start - 16, cy - 12}, {r - bw, cy + 12}};
      // The tooltip carries the full text only when the header does not already show all of it.
      const Hit h = hit("problem", mark, !drawn || cut ? std::string_view(first.text) : std::string_view{});
      Rect more = nowhere();
      Hit bh;
      if (!badge.empty()) {
        kit::typeface::text(d, {2, 1}, Type::Small, badge, {r, cy}, p.ink_muted);
        more = {{r - bw, cy - 12}, {r, cy + 12}};
        bh = hit("more", more);
      }
      // A first problem with an op is acted on at once; otherwise the click opens the list. The
      // badge opens the list in either case.
      if (h.clicked) {
        if (first.op)
          f.pending.push_back(*first.op);
        else
          ImGui::OpenPopup("problems");
      }
      if (bh.clicked) ImGui::OpenPopup("problems");
      below(mark);
      if (ImGui::BeginPopup("problems")) {
        for (std::size_t i = 0; i < list.size(); ++i) {
          // The index keeps buttons with equal labels apart, since ImGui derives ids from labels.
          ImGui::PushID(static_cast<int>(i));
          // Problems without an op stay listed but cannot be pressed.
          ImGui::BeginDisabled(!list[i].op);
          if (ImGui::Button(problem_label(list[i]).c_str()) && list[i].op) {
            f.pending.push_back(*list[i].op);
            ImGui::CloseCurrentPopup();
          }
          ImGui::EndDisabled();
          kit::marks::mark(fmt::format("problem:{}", i),
                           kit::detail::rect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
          ImGui::PopID();
        }
        ImGui::EndPopup();
      }
      hr.problems_open = keep_open("problems");
      // Covers the mark and the badge together, up to the right edge, while `more` is the badge
      // alone.
      hr.problem = {{mark.min.x, cy - 12}, {r, cy + 12}};
      hr.more = more;
      // Set only when the first problem's op is a reload, because that is the one a click on the
      // mark runs.
      if (first.op && op::holds<op::Reload>(*first.op)) hr.reload_problem = mark;
    }
  }
}

}  // namespace zelmor::gui::header

/*
 * Draws the foldable output latency table anew on each call. output_latencies takes in ping
 * answers, draws the head line, fixes the column edges and one bar scale for all groups, then
 * hands each row to draw_row, which passes the row being typed in to offset_field. Clicks and
 * typed values leave the rows as they are: they become ops on the frame's pending list. What has
 * to outlast a frame, such as the fold, the open field, the words said of typed text and the
 * pings, is kept in Table.
 */
#include "ovanti-zelmor/gui/timing/latency/table.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "ovanti-zelmor/gui/widgets/kit/icons.hpp"
#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/line_edit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/paint.hpp"
#include "ovanti-zelmor/gui/widgets/kit/state.hpp"

namespace zelmor::gui::latency {

namespace {

using kit::Anchor;
using namespace kit::anchor;
using kit::Point;
using kit::Rect;
using kit::Rgba;
using kit::Type;
using kit::detail::colour;
using kit::detail::vec;

const char* const offset_tip =
    "Its offset by ear: added to what the device reports, when it plays late or early to the ear. − / + a "
    "millisecond, or click to type it, up to 1000 either way. Undo takes it back.";
const char* const ping_tip =
    "Measure its real latency: a few clicks on it, timed on the input the head line names. Turn it up enough for "
    "the input to hear.";
const char* const input_tip =
    "Ping plays clicks on an output and times them on this input: a mic near the speakers, or an input wired from "
    "the output. Click for the next input.";

// What the pointer did to one zone in this frame; both stay false for an empty rectangle.
struct Zone {
  bool hovered = false;
  bool clicked = false;
};

// A click zone under `id`, marked for the window's tests; its tooltip shows
// while it is hovered.
Zone zone(const std::string& id, Rect r, const char* tip = nullptr, bool enabled = true) {
  // The mark is made before the empty check, so it is made for an empty rectangle too. The return
  // then keeps a zero size from InvisibleButton, which asserts on one.
  kit::marks::mark(id, r);
  if (r.empty()) return {};
  // InvisibleButton advances ImGui's layout cursor. Zones are placed by absolute position, so the
  // cursor is saved here and put back afterwards.
  const ImVec2 cursor = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(vec(r.min));
  // Each button is called "zone", so only the pushed id tells them apart; two zones sharing an id
  // would share their click state.
  ImGui::PushID(id.c_str());
  const bool clicked = ImGui::InvisibleButton("zone", ImVec2(r.width(), r.height()));
  const bool hovered = ImGui::IsItemHovered();
  ImGui::PopID();
  ImGui::SetCursorScreenPos(cursor);
  if (hovered && tip != nullptr) kit::whole_tip(tip);
  // A disabled zone still reports hovering and shows its tip; only its click is held back.
  return {hovered, clicked && enabled};
}

// Joins the parts with slashes: "out-step", "dest:a" and "+" give "out-step/dest:a/+". Built on
// the row's key, so a zone keeps its identity when rows change places.
std::string id(std::string_view part, std::string_view key, std::string_view last = {}) {
  return last.empty() ? fmt::format("{}/{}", part, key) : fmt::format("{}/{}/{}", part, key, last);
}

// Holds references to the palette and the tips, so both must outlive it.
struct Painter {
  ImDrawList* d;
  const kit::Palette& p;
  kit::Tips& tips;

  Rect text(Anchor a, Type t, std::string_view s, Point at, Rgba c) const {
    return kit::typeface::text(d, a, t, s, at, c);
  }
  // A narrow table can make the room left for a text zero or negative; the width is held at 1 or
  // more.
  Rect fit(Anchor a, Type t, std::string_view s, Point at, float w, Rgba c) const {
    return tips.fit(d, a, s, t, at, std::max(w, 1.0F), c);
  }
  void box(Rect r, float radius, Rgba fill) const { d->AddRectFilled(vec(r.min), vec(r.max), colour(fill), radius); }
  void outline(Rect r, float radius, Rgba c) const {
    d->AddRect(ImVec2(r.min.x + 0.5F, r.min.y + 0.5F), ImVec2(r.max.x - 0.5F, r.max.y - 0.5F), colour(c), radius, 0,
               1);
  }
  void hline(float x0, float x1, float y, Rgba c) const {
    d->AddLine(ImVec2(x0, y + 0.5F), ImVec2(x1, y + 0.5F), colour(c), 1);
  }
};

// The widths the unfolded head line and the bars share.
struct Scale {
  // The edges on which the three figures and their heads are right-aligned.
  float reports_x = 0, waits_x = 0, heard_x = 0;
  float bar_x = 0, bar_w = 0;
  // Pixels per millisecond, the same for every row so that bars compare across groups.
  float per_ms = 0;
};

// Draws the open field and, once it loses focus, queues the edit and closes it. table.typing must
// hold a value, which draw_row checks before calling.
void offset_field(Table& table, const Painter& pt, std::vector<op::Op>& pending, const OutLatency& row, Rect r,
                  const std::string& oid) {
  auto& [key, text] = *table.typing;
  pt.outline(r, 4, pt.p.accent);
  kit::marks::mark(oid + "/field", r);
  ImGui::PushID((oid + "/field").c_str());
  // Focus is asked for once. The first frame never closes the field, even if line_edit does not
  // report focus yet; otherwise the field could commit and vanish as it opens.
  const bool first = std::exchange(table.focus_typing, false);
  const bool focused = kit::line_edit("##ui", {{r.min.x + 4, r.min.y}, {r.max.x - 4, r.max.y}}, text,
                                      {.type = Type::Mono, .ink = pt.p.ink_bright, .focus = first, .select_all = true});
  ImGui::PopID();
  if (first || focused) return;
  // typed gives nothing for unreadable text or an unchanged value, so neither queues an op.
  if (auto value = typed(text, row.offset); value && row.dest) pending.push_back(offset_edit(*row.dest, *value));
  // Old words go before new ones are set, so a readable value clears an earlier complaint.
  table.said.reset();
  if (auto words = typed_words(text)) table.said = std::pair{row.key(), std::move(*words)};
  // Must come last: text is a reference into table.typing.
  table.typing.reset();
}

// Draws one row around its middle height rc, from the name to the Ping button. A row that is not
// lined up ends early with its status words and gets neither bar nor button.
void draw_row(Table& table, const Painter& pt, std::vector<op::Op>& pending, const OutLatency& row, Columns c,
              const Scale& s, float top, float r) {
  const kit::Palette& p = pt.p;
  const float rc = top + r / 2;
  const std::string key = row.key();
  kit::kind::icon(pt.d, kind::Kind::Speakers, p.ink, {c.name_x + 10, rc}, 16);
  const float name_w = (c.name_x + 184 - 8) - (c.name_x + 30);
  // What was said of a typed offset stands under the name, whole in its tip.
  const bool said = table.said && table.said->first == key;
  // A row under 30 high, such as the compact 20, has room for the name alone. Words about a typed
  // offset force two lines all the same, so they are not lost.
  if (r < 30 && !said) {
    pt.fit(left_mid, Type::Strong, row.name, {c.name_x + 30, rc}, name_w, p.ink_bright);
  } else {
    pt.fit({0, 2}, Type::Strong, row.name, {c.name_x + 30, rc + 1}, name_w, p.ink_bright);
    pt.fit({0, 0}, Type::Small, said ? table.said->second : row.line, {c.name_x + 30, rc + 2}, name_w,
           said ? p.danger : p.ink_muted);
  }

  // The stepper: − and + either side of the offset.
  const float sh = std::min(r - 4, 24.0F);
  const Rect step{{c.name_x + 184, rc - sh / 2}, {c.name_x + 280, rc + sh / 2}};
  pt.box(step, 6, p.faint);
  const Rect less{step.min, {step.min.x + 26, step.max.y}};
  const Rect more{{step.max.x - 26, step.min.y}, step.max};
  // The sign serves both as the drawn glyph and as the last part of the zone's id.
  for (const auto& [zr, sign, delta] : {std::tuple{less, "\u2212", -1}, std::tuple{more, "+", 1}}) {
    const Zone z = zone(id("out-step", key, sign), zr);
    pt.text(centre, Type::Body, sign, zr.centre(), z.hovered ? p.ink_bright : p.ink_muted);
    // stepped gives nothing at the limit (1000 and +1), so no op is queued there.
    if (z.clicked && row.dest)
      if (auto value = stepped(row.offset, delta)) pending.push_back(offset_edit(*row.dest, *value));
  }
  const Rect value{{less.max.x, step.min.y}, {more.min.x, step.max.y}};
  const std::string oid = id("out-offset", key);
  if (table.typing && table.typing->first == key) {
    offset_field(table, pt, pending, row, value, oid);
  } else {
    // The colour goes by the rounded value, as the words do: 0.3 reads "0 ms" and is not gold.
    const long shown = std::lround(row.offset);
    pt.text(centre, Type::Mono, offset_words(row.offset), value.centre(), shown == 0 ? p.ink_bright : p.gold);
    if (zone(oid, value, offset_tip).clicked) {
      // The value is already drawn in this frame, so the field appears in the next one, starting
      // from the rounded number.
      table.typing = std::pair{key, fmt::format("{}", shown)};
      table.focus_typing = true;
    }
  }

  if (!row.lined_up()) {
    const std::string words = row.status.value_or("its device says no latency");
    if (row.reports) {
      pt.text(right_mid, Type::Mono, fmt::format("{:.1f} ms", *row.reports), {s.reports_x, rc}, p.ink_muted);
      pt.fit(left_mid, Type::Small, words + " · the system’s figure; lined up once it plays", {s.reports_x + 16, rc},
             c.lane_end - (s.reports_x + 16), p.ink_muted);
    } else {
      pt.fit(left_mid, Type::Small, words + " · measured while it plays", {c.lane_x, rc}, c.lane_end - c.lane_x,
             p.ink_muted);
    }
    return;
  }
  // The dereferences from here on rely on lined_up() holding only for rows with a reported figure.
  const float reports = *row.reports;
  const float waits = row.waits.value_or(0.0F);
  pt.text(right_mid, Type::Mono, fmt::format("{:.1f} ms", reports), {s.reports_x, rc}, p.ink);
  // A wait under 0.05 would print as "+0.0 ms", so a dash stands for it; the bar leaves it out by
  // the same limit.
  pt.text(right_mid, Type::Mono, waits >= 0.05F ? fmt::format("+{:.1f} ms", waits) : "—", {s.waits_x, rc}, p.ink);
  pt.text(right_mid, Type::Mono, fmt::format("{:.1f} ms", *row.heard()), {s.heard_x, rc}, p.ink_bright);

  if (s.bar_w > 40) {
    pt.hline(s.bar_x, s.bar_x + s.bar_w, rc, kit::faded(p.groove, 0.6F));
    // 10 at a row height of 34 (0.32 × 34 is 10.9), 6.4 at 20.
    const float thick = std::min(10.0F, std::max(6.0F, 0.32F * r));
    float x = s.bar_x;
    // Each segment starts where the last one ended, since x moves on by its width, so the order of
    // the calls is the order on the bar. A width of zero or less draws nothing and leaves x alone.
    const auto segment = [&](float ms, Rgba fill, std::optional<Rgba> line) {
      const float w = s.per_ms * ms;
      if (w <= 0) return;
      const Rect seg{{x, rc - thick / 2}, {x + w, rc + thick / 2}};
      pt.box(seg, 2, fill);
      if (line) pt.outline(seg, 2, *line);
      x += w;
    };
    // A negative offset shortens this segment instead of getting its own: 11.5 reported with −4
    // draws 7.5, and 4 with −6 draws nothing.
    segment(std::max(reports + std::min(row.offset, 0.0F), 0.0F), p.accent, std::nullopt);
    if (row.offset > 0) segment(row.offset, p.gold, std::nullopt);
    if (waits >= 0.05F) segment(waits, kit::faded(p.ink_muted, 0.15F), p.ink_muted);
  }

  const auto input = table.current_input();
  const auto found = table.pings.find(key);
  // Needs an input to listen on and no ping still measuring for this row; a finished or failed
  // ping may be asked again.
  const bool enabled = input && (found == table.pings.end() || !found->second.measuring());
  const float bh = std::clamp(r - 8, 14.0F, 22.0F);
  const Rect button{{c.lane_end - 56, rc - bh / 2}, {c.lane_end, rc + bh / 2}};
  const Zone z = zone(id("ping", key), button, ping_tip, enabled);
  pt.box(button, 6, enabled && z.hovered ? p.faint : p.ground);
  pt.outline(button, 6, p.hairline);
  pt.text(centre, Type::Small, "Ping", button.centre(), enabled ? p.ink_bright : p.ink_muted);
  // A click comes through only when enabled, so input holds a value here.
  if (z.clicked) pending.push_back(row.ping(*input));
  if (found != table.pings.end())
    pt.fit(right_mid, Type::Small, found->second.words(), {button.min.x - 10, rc}, 156,
           found->second.done() ? p.ink_bright : p.ink_muted);
}

}  // namespace

void output_latencies(Table& table, const frame::Frame& frame, Rect rect, Columns c, const Groups& groups,
                      const std::optional<std::string>& note, std::string_view none, Heights h) {
  // The pings' answers; the application object keeps frames coming while
  // any is out.
  poll_pings(table.pings);
  const kit::Palette p = kit::Palette::installed();
  const Painter pt{ImGui::GetWindowDrawList(), p, frame.tips};
  const float x0 = rect.min.x;
  const float y0 = rect.min.y;
  const float yc = y0 + h.head / 2;

  const Rect caption = pt.text(left_mid, Type::Caption, "Output latencies", {x0 + 16, yc}, p.ink_muted);
  const Zone head = zone("outs-toggle", {{x0, y0}, {caption.max.x + 4, y0 + h.head}},
                         table.outs_open ? "Fold the output latencies away" : "Show the output latencies");
  const ImU32 tri = colour(head.hovered ? p.ink_bright : p.ink_muted);
  if (table.outs_open)
    pt.d->AddTriangleFilled(ImVec2(x0 + 2, yc - 4), ImVec2(x0 + 10, yc - 4), ImVec2(x0 + 6, yc + 4), tri);
  else
    pt.d->AddTriangleFilled(ImVec2(x0 + 2, yc - 4), ImVec2(x0 + 10, yc), ImVec2(x0 + 2, yc + 4), tri);
  // Flipped after the triangle is drawn: the body follows at once, the triangle in the next frame.
  if (head.clicked) table.outs_open = !table.outs_open;

  const float after = caption.max.x + 12;
  if (groups.empty() || !table.outs_open) {
    pt.fit(left_mid, Type::Small, groups.empty() ? std::string(none) : summary(groups),
           {after, yc}, rect.max.x - 12 - after, p.ink_muted);
    return;
  }

  Scale s;
  s.reports_x = c.lane_x + 84;
  s.waits_x = c.lane_x + 184;
  s.heard_x = c.lane_x + 290;
  const Rect reports_head = pt.text(right_mid, Type::Caption, "Reports", {s.reports_x, yc}, p.ink_muted);
  pt.text(right_mid, Type::Caption, "Waits", {s.waits_x, yc}, p.ink_muted);
  pt.text(right_mid, Type::Caption, "Heard at", {s.heard_x, yc}, p.ink_muted);

  const auto input = table.current_input();
  const std::string hear = input ? fmt::format("hear on {} ›", *input) : "no input to hear a ping on";
  const float label_w = kit::typeface::width(Type::Small, hear);
  const Zone pick = zone("ping-input", {{c.lane_end - label_w - 4, y0}, {c.lane_end, y0 + h.head}}, input_tip);
  pt.text(right_mid, Type::Small, hear, {c.lane_end, yc}, pick.hovered ? p.ink_bright : p.ink);
  if (pick.clicked) table.next_input();

  s.bar_x = s.heard_x + 28;
  // Keeps at least 234 free at the right, enough for the 56 wide button, a gap of 10 and the 156
  // given to a ping's words.
  s.bar_w = std::max(0.0F, c.lane_end - s.bar_x) - 64 - std::max(label_w + 4, 170.0F);
  s.bar_w = std::max(s.bar_w, 0.0F);
  if (s.bar_w > 80) {
    // With a single group the note takes the hint's place; with two it stands after the room's
    // caption instead.
    const std::string hint = groups.size() == 1 && note ? *note : "each waits for the slowest heard with it; set an offset by ear";
    pt.fit(left_mid, Type::Small, hint, {s.bar_x, yc}, s.bar_w, p.ink_muted);
  }
  // Starting at 10 keeps the division below from zero and stops quick outputs from filling the
  // bar: if 4 ms is the slowest, it takes 40% of the width.
  float slowest = 10;
  for (const auto& [bus, rows] : groups)
    for (const auto& row : rows)
      if (auto heard = row.heard(); row.lined_up() && heard && !std::isnan(*heard)) slowest = std::max(slowest, *heard);
  s.per_ms = s.bar_w / slowest;

  float y = y0 + h.head;
  for (const auto& [bus, rows] : groups) {
    float label_y = yc;
    float label_x = x0 + 2;
    // Two groups each get a caption line of their own, which pushes the rows down. A single group
    // is named on the head line and takes no extra height.
    if (groups.size() == 2) {
      label_y = y + h.group / 2;
      y += h.group;
    } else {
      label_x = after;
    }
    const Rect named = pt.text(left_mid, Type::Small, label(bus), {label_x, label_y}, p.ink);
    // On the head line the caption stops short of the first column's head.
    const float room = groups.size() == 1 ? reports_head.min.x - 12 - (named.max.x + 6) : rect.max.x - (named.max.x + 6);
    const Rect said = pt.fit(left_mid, Type::Small,
                             bus == Bus::Room ? "· the mixes in time with the room" : "· the live mixes",
                             {named.max.x + 6, label_y}, room, p.ink_muted);
    if (bus == Bus::Room && note && groups.size() == 2)
      pt.fit(left_mid, Type::Small, *note, {said.max.x + 18, label_y}, rect.max.x - (said.max.x + 18), p.ink_muted);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (i > 0) pt.hline(c.name_x, c.lane_end, y, kit::faded(p.groove, 0.5F));
      draw_row(table, pt, frame.pending, rows[i], c, s, y, h.row);
      y += h.row;
    }
  }
}

}  // namespace zelmor::gui::latency

/*
 * Paints a device's history for the span that ends at `now_us`, as a full roll or as a small
 * strip. Both painters build an `Axis` that maps time to x, lay the beat grid, then take notes
 * from `in_window` and lanes from `lanes`, which `steps` turns into points. Colours come from
 * `note_fill` and `lane_colour` under the caller's rule, which only `colour_by` changes. Nothing
 * is kept between calls: the spans and lanes passed around are pointers into the history, so it
 * must outlive them and stay unchanged while they are in use.
 */
#include "ovanti-zelmor/gui/control/roll/roll.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ovanti-zelmor/gui/control/roll/ink.hpp"
#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/paint.hpp"
#include "ovanti-zelmor/gui/widgets/kit/typeface.hpp"
#include "ovanti-zelmor/gui/widgets/kit/widgets.hpp"

namespace zelmor::gui::roll {

namespace {

using kit::Point;
using kit::Rect;
using kit::Rgba;
using kit::Type;
namespace tf = kit::typeface;

constexpr kit::Anchor kLeft{0, 1}, kCentre{1, 1}, kRight{2, 1};

// The clamp comes before the cast because converting a double outside 0..255 to a byte is
// undefined.
std::uint8_t byte(double v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0)); }

// Time to x across [left, right], now at the right.
struct Axis {
  double now, window, left, right;
  // Linear, with `now` landing on `right` and `now - window` on `left`. With a 4,000,000 µs window
  // over x 0 to 400 and now at 10,000,000, a time of 9,000,000 is a quarter of the window back and
  // lands on 300. Earlier times fall left of `left`, so callers clamp them.
  float x(double t) const { return static_cast<float>(right - (now - t) / window * (right - left)); }
};

Axis axis(const Device& d, float left, float right) {
  return {static_cast<double>(d.now_us), d.window_us(), left, right};
}

// Held at 0 while the clock is younger than one window: at 1 s with a 4 s window the start is 0,
// not -3 s.
double start_of(const Device& d) { return std::max(static_cast<double>(d.now_us) - d.window_us(), 0.0); }

void beat_lines(ImDrawList* painter, const Device& d, const Axis& a, float top, float bottom, const kit::Palette& p) {
  // Without a clock the grid counts its beats from time 0 of the history.
  const double beat = d.beat_us(), origin = d.clock ? d.clock->origin_us : 0.0;
  const double now = static_cast<double>(d.now_us);
  // Rounding up at the old end and down at the new end keeps the beats inside the window. With
  // 500,000 µs beats, origin 9,500,000 and now 10,000,000, k runs from -7 to 1.
  const auto first = static_cast<long long>(std::ceil((now - d.window_us() - origin) / beat));
  const auto last = static_cast<long long>(std::floor((now - origin) / beat));
  for (long long k = first; k <= last; ++k) {
    const float x = a.x(origin + static_cast<double>(k) * beat);
    // `%` keeps the sign in C++, so adding 4 brings beats before the origin into 0..3 as well: k =
    // -7 gives 1 and the groove colour, k = -4 gives 0 and the hairline. Every fourth beat from
    // the origin is marked this way.
    ink::line(painter, {x, top}, {x, bottom}, ((k % 4) + 4) % 4 == 0 ? p.hairline : p.groove, 1);
  }
}

Rgba kind_colour(LaneKind kind, const kit::Palette& p) {
  switch (kind) {
    case LaneKind::note: return p.mist;
    case LaneKind::cc: return p.sand;
    case LaneKind::bend: return p.coral;
    case LaneKind::pressure: return p.bone;
  }
  return p.mist;
}

Rgba lane_colour(const LaneOf& lane, std::uint8_t rule, const kit::Palette& p) {
  // Lanes carry no pitch, so the note rule leaves them in their kind's colour too.
  if (rule != by_channel) return kind_colour(lane.kind, p);
  // The whole lane takes the channel of its newest point, so its colour can change when another
  // channel moves the same controller. An empty lane, or a newest point without a channel, is
  // muted.
  if (lane.lane->empty() || !lane.lane->back().channel) return p.ink_muted;
  return channel_colour(*lane.lane->back().channel, p);
}

// The note rule's base colour of a pitch class.
Rgba note_base(int note) {
  // Pitch classes sit 30° of hue apart from C at 185°. `e` is the hue in sixths of the circle, `c`
  // the strongest channel and `x` the middle one; the third stays 0 until the 0.566 lift below.
  // For C, e is about 3.08 and x about 0.282, so case 3 applies and the result is 144, 216, 223.
  const double h = std::fmod((note % 12) * 30.0 + 185.0, 360.0), c = 0.308, e = h / 60;
  const double x = c * (1 - std::abs(std::fmod(e, 2.0) - 1));
  double r = 0, g = 0, b = 0;
  switch (static_cast<int>(std::floor(e))) {
    case 0: r = c, g = x; break;
    case 1: r = x, g = c; break;
    case 2: g = c, b = x; break;
    case 3: g = x, b = c; break;
    case 4: r = x, b = c; break;
    default: r = c, b = x; break;
  }
  return {byte((r + 0.566) * 255), byte((g + 0.566) * 255), byte((b + 0.566) * 255), 255};
}

float lane_y(LaneKind kind, float v, float bottom, float height) {
  // Bend runs from -1 to 1 and is brought to 0..1 first; other kinds are already on that scale. A
  // bend of 0 over a height of 40 sits 20 above `bottom`.
  const float f = kind == LaneKind::bend ? (v + 1) / 2 : v;
  return bottom - f * height;
}

// The lane's step line across [a.left, a.right]; none when `only_in_window`
// and no point falls in it.
std::vector<ImVec2> steps(const LaneOf& lane, const Device& d, const Axis& a, float bottom, float height,
                          bool only_in_window) {
  std::vector<ImVec2> out;
  const double start = start_of(d), now = static_cast<double>(d.now_us);
  // The value in force so far. It is set by each point passed, including those before the window,
  // so whenever `out` has points `value` is set and the dereferences below hold.
  std::optional<float> value;
  bool any = false;
  for (const auto& pt : *lane.lane) {
    const double t = static_cast<double>(pt.t_us);
    // Points at or before the window's start are not drawn, but the last of them gives the height
    // at which the line enters from the left.
    if (t <= start) {
      value = pt.value;
      continue;
    }
    // Stopping here relies on the lane being in time order; later points lie in the future of
    // `now_us`.
    if (t > now) break;
    const float x = a.x(t);
    // With no earlier value known, the line begins at this first point instead of claiming a
    // height back to the left edge.
    if (!value && out.empty()) {
      out.push_back({x, lane_y(lane.kind, pt.value, bottom, height)});
    } else {
      // A change is two points at the same x, the old height and then the new one. With x from 0
      // to 400, bottom and height 100, an earlier value 0.2 and a move to 0.8 at x 300, the points
      // are (0, 80), (300, 80), (300, 20), and the close below adds (400, 20).
      if (out.empty()) out.push_back({static_cast<float>(a.left), lane_y(lane.kind, *value, bottom, height)});
      out.push_back({x, lane_y(lane.kind, *value, bottom, height)});
      out.push_back({x, lane_y(lane.kind, pt.value, bottom, height)});
    }
    value = pt.value;
    any = true;
  }
  if (only_in_window && !any) return {};
  // The value was set before the window and has not moved since, so it becomes a flat line across
  // it.
  if (out.empty() && value) out.push_back({static_cast<float>(a.left), lane_y(lane.kind, *value, bottom, height)});
  // The last value still holds, so the line is carried on to now at the right edge.
  if (!out.empty()) out.push_back({static_cast<float>(a.right), out.back().y});
  return out;
}

void dashed(ImDrawList* painter, float x0, float x1, float y, Rgba c) {
  // Dashes of 2 with gaps of 3; the last one is cut at `x1`.
  for (float x = x0; x < x1; x += 5) ink::line(painter, {x, y}, {std::min(x + 2, x1), y}, c, 1);
}

void legend(ImDrawList* painter, const midi::History& h, std::uint8_t rule, float left, float y, const kit::Palette& p) {
  float x = left + 18;
  // Each entry moves the shared `x` on from the right edge of the text just drawn, so entries must
  // be drawn in their reading order.
  const auto entry = [&](Rgba swatch, const std::string& label, float label_at, float gap) {
    ink::fill(painter, {{x + 0.5f, y - 4.5f}, {x + 9.5f, y + 4.5f}}, swatch, 2);
    const Rect r = tf::text(painter, kLeft, Type::Small, label, {x + label_at, y}, p.ink);
    x = r.max.x + gap;
  };
  if (rule == by_kind) {
    const std::pair<LaneKind, const char*> kinds[] = {
        {LaneKind::note, "Note"}, {LaneKind::cc, "CC"}, {LaneKind::bend, "Bend"}, {LaneKind::pressure, "Pressure"}};
    for (const auto& [k, label] : kinds) entry(kind_colour(k, p), label, 15, 14);
  } else if (rule == by_channel) {
    // `channels` is a bit mask with bit c for channel c counted from 0; the labels count from 1. A
    // mask of 0 means that no channel is known, so there is nothing to list.
    if (h.channels == 0) {
      tf::text(painter, kLeft, Type::Small, "This input doesn\u2019t say its channels", {left + 18, y}, p.ink_muted);
      return;
    }
    for (std::uint8_t c = 0; c < 16; ++c)
      if (h.channels & (1u << c)) entry(channel_colour(c, p), fmt::format("ch {}", c + 1), 15, 14);
  } else {
    static constexpr const char* kNames[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    for (int n = 0; n < 12; ++n) entry(note_base(n), kNames[n], 14, 9);
  }
}

bool black(int m) {
  const int k = m % 12;
  return k == 1 || k == 3 || k == 6 || k == 8 || k == 10;
}

}  // namespace

std::optional<Clock> clock_of(const zelmor_api::state::LinkStatus& link) {
  if (link.mode == zelmor_api::state::LinkMode::waiting) return std::nullopt;
  // Written as a negated comparison so that NaN is turned away along with zero and negative
  // tempos; an infinite one needs the second test.
  if (!(link.bpm > 0) || !std::isfinite(link.bpm)) return std::nullopt;
  // A quantum that is not positive falls back to 4, which also keeps the division below away from
  // zero.
  const double quantum = link.quantum > 0 ? link.quantum : 4;
  // The beat the link counts from begins a bar of its quantum.
  const double bar_beat = std::floor(link.beat / quantum) * quantum;
  // Steps back from the link's timestamp to the beat that began its bar. Beat 5 with quantum 4 is
  // one beat into the bar; at 120 bpm that is 500,000 µs, so a timestamp of 10,000,000 gives an
  // origin of 9,500,000.
  const double origin = static_cast<double>(link.ts) - (link.beat - bar_beat) * 60'000'000.0 / link.bpm;
  if (!std::isfinite(origin)) return std::nullopt;
  return Clock{link.bpm, origin};
}

// Without a usable tempo a beat lasts half a second, which makes the eight-beat window 4 s.
double Device::beat_us() const { return clock && clock->tempo > 0 ? 60'000'000.0 / clock->tempo : 500'000.0; }
double Device::window_us() const { return 8 * beat_us(); }

std::string Device::detail() const {
  std::string out = "MIDI";
  std::vector<std::string> seen;
  for (int c = 0; c < 16; ++c)
    if (history.channels & (1u << c)) seen.push_back(fmt::format("{}", c + 1));
  if (seen.size() == 1) out += fmt::format(" \u00b7 channel {}", seen[0]);
  else if (!seen.empty()) out += fmt::format(" \u00b7 channels {}", fmt::join(seen, ", "));
  // Counts the messages of the last second. The second is added to `t` and not taken from
  // `now_us`, because the unsigned subtraction would wrap during the clock's first second. A
  // message at 1,000,000 counts at 1,999,999 and no longer at 2,000,000.
  const auto recent = std::count_if(history.activity.begin(), history.activity.end(),
                                    [&](std::uint64_t t) { return t <= now_us && now_us < t + 1'000'000; });
  return out + fmt::format(" \u00b7 {} msg/s", recent);
}

std::pair<std::vector<LaneOf>, std::size_t> lanes(const midi::History& h) {
  auto recent = h.ccs_by_recent();
  // Must be taken before the resize, which drops the surplus.
  const std::size_t left_out = recent.size() > 4 ? recent.size() - 4 : 0;
  recent.resize(std::min<std::size_t>(recent.size(), 4));
  // Back to number order, so lanes keep their places while the same four controllers take turns
  // moving.
  std::ranges::sort(recent);
  std::vector<LaneOf> out;
  // The lane is a pointer into `h`, not a copy, so the result must not outlive the history.
  for (const auto n : recent) out.push_back({fmt::format("CC {}", n), LaneKind::cc, &h.ccs.at(n)});
  // Present even when it has no points; `body` then draws it as a centre line.
  out.push_back({"Bend", LaneKind::bend, &h.bend});
  if (!h.pressure.empty()) out.push_back({"Pressure", LaneKind::pressure, &h.pressure});
  return {std::move(out), left_out};
}

std::vector<const midi::Span*> in_window(const Device& d) {
  const double start = start_of(d);
  std::vector<const midi::Span*> out;
  // A note without an end is still held and counts as reaching now. A note that ended exactly at
  // the window's start is still included.
  for (const auto& n : d.history.notes)
    if (n.start_us <= d.now_us && (!n.end_us || static_cast<double>(*n.end_us) >= start)) out.push_back(&n);
  return out;
}

std::pair<int, int> full_range(const std::vector<const midi::Span*>& notes) {
  // Two octaves around middle C (60) when there is nothing to fit.
  if (notes.empty()) return {48, 72};
  int low = 127, high = 0;
  for (const auto* n : notes) low = std::min<int>(low, n->note), high = std::max<int>(high, n->note);
  // Two spare rows on either side of the played notes, kept within the MIDI range 0..127.
  int lo = std::max(low - 2, 0), hi = std::min(high + 2, 127);
  if (hi - lo <= 23) {
    // Widens a narrow range to 24 semitones, centred where possible. Notes 60 and 62 give 58..64,
    // a pad of 9 and so 49..73. At the ends the range slides instead of shrinking: 127 alone gives
    // 103..127, and 0 alone gives 0..24.
    const int pad = (24 - (hi - lo)) / 2;
    hi = std::min(std::max(lo - pad, 0) + 24, 127);
    lo = hi - 24;
  }
  return {lo, hi};
}

Rgba channel_colour(std::uint8_t channel, const kit::Palette& p) {
  // Eight colours serve sixteen channels, so channels 8 apart share one.
  switch (channel % 8) {
    case 0: return p.mist;
    case 1: return p.sand;
    case 2: return p.coral;
    case 3: return p.bone;
    case 4: return kit::rgb(0xB7A9DCFF);
    case 5: return kit::rgb(0xA6CC8FFF);
    case 6: return kit::rgb(0x8FB5E3FF);
    default: return kit::rgb(0xEBA941FF);
  }
}

Rgba note_fill(const midi::Span& note, std::uint8_t rule, Rgba background, const kit::Palette& p) {
  Rgba base = p.mist;
  if (rule == by_channel) base = note.channel ? channel_colour(*note.channel, p) : p.ink_muted;
  else if (rule == by_note) base = note_base(note.note);
  // Velocity sets how far the fill moves from the background to the base: 0 gives 30 %, 0.5 gives
  // 65 % and 1 the full colour. The floor keeps the quietest notes visible. The mix is done here
  // and the result is opaque, so what lies under a note does not show through.
  const double f = std::clamp(0.3 + 0.7 * static_cast<double>(note.velocity), 0.0, 1.0);
  const auto mix = [&](std::uint8_t bg, std::uint8_t b) { return byte(bg + (b - bg) * f); };
  return {mix(background.r, base.r), mix(background.g, base.g), mix(background.b, base.b), 255};
}

void colour_by(std::uint8_t& rule, const kit::Palette& p, float right, float cy) {
  static constexpr const char* kLabels[] = {"Kind", "Channel", "Note"};
  float widths[3], total = 0;
  // Segments are sized from their labels plus 16 of padding; the pill adds 3 at each end.
  for (int i = 0; i < 3; ++i) total += widths[i] = tf::width(Type::Body, kLabels[i]) + 16;
  const Rect pill{{right - total - 6, cy - 13}, {right, cy + 13}};
  ImDrawList* painter = ImGui::GetWindowDrawList();
  ink::fill(painter, pill, p.faint, 8);
  tf::text(painter, kRight, Type::Small, "Colour by", {pill.min.x - 12, cy}, p.ink_muted);
  // The buttons below move ImGui's cursor, so it is put back at the end and the caller's layout
  // goes on as if nothing had been placed.
  const ImVec2 after = ImGui::GetCursorScreenPos();
  float x = pill.min.x + 3;
  for (std::uint8_t i = 0; i < 3; ++i) {
    const Rect seg{{x, pill.min.y + 3}, {x + widths[i], pill.min.y + 23}};
    ImGui::SetCursorScreenPos(ink::v(seg.min));
    ImGui::PushID("midi-colour-by");
    const bool hit = ImGui::InvisibleButton(kLabels[i], ImVec2(seg.width(), seg.height()));
    ImGui::PopID();
    // Set before painting, so the clicked segment already shows as chosen in this frame. If an
    // earlier segment was the choice, it has been painted by then and follows on the next frame.
    if (hit) rule = i;
    // The hover and active queries refer to the last item submitted, so no other item may come
    // between the button and this call.
    kit::button::paint(painter, seg, kit::ButtonKind::Segment, kLabels[i], rule == i, ImGui::IsItemHovered(),
                       ImGui::IsItemActive(), p);
    kit::marks::mark(fmt::format("colour-by:{}", kLabels[i]), seg);
    x += widths[i];
  }
  ImGui::SetCursorScreenPos(after);
}

void body(ImDrawList* painter, Rect rect, const Device& d, std::uint8_t rule, const kit::Palette& p) {
  const float L = rect.min.x, T = rect.min.y, R = rect.max.x, B = rect.max.y;
  ink::line(painter, {L, B - 40}, {R, B - 40}, p.groove, 1);
  legend(painter, d.history, rule, L, B - 20, p);
  tf::text(painter, kRight, Type::Small,
           d.clock ? "last 2 bars \u00b7 now at right" : "last 4 s, no beat (Link off) \u00b7 now at right",
           {R - 16, B - 20}, p.ink_muted);
  const auto [shown, left_out] = lanes(d.history);
  const float n = static_cast<float>(shown.size());
  // Worked out from the bottom up: 54 for the legend and its gap, 46 for each lane, then 6 between
  // lanes and notes. With B = 600 and five lanes, nb is 310; the strips start at 316 and end at
  // 546, which is B - 54.
  const float nl = L + 70, nr = R - 20, nt = T + 14, nb = B - 54 - 46 * n - 6;
  ink::fill(painter, {{nl, nt}, {nr, nb}}, p.ground_raised);
  const Axis a = axis(d, nl, nr);
  beat_lines(painter, d, a, nt, B - 54, p);

  const auto notes = in_window(d);
  const auto [lo, hi] = full_range(notes);
  // `full_range` spans at least 25 rows, so the divisor is never zero.
  const float rh = (nb - nt) / static_cast<float>(hi - lo + 1);
  // Rows are counted upward from `nb`, with `lo` as the lowest.
  const auto row_top = [&](int m) { return nb - static_cast<float>(m - lo + 1) * rh; };
  for (int m = lo; m <= hi; ++m) {
    const float top = row_top(m), bottom = top + rh;
    if (black(m)) {
      ink::fill(painter, {{nl, top}, {nr, bottom}}, p.ground);
      ink::fill(painter, {{L + 54, top + 0.5f}, {L + 66, bottom - 0.5f}}, p.control_fill, 1);
    } else {
      ink::fill(painter, {{L + 46, top + 0.5f}, {L + 66, bottom - 0.5f}}, kit::faded(p.ink_muted, 0.55f), 1);
    }
    if (m % 12 == 0) {
      ink::line(painter, {nl, bottom}, {nr, bottom}, p.groove, 1);
      // Octaves are numbered so that note 60 is C4.
      tf::text(painter, kLeft, Type::Mono, fmt::format("C{}", m / 12 - 1), {L + 20, top + rh / 2}, p.ink_muted);
    }
  }
  // The 3 px minimum below can carry a note that has just begun past the right edge; the clip cuts
  // it there.
  painter->PushClipRect(ink::v({nl, nt}), ink::v({nr, nb}), true);
  // The gap between neighbouring rows grows with the row height up to a limit: 1.7 for a row of
  // 10, and at most 2.5.
  const float inset = 0.5f + std::min(0.12f * rh, 2.0f);
  for (const auto* note : notes) {
    // A note that began before the window is drawn from the left edge; one still held runs to now.
    const float x0 = std::max(nl, a.x(static_cast<double>(note->start_us)));
    const float x1 = note->end_us ? std::max(x0 + 3, a.x(static_cast<double>(*note->end_us))) : nr;
    const float top = row_top(note->note);
    ink::fill(painter, {{x0, top + inset}, {x1, top + rh - inset}}, note_fill(*note, rule, p.ground_raised, p), 2);
  }
  painter->PopClipRect();
  if (notes.empty())
    tf::text(painter, kCentre, Type::Small, "No notes in the last 2 bars", {(nl + nr) / 2, (nt + nb) / 2},
             p.ink_muted);

  float strip_top = nb + 6;
  std::size_t ccs_seen = 0, cc_count = 0;
  // Counted ahead so the loop can tell which controller lane is the last; the "+n more" note goes
  // under that one.
  for (const auto& lane : shown) cc_count += lane.kind == LaneKind::cc;
  for (const auto& lane : shown) {
    const float bottom = strip_top + 46, value_bottom = bottom - 3, mid = (strip_top + bottom) / 2;
    ink::line(painter, {nl, bottom}, {nr, bottom}, p.groove, 1);
    if (lane.kind == LaneKind::bend) dashed(painter, nl, nr, value_bottom - 20, p.hairline);
    auto line = steps(lane, d, a, value_bottom, 40, false);
    // A bend that never moved rests at its centre, the same y that `lane_y` gives for 0 over a
    // height of 40.
    if (line.empty() && lane.kind == LaneKind::bend) line = {{nl, value_bottom - 20}, {nr, value_bottom - 20}};
    ink::polyline(painter, line, lane_colour(lane, rule, p), 1.6f);
    tf::text(painter, kRight, Type::Small, lane.label, {L + 62, mid}, p.ink_muted);
    if (lane.kind == LaneKind::cc) {
      ++ccs_seen;
      // The lane keeps 0..1 and the text shows the MIDI scale: 0.5 reads as 64.
      if (!lane.lane->empty())
        tf::text(painter, kRight, Type::Mono, fmt::format("{}", std::lround(lane.lane->back().value * 127)),
                 {L + 62, mid + 14}, p.ink_muted);
      if (ccs_seen == cc_count && left_out > 0)
        tf::text(painter, {2, 2}, Type::Small, fmt::format("+{} more", left_out), {L + 62, bottom - 2}, p.ink_muted);
    }
    strip_top = bottom;
  }
  // Drawn last so that the line marking now stays on top of the notes and lanes.
  ink::line(painter, {R - 20, T + 10}, {R - 20, B - 54}, p.gold, 1.5f);
}

void mini(ImDrawList* painter, Rect rect, const Device& d, std::uint8_t rule, const kit::Palette& p) {
  const float L = rect.min.x, T = rect.min.y, R = rect.max.x, B = rect.max.y;
  painter->PushClipRect(ink::v(rect.min), ink::v(rect.max), true);
  ink::fill(painter, rect, p.ground, 6);
  const Axis a = axis(d, L, R);
  beat_lines(painter, d, a, T, B, p);
  const float bt = T + 4, bb = B - 4, bh = bb - bt;
  // Lanes share the full height here and lie over one another, so those without a point inside the
  // window are left out.
  for (const auto& lane : lanes(d.history).first)
    ink::polyline(painter, steps(lane, d, a, bb, bh, true), kit::faded(lane_colour(lane, rule, p), 0.6f), 1);
  const auto notes = in_window(d);
  if (!notes.empty()) {
    int low = 127, high = 0;
    for (const auto* n : notes) low = std::min<int>(low, n->note), high = std::max<int>(high, n->note);
    // One spare row above and below. `hi` may reach 128, which does no harm because it only serves
    // to count rows.
    const int lo = std::max(low - 1, 0), hi = high + 1, k = hi - lo + 1;
    // Rows are held between 1.5 and 5 high and the block is centred. A single note in 22 of height
    // has 3 rows; 22 / 3 is cut to 5, so the block is 15 high. A very wide range can exceed the
    // strip, and the clip cuts it.
    const float rh = std::clamp(bh / static_cast<float>(k), 1.5f, 5.0f);
    const float block_bottom = (bt + bb) / 2 + static_cast<float>(k) * rh / 2;
    for (const auto* n : notes) {
      const float y = block_bottom - static_cast<float>(n->note - lo + 1) * rh;
      const float x0 = std::max(L, a.x(static_cast<double>(n->start_us)));
      const float x1 = n->end_us ? std::max(x0 + 2, a.x(static_cast<double>(*n->end_us))) : R;
      ink::fill(painter, {{x0, y}, {x1, y + std::max(rh - 0.5f, 1.5f)}}, note_fill(*n, rule, p.ground, p), 1);
    }
  }
  ink::line(painter, {R - 1, T}, {R - 1, B}, p.gold, 1.5f);
  painter->PopClipRect();
}

bool embedded(Rect rect, const Device& d, std::uint8_t& rule) {
  const kit::Palette p = kit::Palette::installed();
  const float L = rect.min.x, T = rect.min.y, R = rect.max.x, B = rect.max.y;
  ImDrawList* painter = ImGui::GetWindowDrawList();
  painter->PushClipRect(ink::v(rect.min), ink::v(rect.max), true);
  std::string words = d.detail();
  // Must match the start of the text `detail` builds. Without known channels, "MIDI · 0 msg/s"
  // becomes "0 msg/s".
  constexpr std::string_view kHead = "MIDI \u00b7 ";
  while (std::string_view(words).starts_with(kHead)) words.erase(0, kHead.size());
  tf::text(painter, kLeft, Type::Small, words, {L + 4, T + 15}, p.ink_muted);
  // Runs before `body`, so a click recolours the roll in the same frame.
  colour_by(rule, p, R, T + 15);
  painter->PopClipRect();
  // The roll reaches 8 past `rect` on both sides. The first clip is popped beforehand because
  // nested clips intersect and would cut those margins off.
  const Rect roll{{L - 8, T + 34}, {R + 8, B}};
  painter->PushClipRect(ink::v(roll.min), ink::v(roll.max), true);
  ink::line(painter, {L - 8, T + 34}, {R + 8, T + 34}, p.groove, 1);
  body(painter, roll, d, rule, p);
  painter->PopClipRect();
  kit::marks::record("midi-embedded", rect);
  return ImGui::IsMouseHoveringRect(ink::v(rect.min), ink::v(rect.max));
}

}  // namespace zelmor::gui::roll

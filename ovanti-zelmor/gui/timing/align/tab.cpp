// The Align tab as a whole: the clock it stands on, the layout, the head
// row and the timeline; the strip below is draw.cpp's.
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <tuple>

#include "ovanti-zelmor/gui/timing/align/align.hpp"
#include "ovanti-zelmor/gui/timing/latency/table.hpp"
#include "ovanti-zelmor/gui/timing/align/draw.hpp"
#include "ovanti-zelmor/gui/timing/align/ink.hpp"
#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/typeface.hpp"
#include "ovanti-zelmor/gui/widgets/kit/paint.hpp"

namespace zelmor::gui::align {

namespace {

constexpr int kKeySpace = 32;  // GLFW's key code
constexpr double kShortestUs = 50'000;
// The longest window must not exceed kPanBackUs: panned() clamps between paused_at - kPanBackUs +
// length_us and paused_at, and std::clamp needs the lower bound to stay at or below the upper.
// With both at 5 s, the longest window just leaves no room to pan.
constexpr double kLongestUs = 5'000'000;
constexpr double kPanBackUs = 5'000'000;

using namespace ink;

// Within 0.05 of a whole number the count is written as whole. With a 500,000 µs beat and a 4-beat
// bar, 4,000,000 µs reads "last 2 bars" and 3,000,000 µs reads "last 1.5 bars". Without a tempo
// the beat is not used at all and the length is given in seconds.
std::string bars_words(double length_us, const Beat& beat, double bar, bool tempo) {
  if (!tempo) return fmt::format("last {:.1f} s", length_us / 1e6);
  const double bars = length_us / (bar * beat.beat_us());
  if (std::abs(bars - 1) <= 0.05) return "last bar";
  if (std::abs(bars - std::round(bars)) <= 0.05) return fmt::format("last {} bars", std::llround(bars));
  return fmt::format("last {:.1f} bars", bars);
}

// The clock the tab stands on this frame: the beat, the display time, the strip's edge.
struct Clock {
  double t = 0;
  Beat beat;
  bool tempo = false;
  // Beats per bar, a whole number and at least 1, so code that divides by it or takes a remainder
  // never meets zero.
  double bar = 1;
  // The edge handed to the strip; during a player's pause it is the one stored with the pause.
  double edge = 0;
};

Clock take_clock(Tab& tab, const frame::Frame& f, double now) {
  const View& view = f.view;
  // The link's beat is taken in first; tab.beat() is read further down, for this same frame.
  tab.take_beat(view.link, now);
  // The largest shown offset over every channel of the view, not just the lanes of the shown mix,
  // so switching mixes does not move the clock.
  double largest = 0;
  for (const auto& row : view.channels) largest = std::max<double>(largest, drag::shown_ms(tab, row, false));
  // Offsets are in milliseconds and the clock in microseconds: a largest offset of 20 ms gives
  // 20,000 + kColumnUs + 5,000. With no channels, or only negative offsets, the first term is 0.
  const double shift = largest * 1000 + kColumnUs + 5000;
  Clock c;
  c.t = tab.display_time(now, shift, last_frame(f.live));
  c.beat = tab.beat(view.link);
  c.tempo = view.link.bpm > 0;
  c.bar = std::max(1.0, std::round(view.link.quantum));
  const double span = span_beats(tab.span, c.bar);
  if (c.tempo) {
    // A returning tempo ends only the hold that the missing tempo started; a pause made by the
    // player stays until the player ends it.
    if (tab.frozen && tab.frozen->automatic) tab.frozen.reset();
    tab.edge = strip_edge(c.beat, c.t, span);
  } else if (!tab.frozen) {
    // When the tempo goes, the tab freezes itself on the last known edge, so the strip keeps the
    // beat it was showing. The edge is computed afresh only if none was ever stored. The true at
    // the end marks the hold as automatic, which is how it is told from a player's pause.
    const double e = tab.edge.value_or(strip_edge(c.beat, c.t, span));
    tab.frozen = Frozen{f.live, e, c.t, c.t, true};
  }
  c.edge = tab.edge.value_or(strip_edge(c.beat, c.t, span));
  // tab.edge keeps advancing under a player's pause while there is a tempo, so the stored edge has
  // to override it here, after the assignment above.
  if (tab.paused_by_player()) c.edge = tab.frozen->edge_us;
  return c;
}

// "Pause" or "Resume" at the head row's right; the x left of it.
float pause_button(const Tab& tab, ImDrawList* d, const kit::Palette& p, float x, float mid, bool& pause) {
  const bool resume = tab.paused_by_player();
  const char* label = resume ? "Resume" : "Pause";
  const float w = tf::width(Type::Body, label) + 20;
  const Rect b{{x - w, mid - 12}, {x, mid + 12}};
  const Sensed s = sense("pause", b, true);
  fill(d, b, resume ? slot(p, 15) : slot(p, s.hovered ? 7 : 9), 6);
  tf::text(d, {1, 1}, Type::Body, label, b.centre(), resume ? slot(p, 4) : slot(p, 12));
  // Only ever sets the flag: the space key may have set it already, and both on one frame still
  // make a single toggle. The toggle itself waits until align_tab() has drawn everything.
  if (s.clicked) pause = true;
  return b.min.x - 14;
}

std::string mix_tip(const MixRow& one, const std::string& title) {
  return one.name == "main"
             ? "Show the inputs as Main hears them. Offsets are each input's: they apply in every mix."
         : one.timing == view::monitor::MixTiming::live
             ? fmt::format("Show the inputs {} holds, as it hears them (live). Offsets apply in every mix.",
                           title)
             : fmt::format(
                   "Show the inputs {} holds, as it hears them (in time with the room). Offsets apply in "
                   "every mix.",
                   title);
}

// The mixes to show the lanes as, when there are two or more; the x right of them.
float mix_switch(Tab& tab, const frame::Frame& f, ImDrawList* d, const kit::Palette& p, const MixRow* mix,
                 float left, float mid, float head) {
  const auto mixes = offered_mixes(f.view);
  if (mixes.size() <= 1) return left;
  const float h = std::min(26.0f, head - 4);
  float sx = left + 2;
  // The widths are summed first because the background must be drawn before the segments that lie
  // on it. This sum and the loop below have to use the same width formula, or the segments would
  // not fill the control.
  for (const MixRow* one : mixes) {
    const std::string title = mix_title(one->name);
    const float w = tf::width(Type::Body, title) + 20;
    sx += w;
  }
  const Rect control{{left, mid - h / 2}, {sx + 2, mid + h / 2}};
  fill(d, control, slot(p, 9), 7);
  sx = left + 2;
  for (const MixRow* one : mixes) {
    const std::string title = mix_title(one->name);
    const float w = tf::width(Type::Body, title) + 20;
    const Rect seg{{sx, control.min.y + 2}, {sx + w, control.max.y - 2}};
    // Compared by address, so mix has to point into the same view that offered_mixes() reads.
    const bool shown = mix == one;
    const Sensed s = sense("align-mix:" + one->name, seg, true);
    if (shown)
      fill(d, seg, slot(p, 7), 5);
    else if (s.hovered)
      fill(d, seg, kit::faded(slot(p, 7), 0.5f), 5);
    tf::text(d, {1, 1}, Type::Body, title, seg.centre(), slot(p, shown ? 12 : 14));
    if (s.hovered) {
      const std::string tip = mix_tip(*one, title);
      kit::whole_tip(tip);
    }
    if (s.clicked && !shown) {
      tab.ui.mix = one->name;
      // The op names the main mix by an empty optional, not by its name. The lanes for this frame
      // were chosen before this call, so the new mix shows from the next frame.
      f.pending.push_back(op::SetAlignMix{one->name == "main" ? std::nullopt : std::optional(one->name)});
    }
    sx += w;
  }
  return control.max.x + 16;
}

// The selected lane: the page's, else the one furthest off, else the first.
std::optional<ChannelKey> selected_lane(const frame::Frame& f, const Layout& lay, const PageValues& page) {
  const View& view = f.view;
  std::optional<ChannelKey> selected;
  // A key counts only if its lane is among the shown audio lanes; a selection left out by the mix
  // or the layout is passed over.
  const auto audio_key = [&](std::optional<ChannelKey> key) {
    return key &&
           std::ranges::any_of(lay.shown.audio, [&](std::size_t i) { return view.channels[i].key == *key; });
  };
  if (audio_key(page.selected)) return page.selected;
  // Starting below zero lets a residual of exactly 0 win when nothing is further off. Size counts,
  // not sign, so -3 ms beats 2 ms, and on a tie the earlier lane stays.
  float most = -1;
  for (std::size_t i : lay.shown.audio)
    for (const auto& l : f.readings)
      if (l.key == view.channels[i].key && l.has_residual && std::abs(l.residual_ms) > most) {
        most = std::abs(l.residual_ms);
        selected = l.key;
      }
  // The page's own candidate is used only when no shown lane has a residual.
  if (!selected && audio_key(page.most_off)) selected = page.most_off;
  if (!selected && !lay.shown.audio.empty()) selected = view.channels[lay.shown.audio.front()].key;
  return selected;
}

// A pan of the paused view, held within what the pause kept.
double panned(const Tab& tab, double end_us) {
  // Both ends of the window stay within the kept stretch. Paused at 20,000,000 µs with a 2,000,000
  // µs window, the end may lie from 17,000,000 to 20,000,000, so the start never falls before
  // 15,000,000. tab.frozen must be set.
  return std::clamp(end_us, tab.frozen->paused_at - kPanBackUs + tab.length_us, tab.frozen->paused_at);
}

// Where the timeline lies on this frame.
struct Timeline {
  ImDrawList* d;
  const kit::Palette& p;
  float x0, right, lane_left, width, top;
  double start, length_us;
  // The caller leaves this empty; timeline() fills it in on its own copy once the row count is
  // known.
  Rect rows;

  // The subtraction is done in double before narrowing, because a float cannot hold large
  // microsecond times exactly. The window's start maps to lane_left and its end to lane_left +
  // width; times outside it land outside the lane.
  float x_of(double at) const { return lane_left + static_cast<float>((at - start) / length_us) * width; }
};

// The rows' waves and names; paused, a row drags the view back and forth. The lane pressed, if any.
std::optional<ChannelKey> wave_rows(Tab& tab, const frame::Frame& f, const Timeline& tl, const Layout& lay,
                                    const reading::Readings& readings,
                                    const std::optional<ChannelKey>& selected) {
  const View& view = f.view;
  const ImGuiIO& io = ImGui::GetIO();
  const kit::wave::Window w{tl.start, tab.length_us, tl.lane_left, tl.width};
  std::optional<ChannelKey> pressed;
  float y = tl.top;
  for (std::size_t i : lay.shown.audio) {
    const ChannelRow& row = view.channels[i];
    const Rect rr{{tl.x0, y}, {tl.right, y + lay.timeline_row}};
    const Sensed s = sense(fmt::format("timeline:{}", row.key.value), rr, true);
    if (s.pressed) pressed = row.key;
    // A channel without a reading still gets its row and name; wave_lane() is then given a null
    // reading.
    const auto found = readings.channels.find(row.key);
    wave_lane(tab, tl.d, w, row, found == readings.channels.end() ? nullptr : &found->second, y + 2,
              y + lay.timeline_row - 2, selected == row.key, !tab.frozen);
    const std::string name =
        row.muted ? fmt::format("{} \u00b7 muted", short_name(row)) : std::string(short_name(row));
    f.tips.fit(tl.d, {0, 1}, name, lay.timeline_row >= 18 ? Type::Body : Type::Small,
               {tl.x0 + 30, rr.centre().y}, 250, slot(tl.p, selected == row.key ? 12 : 13));
    // Paused, a row pans the view back and forth.
    if (tab.paused_by_player() && s.held && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 1)) {
      // The end is remembered once per drag because the pointer's distance is measured from the
      // click, not from the last frame. Adding that distance to an already moved end would count
      // it again on each frame.
      if (!tab.pan_start) tab.pan_start = tab.frozen->end_us;
      // Dragging 100 points right on a 1,000-point lane showing 2,000,000 µs moves the end 200,000
      // µs earlier, so the wave follows the hand. tl.start was fixed before this, so the move
      // shows on the next frame.
      const double moved = (io.MousePos.x - io.MouseClickedPos[0].x) / tl.width * tab.length_us;
      tab.frozen->end_us = panned(tab, *tab.pan_start - moved);
    }
    if (s.released) tab.pan_start.reset();
    y += lay.timeline_row;
  }
  return pressed;
}

// The grid over the rows: a line each beat, a longer one each bar; and now.
void beat_grid(const Tab& tab, const Timeline& tl, const Clock& clock, float gap) {
  const Beat& beat = clock.beat;
  // Positions are counted in quarter beats from the beat's origin, so a multiple of 4 is a whole
  // beat and, in a 4-beat bar, a multiple of 16 is a bar line.
  const double quarter = 0.25 * beat.beat_us();
  const long long q0 = static_cast<long long>(std::floor((tl.start - beat.origin_us) / quarter));
  const long long q1 = static_cast<long long>(std::ceil((tab.end_us - beat.origin_us) / quarter));
  // Beyond 1,600 quarters the loop steps a whole beat at a time. Starting from a multiple of 4
  // keeps it on the beats, so the same lines come out in fewer steps; from -5, for instance, it
  // starts at -4.
  const long long every = q1 - q0 > 1600 ? 4 : 1;
  const long long per_bar = 4 * static_cast<long long>(clock.bar);
  for (long long q = q0 - (q0 % every); q <= q1; q += every) {
    if (q % 4 != 0) continue;
    const float gx = std::round(tl.x_of(beat.origin_us + static_cast<double>(q) * quarter));
    // The floor and ceil above reach slightly past the window, so lines that fall outside the lane
    // are dropped here.
    if (gx < tl.lane_left || gx > tl.right) continue;
    if (q % per_bar == 0)
      line(tl.d, {gx, tl.top - gap / 2 - 5}, {gx, tl.rows.max.y}, slot(tl.p, 10), 1);
    else
      line(tl.d, {gx, tl.top}, {gx, tl.rows.max.y}, kit::faded(slot(tl.p, 11), 0.8f), 1);
  }
  // A paused or panned view may not contain the present, and then no line is drawn. Live, the time
  // equals the window's end; the 1 µs of slack and the limit one point inside the right edge keep
  // the line visible there.
  if (clock.t >= tl.start && clock.t <= tab.end_us + 1) {
    const float tx = std::min(tl.x_of(clock.t), tl.right - 1);
    line(tl.d, {tx, tl.top}, {tx, tl.rows.max.y}, slot(tl.p, 19), 1.5f);
  }
}

// Under the mouse: the cursor's line, the wheel's zoom, and, paused, the side wheel's pan.
void cursor_and_wheel(Tab& tab, const Timeline& tl) {
  const ImGuiIO& io = ImGui::GetIO();
  const Rect lanes_area{{tl.lane_left, tl.top}, tl.rows.max};
  // Cleared first, so that a pointer off the lanes leaves no cursor and readout() falls back to
  // the transport.
  tab.cursor.reset();
  if (!ImGui::IsMouseHoveringRect(v(lanes_area.min), v(lanes_area.max), false)) return;
  const float px = io.MousePos.x;
  // Worked out with the length from before any zoom; the paused zoom below relies on this being
  // the time that was under the pointer.
  tab.cursor = tl.start + (px - tl.lane_left) / tl.width * tab.length_us;
  line(tl.d, {px, tl.top}, {px, tl.rows.max.y}, kit::rgb(0x96969696), 1);
  if (io.MouseWheel != 0) {
    const double before = tab.length_us;
    // One wheel step multiplies the length by exp(-0.2), about 0.82: 2,000,000 µs becomes about
    // 1,637,000. Equal steps back undo it, unless a limit was hit.
    tab.length_us = std::clamp(before * std::exp(-0.005 * io.MouseWheel * 40), kShortestUs, kLongestUs);
    // Kept as microseconds per point, not as a length, so a resized window keeps its scale and
    // shows more or less time.
    tab.zoom = tab.length_us / tl.width;
    if (tab.paused_by_player()) {
      // Live, the right edge stays on the present. Paused, the end is set to the time under the
      // pointer plus what now fits to its right, so that time stays in place until panned() hits a
      // limit.
      const double under = *tab.cursor;
      const double after = (tl.right - px) / tl.width * tab.length_us;
      tab.frozen->end_us = panned(tab, under + after);
    }
  }
  if (tab.paused_by_player() && io.MouseWheelH != 0)
    tab.frozen->end_us = panned(tab, tab.frozen->end_us - io.MouseWheelH * 40 / tl.width * tab.length_us);
}

// The timeline: its rows, the grid, the cursor. Where the strip starts, and the lane pressed.
std::pair<float, std::optional<ChannelKey>> timeline(Tab& tab, const frame::Frame& f, const Timeline& area,
                                                     const Layout& lay, const Metrics& m, const Clock& clock,
                                                     const MixRow* mix, const reading::Readings& readings,
                                                     const std::optional<ChannelKey>& selected) {
  // With no audio lanes one empty row's height is kept, leaving room for the message below.
  const float rows_h = lay.shown.audio.empty() ? m.timeline_lane : lay.timeline_row * lay.shown.audio.size();
  Timeline tl = area;
  tl.rows = {{tl.x0, tl.top}, {tl.right, tl.top + rows_h}};
  // Drawing order is stacking order: waves and names first, then the grid, then the cursor's line
  // on top.
  const auto pressed = wave_rows(tab, f, tl, lay, readings, selected);
  if (lay.shown.audio.empty()) {
    const std::string none = !mix || mix->name == "main"
                                 ? std::string("no audio inputs")
                                 : fmt::format("no audio inputs in {}", mix_title(mix->name));
    tf::text(tl.d, {1, 1}, Type::Small, none, {(tl.lane_left + tl.right) / 2, tl.rows.centre().y},
             slot(tl.p, 14));
  }
  beat_grid(tab, tl, clock, m.gap);
  line(tl.d, {tl.x0, tl.rows.max.y + 7}, {tl.right, tl.rows.max.y + 7}, slot(tl.p, 11), 1);
  cursor_and_wheel(tab, tl);
  return {tl.rows.max.y + 14, pressed};
}

// The readout at the head row's right: the cursor's time and beat, else the transport.
void readout(const Tab& tab, const frame::Frame& f, ImDrawList* d, const kit::Palette& p, const Clock& clock,
             float x, float mid, float room) {
  if (room <= 40) return;
  std::string readout;
  bool lit = false;
  if (tab.cursor) {
    // Measured from the window's right end, so it is 0 there and negative to the left.
    readout = fmt::format("cursor {:.1f} ms", (*tab.cursor - tab.end_us) / 1000);
    if (clock.tempo) {
      const long long b = static_cast<long long>(std::floor(clock.beat.position(*tab.cursor)));
      const long long per = static_cast<long long>(clock.bar);
      // The double remainder keeps beats before the origin in range: in a 4-beat bar, beat -1
      // gives 3 and reads "beat 4 of 4", while beat 5 reads "beat 2 of 4".
      readout += fmt::format(" \u00b7 beat {} of {}", ((b % per) + per) % per + 1, per);
    }
    lit = true;
  } else {
    readout = transport(f.view.link);
    if (tab.frozen) readout += tab.frozen->automatic ? " \u00b7 holding the last beat" : " \u00b7 paused";
  }
  f.tips.fit(d, {2, 1}, readout, Type::Mono, {x, mid}, room, slot(p, lit ? 12 : 14));
}

}  // namespace

std::string head_words(const Tab& tab, const View& view, const MixRow* mix, const Lanes& lanes) {
  std::vector<std::string> parts;
  if (mix && mix->timing == view::monitor::MixTiming::live) parts.emplace_back("live");
  if (lanes.left_out == 1) parts.push_back(fmt::format("1 input not in {}", mix_title(mix ? mix->name : "main")));
  if (lanes.left_out > 1)
    parts.push_back(fmt::format("{} inputs not in {}", lanes.left_out, mix_title(mix ? mix->name : "main")));
  const Beat beat = tab.beat(view.link);
  const double bar = std::max(1.0, std::round(view.link.quantum));
  parts.push_back(tab.strip_only ? "hidden \u00b7 the strip has the window"
                                 : "everything scrolling on the beat \u00b7 " +
                                       bars_words(tab.length_us, beat, bar, view.link.bpm > 0));
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : " \u00b7 ") + part;
  return out;
}

// Draws one frame in an order that matters: the clock first, then the mix and layout, the head
// row, the timeline, the strip and last the latency table. What persists between frames lives in
// tab, and requests to the rest of the program are queued in f.pending. A lane press or a pause is
// collected along the way and applied only after the strip is drawn.
void align_tab(Tab& tab, const frame::Frame& f, PageValues page) {
  ImDrawList* d = ImGui::GetWindowDrawList();
  const kit::Palette p = kit::Palette::installed();
  const View& view = f.view;
  const Rect r = f.rect;
  const double now = static_cast<double>(f.now);
  fill(d, r, slot(p, 4));
  const ImGuiIO& io = ImGui::GetIO();
  // Space is ignored while a text field has the keyboard, and key repeat is off, so holding it
  // down toggles once.
  bool pause = !io.WantTextInput && ImGui::IsKeyPressed(kKeySpace, false);

  const Clock clock = take_clock(tab, f, now);
  const double t = clock.t;

  if (ask_devices(tab.ui, view)) f.pending.push_back(op::ListOutputDevices{});

  // The lanes of the shown mix.
  const MixRow* mix = shown_mix(view, tab.ui.mix);
  const Lanes all = lanes_of(view, mix);
  // Rebuilt on each frame for the shown mix's audio lanes. Only lanes with a non-zero lateness get
  // an entry, so a missing key means none.
  tab.ui.live_late.clear();
  for (std::size_t i : all.audio)
    if (const float late = live_late_ms(view, mix, view.channels[i]); late != 0)
      tab.ui.live_late.emplace_back(view.channels[i].key, late);

  const Metrics m = metrics(r.height());
  const latency::Groups groups = latency::by_bus(view, page.output_devices);
  std::size_t outputs = 0;
  for (const auto& group : groups) outputs += group.second.size();
  const float table = output_table_height(tab, m, groups.size(), outputs);
  // Keeps room for the table with 12 points above and 10 below: a height of 600 and a table of 120
  // leave the lanes 458.
  const float lanes_end = r.height() - (12 + table + 10);
  const Layout lay = fit(all, m, r.height(), lanes_end, tab.strip_only, tab.first_row, view.channels.size());
  tab.first_lane = lay.first;
  const float x0 = r.min.x + 20;
  const float right = r.max.x - 20;
  const float lane_left = x0 + 296;

  // The head row, right to left.
  const float mid = r.min.y + m.head / 2;
  // Each button moves x to the left of itself, so the calls run from right to left, and what
  // remains of x bounds the caption words and the readout.
  float x = pause_button(tab, d, p, right, mid, pause);
  if (align_head(d, x, mid, p, tab.strip_only ? "\u2039 Timeline" : "Strip only \u203a", false, "align")
          .clicked)
    tab.strip_only = !tab.strip_only;
  if (align_head(d, x, mid, p, tab.auto_gain ? "\u00d7\u2013" : fmt::format("\u00d7{}", tab.gain), false, "gain")
          .clicked) {
    // A click here takes the gain over by hand: automatic gain goes off and the stored gain moves
    // to its next value. The "fit" button turns automatic gain on again.
    tab.auto_gain = false;
    tab.gain = next_gain(tab.gain);
  }
  if (align_head(d, x, mid, p, "fit", tab.auto_gain, "auto-gain").clicked) tab.auto_gain = !tab.auto_gain;

  const float left = mix_switch(tab, f, d, p, mix, x0, mid, m.head);
  const Rect caption = tf::text(d, {0, 1}, Type::Caption, "Timeline", {left, mid}, slot(p, 14));
  const std::string words = head_words(tab, view, mix, all);
  const float words_w = std::max(20.0f, x - caption.max.x - 30);
  const Rect said = f.tips.fit(d, {0, 1}, words, Type::Small, {caption.max.x + 14, mid}, words_w, slot(p, 13));

  // The timeline.
  const float tl_top = r.min.y + m.head + m.gap;
  const float width = right - lane_left;
  const double bar_us = clock.bar * clock.beat.beat_us();
  // Without a zoom the window is two bars, or 2 s when there is no tempo. The limits still apply:
  // two 4-beat bars at 40 bpm would be 12 s and are cut to 5 s.
  tab.length_us = std::clamp(tab.zoom ? *tab.zoom * width : (clock.tempo ? 2 * bar_us : 2'000'000.0),
                             kShortestUs, kLongestUs);
  tab.end_us = tab.paused_by_player() ? tab.frozen->end_us : t;
  // Either kind of freeze shows the held readings, though only a player's pause holds the window's
  // end. This may be a reference into tab.frozen, so the freeze must not be changed until drawing
  // is done.
  const reading::Readings& readings = tab.frozen ? tab.frozen->readings : f.live;
  const std::optional<ChannelKey> selected = selected_lane(f, lay, page);

  std::optional<ChannelKey> pressed;
  float strip_top = r.min.y + m.head + 4;
  if (!tab.strip_only) {
    const double start = tab.end_us - tab.length_us;
    const Timeline area{d, p, x0, right, lane_left, width, tl_top, start, tab.length_us, {}};
    // The timeline gives back both the strip's top and its pressed lane; in strip-only mode the
    // strip keeps the top set above, just under the head row.
    std::tie(strip_top, pressed) = timeline(tab, f, area, lay, m, clock, mix, readings, selected);
  }
  readout(tab, f, d, p, clock, x, mid, x - said.max.x - 24);

  // The strip, then the table.
  StripArgs args{{{x0, strip_top}, {right, strip_top + m.strip_band}},
                 lane_left,
                 lay.audio_lane,
                 lay.control_row,
                 clock.edge,
                 {},
                 {},
                 selected,
                 pressed,
                 p};
  // These point into view.channels and serve only the strip() call below.
  for (std::size_t i : lay.shown.audio) args.audio.push_back(&view.channels[i]);
  for (std::size_t i : lay.shown.control) args.control.push_back(&view.channels[i]);
  const float bottom = strip(tab, f, args);
  if (pressed) page.selected = pressed;
  // Done after the timeline and the strip, so the whole frame shows one state and the readings
  // reference above is no longer needed. The pause gets the edge and time that were just drawn, so
  // the picture does not jump.
  if (pause) tab.toggle_pause(f.live, clock.edge, t);
  // Placed from the strip's real bottom, with the same table height that was set aside for
  // lanes_end.
  latency::output_latencies(tab.ui.outs, f, {{x0, bottom + 12}, {right, bottom + 12 + table}},
                            {x0, lane_left, right}, groups, std::nullopt, no_latency_words(view.dests),
                            {m.table_base, m.table_group, m.table_row});
}

}  // namespace zelmor::gui::align

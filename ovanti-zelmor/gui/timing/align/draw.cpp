// The Align tab's drawing: the head row, the timeline and the beat strip.
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <tuple>

#include "ovanti-zelmor/gui/mix_tab/mix/words.hpp"
#include "ovanti-zelmor/gui/timing/align/align.hpp"
#include "ovanti-zelmor/gui/timing/align/draw.hpp"
#include "ovanti-zelmor/gui/timing/align/ink.hpp"
#include "ovanti-zelmor/gui/widgets/kit/icons.hpp"
#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/typeface.hpp"

namespace zelmor::gui::align {

namespace {

using namespace ink;

// Built on the first call and kept, so the returned reference stays valid on later frames.
const kit::wave::Colours& wave_colours() {
  static const kit::wave::Colours colours{kit::rgb(0x678B8FFF), kit::rgb(0x92C1C5FF), kit::rgb(0x151F24FF),
                                          kit::rgb(0x273336FF), kit::rgb(0x151F24FF), kit::rgb(0x96969696)};
  return colours;
}

// The frame's wheel in points, (vertical, horizontal); lines count 40.
std::pair<float, float> wheel() {
  // ImGui counts the wheel in lines, so one notch gives 40 points, which is one whole step for
  // `wheel_steps`. Smooth wheels give fractions that add up there.
  const ImGuiIO& io = ImGui::GetIO();
  return {io.MouseWheel * 40, io.MouseWheelH * 40};
}

// A plain geometric test: the `false` turns off clipping to the window's clip rectangle, and no
// ImGui item is involved, so it holds even where a lane's button lies under the pointer.
bool over(Rect r) { return ImGui::IsMouseHoveringRect(v(r.min), v(r.max), false); }

// The result points into the caller's span, so it must not outlive the readings it came from. It
// is null when the input has no reading.
const reading::ChannelLive* live_of(std::span<const reading::ChannelLive> live, ChannelKey key) {
  for (const auto& l : live)
    if (l.key == key) return &l;
  return nullptr;
}

// None covers both an input without a reading and one whose residual is not known yet. A result of
// 0 therefore means a measured 0 ms, not a missing value.
std::optional<float> residual_of(std::span<const reading::ChannelLive> live, ChannelKey key) {
  const reading::ChannelLive* l = live_of(live, key);
  return l && l->has_residual ? std::optional<float>(l->residual_ms) : std::nullopt;
}

// The words under the input's name on its Mix tab row, none when it has none.
std::optional<std::string> status_of(std::span<const reading::ChannelLive> live, const ChannelRow& row) {
  std::string words = mix::input_lines(row, live_of(live, row.key)).status;
  if (words.empty()) return std::nullopt;
  return words;
}

// An input missing from the list counts as 0 ms late, so its lane is shifted by its offset alone.
float late_of(const AlignUi& ui, ChannelKey key) {
  for (const auto& [k, ms] : ui.live_late)
    if (k == key) return ms;
  return 0;
}

}  // namespace

// Lays an invisible ImGui button over `rect` and reports its state for this frame. The `id` must
// be unique within the window and the same from frame to frame, because ImGui ties a press to it
// until the release.
Sensed sense(std::string_view id, Rect rect, bool clicks) {
  Sensed s;
  // ImGui does not accept a button of zero size, so an empty rectangle senses nothing and all
  // flags keep their defaults.
  if (rect.empty()) return s;
  ImGui::SetCursorScreenPos(v(rect.min));
  ImGui::PushID(id.data(), id.data() + id.size());
  ImGui::InvisibleButton("hit", ImVec2(rect.width(), rect.height()));
  ImGui::PopID();
  kit::marks::mark(id, rect);
  s.hovered = ImGui::IsItemHovered();
  // Without `clicks` only the hover is reported, so a read-only control can still react to the
  // pointer but never to a press.
  if (!clicks) return s;
  s.pressed = ImGui::IsItemActivated();
  s.held = ImGui::IsItemActive();
  s.released = ImGui::IsItemDeactivated();
  // A click counts on the release and only with the pointer still on the item, so sliding off
  // before letting go cancels it.
  s.clicked = s.released && s.hovered;
  return s;
}

// Draws one word with its right end at `x`, then moves `x` left past it, so a row of heads is laid
// out from right to left by successive calls. With `x` at 500 and a word 40 wide, the hit area
// spans 455 to 505 and `x` becomes 446.
Head align_head(ImDrawList* d, float& x, float mid_y, const kit::Palette& p, std::string_view label, bool lit,
                std::string_view id) {
  const float w = tf::width(Type::Small, label);
  const float h = tf::height(Type::Small);
  const Rect text{{x - w, mid_y - h / 2}, {x, mid_y + h / 2}};
  tf::text(d, {2, 1}, Type::Small, label, {x, mid_y}, slot(p, lit ? 15 : 14));
  const Rect hit = text.grown(5, 5);
  const Sensed s = sense(id, hit, true);
  x = hit.min.x - 9;
  return {hit, s.clicked};
}

// The two ends are 26 points wide and the value stands between them. The steps start from the
// row's own offset, while the middle shows `shown`, which may be a value still being dragged.
void stepper(Tab& tab, ImDrawList* d, Rect r, const ChannelRow& row, bool selected, float shown,
             const kit::Palette& p, std::vector<op::Op>& pending) {
  (void)tab;
  fill(d, r, slot(p, selected ? 9 : 6), 6);
  const bool can = editable(row);
  const auto end = [&](int step, const char* glyph, Rect at) {
    // Both the row key and the glyph go into the id; without either, the two ends or two rows
    // would share one ImGui item.
    const std::string id = fmt::format("step:{}:{}", row.key.value, glyph);
    const Sensed s = sense(id, at, can);
    tf::text(d, {1, 1}, Type::Body, glyph, at.centre(), slot(p, s.hovered && can ? 12 : 14));
    // `stepped` gives nothing when the click would not change the offset, so no operation is
    // queued for it.
    if (s.clicked)
      if (auto next = stepped(row.offset_ms, step)) pending.push_back(op::SetInputOffset{row.id, *next});
  };
  end(-1, "\u2212", {r.min, {r.min.x + 26, r.max.y}});
  end(+1, "+", {{r.max.x - 26, r.min.y}, r.max});
  tf::text(d, {1, 1}, Type::Mono, ms_words(offset_of(shown)), r.centre(), slot(p, 12));
}

void name_block(ImDrawList* d, Rect lane, const ChannelRow& row, const std::optional<std::string>& second,
                float right, bool reading_words, bool selected, const kit::Palette& p, kit::Tips& tips) {
  const float cy = lane.centre().y;
  kit::kind::icon(d, mix::input_icon(row), slot(p, selected ? 12 : 13), {lane.min.x + 10, cy}, 16);
  const float left = lane.min.x + 30;
  const float width = std::max(10.0f, right - left);
  const std::string name(short_name(row));
  // A lane under 30 points has room for one line. The reading's words then take the name's place,
  // but any other second line is dropped and the name stays.
  if (lane.height() < 30) {
    if (second && reading_words)
      tips.fit(d, {0, 1}, *second, Type::Strong, {left, cy}, width, slot(p, 19));
    else
      tips.fit(d, {0, 1}, name, Type::Strong, {left, cy}, width, slot(p, 12));
    return;
  }
  tips.fit(d, {0, 2}, name, Type::Strong, {left, cy + 1}, width, slot(p, 12));
  if (second) tips.fit(d, {0, 0}, *second, Type::Small, {left, cy + 2}, width, slot(p, reading_words ? 19 : 14));
}

void wave_lane(Tab& tab, ImDrawList* d, const kit::wave::Window& w, const ChannelRow& row,
               const reading::ChannelReading* reading, float top, float bottom, bool selected, bool live) {
  (void)live;
  // An input that has sent no audio yet leaves its lane empty.
  if (!reading) return;
  // The wave moves left as the offset grows and right by what the mix hears late: an offset of 120
  // ms with 20 ms late draws each frame 100,000 µs earlier. The unrounded drag value is used, so
  // the wave follows the hand smoothly.
  const double shift = (drag::shown_ms(tab, row, false) - late_of(tab.ui, row.key)) * 1000.0;
  std::vector<kit::wave::Record> records;
  records.reserve(reading->frames.size());
  float peak = 0;
  for (const auto& kept : reading->frames) {
    const double t = static_cast<double>(kept.t_us);
    // The record keeps a pointer to the stored wave, not a copy, so `reading` must stay unchanged
    // until `waveform` has drawn it.
    records.push_back({t - shift, &kept.wave});
    // Only frames whose shifted time falls in the window count towards the peak. A loud passage
    // outside the view therefore does not shrink what is shown.
    if (tab.auto_gain && t >= w.start_us + shift && t <= w.start_us + w.span_us + shift)
      for (const auto& slice : kept.wave)
        for (float x : {slice.first.min, slice.first.max, slice.second.min, slice.second.max})
          if (!std::isnan(x)) peak = std::max(peak, std::abs(x));
  }
  float gain = tab.gain;
  if (tab.auto_gain) gain = auto_gain_of(peak);
  // Muted wins over selected, so a muted lane looks muted even while it is selected.
  const std::uint8_t mode = row.muted ? 2 : (selected ? 0 : 1);
  kit::wave::waveform(d, {{w.left, top}, {w.left + w.width, bottom}}, w, records, {std::nullopt, gain, mode},
                      wave_colours(), kColumnUs);
}

namespace {

// Where the strip lies on this frame and what its lanes read.
struct StripPlace {
  // Holds references to the palette, the arguments and the readings, so it is built anew in
  // `strip` and is good for that one call only.
  ImDrawList* d;
  const kit::Palette& p;
  const StripArgs& a;
  Beat beat;
  double bar, start, window_us;
  float width, lanes_top, bottom, beat_x;
  const reading::Readings& readings;
  bool live;

  // Maps time to screen linearly: `start` falls on `lane_left` and `start + window_us` on the
  // right edge. Times outside the window give positions outside the lanes, so callers clip or
  // clamp.
  float x_of(double t) const { return a.lane_left + static_cast<float>((t - start) / window_us) * width; }
};

// The caption and, under it, what the strip is doing.
void strip_caption(const Tab& tab, const StripPlace& sp) {
  const StripArgs& a = sp.a;
  tf::text(sp.d, {0, 1}, Type::Caption, "Beat strip", {a.rect.min.x, a.rect.min.y + 10}, slot(sp.p, 14));
  // The tests below run from the most pressing state down: a drag hides both kinds of freeze, and
  // a freeze hides the pending move to a new beat.
  std::string status = "held still on the beat; drag a lane until its kick sits on the line";
  if (tab.drag)
    status = "dragging \u00b7 the offset follows the hand";
  else if (tab.frozen && tab.frozen->automatic)
    status = "no clock: the strip holds the last beat";
  else if (tab.frozen)
    status = "paused \u00b7 drag the timeline to look back \u00b7 Space resumes";
  else if (tab.anchor && tab.pending)
    status = "joined Link: the strip moves to its beat at the next bar";
  const float top = a.rect.min.y + 10 + tf::height(Type::Caption) / 2 + 3;
  // As many 15-point lines as fit above the lanes, but at least one: 34 points of room give two.
  const auto rows = static_cast<std::size_t>(std::max(1, static_cast<int>((sp.lanes_top - top) / 15)));
  const auto lines = tf::wrap_words(Type::Small, status, 280, rows);
  for (std::size_t i = 0; i < lines.size(); ++i)
    tf::text(sp.d, {0, 0}, Type::Small, lines[i], {a.rect.min.x, top + 15 * static_cast<float>(i)},
             slot(sp.p, 13));
}

// Millisecond ticks either side of the beat line, then a line each beat.
void strip_ticks_and_grid(const Tab& tab, const StripPlace& sp) {
  const StripArgs& a = sp.a;
  ImDrawList* d = sp.d;
  const kit::Palette& p = sp.p;
  const double window_ms = sp.window_us / 1000;
  // Takes the smallest step that leaves 64 points between labels, else a full second. At 0.5
  // points per ms, 50 and 100 ms give 25 and 50 points, so 200 ms with 100 points is chosen.
  double step = 1000;
  for (double s : {50.0, 100.0, 200.0, 250.0, 500.0})
    if (s * tab.px_per_ms >= 64) {
      step = s;
      break;
    }
  // Ticks run both ways from the beat in the middle, hence half the window: 2000 ms with a step of
  // 200 gives `n` = 5, so −1000 to +1000.
  const int n = static_cast<int>(std::floor(window_ms / (2 * step)));
  for (int i = -n; i <= n; ++i) {
    // Zero is left to `beat_line`, whose badge stands where this label would be.
    if (i == 0) continue;
    const float x = sp.x_of(a.edge + i * step * 1000);
    if (x < a.lane_left + 14 || x > a.rect.max.x - 14) continue;
    line(d, {x, sp.lanes_top}, {x, sp.bottom}, kit::faded(slot(p, 11), 0.9f), 1);
    const long long ms = static_cast<long long>(std::llround(i * step));
    tf::text(d, {1, 1}, Type::Mono, ms > 0 ? fmt::format("+{}", ms) : fmt::format("{}", ms),
             {x, sp.lanes_top - 9}, slot(p, 14));
  }
  const Beat& beat = sp.beat;
  const double quarter = 0.25 * beat.beat_us();
  long long q0 = static_cast<long long>(std::floor((sp.start - beat.origin_us) / quarter));
  const long long q1 =
      static_cast<long long>(std::ceil((sp.start + sp.window_us - beat.origin_us) / quarter));
  const long long every = q1 - q0 > 1600 ? 4 : 1;
  const float beat_x = sp.x_of(a.edge);
  for (long long q = q0; q <= q1; q += every) {
    // The indices count quarter beats from beat 0, and only multiples of four, the whole beats,
    // are drawn. This holds before beat 0 too, since −8 % 4 is also 0.
    if (q % 4 != 0) continue;
    const float x = sp.x_of(beat.origin_us + static_cast<double>(q) * quarter);
    // A grid line within 2 points of the beat line is skipped, so it does not thicken that line.
    if (x < a.lane_left || x > a.rect.max.x || std::abs(x - beat_x) <= 2) continue;
    line(d, {std::round(x), sp.lanes_top}, {std::round(x), sp.bottom}, slot(p, 20), 1);
  }
}

// The lane's press, drag and release; a click selects.
void drive_lane(Tab& tab, const frame::Frame& f, const StripArgs& a, const ChannelRow& row, const Sensed& s) {
  // Selection comes on the press and before the `editable` test, so a lane whose offset cannot be
  // changed here can still be selected.
  if (s.pressed) a.selected_out = row.key;
  if (!editable(row)) return;
  const ImGuiIO& io = ImGui::GetIO();
  // The pointer must travel a point before a drag starts, so a plain click selects the lane
  // without opening a gesture or sending an offset.
  if (s.held && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 1)) {
    if (!tab.drag || tab.drag->key != row.key) drag::begin(tab, row, f.pending);
    const bool has = ImGui::IsMousePosValid(&io.MousePos);
    // Start minus current position, so moving left is positive and raises the offset, matching
    // `wave_lane`, where a larger offset draws the wave further left. An invalid pointer position
    // is passed on as none.
    drag::move(tab, row, has ? std::optional<float>(io.MouseClickedPos[0].x - io.MousePos.x) : std::nullopt,
               static_cast<double>(f.now), f.pending);
  }
  // Only the lane that owns the drag closes it, and a press that never became a drag has nothing
  // to end.
  if (s.released && tab.drag && tab.drag->key == row.key) drag::end(tab, row, f.pending);
}

// Where the selected lane's kick is, dashed, with an arrow to the beat line when it is far.
void kick_arrow(const Tab& tab, const StripPlace& sp, Rect lane, float inset, float value) {
  ImDrawList* d = sp.d;
  const kit::Palette& p = sp.p;
  const float beat_x = sp.beat_x;
  // A positive value lies left of the beat line: +30 ms at 0.5 points per ms is 15 points to the
  // left, and the arrow points right. The clamp keeps a far kick's mark at the edge of the lanes.
  const float hit = std::clamp(beat_x - value * tab.px_per_ms, sp.a.lane_left, sp.a.rect.max.x);
  for (float yy = lane.min.y + inset; yy < lane.max.y - inset; yy += 6)
    line(d, {hit, yy}, {hit, std::min(yy + 3, lane.max.y - inset)}, slot(p, 19), 1.5f);
  // Closer than this there is no room for the shaft and the 7-point head, so only the dashes are
  // drawn.
  if (std::abs(hit - beat_x) > 8) {
    const float dir = beat_x > hit ? 1.0f : -1.0f;
    const float cy = lane.centre().y;
    line(d, {hit, cy}, {beat_x - dir * 6, cy}, slot(p, 19), 1.5f);
    const float tip = beat_x - dir * 1;
    d->AddTriangleFilled(v({tip, cy}), v({tip - dir * 7, cy - 4}), v({tip - dir * 7, cy + 4}),
                         col(slot(p, 19)));
  }
}

// One audio lane: its wave, its name and reading, the kick's arrow, its stepper.
void audio_lane(Tab& tab, const frame::Frame& f, const StripPlace& sp, const kit::wave::Window& w,
                const ChannelRow& row, float y) {
  const StripArgs& a = sp.a;
  ImDrawList* d = sp.d;
  const kit::Palette& p = sp.p;
  const Rect lane{{a.rect.min.x, y}, {a.rect.max.x, y + a.audio_h}};
  const bool selected = a.selected && *a.selected == row.key;
  if (selected)
    fill(d, {{lane.min.x - 10, lane.min.y + 1}, {lane.max.x + 10, lane.max.y - 1}}, slot(p, 6), 8);
  else
    line(d, {lane.min.x, lane.max.y - 0.5f}, {lane.max.x, lane.max.y - 0.5f}, kit::faded(slot(p, 11), 0.7f),
         1);
  const Rect area{{a.lane_left, lane.min.y}, lane.max};
  const Sensed s = sense(fmt::format("lane:{}", row.key.value), area, true);
  // Runs before the wave, words and stepper are drawn, so all three show this frame's drag value
  // rather than the previous one's.
  drive_lane(tab, f, a, row, s);
  const auto found = sp.readings.channels.find(row.key);
  const reading::ChannelReading* reading = found == sp.readings.channels.end() ? nullptr : &found->second;
  const float inset = std::max(3.0f, 0.12f * a.audio_h);
  wave_lane(tab, d, w, row, reading, lane.min.y + inset, lane.max.y - inset, selected, sp.live);

  std::optional<float> value;
  if (auto r = residual_of(f.readings, row.key)) {
    value = *r - late_of(tab.ui, row.key);
    // The residual was measured with the offset in force, so the drag's change is added to preview
    // the result. A residual of +10 ms with the offset dragged from 100 to 90 gives 0.
    if (tab.drag && tab.drag->key == row.key) *value += drag::shown_ms(tab, row, true) - row.offset_ms;
  }
  std::optional<std::string> second;
  bool words = false;
  if (row.muted) {
    second = "muted";
  } else if (selected && value) {
    // Within 2.5 ms of the beat the words give no direction, and the arrow below uses the same
    // limit, so the two agree. At −12 ms the advice is to drag left.
    second = std::abs(*value) >= 2.5f
                 ? fmt::format("{} \u00b7 drag {}", reading::words(*value), *value < 0 ? "left" : "right")
                 : reading::words(*value);
    words = true;
  } else {
    second = status_of(f.readings, row);
  }
  name_block(d, {lane.min, {lane.min.x + 176, lane.max.y}}, row, second, lane.min.x + 176, words, selected, p,
             f.tips);
  if (selected && !row.muted && value && std::abs(*value) >= 2.5f) kick_arrow(tab, sp, lane, inset, *value);
  const float sh = std::min(24.0f, a.audio_h - 4);
  stepper(tab, d,
          {{lane.min.x + 184, lane.centre().y - sh / 2}, {lane.min.x + 280, lane.centre().y + sh / 2}}, row,
          selected, drag::shown_ms(tab, row, true), p, f.pending);
}

// A control lane's messages in the window: notes as squares, the rest as ticks.
void control_marks(const frame::Frame& f, const StripPlace& sp, const ChannelRow& row, Rect lane) {
  const auto found = sp.readings.channels.find(row.key);
  // Messages are shifted by the row's offset as it stands, so a changed offset shows here once the
  // row carries it.
  const double shift = row.offset_ms * 1000.0;
  if (found == sp.readings.channels.end()) return;
  for (const auto& m : found->second.messages) {
    const double t = static_cast<double>(m.t_us) - shift;
    if (t < sp.start || t > sp.start + sp.window_us) continue;
    const float x = std::round(sp.x_of(t));
    const float cy = lane.centre().y;
    if (m.note) {
      const double age = static_cast<double>(f.now) - static_cast<double>(m.t_us);
      // The age comes from the unshifted arrival time, so a note lights up for 120 ms after it
      // came, whatever the offset. Nothing lights up while the readings are frozen.
      const bool fresh = sp.live && age >= 0 && age < 120'000;
      fill(sp.d, {{x - 3.5f, cy - 3.5f}, {x + 3.5f, cy + 3.5f}}, slot(sp.p, fresh ? 12 : 0), 1);
    } else {
      line(sp.d, {x, cy - 3}, {x, cy + 3}, kit::faded(slot(sp.p, 1), 0.8f), 1.5f);
    }
  }
}

// The "auto · N ms" pill of a control lane set automatically; its second line, and where the name ends.
std::pair<std::optional<std::string>, float> auto_pill(Tab& tab, const frame::Frame& f, const StripPlace& sp,
                                                       const ChannelRow& row, Rect lane) {
  ImDrawList* d = sp.d;
  const kit::Palette& p = sp.p;
  const std::optional<float> r = residual_of(f.readings, row.key);
  const std::optional<std::uint32_t> est = estimate(row, r);
  std::optional<std::string> second;
  const std::string text = fmt::format("auto \u00b7 {}", est ? ms_words(*est) : "\u2014");
  const float pw = tf::width(Type::Mono, text) + 18;
  // The pill's right end stays at 280, level with the stepper's, and it grows leftwards with its
  // text. That is why the function also returns where the name must stop.
  const float px = lane.min.x + 280 - pw;
  const Rect pill{{px, lane.centre().y - 10}, {px + pw, lane.centre().y + 10}};
  const Sensed s = sense(fmt::format("auto:{}", row.key.value), pill, true);
  fill(d, pill, slot(p, s.hovered ? 7 : 4), 6);
  d->AddRect(v(pill.min), v(pill.max), col(slot(p, s.hovered ? 15 : 10)), 6, 0, 1);
  tf::text(d, {1, 1}, Type::Mono, text, pill.centre(), slot(p, est ? 13 : 14));
  if (s.hovered) {
    if (!est)
      ImGui::SetTooltip("%s", "No estimate yet: it needs a few notes on the beat. Click to set it by hand.");
    else if (*est == row.offset_ms)
      ImGui::SetTooltip("%s", "Estimated from its notes against the beat: in use. Click to set it by hand.");
    else
      ImGui::SetTooltip("%s",
                        fmt::format("Estimated from its notes against the beat. Click to use {} (now {}), "
                                    "then fine-tune by hand.",
                                    ms_words(*est), ms_words(row.offset_ms))
                            .c_str());
  }
  // A click always hands the lane over to the player, so the stepper replaces the pill on the next
  // frame. The estimate is sent only when it exists, differs and may be set; otherwise the present
  // offset is the starting point.
  if (s.clicked) {
    if (est && *est != row.offset_ms && editable(row)) f.pending.push_back(op::SetInputOffset{row.id, *est});
    tab.ui.by_hand.insert(row.id);
  }
  // An offset that differs from the estimate is shown ahead of "muted", because the pill displays
  // the estimate and not the value in force.
  if (est && *est != row.offset_ms)
    second = "now " + ms_words(row.offset_ms);
  else if (row.muted)
    second = "muted";
  else
    second = status_of(f.readings, row);
  return {second, px - 8};
}

// "use auto" under a control lane set by hand.
void use_auto(Tab& tab, const StripPlace& sp, const ChannelRow& row, Rect lane) {
  const float ly = lane.centre().y + 2 + tf::height(Type::Small) / 2;
  const float tw = tf::width(Type::Small, "use auto");
  // Finds the words by measuring the whole second line that `name_block` drew from the same left
  // edge. The string must match the one set in `control_lane`, or the link shifts away from its
  // text.
  const float end = lane.min.x + 30 + tf::width(Type::Small, "manual \u00b7 use auto");
  const Rect b{{end - tw, ly - tf::height(Type::Small) / 2}, {end, ly + tf::height(Type::Small) / 2}};
  // Covers the grey words already drawn before writing them again in the link's colour, so this
  // must run after `name_block`.
  fill(sp.d, b, slot(sp.p, 4));
  tf::text(sp.d, {2, 1}, Type::Small, "use auto", {end, ly}, slot(sp.p, 15));
  // Only the by-hand mark goes away here; the offset itself stays as it is.
  if (sense(fmt::format("use-auto:{}", row.key.value), b, true).clicked) tab.ui.by_hand.erase(row.id);
}

// One MIDI or OSC lane: its messages, its estimate or stepper, its name.
void control_lane(Tab& tab, const frame::Frame& f, const StripPlace& sp, const ChannelRow& row, std::size_t i,
                  float y) {
  const StripArgs& a = sp.a;
  const Rect lane{{a.rect.min.x, y}, {a.rect.max.x, y + a.control_h}};
  if (i > 0)
    line(sp.d, {lane.min.x, lane.min.y}, {lane.max.x, lane.min.y}, kit::faded(slot(sp.p, 11), 0.5f), 1);
  control_marks(f, sp, row, lane);
  std::optional<std::string> second;
  float right = lane.min.x + 176;
  // Membership in `by_hand` decides between pill and stepper. The pill also supplies the second
  // line and moves `right` to its own left edge, so a long name does not run under it.
  if (!tab.ui.by_hand.contains(row.id)) {
    std::tie(second, right) = auto_pill(tab, f, sp, row, lane);
  } else {
    const float sh = std::min(24.0f, a.control_h - 4);
    stepper(tab, sp.d,
            {{lane.min.x + 184, lane.centre().y - sh / 2}, {lane.min.x + 280, lane.centre().y + sh / 2}}, row,
            false, static_cast<float>(row.offset_ms), sp.p, f.pending);
    second = "manual \u00b7 use auto";
  }
  name_block(sp.d, {lane.min, {lane.min.x + 176, lane.max.y}}, row, second, right, false, false, sp.p,
             f.tips);
  // Lanes under 30 points have no second line, so there are no words to turn into a link.
  if (tab.ui.by_hand.contains(row.id) && lane.height() >= 30) use_auto(tab, sp, row, lane);
}

// The beat line and its badge.
void beat_line(const Tab& tab, const View& view, const StripPlace& sp) {
  ImDrawList* d = sp.d;
  const kit::Palette& p = sp.p;
  const float beat_x = sp.beat_x, lanes_top = sp.lanes_top;
  const bool playing = tab.anchor ? tab.anchor->playing : view.link.playing;
  line(d, {beat_x, lanes_top - 4}, {beat_x, std::max(sp.bottom, lanes_top + 20)},
       playing ? slot(p, 19) : kit::faded(slot(p, 19), 0.6f), 1.5f);
  std::string badge = "no beat yet";
  if (view.link.bpm > 0 || tab.paused_by_player() || tab.edge) {
    // The small addition absorbs rounding: an edge meant to be on beat 8 may come out as
    // 7.9999999, and the floor would name the beat before.
    const long long b = static_cast<long long>(std::floor(sp.beat.position(sp.a.edge) + 1e-6));
    const long long per = static_cast<long long>(sp.bar);
    // The double remainder keeps beats before the origin in range: for −3 in a bar of 4 it gives
    // 1, shown as beat 2. `strip` keeps the bar at 1 or more, so this never divides by zero.
    badge = fmt::format("beat {}", ((b % per) + per) % per + 1);
  }
  const float bw = tf::width(Type::Mono, badge) + 14;
  const Rect br{{beat_x - bw / 2, lanes_top - 9 - 8.5f}, {beat_x + bw / 2, lanes_top - 9 + 8.5f}};
  fill(d, br, slot(p, 19), 8);
  tf::text(d, {1, 1}, Type::Mono, badge, br.centre(), slot(p, 4));
}

// The wheel: over the names it scrolls the lanes, over the lanes the span.
void strip_wheel(Tab& tab, const View& view, const StripPlace& sp) {
  const StripArgs& a = sp.a;
  const Rect names{{a.rect.min.x, sp.lanes_top}, {a.lane_left, sp.bottom}};
  const Rect lanes{{a.lane_left, sp.lanes_top}, {a.rect.max.x, sp.bottom}};
  const float dy = wheel().first;
  if (over(names)) {
    // Each whole step moves one lane, wheel up going to earlier ones, and the count runs to zero
    // from either side. What is left below 40 points stays in `tab.wheel`, which both areas share.
    for (int s = wheel_steps(tab.wheel, dy); s != 0; s += s > 0 ? -1 : 1) {
      if (s > 0 && tab.first_row > 0) --tab.first_row;
      if (s < 0 && tab.first_row + 1 < view.channels.size()) ++tab.first_row;
    }
  } else if (over(lanes)) {
    // Wheel up picks a shorter span and so zooms in; the clamp keeps the index within the 0–4 that
    // `span_beats` takes.
    for (int s = wheel_steps(tab.wheel, dy); s != 0; s += s > 0 ? -1 : 1)
      tab.span = std::clamp(tab.span + (s > 0 ? -1 : 1), 0, 4);
  }
}

}  // namespace

float auto_gain_of(float peak) {
  // Scales the peak to 0.9 of full height, within 1/64 to 64: a peak of 0.3 gives 3, while 0.01
  // would need 90 and gets 64. Near silence keeps a gain of 1, which also avoids dividing by zero.
  return peak <= 0.000001f ? 1.0f : std::clamp(0.9f / peak, 1.0f / 64, 64.0f);
}

// `a.rect` is only the caption band: the lanes start at its lower edge and run below it. The
// returned y is where they end, for whatever comes next.
float strip(Tab& tab, const frame::Frame& f, const StripArgs& a) {
  ImDrawList* d = ImGui::GetWindowDrawList();
  const kit::Palette& p = a.palette;
  const View& view = f.view;
  const Beat beat = tab.beat(view.link);
  // A quantum of 0 still gives a bar of one beat, which the span and the badge's remainder rely
  // on.
  const double bar = std::max(1.0, std::round(view.link.quantum));
  const double span_us = span_beats(tab.span, bar) * beat.beat_us();
  // The window reaches one span either side of the edge, so the beat line sits in the middle. At
  // 120 BPM a span of one beat gives 500,000 µs each way.
  const double start = a.edge - span_us;
  const double window_us = 2 * span_us;
  const float width = a.rect.max.x - a.lane_left;
  // Set before any lane is drawn, because the tick spacing and the kick's arrow read it in this
  // same call. Without any width it is 0.
  tab.px_per_ms = window_us > 0 && width > 0 ? static_cast<float>(width / (window_us / 1000)) : 0;
  const kit::wave::Window w{start, window_us, a.lane_left, width};
  const float lanes_top = a.rect.max.y;
  const float bottom = lanes_top + a.audio_h * static_cast<float>(a.audio.size()) +
                       a.control_h * static_cast<float>(a.control.size());
  const reading::Readings& readings = tab.frozen ? tab.frozen->readings : f.live;
  StripPlace sp{d, p, a, beat, bar, start, window_us, width, lanes_top, bottom, 0, readings, !tab.frozen};
  // Filled in afterwards because `x_of` needs the finished struct.
  sp.beat_x = std::clamp(sp.x_of(a.edge), a.lane_left, a.rect.max.x);

  strip_caption(tab, sp);
  strip_ticks_and_grid(tab, sp);
  float y = lanes_top;
  for (const ChannelRow* row : a.audio) {
    audio_lane(tab, f, sp, w, *row, y);
    y += a.audio_h;
  }
  for (std::size_t i = 0; i < a.control.size(); ++i) {
    control_lane(tab, f, sp, *a.control[i], i, y);
    y += a.control_h;
  }
  if (a.audio.empty() && a.control.empty())
    tf::text(d, {1, 1}, Type::Small, "no audio, MIDI or OSC inputs",
             {(a.rect.min.x + a.rect.max.x) / 2, lanes_top + 20}, slot(p, 14));
  // Drawn after the lanes so that the line and its badge lie over the waves.
  beat_line(tab, view, sp);
  // Comes last, so a new span takes effect on the next frame and everything drawn in this one
  // shares a single scale.
  strip_wheel(tab, view, sp);
  return bottom;
}

}  // namespace zelmor::gui::align

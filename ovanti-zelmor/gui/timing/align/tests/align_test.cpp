// The Align tab's logic on a stepped clock, and its strip on a toolkit
// context without a screen.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <set>
#include <sstream>
#include <variant>

#include <nlohmann/json.hpp>

#include "ovanti-zelmor/gui/timing/align/align.hpp"
#include "ovanti-zelmor/gui/timing/align/draw.hpp"
#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/tests/headless.hpp"

namespace align = zelmor::gui::align;
namespace op = zelmor::gui::op;
namespace view = zelmor::gui::view;
namespace reading = zelmor::gui::reading;
using zelmor_api::state::LinkStatus;

namespace {

// Puts beat 0 at ts − beat × 60'000'000 / bpm microseconds: 120 BPM, ts 10'000'000 and beat 20
// give 10'000'000 − 20 × 500'000 = 0. Mode and peers keep their defaults, so a test about a joined
// session sets them itself.
LinkStatus link_at(double bpm, std::uint64_t ts, double beat, double quantum = 4) {
  LinkStatus l;
  l.bpm = bpm;
  l.ts = ts;
  l.beat = beat;
  l.quantum = quantum;
  l.playing = true;
  return l;
}

// Each row starts as a member of "main" alone; a test that needs another mix pushes its name
// afterwards.
view::ChannelRow row(std::string id, std::uint32_t key, std::uint32_t offset = 0,
                     view::RowKind kind = view::RowKind::audio) {
  view::ChannelRow r;
  r.id = std::move(id);
  r.key = {key};
  r.offset_ms = offset;
  r.kind = kind;
  r.mixes = {"main"};
  return r;
}

view::MixRow mixrow(std::string name, view::monitor::MixTiming timing = view::monitor::MixTiming::room) {
  view::MixRow m;
  m.name = std::move(name);
  m.timing = timing;
  return m;
}

// Folds the edits into one line, so a single comparison checks their values, their order and that
// nothing extra was sent. An edit of another kind shows as "?" and fails the match.
std::string said(const std::vector<op::Op>& ops) {
  std::string out;
  for (const auto& o : ops) {
    if (!out.empty()) out += " ";
    if (auto* s = op::get_if<op::SetInputOffset>(&o)) out += s->input + "=" + std::to_string(s->ms);
    else if (auto* b = op::get_if<op::GestureBegin>(&o)) out += "begin(" + b->value + ")";
    else if (op::get_if<op::GestureEnd>(&o)) out += "end";
    else if (op::get_if<op::ListOutputDevices>(&o)) out += "devices";
    else out += "?";
  }
  return out;
}

TEST(AlignOffsets, RoundedHalfAwayFromZeroAndClamped) {
  // 2.5 giving 3 rules out rounding half to even. −12 and 7000 land on the limits 0 and 5000, and
  // NAN has a defined result, 0.
  const std::pair<double, std::uint32_t> cases[] = {
      {0.4, 0}, {0.5, 1}, {1.49, 1}, {2.5, 3}, {-0.4, 0}, {-12, 0}, {4999.5, 5000}, {7000, 5000}, {NAN, 0}};
  for (auto [in, out] : cases) EXPECT_EQ(align::offset_of(in), out) << in;
  // A step past a limit answers nothing rather than the limit again, so a caller can tell that
  // there is no edit to send.
  EXPECT_EQ(align::stepped(0, -1), std::nullopt);
  EXPECT_EQ(align::stepped(5000, +1), std::nullopt);
  EXPECT_EQ(align::stepped(12, +1), 13u);
  EXPECT_EQ(align::stepped(12, -1), 11u);
  EXPECT_EQ(align::ms_words(0.4), "0 ms");
  EXPECT_EQ(align::ms_words(18), "+18 ms");
}

TEST(AlignOffsets, ControlInputsEstimateFromTheirResidual) {
  // The estimate is the current offset minus the residual: 10 − (−8) = 18, while 10 − 30 = −20 is
  // raised to 0. Without a residual there is no estimate.
  const auto midi = row("pads", 3, 10, view::RowKind::signals);
  EXPECT_EQ(align::estimate(midi, std::nullopt), std::nullopt);
  EXPECT_EQ(align::estimate(midi, -8.0f), 18u);  // late by 8: advance it
  EXPECT_EQ(align::estimate(midi, 30.0f), 0u);   // never below 0
}

// A drag on a stepped clock: one gesture, values at most every 16 ms, the
// final value on release.
TEST(AlignDrag, SendsThrottledRoundedValuesInOneGesture) {
  // At 2 points per ms and a starting offset of 10, 50 points give 10 + 25 = 35, 53 give 36.5,
  // sent as 37, and 57 give 38.5, sent as 39. The row itself stays at 10 throughout, so each value
  // is counted from the start of the drag and not from the last one sent.
  align::Tab tab;
  tab.px_per_ms = 2;
  const auto kick = row("kick", 1, 10);
  std::vector<op::Op> ops;
  align::drag::begin(tab, kick, ops);
  align::drag::move(tab, kick, 50.0f, 1'000'000, ops);  // 25 ms left: +25
  align::drag::move(tab, kick, 53.0f, 1'008'000, ops);  // within 16 ms: held back
  align::drag::move(tab, kick, 53.0f, 1'020'000, ops);  // due again: the held-back value goes
  align::drag::move(tab, kick, std::nullopt, 1'022'000, ops);  // no pointer: keeps its delta
  // The shown value is not rounded, unlike the one sent. It also proves that the frame without a
  // pointer kept the 53 points.
  EXPECT_EQ(align::drag::shown_ms(tab, kick, false), 36.5f);
  align::drag::move(tab, kick, 57.0f, 1'030'000, ops);  // within 16 ms of the last send
  align::drag::end(tab, kick, ops);
  // 39 comes from the release: the move to 57 points came 10 ms after the send at 1'020'000 and
  // was held back.
  EXPECT_EQ(said(ops), "begin(offset kick) kick=35 kick=37 kick=39 end");
  EXPECT_FALSE(tab.drag);

  // 100000 points are 50000 ms, far beyond either limit. The second move is 100 ms later and so
  // not throttled, yet it clamps to the same value; neither it nor the release may send that value
  // again.
  const std::tuple<float, std::string> past[] = {{100000.0f, "kick=5000"}, {-100000.0f, "kick=0"}};
  for (const auto& [points, want] : past) {
    std::vector<op::Op> out;
    align::drag::begin(tab, kick, out);
    align::drag::move(tab, kick, points, 0, out);
    align::drag::move(tab, kick, points * 2, 100'000, out);
    align::drag::end(tab, kick, out);
    EXPECT_EQ(said(out), "begin(offset kick) " + want + " end");
  }
  // Without a width a drag sends nothing until release, and then only a change.
  tab.px_per_ms = 0;
  // With no scale, points cannot be turned into milliseconds, so the offset stays at 10 and the
  // release has no change to send. The gesture must still be closed, or its begin would stand
  // without an end.
  std::vector<op::Op> none;
  align::drag::begin(tab, kick, none);
  align::drag::move(tab, kick, 40.0f, 0, none);
  align::drag::end(tab, kick, none);
  EXPECT_EQ(said(none), "begin(offset kick) end");
}

TEST(AlignClock, BeatAnchorAgreesAtOnceOrJumpsAtTheNextBar) {
  align::Tab tab;
  // 120 BPM: a beat is 500 ms; beat 0 at t = 0.
  tab.take_beat(link_at(120, 10'000'000, 20), 10'000'000);
  ASSERT_TRUE(tab.anchor);
  // 20 beats of 500'000 µs before 10'000'000 is 0.
  EXPECT_DOUBLE_EQ(tab.anchor->origin_us, 0);
  // Within 1/32 beat (10 ms of 15.6): taken at once.
  tab.take_beat(link_at(120, 10'010'000, 20), 10'000'000);
  // The new origin is 10'010'000 − 10'000'000 = 10'000, less than the 15'625 µs of 1/32 beat away
  // from the old one.
  EXPECT_DOUBLE_EQ(tab.anchor->origin_us, 10'000);
  EXPECT_FALSE(tab.pending);
  // Half a beat away (joining a session): pending until the next bar.
  const auto joined = link_at(120, 10'250'000, 20);  // origin 250 ms
  // The new origin, 250'000, is 240'000 µs from the anchor's 10'000, far past the 15'625 allowed.
  // The anchor must therefore stay put while the new one waits in pending.
  tab.take_beat(joined, 10'300'000);
  ASSERT_TRUE(tab.pending);
  EXPECT_DOUBLE_EQ(tab.anchor->origin_us, 10'000);
  // Bars of the joined clock last 4 × 500'000 µs and start at 250'000 + k × 2'000'000. The one at
  // 10'250'000 has passed by 10'300'000, so the switch falls on 12'250'000; the terms times 0 add
  // nothing.
  EXPECT_DOUBLE_EQ(tab.pending->switch_us, 10'250'000 + 2'000'000 * 0 + 2'000'000 * 0 + 2'000'000);
  // The strip says it will move meanwhile.
  EXPECT_TRUE(tab.anchor && tab.pending);
  tab.take_beat(joined, 11'000'000);
  EXPECT_DOUBLE_EQ(tab.pending->switch_us, 12'250'000);  // kept while it agrees
  // Reaching the switch time exactly is enough: the pending origin becomes the anchor and pending
  // is emptied.
  tab.take_beat(joined, 12'250'000);
  EXPECT_FALSE(tab.pending);
  EXPECT_DOUBLE_EQ(tab.anchor->origin_us, 250'000);
  // No tempo leaves both as they are.
  tab.take_beat(link_at(0, 13'000'000, 0), 13'000'000);
  // A tempo of 0 has no beat length to derive an origin from, so such a reading must not disturb
  // the anchor.
  EXPECT_DOUBLE_EQ(tab.anchor->origin_us, 250'000);
}

TEST(AlignClock, DisplayTimeHoldsAfterTwoSecondsOfStaleReadings) {
  align::Tab tab;
  const double shift = 10'000;
  // While frames are fresh the result is simply now − shift: 5'000'000 − 10'000. The third
  // argument is the time of the last frame.
  EXPECT_EQ(tab.display_time(5'000'000, shift, 4'000'000), 4'990'000);
  // 1'999'999 µs old, one short of the limit, and still live.
  EXPECT_EQ(tab.display_time(5'999'999, shift, 4'000'000), 5'989'999);
  // 2 s old: held at the last frame + 2 s − shift, then kept.
  EXPECT_EQ(tab.display_time(6'500'000, shift, 4'000'000), 5'990'000);
  // The held time is 4'000'000 + 2'000'000 − 10'000 = 5'990'000 and does not depend on when the
  // staleness was noticed, so a late call cannot make the strip jump forward.
  EXPECT_EQ(tab.display_time(9'000'000, shift, 4'000'000), 5'990'000);
  // Frames again: live.
  EXPECT_EQ(tab.display_time(9'100'000, shift, 9'000'000), 9'090'000);
  EXPECT_FALSE(tab.held);
  align::Tab never;
  // With no frame at all there is no last frame to count from: the first call's now − shift is
  // held, and the second call, a second later, gets the same value.
  EXPECT_EQ(never.display_time(3'000'000, shift, std::nullopt), 2'990'000);
  EXPECT_EQ(never.display_time(4'000'000, shift, std::nullopt), 2'990'000);
}

TEST(AlignClock, StripEdgeMovesInWholeBeatsForEverySpan) {
  // Beat 0 is at t = 0 and a beat is 500'000 µs. The edge is t taken down to a multiple of the
  // step: one beat for spans 0 to 2, two beats for span 3 and the whole bar for span 4, so
  // 1'700'000 becomes 1'500'000, 1'000'000 and 0.
  const align::Beat beat{120, 0, true};
  const std::tuple<int, double, double> cases[] = {
      {0, 1'700'000, 1'500'000}, {1, 1'700'000, 1'500'000}, {2, 1'700'000, 1'500'000},
      {3, 1'700'000, 1'000'000}, {4, 1'700'000, 0},         {4, 2'100'000, 2'000'000}};
  for (auto [span, t, want] : cases)
    EXPECT_DOUBLE_EQ(align::strip_edge(beat, t, align::span_beats(span, 4)), want) << span << " " << t;
  // The widest span follows the quantum: a bar of 3 beats gives 3, where the cases above use 4.
  EXPECT_DOUBLE_EQ(align::span_beats(4, 3), 3);
}

TEST(AlignPause, TwiceFromLiveAndFromAnAutomaticFreeze) {
  align::Tab tab;
  reading::Readings live;
  // A recognisable value, to show that the pause keeps the readings it was given.
  live.last_sound = 7;
  tab.pan_start = 1;
  tab.toggle_pause(live, 100, 200);
  ASSERT_TRUE(tab.paused_by_player());
  EXPECT_EQ(tab.frozen->readings.last_sound, 7u);
  // The pause is stamped with the third argument, 200, and not with the second, 100.
  EXPECT_EQ(tab.frozen->paused_at, 200);
  EXPECT_EQ(tab.frozen->end_us, 200);
  // Pausing also drops a pan in progress.
  EXPECT_FALSE(tab.pan_start);
  tab.toggle_pause(live, 100, 300);
  EXPECT_FALSE(tab.frozen);
  // The last field marks the freeze as automatic. Toggling from it must not resume, as it does
  // from the player's own pause, but turn it into a pause by the player, stamped anew at 400.
  tab.frozen = align::Frozen{live, 1, 2, 2, true};
  tab.toggle_pause(live, 100, 400);
  ASSERT_TRUE(tab.frozen);
  EXPECT_FALSE(tab.frozen->automatic);
  EXPECT_EQ(tab.frozen->paused_at, 400);
}

TEST(AlignSmall, GainWheelWordsAndMixes) {
  float g = 2;
  std::vector<float> seen;
  // Each gain is fed back in, so the run shows the doubling and the wrap from 16 to 1.
  for (int i = 0; i < 4; ++i) seen.push_back(g = align::next_gain(g));
  EXPECT_EQ(seen, (std::vector<float>{4, 8, 16, 1}));
  float acc = 0;
  // A step takes 40 units and the remainder stays in the accumulator: 30 gives none, 30 + 30 = 60
  // gives one and leaves 20, and 20 − 140 = −120 gives −3 and leaves 0.
  EXPECT_EQ(align::wheel_steps(acc, 30), 0);
  EXPECT_EQ(align::wheel_steps(acc, 30), 1);
  EXPECT_FLOAT_EQ(acc, 20);
  EXPECT_EQ(align::wheel_steps(acc, -140), -3);
  EXPECT_FLOAT_EQ(acc, 0);
  // 0.45 × 2 = 0.9 and 0.009 × 64 = 0.576 stay below 1, and one more doubling would take either
  // past it. A level of 0 gives a gain of 1.
  EXPECT_EQ(align::auto_gain_of(0.45f), 2.0f);
  EXPECT_EQ(align::auto_gain_of(0.009f), 64.0f);
  EXPECT_EQ(align::auto_gain_of(0), 1.0f);

  // A tempo of 0 wins over the playing flag, which link_at sets to true.
  EXPECT_EQ(align::transport(link_at(0, 0, 0)), "no clock yet");
  auto l = link_at(120, 0, 0);
  EXPECT_EQ(align::transport(l), "own beat \u00b7 120.0 BPM");
  l.mode = zelmor_api::state::LinkMode::joined;
  l.peers = 1;
  EXPECT_EQ(align::transport(l), "Link \u00b7 1 peer \u00b7 playing \u00b7 120.0 BPM");
  // Zero takes the plural, and a joined session with no peers still reads as Link and not as its
  // own beat.
  l.peers = 0;
  l.playing = false;
  EXPECT_EQ(align::transport(l), "Link \u00b7 0 peers \u00b7 stopped \u00b7 120.0 BPM");

  // The name is cut at the first separator, not the last.
  EXPECT_EQ(align::short_name(row("Kick \u00b7 in 1 \u00b7 mic", 1)), "Kick");
  EXPECT_EQ(align::mix_title("main"), "Main");
  view::View v;
  // "replays" comes first on purpose: it is not offered, and neither asking for it nor asking for
  // an unknown name may fall back to the first row; both give "main".
  v.mix_rows = {mixrow("replays"), mixrow("main"), mixrow("band")};
  EXPECT_EQ(align::shown_mix(v, "band")->name, "band");
  EXPECT_EQ(align::shown_mix(v, "gone")->name, "main");
  EXPECT_EQ(align::shown_mix(v, "replays")->name, "main");
  EXPECT_EQ(align::offered_mixes(v).size(), 2u);
  v.mix_rows = {};
  // With no mixes there is not even a fallback, so callers must expect a null pointer.
  EXPECT_EQ(align::shown_mix(v, "main"), nullptr);
}

TEST(AlignSmall, AsksForOutputDevicesOncePerChangeOfNames) {
  align::AlignUi ui;
  view::View v;
  view::DestRow dest;
  dest.output = view::monitor::MonitorOutput{};
  dest.output->device = "Phones";
  // An output that is preparing or has failed is a reason to ask for the device list; one that is
  // playing is not.
  dest.output->status = view::monitor::OutputStatus::preparing;
  v.dests = {dest};
  EXPECT_TRUE(align::ask_devices(ui, v));
  EXPECT_FALSE(align::ask_devices(ui, v));
  // The repeated call above stayed silent because the name was the same; a new name is a new
  // question.
  v.dests[0].output->device = "Speakers";
  EXPECT_TRUE(align::ask_devices(ui, v));
  v.dests[0].output->status = view::monitor::OutputStatus::playing;
  EXPECT_FALSE(align::ask_devices(ui, v));
  // Once the output plays, the memory of the asked names is cleared. That is why the failure below
  // asks again although "Speakers" has not changed.
  EXPECT_FALSE(ui.asked_devices);
  v.dests[0].output->status = view::monitor::OutputStatus::failed;
  EXPECT_TRUE(align::ask_devices(ui, v));
}

TEST(AlignSmall, LiveLatenessOfMeshLinksThatReturnAndFollow) {
  // In the sums below c is the largest of the view's alignment, each returning channel's lag, and
  // each following channel's lag less its delay. A returning channel compares max(lag, c) with
  // max(lag, alignment); a following one adds its delay to c and to the alignment first, so 35 +
  // 15 = 50 and 10 + 15 = 25.
  view::View v;
  v.alignment_ms = 10;
  auto near = row("near", 1);
  near.mesh = view::MeshRow{};
  near.mesh->edge = true;  // returns
  near.mesh->lag_ms = 30;
  auto far = row("far", 2);
  far.mesh = view::MeshRow{};
  far.mesh->edge = false;  // follows
  far.mesh->lag_ms = 50;
  far.mesh->delay_ms = 15;
  v.channels = {near, far, row("kick", 3)};
  const auto live = mixrow("stage", view::monitor::MixTiming::live);
  // All three channels must be in the live mix before it is measured, since the worked sums take c
  // over both mesh channels.
  for (auto& c : v.channels) c.mixes.push_back("stage");
  const auto room = mixrow("main");
  // c = max(10, 30, 50 − 15) = 35; returns: (max(30, 35) − 10) − (max(30, 10) − 10) = 5.
  EXPECT_FLOAT_EQ(align::live_late_ms(v, &live, v.channels[0]), 5);
  // follows: (max(50, 50) − 10) − (max(50, 25) − 10) = 0.
  EXPECT_FLOAT_EQ(align::live_late_ms(v, &live, v.channels[1]), 0);
  v.channels[1].mesh->lag_ms = 20;
  // c = max(10, 30, 5) = 30: (max(20, 45) − 10) − (max(20, 25) − 10) = 20.
  EXPECT_FLOAT_EQ(align::live_late_ms(v, &live, v.channels[1]), 20);
  // A channel without a mesh link has no lateness to report.
  EXPECT_EQ(align::live_late_ms(v, &live, v.channels[2]), 0);
  // The same channel that is 5 ms late in the live mix is 0 in a mix timed for the room.
  EXPECT_EQ(align::live_late_ms(v, &room, v.channels[0]), 0);
}

TEST(AlignLayout, LanesFitTheTabAndStripOnly) {
  view::View v;
  for (std::uint32_t i = 0; i < 12; ++i) v.channels.push_back(row("a" + std::to_string(i), i));
  for (std::uint32_t i = 12; i < 16; ++i) v.channels.push_back(row("m" + std::to_string(i), i, 0, view::RowKind::signals));
  // The video row gets no lane in either list, though it still counts in the v.channels.size()
  // passed to fit.
  v.channels.push_back(row("cam", 99, 0, view::RowKind::video));
  const auto lanes = align::lanes_of(v, nullptr);
  EXPECT_EQ(lanes.audio.size(), 12u);
  EXPECT_EQ(lanes.control.size(), 4u);
  // A 500-point tab takes the compact set.
  const auto m = align::metrics(500);
  // The head's height tells the two sets of metrics apart: 28 at 500 points, 36 from a 560-point
  // tab.
  EXPECT_EQ(m.head, 28);
  EXPECT_EQ(align::metrics(560).head, 36);
  // What remains of the height once the latency table below the lanes has its base height and
  // margins.
  const float end = 500 - (12 + m.table_base + 10);
  const auto lay = align::fit(lanes, m, 500, end, false, 0, v.channels.size());
  const std::size_t n = lay.shown.audio.size() + lay.shown.control.size();
  // Not all 16 lanes may fit, or the bounds that follow would prove nothing about the cut.
  EXPECT_LT(n, 16u);
  EXPECT_GT(n, 0u);
  EXPECT_GE(lay.audio_lane, 22);
  EXPECT_GE(lay.timeline_row, 10);
  // The shown lanes fit the room: the strip band, the timeline and the lanes.
  const float used = m.head + m.gap + lay.timeline_row * lay.shown.audio.size() + 14 + m.strip_band +
                     lay.audio_lane * lay.shown.audio.size() + lay.control_row * lay.shown.control.size();
  // The half point allows for rounding in the float sum.
  EXPECT_LE(used, end + 0.5f);
  const auto only = align::fit(lanes, m, 500, end, true, 0, v.channels.size());
  EXPECT_EQ(only.timeline_row, 0);
  // Showing the strip alone drops the timeline rows to 0, and the height they free goes to more
  // lanes.
  EXPECT_GT(only.shown.audio.size() + only.shown.control.size(), n);
  // Scrolled down, the lanes start further on.
  const auto later = align::fit(lanes, m, 500, end, false, 14, v.channels.size());
  EXPECT_GT(later.first, 0u);
  // The emptiness check comes first because front() on an empty list is undefined; after a scroll
  // only control lanes may be left.
  EXPECT_TRUE(later.shown.audio.empty() || later.shown.audio.front() >= later.first);
  // A mix leaves out the audio inputs not in it.
  const auto band = mixrow("band");
  v.channels[0].mixes.push_back("band");
  const auto in_band = align::lanes_of(v, &band);
  EXPECT_EQ(in_band.audio.size(), 1u);
  // 12 audio inputs less the one just added. The four control inputs are not in "band" either, but
  // they are not counted here.
  EXPECT_EQ(in_band.left_out, 11u);
}

// The strip on a headless context: the stepper's bounds and its words.
class AlignDrawn : public ::testing::Test {
 protected:
  // Runs one frame with the caller's tab and ops, so a press, a drag and a release can span
  // several calls. The readings are empty and made anew each time, which leaves the view, the
  // mouse and the clock as the only inputs that vary.
  void frame(ImVec2 mouse, bool down, const view::View& v, align::Tab& tab, std::vector<op::Op>& ops,
             std::uint64_t now) {
    headless_.frame(mouse, down, [&] {
      reading::Readings live;
      const auto rows = reading::live(live, v, std::nullopt, now);
      zelmor::gui::kit::Tips tips;
      const zelmor::gui::frame::Frame f{{{0, 0}, {1200, 700}}, v, rows, live, now, ops, tips};
      align::align_tab(tab, f, {selected, std::nullopt, {}});
    });
  }
  // One lane, "kick", on a playing beat, and one output.
  static view::View kick_and(view::DestRow out) {
    view::View v;
    v.link = link_at(120, 1'000'000, 2);
    v.mix_rows = {mixrow("main")};
    v.channels = {row("kick", 7, 0)};
    v.dests = {std::move(out)};
    return v;
  }
  // The texts one frame of a fresh tab draws, each with its rect.
  nlohmann::json texts_of(const view::View& v) {
    align::Tab tab;
    std::vector<op::Op> ops;
    nlohmann::json texts;
    headless_.frame({1, 1}, false, [&] {
      reading::Readings live;
      const auto rows = reading::live(live, v, std::nullopt, 1'000'000);
      zelmor::gui::kit::Tips tips;
      const zelmor::gui::frame::Frame f{{{0, 0}, {1200, 700}}, v, rows, live, 1'000'000, ops, tips};
      align::align_tab(tab, f, {selected, std::nullopt, {}});
      texts = nlohmann::json::parse(zelmor::gui::kit::marks::line())["texts"];
    });
    return texts;
  }
  zelmor::gui::kit::testing::Headless headless_{ImVec2(1200, 700)};
  // Kept in the fixture because the tab writes the player's choice back into it, where the drag
  // test reads it.
  std::optional<reading::ChannelKey> selected;
};

TEST(AlignSmall, NoLatencyWordsNameTheAudioOutputsThatReportNone) {
  // An output is attached only when the destination is to count as reporting; that alone keeps its
  // name out of the words.
  const auto dest = [](std::string name, zelmor_api::state::Sends send, bool reports) {
    view::DestRow d;
    d.name = std::move(name);
    d.send = send;
    if (reports) d.output = zelmor_api::monitor::MonitorOutput{};
    return d;
  };
  using S = zelmor_api::state::Sends;
  // It sends both kinds, but its MIDI target means it is no audio output, so it must never be
  // named.
  view::DestRow synth = dest("synth", S::both, false);
  synth.target.midi = zelmor_api::state::MidiPort{};
  const std::string none = "no audio outputs: add one under Outputs";
  // Sending only OSC does not make an audio output either. In the last case "room" reports and
  // "synth" is MIDI, which leaves "booth" and "desk", joined in the order of the view.
  const struct {
    std::vector<view::DestRow> dests;
    std::string words;
  } cases[] = {
      {{}, none},
      {{dest("lights", S::osc, false)}, none},
      {{synth}, none},
      {{dest("booth", S::both, false)}, "booth: no latency reported yet"},
      {{dest("booth", S::audio, false), dest("desk", S::both, false), dest("room", S::audio, true), synth},
       "booth, desk: no latency reported yet"},
  };
  for (const auto& c : cases) EXPECT_EQ(align::no_latency_words(c.dests), c.words);
}

TEST_F(AlignDrawn, TheStripsWordsBreakBetweenWholeWords) {
  view::DestRow out;
  out.name = "booth";
  out.send = zelmor_api::state::Sends::audio;
  const view::View v = kick_and(out);
  const std::string status = "held still on the beat; drag a lane until its kick sits on the line";
  // A row broken in the middle of a word would still be found inside the sentence, so each piece
  // is also looked up among the sentence's whole words.
  std::set<std::string> words;
  std::istringstream split(status);
  for (std::string w; split >> w;) words.insert(w);
  std::vector<std::string> texts;
  for (const auto& t : texts_of(v)) texts.push_back(t["text"]);
  // Its rows, one after the other, make the sentence again, each of whole words.
  const auto first = std::find_if(texts.begin(), texts.end(), [](const auto& t) { return t.starts_with("held"); });
  ASSERT_NE(first, texts.end());
  std::string joined;
  // Takes the texts that follow as long as they are part of the sentence; the first foreign text
  // ends it. The comparison after the loop then catches a missing, repeated or reordered row.
  for (auto it = first; it != texts.end() && status.find(*it) != std::string::npos; ++it) {
    std::istringstream row(*it);
    for (std::string w; row >> w;) EXPECT_TRUE(words.contains(w)) << "\"" << w << "\" in \"" << *it << "\"";
    joined += (joined.empty() ? "" : " ") + *it;
  }
  EXPECT_EQ(joined, status);
  // The destination has no output attached, so the missing latency must be announced as well.
  EXPECT_NE(std::find(texts.begin(), texts.end(), "booth: no latency reported yet"), texts.end());
}

TEST_F(AlignDrawn, OneBusNamedOnTheHeadLineStopsShortOfTheColumnHeads) {
  view::DestRow room;
  room.name = "room";
  room.send = zelmor_api::state::Sends::audio;
  // An output that plays and has a figure, so the head line names the bus instead of announcing a
  // missing latency.
  room.output = view::monitor::MonitorOutput{};
  room.output->status = view::monitor::OutputStatus::playing;
  room.output->latency_ms = 10.7F;
  const nlohmann::json texts = texts_of(kick_and(room));
  // Finds the first text that matches and returns its rect, of which index 0 serves as the left
  // edge and index 2 as the right.
  const auto rect_of = [&](auto match) -> std::optional<std::array<float, 4>> {
    for (const auto& t : texts)
      if (match(t["text"].template get<std::string>())) return t["rect"].template get<std::array<float, 4>>();
    return std::nullopt;
  };
  const auto bus = rect_of([](const std::string& t) { return t.starts_with("\u00b7 the mix"); });
  const auto head = rect_of([](const std::string& t) { return t == "REPORTS" || t == "Reports"; });
  ASSERT_TRUE(bus && head) << texts.dump();
  // At least 8 points must stay free between the bus words and the first column head.
  EXPECT_LE((*bus)[2] + 8, (*head)[0]) << texts.dump();
}

TEST_F(AlignDrawn, SteppersStopAtTheirBoundsAndLanesDrag) {
  view::View v;
  v.link = link_at(120, 1'000'000, 2);
  v.mix_rows = {mixrow("main")};
  v.channels = {row("kick", 7, 0), row("snare", 8, 5000)};
  align::Tab tab;
  std::vector<op::Op> ops;
  // A first frame with the button up lays the tab out and sets the scale checked below, before
  // anything is pressed.
  frame({1, 1}, false, v, tab, ops, 1'000'000);
  // The steppers by the layout: the lanes start below the strip's band, and
  // a lane's "−" is 20 + 184 + 13 points in from the left.
  const auto click = [&](ImVec2 at) {
    frame(at, true, v, tab, ops, 1'100'000);
    frame(at, false, v, tab, ops, 1'200'000);
  };
  ASSERT_GT(tab.px_per_ms, 0);
  const auto m = align::metrics(700);
  // Rebuilds the top of the first lane from the layout: head, gap, two timeline rows of 26, the 14
  // above the strip, and the strip's band. The 26 is an assumption, asserted below before any
  // click relies on it.
  const float lanes_top = m.head + m.gap + 2 * 26 + 14 + m.strip_band;
  const auto lay = align::fit(align::lanes_of(v, &v.mix_rows[0]), m, 700, 700 - (12 + m.table_base + 10), false, 0, 2);
  const float first = lanes_top + lay.audio_lane / 2;
  const float second = first + lay.audio_lane;
  ASSERT_EQ(lay.timeline_row, 26);
  click({20 + 184 + 13, first});   // "−" at 0: nothing
  click({20 + 280 - 13, second});  // "+" at 5000: nothing
  // Checked before the working clicks, so an edit from a stepper at its limit cannot hide among
  // theirs.
  EXPECT_EQ(said(ops), "");
  click({20 + 280 - 13, first});  // "+" at 0
  click({20 + 184 + 13, second});  // "−" at 5000
  EXPECT_EQ(said(ops), "kick=1 snare=4999");
  // Nothing applies the edits to the view, so kick is still at 0 here in spite of "kick=1", and
  // the drag below starts from 0.
  ops.clear();
  // A drag of the first lane 50 points to the left, over several frames.
  const float x = 800;
  frame({x, first}, true, v, tab, ops, 2'000'000);
  frame({x - 20, first}, true, v, tab, ops, 2'100'000);
  frame({x - 50, first}, true, v, tab, ops, 2'200'000);
  EXPECT_TRUE(tab.drag);
  // The release is where the last move was, so it adds only the end and does not repeat the value.
  frame({x - 50, first}, false, v, tab, ops, 2'300'000);
  // Works the milliseconds out from the tab's own scale, so the test does not depend on how wide
  // the strip came out. The frames are 100 ms apart, so throttling holds neither value back.
  const auto want = [&](float points) { return std::to_string(align::offset_of(points / tab.px_per_ms)); };
  EXPECT_EQ(said(ops), "begin(offset kick) kick=" + want(20) + " kick=" + want(50) + " end");
  // Pressing a lane to drag it also selects its channel.
  EXPECT_EQ(selected, reading::ChannelKey{7});
}

}  // namespace

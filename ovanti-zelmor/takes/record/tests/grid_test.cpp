// A take on its bar grid: bar lines, bar positions, what replay leaves out,
// held values, and the plan that places every repetition on the beat.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ovanti-zelmor/takes/record/grid.hpp"
#include "ovanti-zelmor/takes/record/plan.hpp"

namespace zelmor::takes {
namespace {

constexpr std::uint64_t kSecond = 1'000'000;

std::vector<std::uint64_t> line_times(const Grid& g) {
  std::vector<std::uint64_t> t;
  for (const auto& [time, beat] : g.lines) t.push_back(time);
  return t;
}

TEST(Grid, BarLines) {
  const std::vector<std::uint64_t> every_two = {0,           2 * kSecond, 4 * kSecond,
                                                6 * kSecond, 8 * kSecond, 10 * kSecond};
  EXPECT_EQ(line_times(Grid::make({}, 10 * kSecond + 1, 4)), every_two);
  // segments that all stand still count as none
  const ClockSegment still{.t_us = 0, .tempo = 0, .beat = 0, .quantum = 3, .mode = 0, .playing = true};
  EXPECT_EQ(line_times(Grid::make({still}, 10 * kSecond + 1, 4)), every_two);
  // a take whose first beat is not on a bar starts its first bar at the next one
  const ClockSegment late{.t_us = 0, .tempo = 120, .beat = 1, .quantum = 4, .mode = 0, .playing = true};
  const Grid g = Grid::make({late}, 4 * kSecond, 4);
  EXPECT_EQ(line_times(g), (std::vector<std::uint64_t>{1'500'000, 3'500'000}));
  EXPECT_DOUBLE_EQ(g.bar_at(0), 1.0 - 3.0 / 4.0);
  EXPECT_DOUBLE_EQ(g.bar_at(1'500'000 + 1'999'000), 1.999);  // the last 0.1 % of bar 1
  EXPECT_DOUBLE_EQ(g.bar_at(3'500'000), 2.0);
}

// A take's log may come from anywhere (a shared zip): no segment in it
// makes the grid run on without end.
TEST(Grid, SegmentsOffTheScaleEndTheirLines) {
  const std::vector<std::uint64_t> every_two = {0,           2 * kSecond, 4 * kSecond,
                                                6 * kSecond, 8 * kSecond, 10 * kSecond};
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // a tempo or beat that is not finite counts as no segment at all
  for (const auto& [tempo, beat] : {std::pair{inf, 0.0}, std::pair{120.0, inf}, std::pair{120.0, nan}}) {
    const ClockSegment s{.t_us = 100, .tempo = tempo, .beat = beat, .quantum = 4, .mode = 0, .playing = true};
    EXPECT_EQ(line_times(Grid::make({s}, 10 * kSecond + 1, 4)), every_two) << tempo << " " << beat;
  }
  // beats too large to step one bar at a time: ten hours of them give one line
  const ClockSegment far{
      .t_us = 0, .tempo = 120, .beat = std::ldexp(1.0, 60) + 256, .quantum = 4, .mode = 0, .playing = true};
  EXPECT_EQ(Grid::make({far}, 36'000 * kSecond, 4).lines.size(), 1u);
}

TEST(Grid, WhatReplayLeavesOutAndWhatIsAnEvent) {
  struct Row {
    std::string_view address;
    bool skipped;
    bool event;
  };
  const std::vector<Row> rows = {
      {"/zelmor/action/vibe/next", true, false},
      {"/zelmor/action/vibe/", false, false},
      {"/zelmor/action/foo/next", false, false},
      {"/zelmor/hub", false, false},
      {"/zelmor/hub/peers", true, false},
      {"/zelmor/local/clock/bpm", true, false},
      {"/zelmor/local/clock/onbeat", true, true},
      {"/zelmor/local/midi/dev/note/60/release", false, true},
      {"/zelmor/local/midi/dev/release/attr/x", false, true},
      {"/zelmor/local/other/release", false, false},
      {"/x/step", false, true},
      {"/pad/a/press", false, true},
      {"/fader/1", false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.address);
    EXPECT_EQ(is_skipped(r.address), r.skipped);
    EXPECT_EQ(is_event(r.address), r.event);
  }
}

TEST(Grid, HeldValuesAndRecordedChannels) {
  Take take;
  auto at = [](std::uint64_t t, std::string address, float v, std::uint16_t origin = 0) {
    return Event{ovanti_osc::types::Message(std::move(address), {ovanti_osc::types::Value(v)}), t, origin};
  };
  take.events = {at(10, "/fader", 1),     at(20, "/knob", 5),  at(30, "/fader", 2),
                 at(35, "/pad/press", 1), at(40, "/fader", 3), at(45, "/zelmor/local/clock/bpm", 120),
                 at(50, "/knob", 6)};
  EXPECT_TRUE(snapshot_at(take, 10).empty());
  const auto held = snapshot_at(take, 50);
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(held[0], take.events[4]);  // the fader's third value, where it first moved
  EXPECT_EQ(held[1], take.events[1]);

  take.origins[3] = "local\u00B7keys 10.0.0.2:9000";
  EXPECT_EQ(recorded_channel(take, at(1, "/zelmor/local/midi/keys/cc/1", 0, 3)),
            std::pair(std::string("keys"), zelmor_api::state::InputKind::midi));
  EXPECT_EQ(recorded_channel(take, at(1, "/a", 0, 3)),
            std::pair(std::string("keys"), zelmor_api::state::InputKind::osc));
  EXPECT_EQ(recorded_channel(take, at(1, "/a", 0, 9)),
            std::pair(std::string("osc"), zelmor_api::state::InputKind::osc));
}

TEST(Plan, StartAndLoop) {
  const Grid ten = Grid::make({}, 10 * kSecond + 1, 4);
  const std::uint64_t end = 10 * kSecond + 1;
  auto loop = [&](std::uint32_t a, std::uint32_t b, std::optional<std::uint32_t> from = std::nullopt) {
    return bounds(ten, ReplayBars{std::pair(a, b), from}, end);
  };
  EXPECT_EQ(loop(2, 4), (Bounds{2 * kSecond, 2 * kSecond, 6 * kSecond}));
  for (auto [a, b] : {std::pair(3u, 3u), std::pair(0u, 2u), std::pair(4u, 2u)})
    EXPECT_EQ(loop(a, b), std::unexpected(std::string("--loop wants <bar>..<bar>, first < second, from 1")));
  const Grid eight = Grid::make({}, 8 * 2 * kSecond, 4);
  EXPECT_EQ(bounds(eight, ReplayBars{std::pair(1u, 9u), std::nullopt}, 16 * kSecond),
            std::unexpected(std::string("the take has 8 bar line(s); there is no bar 9")));
  EXPECT_EQ(loop(1, 3, 3), std::unexpected(std::string("--from must lie before the loop's end")));
  for (std::uint32_t from : {0u, 9u})
    EXPECT_EQ(bounds(eight, ReplayBars{std::nullopt, from}, 16 * kSecond),
              std::unexpected("the take has 8 bar line(s); there is no bar " + std::to_string(from)));
  EXPECT_EQ(loop(1, 3, 2), (Bounds{2 * kSecond, 0, 4 * kSecond}));
  EXPECT_EQ(bounds(ten, ReplayBars{}, end), (Bounds{0, 0, end}));
}

TEST(Plan, ATakeOfThreeAndAHalfBarsRepeatsEveryFourBars) {
  // 120 bpm, 4 beats a bar: a bar is 2 s; the take lasts 7 s.
  const auto grid = std::make_shared<const Grid>(Grid::make({}, 7 * kSecond + 1, 4));
  Plan plan;
  plan.grid = grid;
  plan.loop_start = 0;
  plan.loop_end = 7 * kSecond + 1;
  plan.current = Pass{0, 1'000, 0, plan.loop_end, 0};
  // before the first pass the beat counts up to it
  EXPECT_NEAR(plan.clock(1'000 - 500'000).beat, -1.0, 1e-9);
  const auto first = std::get<Running>(plan.locate(1'000 + 3 * kSecond));
  EXPECT_EQ(first.position, 3 * kSecond);
  // the half bar after the end is silent, and the beat runs on through it
  const std::int64_t gap = 1'000 + 7 * kSecond + 500'000;
  const auto waiting = std::get<Waiting>(plan.locate(gap));
  EXPECT_EQ(waiting.resume, 1'000 + 8 * kSecond);
  EXPECT_NEAR(plan.clock(gap).beat, 15.0, 1e-3);
  // the second pass starts on bar 5's first beat, with no jump in the beat
  const auto second = std::get<Running>(plan.locate(1'000 + 8 * kSecond));
  EXPECT_EQ(second.pass.number, 1u);
  EXPECT_EQ(second.position, 0u);
  EXPECT_NEAR(plan.clock(1'000 + 8 * kSecond).beat, 16.0, 1e-6);
  // a time just before the newest pass still resolves to the pass before it
  EXPECT_TRUE(std::holds_alternative<Waiting>(plan.locate(1'000 + 8 * kSecond - 1)));
  // held up for longer than a pass: the plan catches up pass by pass
  const auto late = std::get<Running>(plan.locate(1'000 + 24 * kSecond + 1));
  EXPECT_EQ(late.pass.number, 3u);
}

TEST(Plan, AJoinedSessionPlacesEachRepetitionOnItsBars) {
  const auto grid = std::make_shared<const Grid>(Grid::make({}, 4 * kSecond + 1, 4));
  Plan plan;
  plan.grid = grid;
  plan.loop_start = 0;
  plan.loop_end = 4 * kSecond;  // two bars
  plan.current = Pass{0, 0, 0, plan.loop_end, 0};
  ovanti_link::session::SessionState session;
  session.joined = true;
  session.timeline = ovanti_link::timeline::Timeline{500'000, 1'000'000, 0};  // one beat ahead of the take
  plan.link = [&] { return session; };
  const auto waiting = std::get<Waiting>(plan.locate(4 * kSecond));
  // the session is at beat 9 when the pass ends; the next bar line is beat 12
  EXPECT_EQ(waiting.resume, 5 * kSecond + 500'000);
  EXPECT_NEAR(plan.next->beat_offset, 12.0, 1e-9);
}

}  // namespace
}  // namespace zelmor::takes

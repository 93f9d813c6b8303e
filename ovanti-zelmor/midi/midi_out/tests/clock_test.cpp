#include "ovanti-zelmor/midi/midi_out/clock.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "ovanti-rt/realtime.hpp"
#include "ovanti-zelmor/beat/link/generator.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"

namespace midi_out_clock_test {

using namespace std::chrono_literals;
using namespace zelmor;
using ovanti_link::timeline::Timeline;
using ovanti_link_midi::Snapshot;
using ovanti_link_midi::Tick;

struct Ticks : ovanti_link_midi::Sink {
  std::vector<std::pair<std::int64_t, std::uint8_t>> sent;  // virtual host time, status
  const std::int64_t* now = nullptr;
  bool push(const Tick& tick) override {
    sent.emplace_back(*now, tick.status);
    return true;
  }
  void flush() override {}
};

std::vector<std::string>* g_lines = nullptr;

bool refuse(const ovanti_rt::TimeConstraint&) {
  return false;
}
bool grant(const ovanti_rt::TimeConstraint&) {
  return true;
}

TEST(MidiOutClock, PollsUntilAStateComesThenRunsTheClockOnItsHostClock) {
  for (const bool granted : {false, true}) {
    SCOPED_TRACE(granted ? "real-time granted" : "real-time refused");
    std::vector<std::string> lines;
    g_lines = &lines;
    logger::set_writer_for_tests([](std::string_view line) { g_lines->emplace_back(line); });
    logger::set_filter_for_tests(*logger::Filter::parse("debug"));
    ovanti_rt::set_policy_setter(granted ? &grant : &refuse);

    // Beat 0 at host time 0 on the loop's clock, 120 BPM, bars of 3 beats:
    // started at beat 1, the clock starts on beat 3.
    const ovanti_link::clock::HostClock anchor(ovanti_link::clock::Instant(1234s));
    const Snapshot state{anchor, Timeline::at(120.0, 0.0, 0), 0, true, true};
    int reads = 0;
    const ovanti_link_midi::Source source = [&]() -> std::optional<Snapshot> {
      if (++reads <= 3) return std::nullopt;
      return state;
    };

    std::atomic<bool> stop{false};
    std::int64_t now = 500'000;
    std::vector<std::chrono::nanoseconds> polls;
    std::optional<ovanti_link::clock::HostClock> loop_clock;
    int reads_before_loop = 0;
    const midi_out::ClockTime time{
        [&](std::chrono::nanoseconds d) { polls.push_back(d); },
        [&](const ovanti_link::clock::HostClock& clock) {
          loop_clock = clock;
          reads_before_loop = reads;
          auto step = [&](std::int64_t micros) {
            now += micros;
            if (now >= 1'600'000) stop = true;
          };
          return ovanti_link_midi::Time{
              [&] { return now; },
              [step](std::chrono::nanoseconds d) {
                step(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
              },
              [step] { step(1); }};
        }};
    Ticks ticks;
    ticks.now = &now;
    // A thread of its own: the clock marks its thread real-time.
    std::thread([&] { midi_out::run_clock(ticks, source, 3.0, stop, time); }).join();
    ovanti_rt::set_policy_setter(nullptr);
    logger::set_writer_for_tests(nullptr);
    logger::set_filter_for_tests(logger::Filter());

    EXPECT_EQ(polls, std::vector<std::chrono::nanoseconds>(3, 50ms));
    EXPECT_EQ(reads_before_loop, 4) << "the loop starts with the first state";
    ASSERT_TRUE(loop_clock);
    EXPECT_EQ(loop_clock->anchor(), anchor.anchor());
    ASSERT_GE(ticks.sent.size(), 4u);
    EXPECT_EQ(ticks.sent[0], std::make_pair(std::int64_t{1'500'000}, std::uint8_t{0xF2})) << "on beat 3";
    EXPECT_EQ(ticks.sent[1].second, 0xFA);
    EXPECT_EQ(ticks.sent[2].second, 0xF8);
    EXPECT_EQ(ticks.sent.back().second, 0xFC) << "released while running";

    const auto said = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.find("DEBUG zelmor_hub::midi_out] midi clock: no real-time priority") != std::string::npos;
    });
    EXPECT_EQ(said, granted ? 0 : 1);
  }
}

TEST(MidiOutClock, StopsWhilePollingWithoutRunningTheClock) {
  ovanti_rt::set_policy_setter(&refuse);
  std::atomic<bool> stop{false};
  int polls = 0;
  bool looped = false;
  const midi_out::ClockTime time{[&](std::chrono::nanoseconds) {
                                   if (++polls == 2) stop = true;
                                 },
                                 [&](const ovanti_link::clock::HostClock& clock) {
                                   looped = true;
                                   return ovanti_link_midi::real_time(clock);
                                 }};
  Ticks ticks;
  std::thread([&] {
    midi_out::run_clock(
        ticks, [] { return std::optional<Snapshot>(); }, 4.0, stop, time);
  }).join();
  ovanti_rt::set_policy_setter(nullptr);
  EXPECT_EQ(polls, 2);
  EXPECT_FALSE(looped);
  EXPECT_TRUE(ticks.sent.empty());
}

TEST(MidiOutClock, LinkTimelineReadsTheBeatClocksPublishedState) {
  const ovanti_link_midi::Source source = midi_out::link_timeline();
  if (!link::now_cell().read()) {
    EXPECT_FALSE(source()) << "nothing published yet";
  }

  using ovanti_link::session::Status;
  struct Row {
    Status status;
    std::optional<ovanti_link::wire::StartStop> start_stop;
    bool playing;
    bool joined;
  };
  const Row rows[] = {
      {Status::Joined, ovanti_link::wire::StartStop{false, 0, 0}, false, true},
      {Status::Joined, ovanti_link::wire::StartStop{true, 0, 0}, true, true},
      // A session that never said start or stop plays.
      {Status::Measuring, std::nullopt, true, false},
      {Status::Searching, std::nullopt, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.status));
    link::Now now;
    now.origin = ovanti_link::clock::Instant(77s);
    now.record.timeline = Timeline::at(133.0, 2.5, 1'000);
    now.record.offset = -4'242;
    now.record.start_stop = row.start_stop;
    now.record.status = row.status;
    now.record.joined = !row.joined;  // the status decides, not this flag
    link::now_cell().write(now);

    const std::optional<Snapshot> read = source();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->clock.anchor(), now.origin);
    EXPECT_EQ(read->timeline, now.record.timeline);
    EXPECT_EQ(read->offset, -4'242);
    EXPECT_EQ(read->playing, row.playing);
    EXPECT_EQ(read->joined, row.joined);
  }
}

}  // namespace midi_out_clock_test

// A replay's events thread turn by turn, and its audio reader block by block.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "ovanti-zelmor/live/replay/playback.hpp"
#include "ovanti-zelmor/live/replay/reader.hpp"

namespace zelmor::replay {
namespace {

using ovanti_osc::types::Value;
constexpr std::int64_t kSecond = 1'000'000;

Event event_at(std::uint64_t t, std::string address, Value v) {
  return Event{Message(std::move(address), {std::move(v)}), t, 0};
}

struct Sent {
  std::vector<std::pair<std::uint32_t, Message>> messages;
  bool open = true;
  Out out() {
    return [this](std::uint32_t key, Message m) {
      messages.emplace_back(key, std::move(m));
      return open;
    };
  }
  std::vector<std::string> addresses_and_values() const {
    std::vector<std::string> out;
    for (const auto& [key, m] : messages) {
      std::string v;
      if (m.args.front().kind() == ovanti_osc::types::Kind::Int32) v = std::to_string(std::get<std::int32_t>(m.args.front()));
      else v = std::to_string(std::get<float>(m.args.front())).substr(0, 3);
      out.push_back(m.address + " " + v);
    }
    return out;
  }
};

// Two bars of 2 s at 120 BPM, played from its start over and over.
struct Looping {
  std::shared_ptr<Take> take = std::make_shared<Take>();
  Sent sent;
  std::unique_ptr<Events> events;

  explicit Looping(std::vector<Event> list, bool clock = false, bool keyed = true,
                   std::shared_ptr<router::Tap> tap = nullptr) {
    take->meta.duration_us = 4 * kSecond;
    take->events = std::move(list);
    auto grid = std::make_shared<const takes::Grid>(takes::Grid::make({}, 4 * kSecond + 1, 4));
    auto shared = std::make_shared<Shared>();
    shared->plan.grid = grid;
    shared->plan.loop_start = 0;
    shared->plan.loop_end = 2 * kSecond;
    shared->plan.current = takes::Pass{0, 0, 0, 2 * kSecond, 0};
    Playing playing = keyed ? standalone_playing(*take) : playing_of(*take, 1, std::nullopt);
    events = std::make_unique<Events>(Events::Input{sent.out(), playing, "take", std::nullopt, {}, take, grid, shared,
                                                    nullptr, std::move(tap), std::nullopt, false, clock});
  }
};

TEST(Events, ASeamSendsTheRestThenHeldValuesThenDueEvents) {
  const std::string note = "/zelmor/local/midi/keys/note/60";
  Looping r({event_at(0, "/fader", Value(0.2f)), event_at(1 * kSecond, note, Value(std::int32_t{100})),
             event_at(1'500'000, "/fader", Value(0.7f)), event_at(1'600'000, "/zelmor/local/pad/a/x", Value(0.0f)),
             event_at(3 * kSecond, "/late", Value(1.0f))});
  EXPECT_TRUE(r.events->turn(0));
  EXPECT_TRUE(r.events->turn(1'200'000));
  const auto next = r.events->turn(1'300'000);
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, 1'300'000 + 16'667);  // nothing due within the horizon
  EXPECT_TRUE(r.events->turn(2 * kSecond + 10));
  EXPECT_EQ(r.sent.addresses_and_values(),
            (std::vector<std::string>{"/fader 0.2", note + " 100",
                                      // the rest of the first pass at once
                                      "/fader 0.7", "/zelmor/local/pad/a/x 0.0",
                                      // the note still on is reset, as an int32; the pad was at 0 already
                                      note + " 0",
                                      // then the second pass's first event
                                      "/fader 0.2"}));
  for (const auto& [key, m] : r.sent.messages) EXPECT_EQ(key, kFirstStandaloneKey);  // "osc", the only channel
}

TEST(Events, AHeldValueShowingItsLoopStartValueIsNotSentAgain) {
  // From bar 1 on a loop whose start has a held fader: the snapshot restores it
  // only where it differs.
  Looping r({event_at(0, "/fader", Value(0.2f)), event_at(500'000, "/fader", Value(0.2f))});
  r.events->turn(0);
  r.events->turn(1 * kSecond);
  r.events->turn(2 * kSecond + 1);
  EXPECT_EQ(r.sent.addresses_and_values(), (std::vector<std::string>{"/fader 0.2", "/fader 0.2", "/fader 0.2"}));
}

TEST(Events, ClockSignalsGoWithTheOscKeyAndAClosedOutputEnds) {
  Looping r({event_at(0, "/fader", Value(0.2f))}, true, false);
  ASSERT_TRUE(r.events->turn(0));
  // the clock sample (bpm, beat, phase, running) on "osc"'s key, here none
  ASSERT_GE(r.sent.messages.size(), 5u);
  EXPECT_EQ(r.sent.messages[1].second.address, "/zelmor/local/clock/bpm");
  for (const auto& [key, m] : r.sent.messages) EXPECT_EQ(key, kUnkeyed);
  r.sent.messages.clear();
  ASSERT_TRUE(r.events->turn(1'600'000));  // beats 0 → 3: one onbeat, the newest
  std::vector<std::int32_t> beats;
  for (const auto& [key, m] : r.sent.messages)
    if (m.address == "/zelmor/local/clock/onbeat") beats.push_back(std::get<std::int32_t>(m.args.front()));
  EXPECT_EQ(beats, std::vector<std::int32_t>{3});
  r.sent.open = false;
  EXPECT_FALSE(r.events->turn(1'700'000));
}

TEST(Events, AWatchedConsoleGetsTheClockAndStatusEveryQuarterSecond) {
  auto tap = std::make_shared<router::Tap>();
  Looping r({event_at(0, "/fader", Value(0.2f))}, true, false, tap);
  r.events->turn(0);
  EXPECT_FALSE(tap->take_event()) << "nobody watches";
  tap->add_observer();
  for (std::int64_t now : {100'000, 200'000, 349'999, 350'000}) r.events->turn(now);
  std::vector<router::event::LinkState> reports;
  while (auto e = tap->take_event())
    if (auto* link = std::get_if<router::event::LinkState>(&*e)) reports.push_back(std::move(*link));
  ASSERT_EQ(reports.size(), 2u) << "the first watched turn, then 250 ms later";
  const auto& s = reports[1].status;
  EXPECT_NEAR(s.beat, 0.7, 1e-9);
  EXPECT_EQ(s.bpm, 120.0);
  EXPECT_EQ(s.quantum, 4.0);
  EXPECT_TRUE(s.playing);
  // No Link member: no session, no peers.
  EXPECT_EQ(s.mode, zelmor_api::state::LinkMode::waiting);
  EXPECT_EQ(s.peers, 0u);
  EXPECT_EQ(reports[1].replay, R"({"take":"take","bar":1.175,"bars":3})");
}

TEST(Events, LayerSwitchesGoAsPressesOnTheOscKeyAndBoundTheWake) {
  Looping r({event_at(0, "/fader", Value(0.2f)), event_at(500'000, "/zelmor/action/vibe/cold", Value(1.0f))});
  takes::Meta meta;
  meta.vibe = "warm";
  meta.switches = {takes::TakeSwitch{.t_us = 500'000, .layer = zelmor_api::layers::Layer::vibe, .name = "cold"}};
  auto input = Events::Input{r.sent.out(),
                             standalone_playing(*r.take),
                             "take",
                             takes::Layered::of(meta),
                             {},
                             r.take,
                             std::make_shared<const takes::Grid>(takes::Grid::make({}, 4 * kSecond + 1, 4)),
                             std::make_shared<Shared>(),
                             nullptr,
                             nullptr,
                             std::nullopt,
                             false,
                             false};
  input.shared->plan.grid = input.grid;
  input.shared->plan.loop_end = 2 * kSecond;
  input.shared->plan.current = takes::Pass{0, 0, 0, 2 * kSecond, 0};
  Events events(std::move(input));
  const auto wake = events.turn(490'000);
  ASSERT_TRUE(wake);
  EXPECT_EQ(*wake, 500'000);  // the switch ahead brings the next turn forward
  events.turn(500'000);
  // the recorded action is left out; the switch goes as a press and a release
  EXPECT_EQ(r.sent.addresses_and_values(), (std::vector<std::string>{"/fader 0.2", "/zelmor/action/vibe/cold 1.0",
                                                                     "/zelmor/action/vibe/cold 0.0"}));
  EXPECT_EQ(r.sent.messages.back().first, kFirstStandaloneKey);
}

TEST(Replay, StoppingEndsAThreadWaitingOnAFullChannel) {
  auto take = std::make_shared<Take>();
  take->meta.duration_us = kSecond;
  for (std::uint64_t t = 0; t < 100; ++t) take->events.push_back(event_at(t, "/fader", Value(0.5f)));
  auto [tx, rx] = ovanti_rt::locked_queue<Message>(4, nullptr);  // nobody reads it
  Options options;
  options.no_link = true;
  auto started = start_standalone(*take, options, tx, std::nullopt, nullptr);
  ASSERT_TRUE(started);
  // the first pass starts after 100 ms; then the channel fills at once
  for (int i = 0; i < 500 && rx.empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(rx.empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  started->stop();  // returns: the test would hang otherwise
}

// A mono take of 1000 frames at 1000 Hz whose sample n is n.
struct Audio {
  std::shared_ptr<Take> take = std::make_shared<Take>();
  std::shared_ptr<std::vector<std::int16_t>> samples = std::make_shared<std::vector<std::int16_t>>(1000);
  Audio() {
    take->meta.sample_rate = 1000;
    take->meta.channels = 1;
    take->audio_frames = 1000;
    take->anchors = {{0, 0}};
    for (std::size_t i = 0; i < samples->size(); ++i) (*samples)[i] = static_cast<std::int16_t>(i);
  }
  reader::Reader make(std::int64_t offset_us, std::int64_t pass_start = 0) {
    takes::Plan plan;
    plan.grid = std::make_shared<const takes::Grid>(takes::Grid::make({}, kSecond + 1, 4));
    plan.loop_start = 0;
    plan.loop_end = kSecond;
    plan.current = takes::Pass{0, pass_start, 0, kSecond, 0};
    return reader::Reader(plan, take, samples, 2, offset_us, 0);
  }
};

std::vector<float> render(reader::Reader& r, std::size_t frames, double first_ms) {
  std::vector<float> out(frames * 2);
  r.render(out, first_ms * 1e6, 1e6);
  return out;
}

float of(double n) { return static_cast<float>(n / 32767.0); }

TEST(Reader, FadesInOnTheGridAndFollowsTheNudge) {
  Audio a;
  for (auto [offset, expect] : {std::pair<std::int64_t, double>{0, 0}, {20'000, 20}, {-20'000, -20}}) {
    SCOPED_TRACE(offset);
    auto r = a.make(offset, 0);
    const auto out = render(r, 100, 0);
    // a position less than 20 ms into the take maps to its start
    const double head = std::max(0.0, expect);
    EXPECT_EQ(out[0], 0.0f);  // the fade-in starts at 0
    EXPECT_NEAR(out[5 * 2], of(head + 5) * std::sin(std::numbers::pi_v<float> / 4), 1e-6);
    // after 10 ms the head plays steady: both output channels from the mono take
    EXPECT_FLOAT_EQ(out[50 * 2], of(head + 50));
    EXPECT_FLOAT_EQ(out[50 * 2 + 1], out[50 * 2]);
  }
  // before the first pass the reader is silent
  auto waiting = a.make(0, 500'000);
  for (float s : render(waiting, 100, 0)) EXPECT_EQ(s, 0.0f);
}

TEST(Reader, DriftBeyondFiveMillisecondsIsCrossfaded) {
  Audio a;
  auto r = a.make(0);
  render(r, 100, 0);
  // 5 ms late: left alone
  auto steady = render(r, 10, 105);
  EXPECT_FLOAT_EQ(steady[0], of(100));
  // 11 ms later than the head: the old head fades out linearly as the new fades in
  auto moved = render(r, 10, 121);
  EXPECT_NEAR(moved[0], of(110), 1e-6);  // the new head starts at gain 0
  EXPECT_NEAR(moved[5 * 2], of(115) * 0.5f + of(126) * 0.5f, 1e-5);
}

TEST(Reader, StopFadesToSilenceThenDone) {
  Audio a;
  auto r = a.make(0);
  render(r, 100, 0);
  r.stop();
  EXPECT_FALSE(r.done());
  const auto out = render(r, 12, 100);
  EXPECT_TRUE(r.done());
  EXPECT_NEAR(out[0], of(100), 1e-6);
  EXPECT_NEAR(out[4 * 2], of(104) * 0.6f, 1e-6);
  EXPECT_NEAR(out[10 * 2], 0.0f, 1e-6);
  EXPECT_EQ(out[11 * 2], 0.0f);
}

}  // namespace
}  // namespace zelmor::replay

/*
 * Checks that a tap on the default output moves along when the default changes. The first test
 * drives the follower by hand with made-up times and fake outputs, so its retry wait is tested
 * without sleeping. The other two run the threaded tap on a simulated sound system, one with two
 * playing devices and one with no device at all.
 */
#include "ovanti-zelmor/audio/apps/default_out.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "platform/audio/simulated.hpp"

namespace zelmor::apps::default_out {
namespace {

using namespace std::chrono_literals;

// Outputs whose default and failures the test sets through a shared state, which it keeps after
// the follower has taken ownership of this object.
struct FakeOutputs final : Outputs {
  struct State {
    std::string current;
    std::set<std::string> broken;
    std::vector<std::string> opened;
    int open_now = 0;
  };
  std::shared_ptr<State> s;
  struct T final : Tap {
    Sink sink;
  };
  std::string default_id() override { return s->current; }
  std::expected<OpenedOutput, Refused> open(const std::string& id, Sink sink) override {
    EXPECT_TRUE(sink) << "opened without the sink";
    // Recorded before the failure check, so refused openings count as attempts too.
    s->opened.push_back(id);
    if (s->broken.contains(id))
      return std::unexpected(Refused{Error{ErrorKind::Device, "broken " + id}, std::move(sink)});
    auto t = std::make_unique<T>();
    t->sink = std::move(sink);
    ++s->open_now;
    return OpenedOutput{std::move(t), "name of " + id, 44100};
  }
  // Hands back the sink that opening stored; the next opening then checks that it is not empty.
  Sink close(std::unique_ptr<Tap> tap) override {
    --s->open_now;
    return std::move(static_cast<T&>(*tap).sink);
  }
  std::optional<std::string> health(Tap&) override { return std::nullopt; }
};

TEST(FollowDefault, MovesTheSinkAsTheDefaultChanges) {
  auto s = std::make_shared<FakeOutputs::State>();
  auto outputs = std::make_unique<FakeOutputs>();
  outputs->s = s;
  FollowDefault follow(std::move(outputs), [](std::span<const float>, std::uint64_t) {});
  const auto t0 = Clock::now();
  auto none = follow.tick(t0);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "there is no default output device");
  s->current = "a";
  // Same time as the failed tick before: having had no default imposes no wait.
  ASSERT_TRUE(follow.tick(t0));
  EXPECT_EQ(follow.now(), (Now{"name of a", std::nullopt, 44100}));
  // A default that cannot be tapped: the sink waits, no new try for 3 s.
  s->current = "b";
  s->broken.insert("b");
  // The tap on the old default is closed although the new one cannot be opened, hence no open tap
  // below.
  EXPECT_FALSE(follow.tick(t0 + 1s));
  EXPECT_EQ(follow.now().problem, "broken b");
  EXPECT_EQ(s->open_now, 0);
  // The failure was at 1 s, so 3.9 s is only 2.9 s later and still within the wait. The two
  // recorded openings are a and b.
  follow.tick(t0 + 3900ms);
  EXPECT_EQ(s->opened.size(), 2u);
  // Another device is tried at once.
  s->current = "c";
  ASSERT_TRUE(follow.tick(t0 + 4s));
  EXPECT_EQ(follow.now().name, "name of c");
  // The default goes away: the old tap keeps running.
  s->current.clear();
  // The tick still succeeds here, while the problem is reported beside the running tap.
  EXPECT_TRUE(follow.tick(t0 + 5s));
  EXPECT_EQ(follow.now().problem, "there is no default output device");
  EXPECT_EQ(s->open_now, 1);
}

namespace pa = ovanti_platform::audio;

TEST(DefaultTap, HearsWhatTheDefaultPlaysAndFollowsIt) {
  auto sim = std::make_shared<pa::SimulatedSystem>();
  auto a = pa::sim_device("a", "Speakers A", 0, 2);
  a.is_default_output = true;
  sim->plug(a);
  sim->plug(pa::sim_device("b", "Speakers B", 0, 2));
  // Each program plays one constant level, so a single sample tells which device is being tapped:
  // 0.25 for A, 0.5 for B.
  auto level = [](float v) {
    return
        [v](std::span<float> out, std::uint16_t, std::uint32_t, std::uint64_t) { std::ranges::fill(out, v); };
  };
  sim->start_program(pa::SimProgram{10, std::nullopt, "/bin/x", level(0.25f), true, "a"});
  sim->start_program(pa::SimProgram{11, std::nullopt, "/bin/y", level(0.5f), true, "b"});
  // Atomic because the sink may write it while the test polls.
  auto last = std::make_shared<std::atomic<float>>(0.0f);
  auto tap = DefaultTap::start(sim, 48000, 2, [last](std::span<const float> s, std::uint64_t) {
    if (!s.empty()) *last = s[0];
  });
  ASSERT_TRUE(tap) << tap.error().message;
  EXPECT_EQ((*tap)->now().name, "Speakers A");
  // Polls every 10 ms for up to 5 s, then asks once more, so a condition met right at the deadline
  // still counts.
  auto eventually = [](auto f) {
    for (auto until = Clock::now() + 5s; Clock::now() < until && !f(); std::this_thread::sleep_for(10ms)) {
    }
    return f();
  };
  EXPECT_TRUE(eventually([&] { return last->load() == 0.25f; }));
  sim->set_default(pa::Direction::Output, "b");
  EXPECT_TRUE(eventually([&] { return last->load() == 0.5f && (*tap)->now().name == "Speakers B"; }));
  EXPECT_EQ(sim->devices().size(), 2u);
  // Resets the pointer inside the result, destroying the tap, which must close its stream.
  tap->reset();
  EXPECT_EQ(sim->open_streams(), 0);
}

// Without a default at the start, the caller gets the error at once instead of a tap that waits
// for a device.
TEST(DefaultTap, NoDefaultOutputFailsTheStart) {
  auto sim = std::make_shared<pa::SimulatedSystem>();
  auto tap = DefaultTap::start(sim, 48000, 2, [](std::span<const float>, std::uint64_t) {});
  ASSERT_FALSE(tap);
  EXPECT_EQ(tap.error().message, "there is no default output device");
}

}  // namespace
}  // namespace zelmor::apps::default_out

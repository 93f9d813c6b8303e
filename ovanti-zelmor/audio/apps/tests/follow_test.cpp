/*
 * Steps the follower and the per-app split by hand: each tick is given its time as an offset from
 * a fixed start, so waits of three or five seconds take no real time. The backend and the test
 * share one fake state: the test changes the programs, or sets a refusal or a problem, and the
 * next tick reacts. The state then shows which targets were asked for and how many taps are open.
 */
#include "ovanti-zelmor/audio/apps/follow.hpp"

#include <gtest/gtest.h>

#include "ovanti-zelmor/audio/apps/split.hpp"
#include "ovanti-zelmor/audio/apps/tests/fake_backend.hpp"

namespace zelmor::apps {
namespace {

using testing::FakeBackend;
using testing::FakeState;
using namespace std::chrono_literals;

constexpr std::int32_t kOwn = 1;
const std::string kLoop = "com.ovanti.audio.zelmor.loop";

struct Fixture {
  std::shared_ptr<FakeState> s = std::make_shared<FakeState>();
  // Only its use count matters: one for the fixture and one for each living copy of the sink.
  std::shared_ptr<int> sink_alive = std::make_shared<int>(0);
  Clock::time_point t0 = Clock::now();
  // A sink that counts its copies: it must survive every reopening.
  Sink sink() {
    return [alive = sink_alive](std::span<const float>, std::uint64_t) {};
  }
  Follow follow(AppTap tap) { return Follow(std::move(tap), std::make_unique<FakeBackend>(s), sink(), kOwn); }
};

AppTap only(std::vector<App> apps) {
  return AppTap{AppTap::Kind::Only, std::move(apps), Mute::Muted};
}

TEST(Follow, WaitsTapsAndWaitsAgainWhenTheAppExits) {
  Fixture f;
  auto follow = f.follow(only({App::name("Music")}));
  EXPECT_EQ(follow.tick(f.t0), AppStatus(status::Waiting{"Music", std::nullopt}));
  f.s->add(200, 412, "/bin/Music");
  const auto& tapping = follow.tick(f.t0 + 1s);
  EXPECT_EQ(text(tapping), "tapping Music (pid 412) at 48000 Hz");
  EXPECT_EQ(f.s->opened.back(), (std::vector<Target>{{Target::Kind::Mixdown, {200}, {}}}));
  f.s->remove(412);
  EXPECT_EQ(text(follow.tick(f.t0 + 2s)), "Music (pid 412) exited; waiting for Music");
  // The last word stays while it waits.
  EXPECT_EQ(text(follow.tick(f.t0 + 3s)), "Music (pid 412) exited; waiting for Music");
  EXPECT_EQ(f.s->open_now, 0);
  // Two is the fixture's own reference plus one sink; a copy left behind by the closed tap would
  // make it three.
  EXPECT_EQ(f.sink_alive.use_count(), 2);  // held by the follower again
}

TEST(Follow, OneOfTwoMissingAndOneProcessTakenOnce) {
  Fixture f;
  f.s->add(200, 412, "/bin/Music");
  // The name and the pid both find process 412, so it must appear once in the status and once in
  // the target. Radio finds nothing and is reported as missing without holding up the tap.
  auto follow = f.follow(only({App::name("Music"), App::process(412), App::name("Radio")}));
  const auto& s = follow.tick(f.t0);
  ASSERT_TRUE(std::holds_alternative<status::Tapping>(s));
  EXPECT_EQ(std::get<status::Tapping>(s).missing, std::vector<std::string>{"Radio"});
  EXPECT_EQ(std::get<status::Tapping>(s).apps.size(), 1u);
  EXPECT_EQ(f.s->opened.back()[0].processes, std::vector<std::uint32_t>{200});
  // Unchanged and healthy: stays open.
  follow.tick(f.t0 + 1s);
  EXPECT_EQ(f.s->opened.size(), 1u);
}

TEST(Follow, EverythingExceptThisHearsThePlayerOnTheSpeakers) {
  Fixture f;
  // This player sounds on two devices, one of them under the loop prefix. Excluding it whole would
  // lose what it plays on the speakers, hence the second target, which takes process 300 on that
  // device alone.
  f.s->add(300, 7, "/bin/player", true, {kLoop + "-1", "speakers"});
  f.s->add(301, 8, "/bin/other");
  f.s->add(302, kOwn, "/bin/ovanti-zelmor");
  AppTap tap{AppTap::Kind::Except, own_identities(), Mute::Unmuted};
  auto follow = f.follow(tap);
  EXPECT_EQ(text(follow.tick(f.t0)), "tapping everything except ovanti-zelmor (pid 1) at 48000 Hz");
  EXPECT_EQ(f.s->opened.back(), (std::vector<Target>{{Target::Kind::AllExcept, {300, 302}, {}},
                                                     {Target::Kind::OnDevice, {300}, "speakers"}}));
}

TEST(Follow, EverythingExceptNothingFound) {
  Fixture f;
  // With Only, an absent app means waiting; with Except there is just nothing to leave out, so the
  // tap opens at once with an empty list.
  auto follow = f.follow(AppTap{AppTap::Kind::Except, {App::name("Music")}, Mute::Muted});
  EXPECT_EQ(text(follow.tick(f.t0)), "tapping everything at 48000 Hz");
  EXPECT_EQ(f.s->opened.back(), (std::vector<Target>{{Target::Kind::AllExcept, {}, {}}}));
}

TEST(Follow, FailedOpeningsWaitThreeSecondsUnlessTheProgramsChange) {
  Fixture f;
  f.s->add(200, 412, "/bin/Music");
  f.s->refuse = "no tap";
  auto follow = f.follow(only({App::name("Music")}));
  EXPECT_EQ(text(follow.tick(f.t0)), "tap failed: no tap");
  follow.tick(f.t0 + 2900ms);
  // Refused attempts are recorded too, so the size counts tries: one at 0 s, none at 2.9 s, the
  // second at 3 s.
  EXPECT_EQ(f.s->opened.size(), 1u);
  follow.tick(f.t0 + 3s);
  EXPECT_EQ(f.s->opened.size(), 2u);
  // A second process changes the set to tap, which cuts the wait short: the third try comes 0.1 s
  // after the second.
  f.s->add(201, 413, "/bin/Music");
  follow.tick(f.t0 + 3100ms);
  EXPECT_EQ(f.s->opened.size(), 3u);
  f.s->refuse.reset();
  follow.tick(f.t0 + 7s);
  EXPECT_EQ(f.s->open_now, 1);
}

TEST(Follow, UnhealthyTapsAreRemadeInTheSameTick) {
  Fixture f;
  f.s->add(200, 412, "/bin/Music");
  auto follow = f.follow(only({App::name("Music")}));
  follow.tick(f.t0);
  // The problem stays set, so both ticks close and reopen the tap: one opening plus two remakes
  // gives three, with one left open.
  f.s->problem = "the tap stopped delivering audio (no callback for 2 s)";
  follow.tick(f.t0 + 1s);
  follow.tick(f.t0 + 2s);
  ASSERT_TRUE(follow.remade());
  EXPECT_EQ(follow.remade()->count, 2u);
  EXPECT_EQ(follow.remade()->why, *f.s->problem);
  EXPECT_EQ(f.s->opened.size(), 3u);
  EXPECT_EQ(f.s->open_now, 1);
}

// ---- one channel per app ----

struct Sinks final : channels::AppSinks {
  std::vector<std::string> started, stops;
  Sink start(std::int32_t pid, const std::optional<std::string>&, const std::string& name) override {
    started.push_back(name + "/" + std::to_string(pid));
    return [](std::span<const float>, std::uint64_t) {};
  }
  void stopped(const AppInfo& app) override { stops.push_back(app.name); }
};

TEST(Split, ChannelsComeWithPlayingAndGoFiveSecondsAfter) {
  Fixture f;
  Sinks sinks;
  f.s->add(200, 412, "/bin/Music", false);
  {
    channels::Split split(std::make_unique<FakeBackend>(f.s), only({App::name("Music"), App::name("Radio")}),
                          kOwn, sinks);
    EXPECT_TRUE(split.tick(f.t0).channels.empty());
    // Missing means that no process was found. Music is there but silent, so it has no channel and
    // is not missing.
    EXPECT_EQ(split.status().missing, std::vector<std::string>{"Radio"});
    f.s->find(412)->running = true;
    EXPECT_EQ(split.tick(f.t0 + 1s).channels.size(), 1u);
    EXPECT_EQ(sinks.started, std::vector<std::string>{"Music/412"});
    f.s->find(412)->running = false;
    // The five seconds run from the last tick that saw it playing, at 1 s: by 5.9 s only 4.9 s
    // have passed, and at 6 s the channel goes. Counting from the first silent tick would keep it
    // until 10.9 s.
    EXPECT_EQ(split.tick(f.t0 + 5900ms).channels.size(), 1u);  // paused, kept
    EXPECT_TRUE(split.tick(f.t0 + 6s).channels.empty());
    EXPECT_EQ(sinks.stops, std::vector<std::string>{"Music"});
    EXPECT_EQ(f.s->open_now, 0);
  }
}

TEST(Split, ChannelsInTheOrderMadeAndReleasedOldestFirst) {
  Fixture f;
  Sinks sinks;
  f.s->add(300, 30, "/bin/c");
  {
    channels::Split split(std::make_unique<FakeBackend>(f.s), AppTap{AppTap::Kind::Except, {}, Mute::Muted},
                          kOwn, sinks);
    split.tick(f.t0);
    // Lower objects and pids than the first program's, and earlier names: sorting by one of these
    // would move c from the front.
    f.s->add(100, 10, "/bin/a");
    f.s->add(200, 20, "/bin/b");
    const auto& s = split.tick(f.t0 + 1s);
    ASSERT_EQ(s.channels.size(), 3u);
    EXPECT_EQ(s.channels[0].info.name, "c");
    EXPECT_EQ(s.channels[1].info.name, "a");
    EXPECT_EQ(s.channels[0].state, channels::State(48000u));
  }
  EXPECT_EQ(sinks.stops, (std::vector<std::string>{"c", "a", "b"}));
}

TEST(Split, FailingChannelKeepsItsSinkAndRetriesAfterThreeSeconds) {
  Fixture f;
  Sinks sinks;
  f.s->add(200, 412, "/bin/Music");
  f.s->refuse = "busy";
  channels::Split split(std::make_unique<FakeBackend>(f.s), only({App::name("Music")}), kOwn, sinks);
  // A channel that cannot open is still listed; its state holds the error text in place of the
  // sample rate.
  EXPECT_EQ(split.tick(f.t0).channels[0].state, channels::State(std::string("busy")));
  split.tick(f.t0 + 2s);
  EXPECT_EQ(f.s->opened.size(), 1u);
  f.s->refuse.reset();
  EXPECT_EQ(split.tick(f.t0 + 3s).channels[0].state, channels::State(48000u));
}

TEST(Split, ThisProgramOnTheSpeakersOnly) {
  Fixture f;
  Sinks sinks;
  f.s->add(300, 7, "/bin/player", true, {kLoop + "-1", "speakers"});
  channels::Split split(std::make_unique<FakeBackend>(f.s),
                        AppTap{AppTap::Kind::Except, own_identities(), Mute::Muted}, kOwn, sinks);
  split.tick(f.t0);
  // Other channels take a process whole, as a Mixdown; this one is narrowed to the speakers, so
  // what the player sends into the loop is left out.
  EXPECT_EQ(f.s->opened.back(), (std::vector<Target>{{Target::Kind::OnDevice, {300}, "speakers"}}));
}

// A tap of everything but one app names neither the program nor its
// devices, and still never hears the program: it would hear what it plays.
TEST(Split, EverythingButOneAppNeverHearsThisProgram) {
  Fixture f;
  Sinks sinks;
  f.s->add(300, 7, "/bin/pw-cat");
  f.s->add(301, 8, "/bin/other");
  f.s->add(302, kOwn, "/bin/ovanti-zelmor");
  channels::Split split(std::make_unique<FakeBackend>(f.s),
                        AppTap{AppTap::Kind::Except, {App::name("pw-cat")}, Mute::Unmuted}, kOwn, sinks);
  split.tick(f.t0);
  EXPECT_EQ(sinks.started, std::vector<std::string>{"other/8"});
  // Comparing the whole record, not just the last entry, shows that no tap was tried for the other
  // two programs.
  EXPECT_EQ(f.s->opened, (std::vector<std::vector<Target>>{{{Target::Kind::Mixdown, {301}, {}}}}));
}

}  // namespace
}  // namespace zelmor::apps

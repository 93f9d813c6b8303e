// App-tap inputs over the simulated sound system (programs that play steady
// levels) and over a backend the tests steer.
#include "ovanti-zelmor/audio/sources/app_taps.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

#include "ovanti-zelmor/audio/sources/own_mix.hpp"
#include "platform/audio/simulated.hpp"
#include "tests/support/eventually.hpp"

namespace zelmor::sources {
namespace {

namespace pa = ovanti_platform::audio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Fills every sample with v, so a test tells from a single heard sample which program it is
// listening to. The last part of the path becomes the app's name: /usr/bin/music is listed and
// selected as music.
pa::SimProgram program(std::int32_t pid, std::string path, float v) {
  return pa::SimProgram{
      pid,
      std::nullopt,
      std::move(path),
      [v](std::span<float> out, std::uint16_t, std::uint32_t, std::uint64_t) { std::ranges::fill(out, v); },
      true,
      {}};
}

using zelmor_testing::eventually;

// With except set, the names are those left out, so select({}, true) leaves nobody out and takes
// every app.
Selection select(std::vector<std::string> names, bool except = false) {
  Selection s;
  for (auto& n : names) s.tap.apps.push_back(inputs::App::parse(n));
  s.tap.all_except = except;
  s.mute = inputs::TapMute::unmuted;
  return s;
}

// Remembers the first sample of the newest block. It starts at -1, a level no program here plays,
// so a test can tell that nothing has arrived yet.
struct Level {
  std::shared_ptr<std::atomic<float>> last = std::make_shared<std::atomic<float>>(-1.0f);
  // The sink copies the shared pointer rather than this, so it stays valid if it outlives the
  // Level. The value is atomic because blocks may arrive while the test thread polls.
  audio_dev::Sink sink() const {
    return [last = last](std::span<const float> s, std::uint64_t) {
      if (!s.empty()) *last = s[0];
    };
  }
  float get() const { return last->load(); }
};

// A simulated computer with one default output device. A tap needs that device to open, which is
// why the failed-open test builds its system without this helper.
struct Machine {
  std::shared_ptr<pa::SimulatedSystem> sim = std::make_shared<pa::SimulatedSystem>();
  Machine() {
    auto speakers = pa::sim_device("spk", "Speakers", 0, 2);
    speakers.is_default_output = true;
    sim->plug(speakers);
  }
  AppTaps taps() { return AppTaps(system_backend(sim, false)); }
};

// Radio plays 0.5 beside music's 0.25, so hearing exactly 0.25 shows that only the selected
// program is in the tap. The handle owns the tap: when the inner scope ends, both its status and
// its stream must be gone.
TEST(AppTapInputs, MixedTapReportsAndClosesWithItsHolder) {
  Machine m;
  m.sim->start_program(program(400, "/usr/bin/music", 0.25f));
  m.sim->start_program(program(500, "/usr/bin/radio", 0.5f));
  auto taps = m.taps();
  Level level;
  {
    auto held = taps.open("app:music (muted)", select({"music"}), 48000, 2, level.sink());
    ASSERT_TRUE(held);
    EXPECT_EQ(taps.status("app:music (muted)"), "tapping music (pid 400) at 48000 Hz");
    EXPECT_TRUE(eventually([&] { return level.get() == 0.25f; }));
    EXPECT_FALSE(taps.heard_nothing("app:music (muted)", "music", select({"music"}), Clock::now()));
  }
  EXPECT_EQ(taps.status("app:music (muted)"), std::nullopt);
  EXPECT_EQ(m.sim->open_streams(), 0);
}

// A failed open gives no handle to keep an entry alive, so its words must stay under the key by
// themselves. Plugging in speakers and opening the same key again replaces them with the running
// status.
TEST(AppTapInputs, AFailedOpenLeavesItsWordsUntilOpenedAgain) {
  auto bare = std::make_shared<pa::SimulatedSystem>();
  bare->start_program(program(400, "/usr/bin/music", 0.25f));
  AppTaps taps(system_backend(bare, false));
  Level level;
  auto held = taps.open("app:music", select({"music"}), 48000, 2, level.sink());
  ASSERT_FALSE(held);
  EXPECT_EQ(taps.status("app:music"), "tap failed: there is no default output device");
  EXPECT_EQ(bare->open_streams(), 0);
  auto speakers = pa::sim_device("spk", "Speakers", 0, 2);
  speakers.is_default_output = true;
  bare->plug(speakers);
  auto again = taps.open("app:music", select({"music"}), 48000, 2, level.sink());
  ASSERT_TRUE(again);
  EXPECT_EQ(taps.status("app:music"), "tapping music (pid 400) at 48000 Hz");
}

// Closing must go by the tap and not by its name. If it went by name, dropping the second handle
// would also remove the first tap, and the status would be empty instead of still waiting for
// music, which is not running here.
TEST(AppTapInputs, TwoOpensOfOneNameKeepTwoTaps) {
  Machine m;
  auto taps = m.taps();
  Level a, b;
  auto first = taps.open("k", select({"music"}), 48000, 2, a.sink());
  std::optional<AppTaps::OpenTap> second;
  auto opened = taps.open("k", select({"music"}), 48000, 2, b.sink());
  ASSERT_TRUE(first && opened);
  // Moved into the optional so that reset closes this one tap at a chosen moment while first is
  // still held.
  second.emplace(std::move(*opened));
  second.reset();
  EXPECT_EQ(taps.status("k"), "waiting for music");
}

TEST(AppTapInputs, SplitGivesEachProgramItsOwnChannelAndKeepsItAcrossRestarts) {
  Machine m;
  m.sim->start_program(program(400, "/usr/bin/music", 0.25f));
  m.sim->start_program(program(500, "/usr/bin/radio", 0.5f));
  auto taps = m.taps();
  EXPECT_FALSE(taps.may_split());
  taps.set_split_ok(true);
  EXPECT_TRUE(taps.may_split());
  Level music, radio;
  // A sink may attach to a channel key before the split exists; the feed has to be kept until the
  // program turns up.
  auto attached = taps.open_channel("desk", "|music", music.sink());  // before the app is seen
  auto held = taps.split("desk", select({}, true), 48000, 2);
  ASSERT_TRUE(held);
  // The mix reads an app's channel by the key its route names.
  auto open_own = own_opener(nullptr, nullptr, std::make_shared<AppTaps>(taps));
  // The route is the split's name, the separator \x1f and the channel key |radio. It goes through
  // a copy of taps, yet it must receive the split opened on the original, so copies have to share
  // their state.
  auto attached_radio = open_own("app-channel:desk\x1f|radio", 48000, 2, radio.sink(), nullptr);
  ASSERT_TRUE(attached_radio);
  EXPECT_TRUE(eventually([&] { return music.get() == 0.25f && radio.get() == 0.5f; }));
  auto listed = taps.apps("desk");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].name, "music");
  EXPECT_EQ(listed[0].status, "tapping at 48000 Hz");
  EXPECT_GT(listed[0].offered, 0u);
  EXPECT_EQ(taps.status("apps of desk"), "2 apps playing");

  // The app quits and comes back as a new process: same channel, same feed.
  const auto before = taps.changes();
  m.sim->stop_program(400);
  // Index 0 stays valid after the quit because the channel remains in the list, marked as gone,
  // for the program to return to.
  EXPECT_TRUE(eventually([&] { return !taps.apps("desk")[0].playing; }));
  EXPECT_EQ(taps.apps("desk")[0].status, "gone");
  EXPECT_GT(taps.changes(), before);
  // The new pid and the new level 0.125 prove that the sound comes from the restarted process. The
  // music sink was attached once and is not attached again, and the list must stay at two.
  m.sim->start_program(program(401, "/usr/bin/music", 0.125f));
  EXPECT_TRUE(eventually([&] { return music.get() == 0.125f; }));
  EXPECT_EQ(taps.apps("desk").size(), 2u);

  // A second copy at the same time gets a channel of its own.
  m.sim->start_program(program(402, "/usr/bin/music", 0.0625f));
  EXPECT_TRUE(eventually([&] { return taps.apps("desk").size() == 3u; }));
  const auto third = taps.apps("desk")[2];
  EXPECT_EQ(third.name, "music (402)");
  EXPECT_EQ(third.key, "|music#402");
  Level copy;
  auto attached_copy = taps.open_channel("desk", third.key, copy.sink());
  EXPECT_TRUE(eventually([&] { return copy.get() == 0.0625f; }));
  // The first copy's feed must not be disturbed by the second, which plays 0.0625.
  EXPECT_EQ(music.get(), 0.125f);
}

// Both file names share their first 24 letters, a to x, and differ only after the cut. The second
// name gets (2) added, and the two sinks must hear 0.25 and 0.5 separately, which fails if the
// feeds are keyed by the cut name alone.
TEST(AppTapInputs, ProgramsWhoseCutNamesCollideNeverShareAFeed) {
  Machine m;
  m.sim->start_program(program(400, "/opt/abcdefghijklmnopqrstuvwx-one", 0.25f));
  m.sim->start_program(program(500, "/opt/abcdefghijklmnopqrstuvwx-two", 0.5f));
  auto taps = m.taps();
  taps.set_split_ok(true);
  auto held = taps.split("cut", select({}, true), 48000, 2);
  ASSERT_TRUE(held);
  EXPECT_TRUE(eventually([&] { return taps.apps("cut").size() == 2u; }));
  const auto listed = taps.apps("cut");
  EXPECT_EQ(listed[0].name, "abcdefghijklmnopqrstuvwx");
  EXPECT_EQ(listed[1].name, "abcdefghijklmnopqrstuvwx (2)");
  Level one, two;
  // The keys are taken from the list, since the shown name is not enough to address a channel.
  auto a = taps.open_channel("cut", listed[0].key, one.sink());
  auto b = taps.open_channel("cut", listed[1].key, two.sink());
  EXPECT_TRUE(eventually([&] { return one.get() == 0.25f && two.get() == 0.5f; }));
}

TEST(AppTapInputs, ChannelNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"a/b\u00b7c", "a-b-c"},
      {"abcdefghijklmnopqrstuvwxyzABCD", "abcdefghijklmnopqrstuvwx"},
      {"   ", "app"},
      {" padded ", "padded"},
      {"\u00e9t\u00e9", "\u00e9t\u00e9"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(channel_name(name), want) << name;
}

// Offered counts samples, not blocks: two writes of four give 8. A block written with no sink
// attached is offered but not dropped; only the one that meets a held lock is dropped.
TEST(AppTapInputs, FeedCountsWhatWentNowhere) {
  ChannelFeed feed;
  const float block[4] = {0, 0, 0, 0};
  feed.write(block, 1);
  EXPECT_EQ(feed.offered.load(), 4u);
  EXPECT_EQ(feed.dropped.load(), 0u);
  {
    // The lock is held until the scope ends. The write below runs on this same thread, so it must
    // give up at once; waiting for the lock would hang the test.
    auto busy = feed.sink.lock();
    *busy = [](std::span<const float>, std::uint64_t) {};
    feed.write(block, 2);  // the mix is attaching: lost and counted
  }
  EXPECT_EQ(feed.offered.load(), 8u);
  EXPECT_EQ(feed.dropped.load(), 4u);
}

// A backend whose app list and openings the test sets.
struct Steered final : AppBackend {
  std::vector<ListedApp> apps;
  // Counts the calls of list, which lets a test see whether a question was answered from the
  // cache.
  int lists = 0;
  bool split_fails = false;
  struct Run final : AppRun {
    std::string status() override { return "running"; }
  };
  std::vector<ListedApp> list() override {
    ++lists;
    return apps;
  }
  // Drops the sink, so a tap opened here runs but delivers no block. That is the silence the
  // heard-nothing test needs.
  std::expected<std::unique_ptr<AppRun>, Failure> start(const Selection&, std::uint32_t, std::uint16_t,
                                                        audio_dev::Sink) override {
    return std::make_unique<Run>();
  }
  std::expected<std::unique_ptr<AppRun>, Failure> split(const Selection&, std::uint32_t, std::uint16_t,
                                                        std::shared_ptr<SplitSinks>) override {
    // Read at each call, so a test that keeps its own pointer to the backend can let a later split
    // succeed.
    if (split_fails)
      return std::unexpected(Failure::of(audio_dev::Error{audio_dev::ErrorKind::Device, "no"}));
    return std::make_unique<Run>();
  }
  bool splits() override { return true; }
};

TEST(AppTapInputs, HeardNothingOnlyAfterThreeSecondsOfAPlayingApp) {
  auto backend = std::make_shared<Steered>();
  backend->apps = {ListedApp{"music", 400, std::nullopt, true, false, "app:music"},
                   ListedApp{"ovanti-zelmor", 1, std::nullopt, true, true, "app:this"}};
  AppTaps taps(backend);
  // The time is passed into heard_nothing, so three seconds are tested without sleeping: 2900 ms
  // is still too early and 3 s is enough.
  const auto t0 = Clock::now();
  EXPECT_FALSE(taps.heard_nothing("k", "c", select({"music"}), t0));  // no tap open
  auto held = taps.open("k", select({"music"}), 48000, 2, [](std::span<const float>, std::uint64_t) {});
  ASSERT_TRUE(held);
  EXPECT_FALSE(taps.heard_nothing("k", "c", select({"music"}), t0));
  EXPECT_FALSE(taps.heard_nothing("k", "c", select({"music"}), t0 + 2900ms));
  EXPECT_TRUE(taps.heard_nothing("k", "c", select({"music"}), t0 + 3s));
  // The hub itself never counts as a playing app; the app list is cached.
  auto own =
      taps.open("j", select({"ovanti-zelmor"}), 48000, 2, [](std::span<const float>, std::uint64_t) {});
  ASSERT_TRUE(own);
  EXPECT_FALSE(taps.heard_nothing("j", "c", select({"ovanti-zelmor"}), t0 + 2500ms));
  // Five questions so far have cost one listing; the next one, at three seconds, brings the
  // second.
  EXPECT_EQ(backend->lists, 1);
  EXPECT_FALSE(taps.heard_nothing("j", "c", select({"ovanti-zelmor"}), t0 + 3s));
  EXPECT_EQ(backend->lists, 2);
}

// The backend's own word, no, must reach the status text, and the failure counts as exactly one
// change so that watchers notice it. A later split under the same name clears the message. Note
// that split runs here without set_split_ok: may_split informs the caller, and split does not
// enforce it.
TEST(AppTapInputs, FailedSplitIsReportedAndListsNoApps) {
  auto backend = std::make_shared<Steered>();
  backend->split_fails = true;
  AppTaps taps(backend);
  const auto before = taps.changes();
  EXPECT_FALSE(taps.split("desk", select({"music"}), 48000, 2));
  EXPECT_EQ(taps.split_status("desk"), "each app on its own channel failed: no");
  EXPECT_TRUE(taps.apps("desk").empty());
  EXPECT_EQ(taps.changes(), before + 1);
  backend->split_fails = false;
  auto held = taps.split("desk", select({"music"}), 48000, 2);
  ASSERT_TRUE(held);
  EXPECT_EQ(taps.split_status("desk"), std::nullopt);
}

// Three names grow to six entries, so one name can stand for several apps. The order of the names
// is kept: the hub itself first, the bundle at index 4, and the all-digit name as process 412 at
// the end.
TEST(AppTapInputs, SelectionsBecomeTaps) {
  Selection s = select({"this", "com.apple.Music", "412"}, true);
  s.mute = inputs::TapMute::muted_when_tapped;
  const apps::AppTap tap = app_tap(s);
  EXPECT_TRUE(tap.except());
  EXPECT_EQ(tap.mute, apps::Mute::MutedWhenTapped);
  ASSERT_EQ(tap.apps.size(), 6u);
  EXPECT_EQ(tap.apps[0], apps::App::own());
  EXPECT_EQ(tap.apps[4], apps::App::bundle("com.apple.Music"));
  EXPECT_EQ(tap.apps[5], apps::App::process(412));
  const apps::AppInfo own{"ovanti-zelmor", std::nullopt, "/usr/bin/ovanti-zelmor", 1, true, true};
  EXPECT_EQ(info(own).source, "app:this");
  // With neither optional field set, the pid is all that is left to name the app by, hence app:9.
  const apps::AppInfo bare{"pid 9", std::nullopt, std::nullopt, 9, false, false};
  EXPECT_EQ(info(bare).source, "app:9");
}

TEST(AppTapInputs, ProbesListOtherAppsAndTapThemUnmuted) {
  Machine m;
  m.sim->start_program(program(400, "/usr/bin/music", 0.25f));
  // Runs under the test's own pid and so counts as the hub itself, which the list of probes must
  // leave out.
  m.sim->start_program(program(static_cast<std::int32_t>(::getpid()), "/usr/bin/ovanti-zelmor", 0.5f));
  auto taps = m.taps();
  EXPECT_EQ(probe_apps(taps), std::vector<std::string>{"app:music"});
  Level level;
  auto probe = open_probe(taps, "app:music", 48000, 2, level.sink());
  ASSERT_TRUE(probe) << probe.error().to_string();
  // A probe has its own status key, the source with probe in front, so it does not overwrite the
  // status of an input that taps the same app.
  EXPECT_EQ(taps.status("probe app:music"), "tapping music (pid 400) at 48000 Hz");
  EXPECT_TRUE(eventually([&] { return level.get() == 0.25f; }));
  probe->reset();
  EXPECT_EQ(m.sim->open_streams(), 0);
  EXPECT_EQ(open_probe(taps, "rtp:5004", 48000, 2, level.sink()).error().to_string(),
            "\"rtp:5004\" is not an app (app:<bundle id or executable>)");
}

TEST(AppTapInputs, ReleaseClosesEveryTap) {
  Machine m;
  auto taps = m.taps();
  Level level;
  auto held = taps.open("x", select({"music"}), 48000, 2, level.sink());
  ASSERT_TRUE(held);
  // Takes no argument, yet must reach the tap of this local AppTaps. The handle is still held and
  // is destroyed only afterwards, so its own closing has to cope with a tap that is already gone.
  release_app_taps();
  EXPECT_EQ(taps.status("x"), std::nullopt);
  EXPECT_EQ(m.sim->open_streams(), 0);
}

}  // namespace
}  // namespace zelmor::sources

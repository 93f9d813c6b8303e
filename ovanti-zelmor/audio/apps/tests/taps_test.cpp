// The following taps over the simulated sound system, whose programs play
// steady levels, so that a channel shows whose sound it carries.
#include "ovanti-zelmor/audio/apps/taps.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/audio/simulated.hpp"
#include "tests/support/eventually.hpp"

namespace zelmor::apps {
namespace {

namespace pa = ovanti_platform::audio;
using namespace std::chrono_literals;

// A constant stream makes the mix readable: the levels used, 0.5, 0.25 and 0.125, are powers of
// two, so their sums are exact floats that tell which programs are in them, and tests can compare
// with ==.
pa::Generator level(float v) {
  return
      [v](std::span<float> out, std::uint16_t, std::uint32_t, std::uint64_t) { std::ranges::fill(out, v); };
}

pa::SimProgram program(std::int32_t pid, std::string path, float v) {
  return pa::SimProgram{pid, std::nullopt, std::move(path), level(v), true, {}};
}

// The latest block's first sample, and how many blocks came.
struct Heard {
  // Atomic because blocks keep arriving while the test polls the values from its own thread.
  std::atomic<float> last{0};
  std::atomic<int> blocks{0};
  // The closure points back here, so the object must outlive the tap it is given to.
  Sink sink() {
    return [this](std::span<const float> s, std::uint64_t) {
      if (!s.empty()) last = s[0];
      ++blocks;
    };
  }
};

using zelmor_testing::eventually;

// Has one default output, which a tap needs in order to open; AFailedStartLeavesNothingBehind does
// without it.
struct Machine {
  std::shared_ptr<pa::SimulatedSystem> sim = std::make_shared<pa::SimulatedSystem>();
  Machine() {
    auto speakers = pa::sim_device("spk", "Speakers", 0, 2);
    speakers.is_default_output = true;
    sim->plug(speakers);
  }
};

TEST(Following, CarriesTheNamedProgramAndFollowsItAsItComesAndGoes) {
  Machine m;
  m.sim->start_program(program(500, "/usr/bin/radio", 0.5f));
  Heard heard;
  AppTap tap{AppTap::Kind::Only, {App::name("music")}, Mute::Unmuted};
  auto following = Following::start(m.sim, tap, 48000, 2, heard.sink());
  ASSERT_TRUE(following) << following.error().message;
  EXPECT_EQ(text((*following)->status()), "waiting for music");
  m.sim->start_program(program(400, "/usr/bin/music", 0.25f));
  EXPECT_TRUE(eventually([&] { return heard.last.load() == 0.25f; }));
  EXPECT_EQ(text((*following)->status()), "tapping music (pid 400) at 48000 Hz");
  m.sim->stop_program(400);
  EXPECT_TRUE(eventually(
      [&] { return text((*following)->status()) == "music (pid 400) exited; waiting for music"; }));
  // A second start is followed too.
  m.sim->start_program(program(401, "/usr/bin/music", 0.125f));
  // The level differs from the first run's, whose 0.25 may still be stored and would pass for new
  // sound.
  EXPECT_TRUE(eventually([&] { return heard.last.load() == 0.125f; }));
  // The tap is the hub's own: neither a device nor a program.
  EXPECT_EQ(m.sim->devices().size(), 1u);
  // These are radio and the second music, pid 401; an entry for the tap itself would make it
  // three.
  EXPECT_EQ(m.sim->process_objects().size(), 2u);
  // Resets the pointer inside the result, which ends the tap; its streams must be closed by the
  // time this returns.
  following->reset();
  EXPECT_EQ(m.sim->open_streams(), 0);
}

TEST(Following, AFailedStartLeavesNothingBehind) {
  auto sim = std::make_shared<pa::SimulatedSystem>();
  sim->start_program(program(400, "/usr/bin/music", 0.25f));
  Heard heard;
  auto following = Following::start(sim, AppTap{AppTap::Kind::Only, {App::name("music")}, Mute::Unmuted},
                                    48000, 2, heard.sink());
  // The program is already running, so the first look tries to open a tap at once, and its failure
  // becomes the result of start.
  ASSERT_FALSE(following);
  EXPECT_EQ(following.error().message, "there is no default output device");
  EXPECT_EQ(sim->open_streams(), 0);
}

TEST(Following, EverythingExceptHearsTheOthers) {
  Machine m;
  m.sim->start_program(program(400, "/usr/bin/music", 0.25f));
  m.sim->start_program(program(500, "/usr/bin/radio", 0.5f));
  Heard heard;
  auto following = Following::start(m.sim, AppTap{AppTap::Kind::Except, {App::name("radio")}, Mute::Unmuted},
                                    48000, 2, heard.sink());
  ASSERT_TRUE(following);
  EXPECT_TRUE(eventually([&] { return heard.last.load() == 0.25f; }));
  // A program that starts later is heard too.
  m.sim->start_program(program(600, "/usr/bin/synth", 0.125f));
  // This is 0.25 from music plus 0.125 from synth; radio, had it slipped in, would add 0.5.
  EXPECT_TRUE(eventually([&] { return heard.last.load() == 0.375f; }));
}

TEST(Following, BlocksComeAtTheWantedRate) {
  Machine m;
  m.sim->start_program(program(400, "/usr/bin/music", 0.25f));
  Heard heard;
  auto following = Following::start(m.sim, AppTap{AppTap::Kind::Only, {App::name("music")}, Mute::Unmuted},
                                    44100, 1, heard.sink());
  ASSERT_TRUE(following);
  EXPECT_TRUE(eventually([&] { return heard.blocks.load() > 4; }));
  // The wanted 44100 Hz and single channel differ from the 48000 Hz the taps run at, so the level
  // is compared with a tolerance for the conversion instead of exactly.
  EXPECT_NEAR(heard.last.load(), 0.25f, 1e-3);
}

struct Recorder final : channels::AppSinks {
  // Guards both containers, since channels may start or stop while the test looks up a level.
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<Heard>> by_name;
  std::vector<std::string> stops;
  Sink start(std::int32_t, const std::optional<std::string>&, const std::string& name) override {
    std::lock_guard lock(mutex);
    // Shared with the sink, so a channel still delivering after its name was started again writes
    // to a live object.
    auto h = std::make_shared<Heard>();
    by_name[name] = h;
    return [h](std::span<const float> s, std::uint64_t t) { h->sink()(s, t); };
  }
  void stopped(const AppInfo& app) override {
    std::lock_guard lock(mutex);
    stops.push_back(app.name);
  }
  float last(const std::string& name) {
    std::lock_guard lock(mutex);
    auto it = by_name.find(name);
    // The levels played are positive, so -1 cannot be taken for sound and the polling goes on
    // until the channel exists.
    return it == by_name.end() ? -1.0f : it->second->last.load();
  }
};

TEST(Channels, EachProgramOnAChannelOfItsOwn) {
  Machine m;
  m.sim->start_program(program(400, "/usr/bin/music", 0.25f));
  m.sim->start_program(program(500, "/usr/bin/radio", 0.5f));
  auto sinks = std::make_shared<Recorder>();
  auto split = Channels::start(m.sim, AppTap{AppTap::Kind::Except, {}, Mute::Unmuted}, 48000, 2, sinks);
  ASSERT_TRUE(split);
  EXPECT_TRUE(eventually([&] { return sinks->last("music") == 0.25f && sinks->last("radio") == 0.5f; }));
  EXPECT_EQ((*split)->status().channels.size(), 2u);
  split->reset();
  EXPECT_EQ(sinks->stops.size(), 2u);
  EXPECT_EQ(m.sim->open_streams(), 0);
}

TEST(AppList, ProgramsThatPlayOrCan) {
  Machine m;
  m.sim->start_program(program(400, "/usr/bin/music", 0.25f));
  auto quiet = program(500, "/usr/bin/Alpha", 0.5f);
  quiet.playing = false;
  m.sim->start_program(quiet);
  const auto apps = list_apps(*m.sim);
  ASSERT_EQ(apps.size(), 2u);
  // Alpha comes first by name, so this order shows that playing counts before the name; the silent
  // program is still listed.
  EXPECT_EQ(apps[0].name, "music");
  EXPECT_EQ(apps[1].name, "Alpha");
}

TEST(MayTapApps, RefusalsBeforeAnythingOpens) {
  Machine m;
  EXPECT_EQ(may_tap_apps(*m.sim, AppTap{AppTap::Kind::Only, {}, Mute::Muted}).error().message,
            "an app tap needs at least one app");
  // An empty list is refused only for Only; excluding nothing means tapping everything.
  EXPECT_TRUE(may_tap_apps(*m.sim, AppTap{AppTap::Kind::Except, {}, Mute::Muted}));
  m.sim->set_permission(pa::Direction::Input, pa::Permission::Denied);
  auto denied = may_tap_apps(*m.sim, AppTap{AppTap::Kind::Except, {}, Mute::Muted});
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().kind, ErrorKind::PermissionDenied);
  EXPECT_TRUE(denied.error().message.starts_with("tapping an app needs System Audio Recording permission"));
}

TEST(TapSettings, AClockOrBufferChangeRemakesOpenTaps) {
  Machine m;
  m.sim->start_program(program(400, "/usr/bin/music", 0.25f));
  Heard heard;
  auto following = Following::start(m.sim, AppTap{AppTap::Kind::Only, {App::name("music")}, Mute::Unmuted},
                                    48000, 2, heard.sink());
  ASSERT_TRUE(following);
  set_app_clock("Speakers");
  // The default output already is Speakers, so the changed setting alone has to cause the remake.
  EXPECT_TRUE(eventually([&] {
    auto r = (*following)->remade();
    return r && r->why == "the app taps' clock device changed";
  }));
  const auto [name, generation] = app_clock();
  set_app_clock("Speakers");
  // Setting the same name again keeps the generation, so open taps get no cause to be remade.
  EXPECT_EQ(app_clock().second, generation);
  set_tap_buffer_frames(128);
  EXPECT_TRUE(eventually([&] {
    auto r = (*following)->remade();
    return r && r->why == "the taps' buffer size changed";
  }));
  // These settings belong to the whole process, so leaving them set would reach the tests that run
  // later.
  set_app_clock(std::nullopt);
  set_tap_buffer_frames(std::nullopt);
}

}  // namespace
}  // namespace zelmor::apps

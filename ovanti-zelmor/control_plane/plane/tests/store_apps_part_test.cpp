// The app taps' part on its own, over the core's records it is handed: a
// split that starts reroutes the router once, a steady one changes nothing,
// and a split that fails shows its tap playing its apps as one mix.
#include <gtest/gtest.h>

#include <thread>

#include "ovanti-zelmor/audio/sources/app_taps.hpp"
#include "ovanti-zelmor/control_plane/plane/store_apps.hpp"
#include "ovanti-zelmor/control_plane/plane/tests/refusing_apps.hpp"
#include "platform/audio/simulated.hpp"

namespace zelmor::plane {
namespace {

namespace pa = ovanti_platform::audio;
using namespace std::chrono_literals;

// The records a follow works on, all built from one configuration: a hub `local` with a single
// audio channel `desk` whose source the test chooses. Keeping them together lets one test call
// follow repeatedly and see what each call changed in the same sync and hubs.
struct Core {
  Sync sync;
  Setup setup;
  channels::Hubs hubs = channels::Hubs::make(channels::LocalHub{});

  explicit Core(std::string source) {
    config::ChannelConfig c;
    c.name = "desk";
    c.kind = config::InputKind::audio;
    c.source = std::move(source);
    config::Config config;
    config::InputConfig local;
    local.name = "local";
    local.channel = {c};
    config.input.push_back(local);
    sync = Sync::from_config(config);
    setup = Setup::from_config(config);
    // Replaces the empty hubs of the member initialiser. It has to come after sync is assigned,
    // because the local hub takes its inputs from sync.router.
    hubs = channels::Hubs::make(channels::LocalHub::with_inputs(channels::LocalHub{}, sync.router.inputs));
  }
};

TEST(AppsPart, ASplitThatStartsReroutesTheRouterOnceAndHandsTheHubsItsApps) {
  auto sim = std::make_shared<pa::SimulatedSystem>();
  auto speakers = pa::sim_device("spk", "Speakers", 0, 2);
  speakers.is_default_output = true;
  sim->plug(speakers);
  auto taps = std::make_shared<sources::AppTaps>(sources::system_backend(sim, false));
  taps->set_split_ok(true);
  // The source names both music and radio but only music runs, so one route and one app are
  // expected below, not two.
  sim->start_program(pa::SimProgram{400, std::nullopt, "/usr/bin/music", pa::sine(440, 0.25f), true, {}});
  Core core("app:music,radio");
  parts::Apps part;
  part.set_taps(taps);
  EXPECT_TRUE(part.taps_changed());

  const Instant now = Clock::now();
  const parts::Apps::Followed first = part.follow(core.sync, core.hubs, core.setup, now);
  EXPECT_TRUE(first.sync);
  EXPECT_EQ(core.sync.router.split_taps, std::vector<std::string>{"desk"});
  EXPECT_EQ(part.apart(), std::vector<std::string>{"desk"});
  // The app's channel shows once its tap has seen it play.
  bool shown = first.rows;
  // The split starts at the first follow, but the app's row may come later, so this polls every 10
  // ms for up to 5 s. It starts from first.rows because a steady follow reports false: a row
  // already reported would never be seen again. The deadline reads the real clock, while follow
  // keeps getting the same now.
  for (auto until = Clock::now() + 5s; !shown && Clock::now() < until; std::this_thread::sleep_for(10ms)) {
    const parts::Apps::Followed again = part.follow(core.sync, core.hubs, core.setup, now);
    shown = again.rows;
  }
  ASSERT_TRUE(shown);
  // Asserted rather than expected, since the next line indexes the first element.
  ASSERT_EQ(core.sync.router.app_routes.size(), 1u);
  EXPECT_EQ(core.sync.router.app_routes[0].name, "music");
  EXPECT_EQ(part.names().at({"desk", "|music"}), "music");
  ASSERT_EQ(core.hubs.local().apps.size(), 1u);
  EXPECT_EQ(core.hubs.local().apps[0].name, "music");
  // Steady: nothing to show or send again.
  const parts::Apps::Followed steady = part.follow(core.sync, core.hubs, core.setup, now);
  EXPECT_FALSE(steady.rows);
  EXPECT_FALSE(steady.sync);
  EXPECT_FALSE(part.taps_changed());

  Present present;
  part.shown_into(present, core.sync);
  ASSERT_EQ(present.apps.size(), 1u);
  EXPECT_EQ(present.apps[0].name, "music");
  EXPECT_EQ(present.apps[0].of.of, "desk");
}

// One part and one AppTaps go through both cases, forbidden first, so the count of tries goes from
// 0 to 1.
TEST(AppsPart, AFailedSplitPlaysItsAppsAsOneMixAndAForbiddenOneIsNotTried) {
  auto refusing = std::make_shared<testing_apps::Refusing>();
  auto taps = std::make_shared<sources::AppTaps>(refusing);
  Core core("all-except:this");
  parts::Apps part;
  part.set_taps(taps);

  taps->set_split_ok(false);
  const parts::Apps::Followed forbidden = part.follow(core.sync, core.hubs, core.setup, Clock::now());
  // Both cases return these same two false flags; only the count of tries tells a split that was
  // not attempted from one that failed.
  EXPECT_FALSE(forbidden.rows || forbidden.sync);
  EXPECT_EQ(refusing->tried, 0);

  taps->set_split_ok(true);
  const parts::Apps::Followed failed = part.follow(core.sync, core.hubs, core.setup, Clock::now());
  EXPECT_FALSE(failed.rows || failed.sync);
  EXPECT_EQ(refusing->tried, 1);
  EXPECT_TRUE(part.apart().empty());
  Present present;
  part.shown_into(present, core.sync);
  EXPECT_TRUE(present.apps.empty());
  // The failure reaches the user as a note paired with the channel's name, with no app rows beside
  // it.
  ASSERT_EQ(present.notes.size(), 1u);
  EXPECT_EQ(present.notes[0].first, "desk");
  EXPECT_TRUE(present.notes[0].second.text.find("playing its apps as one mix") != std::string::npos)
      << present.notes[0].second.text;
}

}  // namespace
}  // namespace zelmor::plane

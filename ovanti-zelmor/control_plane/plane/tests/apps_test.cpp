// App taps of several apps split into one channel per app, through a store
// over the simulated sound system's programs (whose taps run on threads of
// their own, so the cases follow until what they wait for shows).
#include <gtest/gtest.h>

#include <thread>
#include <tuple>

#include "ovanti-zelmor/audio/sources/app_taps.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "ovanti-zelmor/control_plane/plane/tests/refusing_apps.hpp"
#include "platform/audio/simulated.hpp"

namespace zelmor::plane {
namespace {

namespace pa = ovanti_platform::audio;
namespace st = zelmor_api::state;
using namespace std::chrono_literals;

// Builds one audio row of the config. `one_mix` stays empty unless a case passes it, so a row that
// leaves it out can be told from one that says false.
config::ChannelConfig row(std::string name, std::string source, std::optional<bool> one_mix = std::nullopt) {
  config::ChannelConfig c;
  c.name = std::move(name);
  c.kind = config::InputKind::audio;
  c.source = std::move(source);
  c.one_mix = one_mix;
  return c;
}

// A simulated program whose sound is a 440 Hz sine. The last part of `path` is what the rows
// match: "/usr/bin/music" is taken by "app:music".
pa::SimProgram program(std::int32_t pid, std::string path) {
  return pa::SimProgram{pid, std::nullopt, std::move(path), pa::sine(440, 0.25f), true, {}};
}

// A store, its app taps and a simulated sound system wired together, with a clock moved by hand.
// `now` stands still until a case adds to it, so ten minutes pass in one statement. The clock
// given to the store captures `this`, so a Hub has to stay where it was built.
struct Hub {
  std::shared_ptr<pa::SimulatedSystem> sim = std::make_shared<pa::SimulatedSystem>();
  std::shared_ptr<sources::AppTaps> taps;
  std::unique_ptr<Store> store;
  Instant now = Clock::now();

  Hub(std::vector<config::ChannelConfig> rows, std::shared_ptr<sources::AppBackend> backend = nullptr) {
    auto speakers = pa::sim_device("spk", "Speakers", 0, 2);
    speakers.is_default_output = true;
    sim->plug(speakers);
    // A backend passed in takes the place of the simulated system for the taps; the programs of
    // `sim` then play no part in the case.
    taps = std::make_shared<sources::AppTaps>(backend ? backend : sources::system_backend(sim, false));
    // Without this no tap is split, whatever the rows ask for; the failed-split case turns it off
    // again to show that.
    taps->set_split_ok(true);
    config::Config c;
    config::InputConfig local;
    local.name = "local";
    local.channel = std::move(rows);
    c.input.push_back(local);
    StoreInit init;
    init.sync = Sync::from_config(c);
    init.setup = Setup::from_config(c);
    store = Store::make(std::move(init));
    store->context().set_clock([this] { return now; });
    store->apps().set_taps(taps);
  }

  // Runs `follow_apps` every 10 ms until `done` holds, and returns false after 5 s. The deadline
  // is taken from the real clock because the taps' threads run in real time. `now` does not move
  // meanwhile, so waiting here uses up none of the time a case counts.
  template <typename F>
  bool follow_until(F done) {
    for (auto until = Clock::now() + 5s; Clock::now() < until; std::this_thread::sleep_for(10ms)) {
      store->follow_apps();
      if (done()) return true;
    }
    return false;
  }
  // A reference into the store's own list, so its contents change with later passes. Wait for the
  // expected size before indexing into it.
  const std::vector<router::SyncState::AppRoute>& routes() const {
    return store->core().sync().router.app_routes;
  }
  // Empty when this machine has no channel of that name. The commit that touches nothing comes
  // before the read of `state()`, and the pointer is used before anything else is committed. A
  // video channel would make `std::get` throw.
  std::optional<st::AppOf> app_of(std::string_view name) {
    store->commit_touching(Touch::nothing);
    const st::Channel* c = store->state().channel(st::channel_id("local", name)).second;
    if (c == nullptr) return std::nullopt;
    return std::get<st::AudioKind>(c->kind).app;
  }
};

TEST(FollowApps, EachPlayingAppOfASplitTapGetsAChannelThatOutlivesItsSilenceForTenMinutes) {
  // Four rows for four outcomes: several apps with the mix setting left out, several apps as one
  // mix, a single app, and a plain input whose name collides with an app's.
  Hub hub({row("desk", "app:music,radio"), row("mixed", "app:music,radio", true), row("single", "app:music"),
           row("music", "Interface in 1")});
  hub.sim->start_program(program(400, "/usr/bin/music"));
  hub.sim->start_program(program(500, "/usr/bin/radio"));
  // Two routes in all, both from "desk". "mixed" and "single" hear the same programs but add none.
  ASSERT_TRUE(hub.follow_until([&] { return hub.routes().size() == 2; }));
  // Only the tap of several apps that does not mix them is split; a row of
  // this machine already called "music" makes the app's channel "music 2".
  EXPECT_EQ(hub.store->core().sync().router.split_taps, std::vector<std::string>{"desk"});
  EXPECT_EQ(hub.routes()[0].name, "music 2");
  EXPECT_EQ(hub.routes()[0].channel, "desk");
  EXPECT_EQ(hub.routes()[0].app, "|music");
  EXPECT_EQ(hub.routes()[1].name, "radio");
  EXPECT_EQ(hub.routes()[1].app, "|radio");
  EXPECT_EQ(hub.app_of("music 2"), (st::AppOf{"desk", 400, false}));
  // The one-mix setting is told on the taps of several apps alone.
  const auto one_mix = [&](std::string_view name) {
    return std::get<st::AudioKind>(hub.store->state().channel(st::channel_id("local", name)).second->kind).one_mix;
  };
  // The "desk" row left the setting out, and it shows as false here, not as empty.
  EXPECT_EQ(one_mix("desk"), false);
  EXPECT_EQ(one_mix("mixed"), true);
  EXPECT_EQ(one_mix("single"), std::nullopt);
  EXPECT_EQ(one_mix("music"), std::nullopt);

  // The app quits: its channel stays, unrouted, for ten minutes.
  hub.sim->stop_program(400);
  // The route goes as soon as a pass sees that the app has quit, while the channel keeps its old
  // process id with the last field of `AppOf` now true. The ten minutes are counted on the hub's
  // clock, which has not moved yet.
  ASSERT_TRUE(hub.follow_until([&] { return hub.routes().size() == 1; }));
  EXPECT_EQ(hub.app_of("music 2"), (st::AppOf{"desk", 400, true}));
  // Both sides of the limit: at 599 s the channel is still there, and at 599 + 1 = 600 s the next
  // pass drops it and returns true.
  hub.now += 599s;
  hub.store->follow_apps();
  EXPECT_TRUE(hub.app_of("music 2"));
  hub.now += 1s;
  EXPECT_TRUE(hub.store->follow_apps());
  EXPECT_FALSE(hub.app_of("music 2"));

  // It comes back as a new process: the same channel name.
  hub.sim->start_program(program(401, "/usr/bin/music"));
  // The name "music 2" is given again because the row called "music" still holds the plain one;
  // the process id is now 401.
  ASSERT_TRUE(hub.follow_until([&] { return hub.routes().size() == 2; }));
  EXPECT_EQ(hub.app_of("music 2"), (st::AppOf{"desk", 401, false}));
}

// The backend counts its attempts, and the clock is moved a second at a time. Tries fall at 0 s, 1
// s and 3 s: the first wait is 1 s, the next 2 s, so the pass at 2 s leaves the count alone.
TEST(FollowApps, AFailedSplitPlaysItsAppsAsOneMixAndIsTriedAgainWhenDue) {
  auto refusing = std::make_shared<testing_apps::Refusing>();
  Hub hub({row("desk", "all-except:this")}, refusing);
  EXPECT_FALSE(hub.store->follow_apps());
  EXPECT_EQ(refusing->tried, 1);
  // No time has passed since the failure, so a second pass must not try again.
  hub.store->follow_apps();
  EXPECT_EQ(refusing->tried, 1);
  hub.now += 1s;
  hub.store->follow_apps();
  EXPECT_EQ(refusing->tried, 2);
  hub.now += 1s;
  hub.store->follow_apps();
  EXPECT_EQ(refusing->tried, 2);  // the wait doubled
  hub.now += 1s;
  hub.store->follow_apps();
  EXPECT_EQ(refusing->tried, 3);
  EXPECT_TRUE(hub.store->core().sync().router.split_taps.empty());
  hub.store->observe_dest_status({});  // the periodic look shows what runs
  EXPECT_EQ(refusing->tried, 3);
  const st::Channel* desk = hub.store->state().channel("local·desk").second;
  ASSERT_NE(desk, nullptr);
  EXPECT_EQ(std::get<st::AudioKind>(desk->kind).status,
            "each app on its own channel failed: no device; playing its apps as one mix");

  // While the taps cannot keep apps apart, nothing is split or tried.
  hub.taps->set_split_ok(false);
  // A minute is far longer than the waits above, so a retry held back by time would be due; the
  // count staying at 3 comes from the flag alone.
  hub.now += 60s;
  hub.store->follow_apps();
  EXPECT_EQ(refusing->tried, 3);
}

TEST(FollowApps, AnAppChannelTakesItsOwnMuteAndAnOffsetCountedFromItsTap) {
  auto tap = row("desk", "app:music,radio");
  tap.offset_ms = 30;
  Hub hub({tap});
  hub.sim->start_program(program(400, "/usr/bin/music"));
  hub.sim->start_program(program(500, "/usr/bin/radio"));
  ASSERT_TRUE(hub.follow_until([&] { return hub.routes().size() == 2; }));
  // Changes the mute, the offset or both; a field passed as nullopt is left as it is. The input
  // may be given by full id ("local·music") or by bare name ("radio").
  auto update = [&](std::string input, std::optional<bool> mute, std::optional<std::uint32_t> offset) {
    zelmor_api::ZelmorApiUpdateInputParams change;
    change.input = std::move(input);
    change.mute = mute;
    change.offset_ms = offset;
    return hub.store->update_input(change);
  };
  ASSERT_TRUE(update("local·music", true, std::nullopt));
  hub.store->follow_apps();
  // The pass carries the mute over to that app's route and leaves the other app of the same tap
  // playing.
  EXPECT_TRUE(hub.routes()[0].mute);
  EXPECT_FALSE(hub.routes()[1].mute);
  const inputs::InputChannel* music = hub.store->core().sync().router.inputs.get("music");
  ASSERT_NE(music, nullptr);
  EXPECT_EQ(music->of, "desk");
  EXPECT_TRUE(music->mute);

  // What the state shows: the tap's offset counted once, and the alignment
  // that follows from it.
  const auto shown = [&](std::string_view name) -> std::optional<std::uint32_t> {
    const st::Channel* c = hub.store->state().channel(st::channel_id("local", name)).second;
    if (c == nullptr) return std::nullopt;
    return c->offset_ms;
  };
  hub.store->commit_touching(Touch::nothing);
  EXPECT_EQ(shown("radio"), 30u);
  EXPECT_EQ(hub.store->state().alignment_ms, 30u);
  // Each row is the offset asked for, the part stored on the app's channel, and the offset shown.
  // The tap's 30 ms is taken off before storing: 100 - 30 = 70. Asking for 20 stores 0, since an
  // app cannot go below its tap, and 30 is shown. Asking for 9000 is capped at 5000 in total, so
  // 4970 is stored. The alignment equals the larger of the two channels' offsets, "music" staying
  // at 30.
  for (auto [asked, stored, offset] : {std::tuple{100u, 70u, 100u}, {20u, 0u, 30u}, {9000u, 4970u, 5000u}}) {
    ASSERT_TRUE(update("radio", std::nullopt, asked));
    EXPECT_EQ(hub.store->core().sync().router.inputs.get("radio")->offset_ms, stored) << asked;
    EXPECT_EQ(shown("radio"), offset) << asked;
    EXPECT_EQ(shown("music"), 30u) << asked;
    EXPECT_EQ(hub.store->state().alignment_ms, offset) << asked;
  }

  zelmor_api::ZelmorApiUpdateInputParams source;
  source.input = "music";
  source.source = "app:other";
  const auto refused = hub.store->update_input(source);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "music is one app of desk: only its mute and offset change here (the rest is desk's)");
}

TEST(FollowApps, ARenamedTapKeepsItsAppsChannels) {
  Hub hub({row("desk", "app:music,radio")});
  hub.sim->start_program(program(400, "/usr/bin/music"));
  hub.sim->start_program(program(500, "/usr/bin/radio"));
  ASSERT_TRUE(hub.follow_until([&] { return hub.routes().size() == 2; }));
  ASSERT_TRUE(hub.store->rename_input("desk", "deck"));
  // There were two routes before the rename as well, so the size alone would let this pass too
  // early; the tap's new name shows that the routes were rebuilt.
  ASSERT_TRUE(hub.follow_until([&] { return hub.routes().size() == 2 && hub.routes()[0].channel == "deck"; }));
  EXPECT_EQ(hub.routes()[0].name, "music");
  EXPECT_EQ(hub.routes()[1].name, "radio");
  EXPECT_EQ(hub.app_of("music"), (st::AppOf{"deck", 400, false}));
}

TEST(FollowApps, AnAppTapThatHearsOnlySilenceWhileItsAppPlaysSaysSoUntilItHearsASound) {
  Hub hub({row("player", "app:music"), row("other", "app:radio")});
  auto quiet = program(400, "/usr/bin/music");
  quiet.sound = nullptr;  // plays, but silence reaches the tap
  hub.sim->start_program(quiet);
  // Opens a row's tap directly, with a callback that drops the samples, since no mixer runs here
  // to do it. The name must be that of an app row, as the key and the tap are used unchecked. The
  // caller keeps the result, so the tap stays open through the checks.
  auto open = [&](const std::string& name) {
    const inputs::InputChannel* c = hub.store->core().sync().router.inputs.get(name);
    return hub.taps->open(*c->capture_key(), sources::Selection{*c->tap(), inputs::TapMute::unmuted}, 48000, 2,
                          [](std::span<const float>, std::uint64_t) {});
  };
  auto player = open("player");
  ASSERT_TRUE(player);
  // Takes a fresh look before each read, so the answer follows the hub's clock: not yet at 0 s or
  // 2 s, and true at 3 s.
  auto heard_nothing = [&](std::string_view name) {
    hub.store->look();
    return std::get<st::AudioKind>(hub.store->state().channel(st::channel_id("local", name)).second->kind)
        .heard_nothing;
  };
  EXPECT_FALSE(heard_nothing("player"));
  hub.now += 2s;
  EXPECT_FALSE(heard_nothing("player"));
  hub.now += 1s;
  EXPECT_TRUE(heard_nothing("player"));
  EXPECT_FALSE(heard_nothing("other"));  // nothing it takes plays

  // A sound heard by any tap of the hub clears it.
  hub.sim->start_program(program(500, "/usr/bin/radio"));
  auto other = open("other");
  ASSERT_TRUE(other);
  // The hub's clock is still at 3 s; this waits in real time for the other tap's thread to deliver
  // sound. "music" itself is silent throughout, so it is the sound of "radio" that clears the
  // flag.
  for (auto until = Clock::now() + 5s; Clock::now() < until && heard_nothing("player");)
    std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(heard_nothing("player"));
}

}  // namespace
}  // namespace zelmor::plane

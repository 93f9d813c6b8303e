// Gains in the audio mixes and the solo mark on the store: where each gain is
// kept, the refusals in their order, what reaches the router.
#include <cmath>
#include <filesystem>
#include <limits>

#include <gtest/gtest.h>

#include "ovanti-zelmor/live/router/loop/hub.hpp"
#include "ovanti-zelmor/live/router/plans/plans.hpp"
#include "ovanti-rt/locked_queue.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "ovanti-zelmor/control_plane/plane/tests/mic_hub.hpp"

namespace zelmor::plane::mixes_test {
namespace {

using K = ovanti_api::ApiErrorKind;

// "mic" (audio) and "pads" (OSC) on this machine; a user mix "booth" that
// holds the mic, and an empty one "side".
struct Hub {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / "mixes-test-nowhere";
  ovanti_rt::Sender<router::RouterCmd> tx;
  ovanti_rt::Receiver<router::RouterCmd> rx;
  std::unique_ptr<Store> store;

  Hub() {
    auto [t, r] = ovanti_rt::locked_queue<router::RouterCmd>(64, nullptr);
    tx = std::move(t);
    rx = std::move(r);
    config::Config config = testing::mic_config();
    config::ChannelConfig pads;
    pads.name = "pads";
    pads.kind = config::InputKind::osc;
    config.input.front().channel.push_back(pads);
    config::MixConfig booth;
    booth.name = "booth";
    booth.gains = {{"local\u00B7mic", 0.8F}};
    config.mix.push_back(booth);
    config::MixConfig side;
    side.name = "side";
    config.mix.push_back(side);
    StoreInit init;
    init.sync = Sync::from_config(config);
    init.setup = Setup::from_config(config);
    init.config = config::ConfigFile{dir / "zelmor.toml", std::nullopt, config::Source::CommandLine};
    init.router_tx = tx;
    store = Store::make(std::move(init));
    drain();
  }
  void drain() {
    while (auto cmd = rx.try_recv())
      if (auto* s = std::get_if<router::command::Sync>(&*cmd)) sent = s->sync;
  }
  // The last sync state and the solos the router was sent since the last
  // drain; gains sent alone are put into the settings it had, as the router
  // puts them.
  std::shared_ptr<const router::SyncState> sent, last_sync;
  std::vector<router::command::Solo> solos;
  void take() {
    while (auto cmd = rx.try_recv()) {
      if (auto* s = std::get_if<router::command::Sync>(&*cmd)) sent = last_sync = s->sync;
      if (auto* s = std::get_if<router::command::Solo>(&*cmd)) solos.push_back(*s);
      if (auto* g = std::get_if<router::command::Gains>(&*cmd); g && sent) {
        auto next = std::make_shared<router::SyncState>(*sent);
        for (const router::command::Gain& gain : g->gains) router::put_gain(*next, gain);
        sent = last_sync = std::move(next);
      }
    }
  }
};

ApiError refused(const std::expected<StatePatch, ApiError>& r) {
  EXPECT_FALSE(r.has_value());
  return r ? ApiError::failed("") : r.error();
}

TEST(MixGain, RefusalsComeInOrderAndChangeNothing) {
  Hub z;
  const Sync before = z.store->core().sync();
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* mix;
    const char* input;
    float gain;
    K kind;
    std::string message;
  };
  const Case cases[] = {
      // The mix is looked at before the gain.
      {"nowhere", "mic", 9.0F, K::invalid_params, "no mix \"nowhere\": there are main, replays, booth, side"},
      {"main", "mic", 4.5F, K::invalid_params, "gain 4.5 is not in 0..=4"},
      {"main", "mic", -0.1F, K::invalid_params, "gain -0.1 is not in 0..=4"},
      {"main", "mic", inf, K::invalid_params, "gain inf is not in 0..=4"},
      {"main", "pads", 0.5F, K::invalid_params, "pads is not an audio channel: it is in no mix"},
      {"booth", "local\u00B7pads", 0.5F, K::invalid_params,
       "local\u00B7pads is not an audio channel: it is in no mix"},
      {"booth", "ghost", 0.5F, K::invalid_params, "no channel \"ghost\""},
      {"side", "mic", 0.5F, K::failed, "local\u00B7mic is not in side: add_to_mix puts it there"},
      {"main", "replay\u00B7audio", 0.5F, K::invalid_params, "no replay \"replay\" is playing"},
      {"replays", "ghost", 0.5F, K::invalid_params, "no channel \"ghost\""},
  };
  for (const Case& c : cases) {
    const ApiError e = refused(z.store->set_mix_gain(c.mix, c.input, c.gain));
    EXPECT_EQ(e.kind, c.kind) << c.message;
    EXPECT_EQ(e.message, c.message);
  }
  // NaN prints as the formatter shows it; only its refusal matters here.
  EXPECT_EQ(refused(z.store->set_mix_gain("main", "mic", nan)).kind, K::invalid_params);
  EXPECT_EQ(z.store->core().sync(), before);
}

TEST(MixGain, MainKeepsLocalGainsByIdAndUnityRemovesTheKey) {
  Hub z;
  ASSERT_TRUE(z.store->set_mix_gain("main", "mic", 0.5F));
  const auto& gains = z.store->core().sync().main_gains;
  EXPECT_FALSE(gains.contains("mic"));  // the configuration's bare key gives way to the id
  ASSERT_TRUE(gains.contains("local\u00B7mic"));
  EXPECT_EQ(gains.at("local\u00B7mic"), 0.5F);
  // The router hears it under the id, which is how its plans look gains up.
  z.take();
  ASSERT_TRUE(z.last_sync);
  EXPECT_EQ(z.last_sync->gain("local\u00B7mic"), 0.5F);

  ASSERT_TRUE(z.store->set_mix_gain("main", "local\u00B7mic", 4.0F));
  EXPECT_EQ(z.store->core().sync().main_gains.at("local\u00B7mic"), 4.0F);
  ASSERT_TRUE(z.store->set_mix_gain("main", "mic", 1.0F));
  EXPECT_FALSE(z.store->core().sync().main_gains.contains("local\u00B7mic"));
  z.take();
  EXPECT_EQ(z.last_sync->gain("local\u00B7mic"), 1.0F);
}

TEST(MixGain, UserMixesAndReplaysReachTheRouter) {
  Hub z;
  ASSERT_TRUE(z.store->set_mix_gain("booth", "mic", 0.25F));
  EXPECT_EQ(z.store->core().sync().crossings.user_mix("booth")->gains.at("local\u00B7mic"), 0.25F);
  ASSERT_TRUE(z.store->set_mix_gain("replays", "mic", 0.75F));
  EXPECT_EQ(z.store->core().sync().replays_gains.at("local\u00B7mic"), 0.75F);
  z.take();
  ASSERT_TRUE(z.last_sync);
  EXPECT_EQ(z.last_sync->crossings.user_mix("booth")->gains.at("local\u00B7mic"), 0.25F);
  EXPECT_EQ(z.last_sync->replays_gain("local\u00B7mic", z.last_sync->replays_gains), 0.75F);
  // A live channel's default in `replays` is silence: 0 removes the entry.
  ASSERT_TRUE(z.store->set_mix_gain("replays", "mic", 0.0F));
  EXPECT_FALSE(z.store->core().sync().replays_gains.contains("local\u00B7mic"));
}

TEST(Solo, SendsThePlanChannelToTheRouterAndStoresNothing) {
  Hub z;
  // The mic has no capture key until the hub numbered it; the plan may be empty.
  const ovanti_mix::MixPlan plan = router::mix_plan(z.store->core().sync().router);
  const bool mic_in_plan = std::ranges::any_of(
      plan.inputs, [](const ovanti_mix::MixInput& in) { return in.label == "local\u00B7mic"; });
  const Sync before = z.store->core().sync();
  auto answer = z.store->set_solo("mic", true);
  if (mic_in_plan) {
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->changes.empty());
    z.take();
    ASSERT_EQ(z.solos.size(), 1u);
    EXPECT_EQ(z.solos[0].name, "local\u00B7mic");
    EXPECT_TRUE(z.solos[0].on);
  }
  const ApiError e = refused(z.store->set_solo("pads", true));
  EXPECT_EQ(e.kind, K::invalid_params);
  EXPECT_EQ(e.message, std::string("\"pads\" is not an audio channel in the mix; they are: ") +
                           (mic_in_plan ? "local\u00B7mic" : ""));
  EXPECT_EQ(z.store->core().sync(), before);
}

TEST(Solo, TheRoutersListCommitsOnlyWhenItChanges) {
  Hub z;
  const std::uint64_t rev = z.store->state().rev;
  z.store->observe_soloed({"local\u00B7mic", "local\u00B7b"});
  EXPECT_EQ(z.store->state().soloed, (std::vector<std::string>{"local\u00B7mic", "local\u00B7b"}));
  const std::uint64_t after = z.store->state().rev;
  EXPECT_GT(after, rev);
  z.store->observe_soloed({"local\u00B7mic", "local\u00B7b"});
  EXPECT_EQ(z.store->state().rev, after);
  z.store->observe_soloed({"local\u00B7b", "local\u00B7mic"});  // another order is a change
  EXPECT_GT(z.store->state().rev, after);
}

// The whole road of a solo: the plane's command, the router's live engine,
// the list it reports back, the state that shows it.
TEST(Solo, ThePlanesSoloReachesTheStateThroughTheRouter) {
  using namespace std::chrono_literals;
  Hub z;
  router::Setup setup;
  setup.config = testing::mic_config();
  setup.host = std::make_shared<ovanti_platform::host::SimulatedHost>();
  setup.send_host = "127.0.0.1";
  auto tap = std::make_shared<router::Tap>();
  router::ConsoleSide console;
  console.commands = std::move(z.rx);
  console.tap = tap;
  setup.console = std::move(console);
  auto loop = router::Loop::make(std::move(setup));
  ASSERT_TRUE(loop) << loop.error().to_string();
  auto round = [&] {
    (*loop)->turn(0ms);
    while (auto e = tap->take_control()) z.store->observe(*e);
    return z.store->state().soloed;
  };
  const std::string mic = "local\u00B7mic";
  ASSERT_TRUE(z.store->set_solo("mic", true));
  EXPECT_EQ(round(), std::vector<std::string>{mic});
  const std::uint64_t rev = z.store->state().rev;
  ASSERT_TRUE(z.store->set_solo(mic, true));  // soloed already: the router reports nothing new
  EXPECT_EQ(round(), std::vector<std::string>{mic});
  ASSERT_TRUE(z.store->set_solo("mic", false));
  EXPECT_TRUE(round().empty());
  EXPECT_GT(z.store->state().rev, rev);
}

}  // namespace
}  // namespace zelmor::plane::mixes_test

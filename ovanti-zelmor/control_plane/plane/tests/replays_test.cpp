// Replays started through the plane: refusals, a take played and stopped,
// the start answered once its take is open, and its routes in the
// history.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "ovanti-zelmor/control_plane/plane/plane.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "ovanti-zelmor/live/replay/host.hpp"
#include "zelmor-api/local.hpp"

namespace zelmor::plane::replays_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zelmor_api::state::ReplayLink;
using zelmor_api::state::ReplayState;

// Blocks the test's thread until the call's future is done, so the next statement sees the
// outcome. A refusal comes back as a result that tests false, which lets the tests check errors
// and values in the same way.
template <class T>
auto answer(ApiFuture<T> future) {
  return block_on(future);
}

// Two seconds of OSC from one sender, no audio, at 120 BPM.
takes::Take short_take(const fs::path& dir) {
  takes::Take take;
  take.dir = dir;
  take.meta.duration_us = 2'000'000;
  // The key 1 is the sender's id: both events below carry it as their last field, so they belong
  // to this address.
  take.origins[1] = "10.0.0.2:9000";
  // Times are microseconds from the take's start: 10 ms and 500 ms, both well inside the 2,000,000
  // us duration.
  for (std::uint64_t t : {10'000u, 500'000u})
    take.events.push_back(takes::Event{ovanti_osc::types::Message("/fader", {ovanti_osc::types::Value(0.5f)}), t, 1});
  return take;
}

// A store and plane over a takes folder of its own, called through the local API as the gui
// author. When a router is lent, the fixture holds the receiving end of its queue, so a test can
// read what a replay would play into it.
struct ReplayHubFixture {
  // The process id keeps test processes running side by side apart. Two fixtures in one process
  // share the folder, as in Refusals; that works because create_directories accepts a folder that
  // is there and remove_all one that is gone.
  fs::path dir = fs::temp_directory_path() / ("ops-replay-" + std::to_string(::getpid()));
  std::shared_ptr<Exec> exec;
  std::unique_ptr<Plane> plane;
  std::unique_ptr<zelmor_api::LocalZelmorApi> api;
  ovanti_rt::Receiver<router::Replayed> signals;

  // With `lent` false no host is set, so `signals` stays empty and `open` goes unused. `config` is
  // read during construction and not kept, so it may be a test's local.
  explicit ReplayHubFixture(bool lent, std::function<ovanti_base::Result<takes::Take>(const takes::Path&)> open = {},
                            const config::Config* config = nullptr) {
    fs::create_directories(dir / "2026-12-17T10-00-00-jam");
    // The take needs a folder to be found by name, but the default opener below builds its events
    // in memory: what replays is short_take, not this text.
    std::ofstream(dir / "2026-12-17T10-00-00-jam" / "take.toml") << "events = 2\n";
    StoreInit init;
    if (config != nullptr) {
      init.sync = Sync::from_config(*config);
      init.setup = Setup::from_config(*config);
    }
    // Set after the configuration is taken in, because from_config assigns the whole setup and
    // would wipe the folder put here earlier.
    init.setup.folder_defaults.takes = dir;
    exec = std::make_shared<Exec>(Store::make(std::move(init)));
    if (lent) {
      // The two ends part here: the sender goes to the replay host, the receiver stays with the
      // fixture in the router's place.
      auto [tx, rx] = ovanti_rt::locked_queue<router::Replayed>(1024, nullptr);
      signals = std::move(rx);
      auto host = std::make_shared<replay::ReplayHost>();
      host->signals = std::move(tx);
      host->open = open ? std::move(open) : [](const takes::Path& p) { return ovanti_base::Result<takes::Take>(short_take(p)); };
      // The host is set before the plane is built, so no call made through the API can find a lent
      // hub without it.
      exec->lock()->replays().set_host(std::move(host));
    }
    plane = std::make_unique<Plane>(exec);
    api = std::make_unique<zelmor_api::LocalZelmorApi>(plane->caller(Author::gui));
  }
  ~ReplayHubFixture() {
    // Taken down from the user to the used: the API calls through the plane, and the plane shares
    // the exec. The folder goes last, after the fixture has let go of them all.
    api.reset();
    plane.reset();
    exec.reset();
    fs::remove_all(dir);
  }
  // Parameters for a plain start with Link off. `beside`, the loop and the first bar keep their
  // defaults, and a test sets the ones it is about.
  zelmor_api::ZelmorApiReplayStartParams start(std::string take = "2026-12-17T10-00-00-jam") {
    zelmor_api::ZelmorApiReplayStartParams p;
    p.take = std::move(take);
    p.link = ReplayLink::off;
    return p;
  }
};

TEST(ReplayOps, Refusals) {
  ReplayHubFixture unlent(false);
  auto no_host = answer(unlent.api->replay_start(unlent.start()));
  ASSERT_FALSE(no_host);
  EXPECT_EQ(no_host.error().message, "this hub cannot replay (no router lent to its plane)");

  ReplayHubFixture hub(true);
  auto unknown = answer(hub.api->replay_start(hub.start("nothing-like-it")));
  ASSERT_FALSE(unknown);
  // Compared with the kind of a freshly built error, so the wording of this refusal is left open
  // while its class is fixed.
  EXPECT_EQ(unknown.error().kind, ApiError::invalid_params("").kind);
  // Besides refusing an unknown name, "playing: none" shows that the failed start above left no
  // replay behind.
  auto stop = answer(hub.api->replay_stop({"replay"}));
  ASSERT_FALSE(stop);
  EXPECT_EQ(stop.error().message, "no replay \"replay\"; playing: none");

  // Bars no take holds are refused in the answer, by the parameters' names,
  // and no replay is left preparing.
  struct Bars {
    std::optional<std::array<std::uint32_t, 2>> loop;
    std::optional<std::uint32_t> from;
    std::string refusal;
  };
  // The cases sit on the edges: 3,3 is an empty loop, 0,2 begins before bar 1, and a start at bar
  // 3 of the loop 1,3 is refused because the loop ends at bar 3, so 3 does not lie before its end.
  for (const Bars& c :
       {Bars{std::array{3u, 3u}, std::nullopt, "loop_bars wants [bar, bar], first < second, from 1"},
        Bars{std::array{0u, 2u}, std::nullopt, "loop_bars wants [bar, bar], first < second, from 1"},
        Bars{std::array{1u, 3u}, 3u, "from_bar must lie before the loop's end"}}) {
    // Fresh parameters each round, so one case's bars cannot carry over into the next.
    auto p = hub.start();
    p.loop_bars = c.loop;
    p.from_bar = c.from;
    auto refused = answer(hub.api->replay_start(p));
    ASSERT_FALSE(refused) << c.refusal;
    EXPECT_EQ(refused.error().kind, ApiError::invalid_params("").kind);
    EXPECT_EQ(refused.error().message, c.refusal);
  }
  auto none = answer(hub.api->replay_stop({"replay"}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "no replay \"replay\"; playing: none");
}

TEST(ReplayOps, StartPlaysIntoTheRouterAndStopEndsIt) {
  ReplayHubFixture hub(true);
  auto first = answer(hub.api->replay_start(hub.start()));
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->source, "replay");
  // The answer comes while the replay is still preparing, which is why tests that look at the
  // router's replays wait with playing() first.
  EXPECT_EQ(first->state, ReplayState::preparing);
  EXPECT_EQ(first->take, "2026-12-17T10-00-00-jam");
  auto beside = hub.start();
  beside.beside = true;
  auto second = answer(hub.api->replay_start(beside));
  ASSERT_TRUE(second) << second.error().message;
  // The first replay still holds the name "replay", so the second one gets a number.
  EXPECT_EQ(second->source, "replay-2");
  ASSERT_TRUE(second->beside);
  EXPECT_EQ(second->beside->size(), 4u);

  // The recorded signal reaches the router's queue (after the replay's own
  // clock signals), keyed.
  std::optional<router::Replayed> got;
  // Polls for up to 15 seconds, so a slow machine passes and a replay that sends nothing fails
  // instead of hanging.
  for (auto until = std::chrono::steady_clock::now() + 15s; !got && std::chrono::steady_clock::now() < until;) {
    got = hub.signals.try_recv();
    // Another address is dropped and the loop goes on at once; it sleeps when the queue is empty.
    // Signals ahead of the fader are thus drained without a pause for each.
    if (got && got->message.address.find("fader") == std::string::npos) got.reset();
    else if (!got) std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(got) << "no replayed signal";

  auto route = answer(hub.api->set_replay_route({"replay\u00B7osc", zelmor_api::state::AudioRoute::swap}));
  // Either outcome is accepted for a route on an OSC channel, but a refusal has to name the replay
  // it is about.
  if (!route) {
    EXPECT_NE(route.error().message.find("replay"), std::string::npos) << route.error().message;
  }

  auto stopped = answer(hub.api->replay_stop({"replay"}));
  ASSERT_TRUE(stopped) << stopped.error().message;
  EXPECT_EQ(stopped->source, "replay");
  // The freed number is the next start's.
  auto again = answer(hub.api->replay_start(hub.start()));
  ASSERT_TRUE(again) << again.error().message;
  // "replay-2" is still playing here, so the new start takes the freed name and not a third one.
  EXPECT_EQ(again->source, "replay");
  EXPECT_TRUE(answer(hub.api->replay_stop({"replay-2"})));
  EXPECT_TRUE(answer(hub.api->replay_stop({"replay"})));
}

// The take is opened before the start answers, off the store's lock: the
// answer names the channels and bars the replay's row then shows.
TEST(ReplayOps, StartAnswersWithTheOpenedTakesChannelsAndBars) {
  ReplayHubFixture hub(true);
  auto started = answer(hub.api->replay_start(hub.start()));
  ASSERT_TRUE(started) << started.error().message;

  // Read straight after the start with no wait: the replay's row has to be in the state by the
  // time the start answers.
  auto state = answer(hub.api->get_state({}));
  ASSERT_TRUE(state);
  std::vector<std::string> shown;
  for (const auto& input : state->inputs)
    if (input.name == "replay")
      for (const auto& c : input.channels) shown.push_back(c.id);
  // Without this check two empty lists would compare equal below and the test would prove nothing.
  // The comparison also holds the channels to the same order.
  EXPECT_FALSE(shown.empty());
  EXPECT_EQ(started->channels, shown);
  EXPECT_GT(started->bars, 0u);
  EXPECT_TRUE(answer(hub.api->replay_stop({"replay"})));
}

// The same take with a second of audio.
takes::Take take_with_audio(const fs::path& dir) {
  takes::Take take = short_take(dir);
  take.meta.sample_rate = 48000;
  take.meta.channels = 2;
  // 48,000 frames at 48,000 a second make one second; a frame covers both channels, so stereo does
  // not halve it.
  take.audio_frames = 48000;
  return take;
}

// How the replay's audio channel meets live, as the state shows it.
std::optional<zelmor_api::state::AudioRoute> route_of(ReplayHubFixture& hub, std::string_view replay) {
  // A failed read, an unknown replay and a replay without an audio channel all give nullopt, which
  // fails a comparison with a route instead of crashing the test.
  auto state = answer(hub.api->get_state({}));
  if (!state) return std::nullopt;
  for (const auto& input : state->inputs) {
    if (input.name != replay) continue;
    for (const auto& c : input.channels)
      if (const auto* audio = std::get_if<zelmor_api::state::AudioKind>(&c.kind); audio && c.name == "audio")
        return audio->route;
  }
  return std::nullopt;
}

// Waits until the router's list holds exactly `count` replays, for starts and stops alike, and
// gives up with false after 15 seconds.
bool playing(ReplayHubFixture& hub, std::size_t count) {
  for (auto until = std::chrono::steady_clock::now() + 15s; std::chrono::steady_clock::now() < until;) {
    // The lock is held for this condition and let go before the sleep, so the plane can get on
    // with its work between two looks.
    if (hub.exec->lock()->core().sync().router.replays.size() == count) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// The local channel of a name, as the state shows it.
std::optional<zelmor_api::state::Channel> local_channel(ReplayHubFixture& hub, std::string_view name) {
  // The channel is returned as a copy, so a test can keep one from before a replay and compare it
  // with later reads.
  auto state = answer(hub.api->get_state({}));
  if (!state) return std::nullopt;
  for (const auto& input : state->inputs) {
    if (input.name != zelmor_api::state::LOCAL_HUB) continue;
    for (const auto& c : input.channels)
      if (c.name == name) return c;
  }
  return std::nullopt;
}

TEST(ReplayOps, ALiveChannelSaysWhichReplayPlaysInItsPlace) {
  // Gives the hub a live OSC channel, the one the take's recorded OSC can replace.
  config::Config with_osc;
  config::InputConfig local;
  local.name = "local";
  config::ChannelConfig osc;
  osc.name = "osc";
  osc.kind = config::InputKind::osc;
  local.channel.push_back(osc);
  with_osc.input.push_back(local);
  ReplayHubFixture hub(true, {}, &with_osc);
  // Kept as the baseline: its source is the start of the replaced text below, and has to come back
  // unchanged after the stop.
  const auto live = local_channel(hub, "osc");
  ASSERT_TRUE(live) << "the hub has no local osc channel";
  EXPECT_FALSE(live->replaced_by);

  // A replay beside live replaces nothing; a swapped one replaces the
  // channels its take recorded.
  auto beside = hub.start();
  beside.beside = true;
  ASSERT_TRUE(answer(hub.api->replay_start(beside)));
  ASSERT_TRUE(playing(hub, 1));
  EXPECT_FALSE(local_channel(hub, "osc")->replaced_by);
  // `beside` is left unset, so this replay swaps. It is the second one running, hence "replay-2"
  // in the checks below.
  ASSERT_TRUE(answer(hub.api->replay_start(hub.start())));
  ASSERT_TRUE(playing(hub, 2));
  const auto replaced = local_channel(hub, "osc");
  EXPECT_EQ(replaced->replaced_by, "replay-2");
  EXPECT_EQ(replaced->source, live->source + " \u00B7 replaced by take replay-2");

  ASSERT_TRUE(answer(hub.api->replay_stop({"replay-2"})));
  // Waits for the stopped replay to leave the router before looking at the channel again.
  ASSERT_TRUE(playing(hub, 1));
  const auto back = local_channel(hub, "osc");
  EXPECT_FALSE(back->replaced_by);
  EXPECT_EQ(back->source, live->source);
  EXPECT_TRUE(answer(hub.api->replay_stop({"replay"})));
}

// A replayed channel's settings change while the replay plays; the next
// replay of the take starts from what the take recorded.
TEST(ReplayOps, AReplayedChannelChangesWhileItsReplayPlays) {
  ReplayHubFixture hub(true);
  ASSERT_TRUE(answer(hub.api->replay_start(hub.start())));
  ASSERT_TRUE(playing(hub, 1));
  // Reads the first replay's channel from the router's record anew at each call, so the same name
  // shows the settings before and after an edit. at(0) throws on an empty list, so wait with
  // playing() before calling it.
  const auto row = [&](std::string_view name) -> std::optional<inputs::InputChannel> {
    for (const inputs::InputChannel& c : hub.exec->lock()->core().sync().router.replays.at(0).channels)
      if (c.name == name) return c;
    return std::nullopt;
  };
  ASSERT_TRUE(row("osc"));
  // Builds an update that names the channel and sets just the fields the edit touches; the rest
  // stay absent.
  const auto change = [](auto edit) {
    zelmor_api::ZelmorApiUpdateInputParams p;
    p.input = "replay\u00B7osc";
    edit(p);
    return p;
  };

  auto changed = answer(hub.api->update_input(change([](auto& p) {
    p.offset_ms = 40;
    p.filter = std::vector<std::string>{"/fader"};
    p.prefix = "/take";
  })));
  ASSERT_TRUE(changed) << changed.error().message;
  EXPECT_EQ(row("osc")->offset_ms, 40u);
  EXPECT_EQ(row("osc")->filter, std::vector<std::string>{"/fader"});
  EXPECT_EQ(row("osc")->prefix, "/take");

  using K = ovanti_api::ApiErrorKind;
  // Each row breaks one rule: mute on an OSC channel, a delay one past the 5000 ms limit, a prefix
  // ending in a slash, and a filter without its leading slash.
  const std::tuple<zelmor_api::ZelmorApiUpdateInputParams, K, std::string> refusals[] = {
      {change([](auto& p) { p.mute = true; }), K::invalid_params, "replay\u00B7osc is not an audio channel: it has no mute"},
      {change([](auto& p) { p.offset_ms = 5001; }), K::invalid_params, "5001 ms is more than the 5000 ms a delay may be"},
      {change([](auto& p) { p.prefix = "/take/"; }), K::invalid_params,
       "prefix \"/take/\" is not a plain address (like /ext/phone)"},
      {change([](auto& p) { p.filter = std::vector<std::string>{"fader"}; }), K::invalid_params, "replay\u00B7osc: "},
  };
  for (const auto& [params, kind, message] : refusals) {
    auto refused = answer(hub.api->update_input(params));
    ASSERT_FALSE(refused) << message;
    EXPECT_EQ(refused.error().kind, kind);
    // Compared by its beginning, because the filter's row gives just the channel's name and leaves
    // the rest of the message open.
    EXPECT_TRUE(refused.error().message.starts_with(message)) << refused.error().message;
  }
  EXPECT_EQ(row("osc")->offset_ms, 40u) << "a refusal changes nothing";

  ASSERT_TRUE(answer(hub.api->replay_stop({"replay"})));
  // The old replay has to be gone before the next start, or the wait for one replay could be met
  // by the old one and row would read its settings.
  ASSERT_TRUE(playing(hub, 0));
  ASSERT_TRUE(answer(hub.api->replay_start(hub.start())));
  ASSERT_TRUE(playing(hub, 1));
  EXPECT_EQ(row("osc")->offset_ms, 0u);
  EXPECT_TRUE(answer(hub.api->replay_stop({"replay"})));
}

TEST(ReplayOps, RoutesGoThroughTheHistory) {
  using zelmor_api::state::AudioRoute;
  // The default take has no audio, so this test opens one that has; otherwise there would be no
  // audio channel to route.
  ReplayHubFixture hub(true, [](const takes::Path& p) { return ovanti_base::Result<takes::Take>(take_with_audio(p)); });
  ASSERT_TRUE(answer(hub.api->replay_start(hub.start())));
  ASSERT_TRUE(playing(hub, 1));
  EXPECT_EQ(route_of(hub, "replay"), AudioRoute::mix);

  ASSERT_TRUE(answer(hub.api->set_replay_route({"replay\u00B7audio", AudioRoute::swap})));
  EXPECT_EQ(route_of(hub, "replay"), AudioRoute::swap);
  auto state = answer(hub.api->get_state({}));
  ASSERT_TRUE(state);
  // The history names the step by what was done, with the channel and its new route.
  EXPECT_EQ(state->history.undo, "route replay\u00B7audio swap");

  auto undone = answer(hub.api->undo({std::nullopt}));
  ASSERT_TRUE(undone) << undone.error().message;
  EXPECT_TRUE(undone->skipped.empty());
  EXPECT_EQ(route_of(hub, "replay"), AudioRoute::mix);
  ASSERT_TRUE(answer(hub.api->redo({std::nullopt})));
  EXPECT_EQ(route_of(hub, "replay"), AudioRoute::swap);

  // Going back to a swap that another replay has taken meanwhile is refused,
  // and nothing moves.
  ASSERT_TRUE(answer(hub.api->set_replay_route({"replay\u00B7audio", AudioRoute::mix})));
  auto beside = hub.start();
  beside.beside = true;
  // This replay claims local·audio as it starts, while the first one is on mix. Undoing the first
  // one's last change would need the same channel again.
  beside.swap_audio = std::vector<std::string>{"audio"};
  ASSERT_TRUE(answer(hub.api->replay_start(beside)));
  ASSERT_TRUE(playing(hub, 2));
  auto refused = answer(hub.api->undo({std::nullopt}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "refused: route replay\u00B7audio swap: local\u00B7audio is already replaced by take "
            "2026-12-17T10-00-00-jam (replay-2); stop that replay first, or mix its audio beside live (route mix)");
  // Both routes are read after the refusal, to show that neither replay gave way.
  EXPECT_EQ(route_of(hub, "replay"), AudioRoute::mix);
  EXPECT_EQ(route_of(hub, "replay-2"), AudioRoute::swap);

  // A route whose replay has stopped is not put back; the rest of the move is.
  ASSERT_TRUE(answer(hub.api->replay_stop({"replay"})));
  // This time the undo succeeds although its replay has stopped: the route it cannot restore is
  // listed in `skipped` instead of failing the whole step.
  auto noted = answer(hub.api->undo({std::nullopt}));
  ASSERT_TRUE(noted) << noted.error().message;
  EXPECT_EQ(noted->skipped, (std::vector<std::string>{"replay\u00B7audio not put back as it was: its replay of take "
                                                      "2026-12-17T10-00-00-jam has stopped"}));
  EXPECT_TRUE(answer(hub.api->replay_stop({"replay-2"})));
}

}  // namespace
}  // namespace zelmor::plane::replays_test

// What the store observes live: the meters `levels` reads, the wake watch,
// the renderings kept, and the window's hooks.
#include <cmath>

#include <gtest/gtest.h>

#include "ovanti-zelmor/control_plane/plane/tests/setup_ops.hpp"

namespace zelmor::plane::live_test {
namespace {

using namespace setup_ops;

TEST(Observations, MetersFallOnTheirTimesAndMixSlotsNeverWrap) {
  MeterSource meters;
  meters.audio = [](std::uint32_t key) {
    MeterReading r;
    if (key == 1) {
      r.peak = 0.8F;
      r.mean_square = 0.25F;
      r.at = 1'000'000;
      r.clipped_at = 900'000;
    }
    return r;
  };
  meters.mix = [](std::size_t slot) {
    MeterReading r;
    if (slot == 0 || slot == 1) {
      r.peak = 0.5F;
      r.mean_square = 0.04F;
      r.at = 1'000'000;
    }
    return r;
  };
  meters.reduction = [](std::size_t slot) {
    MeterReading r;
    if (slot == 0) {
      r.peak = 0.5F;
      r.at = 1'150'000;
    }
    return r;
  };
  const std::uint64_t ts = 1'150'000;
  const st::Levels levels =
      levels_at(ts, {{"local·mic", 1, true}, {"local·quiet", 2, true}, {"local·phone", 3, false}},
                {{"main", mix_slot("main", std::nullopt)},
                 {"fx", mix_slot("fx", 0)},
                 {"lost", mix_slot("lost", 16)},
                 {"none", mix_slot("none", std::nullopt)}},
                meters);
  ASSERT_EQ(levels.channels.size(), 3u);
  EXPECT_NEAR(levels.channels[0].peak, 0.8 * std::exp(-1.0), 1e-6);
  EXPECT_NEAR(levels.channels[0].rms, std::sqrt(0.25 * std::exp(-3.0)), 1e-6);
  EXPECT_TRUE(levels.channels[0].clipped);
  EXPECT_EQ(levels.channels[1].peak, 0.0F);
  EXPECT_EQ(levels.channels[2].rate, 0.0F);
  // `main` slot 0, `fx` slot 1; a slot past the table reads no other mix.
  ASSERT_EQ(levels.mixes.size(), 2u);
  EXPECT_EQ(levels.mixes[0].mix, "main");
  EXPECT_NEAR(levels.mixes[0].reduction_db, -20.0 * std::log10(0.5), 1e-4);
  EXPECT_EQ(levels.mixes[1].mix, "fx");
  EXPECT_EQ(levels.mixes[1].reduction_db, 0.0F);
  EXPECT_EQ(mix_slot("lost", 16), std::nullopt);

  // A clip 3 s old is not shown.
  EXPECT_FALSE(levels_at(3'900'000, {{"local·mic", 1, true}}, {}, meters).channels[0].clipped);
}

// The state's clip mark on an audio channel follows its meter at each look:
// shown while the clip is under 3 s old, gone once it is older.
TEST(Observations, TheStatesClipMarkFollowsTheMeterAtEachLook) {
  Home home;
  auto store = home.store();
  std::uint64_t now = 10'000'000;
  store->context().set_hub_clock([&] { return now; });
  MeterSource meters;
  meters.audio = [](std::uint32_t) {
    MeterReading r;
    r.at = 9'000'000;
    r.clipped_at = 8'000'000;
    return r;
  };
  store->live().set_meters(std::move(meters));
  auto mic = [&] {
    for (const st::Input& input : store->state().inputs)
      for (const st::Channel& c : input.channels)
        if (c.name == "mic") return std::get<st::AudioKind>(c.kind);
    ADD_FAILURE() << "no mic";
    return st::AudioKind{};
  };
  store->look();
  EXPECT_TRUE(mic().clipped);

  now = 11'100'000;  // the clip is 3.1 s old
  store->look();
  EXPECT_FALSE(mic().clipped);
}

TEST(Observations, TheWakeWatchReportsSleepsOf5SecondsOrMore) {
  Wake wake;
  const Wake::Mono mono{};
  const Wake::Wall wall{};
  EXPECT_EQ(wake.look(mono, wall), std::nullopt);
  EXPECT_EQ(wake.look(mono + std::chrono::seconds(1), wall + std::chrono::milliseconds(5900)), std::nullopt);
  EXPECT_EQ(wake.look(mono + std::chrono::seconds(2), wall + std::chrono::milliseconds(11900)),
            std::chrono::seconds(5));
}

// A sleep the periodic look sees tells the audio side once; a look with no
// sleep, or with too short a one, tells it nothing.
TEST(Observations, ASleepSeenByThePeriodicLookTellsTheAudioSide) {
  Home home;
  auto store = home.store();
  std::pair<Wake::Mono, Wake::Wall> now{Wake::Mono{} + std::chrono::hours(1), Wake::Wall{}};
  store->set_wake_clocks([&] { return now; });
  int woke = 0;
  MonitorHost host;
  host.woke = [&] { ++woke; };
  store->set_monitor_host(std::move(host));
  const auto look_after = [&](std::chrono::seconds mono, std::chrono::milliseconds wall) {
    now.first += mono;
    now.second += wall;
    store->observe_dest_status({});
  };
  look_after(std::chrono::seconds(0), std::chrono::milliseconds(0));  // the first look sees no sleep
  look_after(std::chrono::seconds(1), std::chrono::milliseconds(5900));
  EXPECT_EQ(woke, 0);
  look_after(std::chrono::seconds(1), std::chrono::milliseconds(61000));
  EXPECT_EQ(woke, 1);
  look_after(std::chrono::seconds(1), std::chrono::milliseconds(1000));
  EXPECT_EQ(woke, 1);
}

TEST(Observations, WrittenKeepsTheLast64RenderingsAndOneOfEach) {
  Written w = Written::read("base");
  for (int i = 0; i < 65; ++i) w.remember("r" + std::to_string(i), "t" + std::to_string(i));
  EXPECT_EQ(w.pairs.size(), 64u);
  EXPECT_EQ(w.text_for("r0"), nullptr);
  w.remember("r5", "again");
  EXPECT_EQ(w.pairs.size(), 64u);
  EXPECT_EQ(*w.text_for("r5"), "again");
  EXPECT_EQ(w.last, "again");
}

TEST(Window, OpenLinkAsksTheWindowOrSaysTheHubIsHeadless) {
  Home home;
  auto store = home.store();
  EXPECT_EQ(refused(store->open_link("https://example.invalid/x")).message,
            "this hub runs headless: it has no window to ask in; join with mesh_join, link to Discord with "
            "discord_link");
  std::vector<std::string> asked;
  store->set_open_link([&](std::string link) { asked.push_back(std::move(link)); });
  EXPECT_TRUE(store->open_link("https://example.invalid/y"));
  EXPECT_EQ(asked, std::vector<std::string>{"https://example.invalid/y"});
}

TEST(Window, TheAppListIsNeverRefused) {
  Home home;
  Exec exec(home.store());
  auto listed = exec.list_apps({}).poll(ovanti_api::Waker());
  ASSERT_TRUE(listed);
  ASSERT_TRUE(*listed) << listed->error().message;
  for (const auto& app : (*listed)->apps) EXPECT_FALSE(app.source.empty());
}

}  // namespace
}  // namespace zelmor::plane::live_test

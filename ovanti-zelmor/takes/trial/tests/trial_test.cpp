#include "ovanti-zelmor/takes/trial/trial.hpp"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>

#include <gtest/gtest.h>

#include "ovanti-zelmor/takes/record/folder.hpp"
#include "ovanti-zelmor/takes/record/meta.hpp"
#include "ovanti-zelmor/takes/record/wav.hpp"

namespace zelmor::trial {
namespace {

namespace fs = std::filesystem;

struct Folder {
  fs::path path = fs::temp_directory_path() /
                  ("trial-test-" + std::to_string(::getpid()) + "-" +
                   std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  Folder() { fs::create_directories(path); }
  Folder(const Folder&) = delete;
  ~Folder() { fs::remove_all(path); }
};

struct Recorded {
  std::uint64_t t_us;
  std::string address;
};

// A take folder as the recorder leaves one: its record, its log of OSC
// events, and `frames` frames of a stereo sine at 48 kHz (no audio.wav when
// none); `nudge` changes one sample by one step.
fs::path make_take(const fs::path& parent, const std::string& name, std::optional<std::uint64_t> frames,
                   const std::vector<Recorded>& events = {}, bool nudge = false,
                   std::optional<std::uint64_t> audio_from_us = std::nullopt) {
  const fs::path dir = parent / name;
  fs::create_directories(dir);
  takes::Meta meta;
  meta.version = 1;
  meta.sample_rate = 48000;
  meta.channels = 2;
  meta.packet_frames = 256;
  meta.duration_us = frames ? *frames * 1'000'000 / 48000 : 2'000'000;
  const std::string text = takes::meta_text(meta);
  EXPECT_TRUE(takes::write_meta(dir, text));
  auto log = takes::EventLog::create(dir / "events.bin");
  EXPECT_TRUE(log);
  for (const Recorded& e : events) {
    std::vector<std::uint8_t> payload{0, 0};
    auto bytes = ovanti_osc::types::Message(e.address).arg(1.0f).encode();
    payload.insert(payload.end(), bytes->begin(), bytes->end());
    EXPECT_TRUE(log->record(takes::Kind::osc, e.t_us, payload));
  }
  // The audio's first frame came at that take time, as the recorder anchors it.
  if (audio_from_us) {
    std::vector<std::uint8_t> payload(9, 0);
    EXPECT_TRUE(log->record(takes::Kind::anchor, *audio_from_us, payload));
  }
  EXPECT_TRUE(log->flush());
  if (frames) {
    auto w = takes::wav::Writer::create(dir / "audio.wav", 48000, 2,
                                        takes::wav::Bext::make(48000, 2, "take", name, 0, 0));
    std::vector<float> samples(*frames * 2);
    for (std::uint64_t i = 0; i < *frames; ++i)
      samples[2 * i] = samples[2 * i + 1] = static_cast<float>(0.25 * std::sin(static_cast<double>(i) * 0.05));
    if (nudge && *frames > 1000) samples[2 * 1000] += 1.5f / 32767.0f;
    EXPECT_TRUE(w && w->append(samples) && w->flush());
  }
  return dir;
}

takes::Take open(const fs::path& dir) {
  auto take = takes::Take::open(dir);
  EXPECT_TRUE(take) << take.error().to_string();
  return *take;
}

ovanti_mix::MixInput input(std::string label, std::int32_t slot) {
  ovanti_mix::MixInput in;
  in.source = ovanti_mix::MixSource::tape(label);
  in.label = std::move(label);
  in.slot = slot;
  return in;
}

config::DestConfig dest(std::string name, std::vector<std::string> filter, std::vector<std::string> subscribe = {},
                        std::vector<std::string> exclude = {}) {
  config::DestConfig d;
  d.name = std::move(name);
  d.filter = std::move(filter);
  d.subscribe = std::move(subscribe);
  d.exclude = std::move(exclude);
  return d;
}

// A routing of three channels, the take's among them, with `replays`
// hearing the take's channel and one the take cannot feed.
Trial trial() {
  Trial t;
  t.vibe = "club";
  t.routing = "default";
  t.mix.inputs = {input("local·mic", 1), input(kTakeChannel, 2), input("band·drums", 3)};
  ovanti_mix::MonitorSum replays;
  replays.gains = {{1, 1.0f}, {2, 0.5f}};
  replays.mix_slot = 1;
  t.monitor.entries = {{"main", std::nullopt}, {"replays", replays}};
  t.plugin_slots = {"main:reverb"};
  t.dests = {dest("lights", {"/light/"}, {}, {"/light/debug/"}), dest("broken", {"["})};
  return t;
}

TEST(Trial, RefusesSecondsThatAreNoLength) {
  Folder home;
  const takes::Take take = open(make_take(home.path, "short", 4800));
  for (double bad :
       {0.0, -1.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    auto tried = trial().run(take, bad);
    ASSERT_FALSE(tried) << bad;
    EXPECT_TRUE(tried.error().to_string().ends_with("is not a length: give a number above 0"));
  }
  EXPECT_EQ(trial().run(take, 0.0).error().to_string(), "seconds 0 is not a length: give a number above 0");
  EXPECT_EQ(trial().run(take, -2.5).error().to_string(), "seconds -2.5 is not a length: give a number above 0");
}

TEST(Trial, ARecordBeyondAnyRecordingIsRefusedBeforeAnythingIsMade) {
  Folder home;
  takes::Take take = open(make_take(home.path, "odd", 4800));
  take.audio.reset();
  take.meta.sample_rate = 4'000'000'000u;
  EXPECT_EQ(trial().run(take, std::nullopt).error().to_string(),
            "take \"odd\": 4000000000 Hz in 2 channels is no take this hub records");
}

TEST(Trial, RendersARecordedTakeThroughTheRoutingAndMeasuresBothOutputs) {
  Folder home;
  const takes::Take take = open(make_take(home.path, "2026-12-17 jam", 48000));
  auto tried = trial().run(take, 5.0);  // longer than the take: all of it
  ASSERT_TRUE(tried) << tried.error().to_string();
  EXPECT_EQ(tried->take, "2026-12-17 jam");
  EXPECT_EQ((std::pair{tried->vibe, tried->routing}), (std::pair<std::string, std::string>{"club", "default"}));
  EXPECT_DOUBLE_EQ(tried->seconds, 1.0);
  EXPECT_EQ(tried->frames, 48000u);
  EXPECT_EQ(tried->sample_rate, 48000u);
  EXPECT_EQ(tried->channels, 2);
  ASSERT_EQ(tried->outputs.size(), 2u);
  EXPECT_EQ(tried->outputs[0].name, "main");
  EXPECT_EQ(tried->outputs[1].name, "replays");
  // The sine of 0.25 through `main` at unity, and through `replays` at half.
  EXPECT_NEAR(tried->outputs[0].peak, 0.25f, 0.01f);
  EXPECT_GT(tried->outputs[0].rms, 0.1f);
  EXPECT_NEAR(tried->outputs[1].peak, 0.125f, 0.01f);
  EXPECT_NE(tried->outputs[0].hash, tried->outputs[1].hash);
  EXPECT_EQ(tried->notes,
            (std::vector<std::string>{
                "local·mic: no source in a take (it holds local·audio alone): silent",
                "band·drums: no source in a take (it holds local·audio alone): silent",
                "plugin slot main:reverb not run: a try plays the vibe without its plugins yet"}));

  // The same again gives the same bits, from the take opened anew too; one
  // sample changed by one step changes `main`.
  EXPECT_EQ(trial().run(take, std::nullopt)->outputs, tried->outputs);
  EXPECT_EQ(trial().run(open(take.dir), std::nullopt)->outputs, tried->outputs);
  const takes::Take nudged = open(make_take(home.path, "nudged", 48000, {}, true));
  EXPECT_NE(trial().run(nudged, std::nullopt)->outputs[0].hash, tried->outputs[0].hash);
  // Half a second renders half the frames, and is the start of the whole.
  auto half = trial().run(take, 0.5);
  ASSERT_TRUE(half);
  EXPECT_EQ(half->frames, 24000u);
  EXPECT_NE(half->outputs[0].hash, tried->outputs[0].hash);
}

TEST(Trial, ARoutingWithoutTheTakesChannelSaysTheTakeIsNotHeard) {
  Folder home;
  const takes::Take take = open(make_take(home.path, "jam", 9600));
  Trial t = trial();
  t.mix.inputs = {input("local·mic", 1)};
  t.plugin_slots.clear();
  auto tried = t.run(take, std::nullopt);
  ASSERT_TRUE(tried);
  EXPECT_EQ(tried->outputs[0].peak, 0.0f);
  EXPECT_EQ(tried->outputs[1].peak, 0.0f);  // its one gain was for a channel the take cannot feed
  EXPECT_EQ(tried->notes, (std::vector<std::string>{
                              "local·mic: no source in a take (it holds local·audio alone): silent",
                              "local·audio: not in the routing: the take's audio is not heard"}));
}

TEST(Trial, ShortTakesSmallLengthsAndTakesWithoutAudio) {
  Folder home;
  auto tiny = trial().run(open(make_take(home.path, "tiny", 100)), std::nullopt);  // less than a block
  ASSERT_TRUE(tiny);
  EXPECT_EQ(tiny->frames, 100u);
  EXPECT_GT(tiny->outputs[0].peak, 0.0f);
  auto none = trial().run(open(make_take(home.path, "some", 4800)), 1e-6);  // rounds to 0 frames
  ASSERT_TRUE(none);
  EXPECT_EQ(none->frames, 0u);
  EXPECT_EQ(none->outputs[0].hash, "cbf29ce484222325");
  EXPECT_EQ(none->outputs[0].rms, 0.0f);

  // A take of control signals alone lasts as long as it was recorded: its
  // events count, its audio is silence.
  auto signals = trial().run(open(make_take(home.path, "signals", std::nullopt, {{1'500'000, "/light/dim"}})),
                             std::nullopt);
  ASSERT_TRUE(signals);
  EXPECT_EQ(signals->frames, 96000u);
  EXPECT_EQ(signals->outputs[0].peak, 0.0f);
  EXPECT_EQ(signals->events.played, 1u);
  EXPECT_EQ(signals->events.routed, 1u);
}

TEST(Trial, CountsTheEventsInTheWindowAndThoseADestinationWouldBeSent) {
  Folder home;
  const takes::Take take = open(make_take(home.path, "lit", 48000,
                                          {{0, "/light/dim"},
                                           {500'000, "/light/debug/x"},
                                           {600'000, "/fader/1"},
                                           {999'999, "/other"},
                                           {1'000'000, "/light/late"}}));
  auto tried = trial().run(take, std::nullopt);
  ASSERT_TRUE(tried);
  EXPECT_EQ(tried->events.played, 4u);  // the one at the window's end is not
  EXPECT_EQ(tried->events.routed, 1u);  // an excluded address plays but is not routed
  auto early = trial().run(take, 0.55);
  ASSERT_TRUE(early);
  EXPECT_EQ(early->events.played, 2u);

  // The audio began two seconds into the take (a hub slow to start its
  // mix): the window is the audio's second, on the take's clock from 2 s on.
  const takes::Take late = open(make_take(home.path, "late", 48000,
                                          {{500'000, "/light/early"},
                                           {2'500'000, "/light/a"},
                                           {2'900'000, "/light/b"},
                                           {3'000'000, "/light/after"}},
                                          false, 2'000'000));
  auto late_tried = trial().run(late, std::nullopt);
  ASSERT_TRUE(late_tried);
  EXPECT_EQ(late_tried->events.played, 3u);
  EXPECT_EQ(trial().run(late, 0.75)->events.played, 2u);

  // Subscriptions take addresses in as prefixes; a broken filter counts for nothing.
  Trial t = trial();
  t.dests.push_back(dest("faders", {}, {"/fader/"}));
  EXPECT_EQ(t.run(take, std::nullopt)->events.routed, 2u);
  t.dests = {dest("broken", {"["}, {"/"})};
  EXPECT_EQ(t.run(take, std::nullopt)->events.routed, 0u);
}

}  // namespace
}  // namespace zelmor::trial

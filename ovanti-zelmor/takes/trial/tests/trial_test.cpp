#include "ovanti-zelmor/takes/trial/trial.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "ovanti-mix/core.hpp"

namespace zelmor::trial {
namespace {

// A take in memory: a stereo sine at 48 kHz and a few events.
class FakeTake final : public Take {
 public:
  explicit FakeTake(std::uint64_t frames, std::uint32_t block = 256) : frames_(frames), block_(block) {
    samples.resize(frames * 2);
    for (std::uint64_t i = 0; i < frames; ++i)
      samples[2 * i] = samples[2 * i + 1] = static_cast<std::int16_t>(8000 * std::sin(i * 0.05));
  }
  std::filesystem::path folder() const override { return "/takes/2026-12-17 jam"; }
  std::uint32_t sample_rate() const override { return 48000; }
  std::uint16_t channels() const override { return 2; }
  std::optional<std::uint32_t> packet_frames() const override { return block_; }
  std::uint64_t frames() const override { return frames_; }
  ovanti_base::Result<std::vector<std::int16_t>> audio() const override {
    if (broken) return ovanti_base::fail("take.wav: not a WAV file");
    return samples;
  }
  std::vector<TakeEvent> events() const override { return events_; }

  std::vector<std::int16_t> samples;
  std::vector<TakeEvent> events_;
  bool broken = false;

 private:
  std::uint64_t frames_;
  std::uint32_t block_;
};

ovanti_mix::MixInput input(std::string label) {
  ovanti_mix::MixInput in;
  in.source = ovanti_mix::MixSource::tape(label);
  in.label = std::move(label);
  in.slot = ovanti_mix::kDefaultClockSlot;
  return in;
}

Trial trial() {
  Trial t;
  t.vibe = "club";
  t.routing = "default";
  t.mix.inputs = {input("local·mic"), input(std::string(kTakeChannel)), input("band·drums")};
  t.plugin_slots = {"main:reverb"};
  t.dests = {{"lights", {"/light/", "-/light/debug/"}}, {"broken", {"["}}};
  return t;
}

TEST(Trial, SecondsMustBeALength) {
  const FakeTake take(4800);
  for (double bad :
       {0.0, -1.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    auto tried = trial().run(take, bad);
    ASSERT_FALSE(tried) << bad;
    EXPECT_TRUE(tried.error().to_string().ends_with("is not a length: give a number above 0"));
  }
  EXPECT_EQ(trial().run(take, 0.0).error().to_string(), "seconds 0 is not a length: give a number above 0");
  FakeTake broken(4800);
  broken.broken = true;
  EXPECT_EQ(trial().run(broken, std::nullopt).error().to_string(), "take.wav: not a WAV file");
}

TEST(Trial, RendersTheTakeAndMeasuresBothOutputs) {
  const FakeTake take(48000);
  auto tried = trial().run(take, 5.0);  // longer than the take: all of it
  ASSERT_TRUE(tried) << tried.error().to_string();
  EXPECT_EQ(tried->take, "2026-12-17 jam");
  EXPECT_EQ(tried->vibe, "club");
  EXPECT_DOUBLE_EQ(tried->seconds, 1.0);
  EXPECT_EQ(tried->frames, 48000u);
  EXPECT_EQ(tried->sample_rate, 48000u);
  EXPECT_EQ(tried->channels, 2);
  ASSERT_EQ(tried->outputs.size(), 2u);
  EXPECT_EQ(tried->outputs[0].name, "main");
  EXPECT_GT(tried->outputs[0].peak, 0.1f);
  EXPECT_EQ(tried->outputs[1].name, "replays");
  EXPECT_EQ(tried->outputs[1].rms, 0.0f);  // no replays output in the plan
  EXPECT_EQ(tried->outputs[1].peak, 0.0f);
  EXPECT_EQ(tried->notes,
            (std::vector<std::string>{
                "local·mic: no source in a take (it holds local·audio alone): silent",
                "band·drums: no source in a take (it holds local·audio alone): silent",
                "plugin slot main:reverb not run: a try plays the vibe without its plugins yet"}));

  // The same again gives the same bits; one sample changed changes main.
  EXPECT_EQ(trial().run(take, std::nullopt)->outputs, tried->outputs);
  FakeTake changed(48000);
  changed.samples[2 * 1000] += 1;
  EXPECT_NE(trial().run(changed, std::nullopt)->outputs[0].hash, tried->outputs[0].hash);
}

TEST(Trial, ShortTakesAndSmallLengths) {
  const FakeTake tiny(100);  // fewer frames than a block
  auto tried = trial().run(tiny, std::nullopt);
  ASSERT_TRUE(tried);
  EXPECT_EQ(tried->frames, 100u);
  auto none = trial().run(FakeTake(4800), 1e-6);  // rounds to 0 frames
  ASSERT_TRUE(none);
  EXPECT_EQ(none->frames, 0u);
  EXPECT_EQ(none->outputs[0].hash, "cbf29ce484222325");
}

TEST(Trial, EventsPlayedAndRouted) {
  FakeTake take(48000);
  take.events_ = {
      {0, "/light/dim"}, {500'000, "/light/debug/x"}, {999'999, "/other"}, {1'000'000, "/light/late"}};
  auto tried = trial().run(take, std::nullopt);
  ASSERT_TRUE(tried);
  EXPECT_EQ(tried->events.played, 3u);  // the one at the window's end is not
  EXPECT_EQ(tried->events.routed, 1u);  // an excluded address plays but is not routed
}

}  // namespace
}  // namespace zelmor::trial

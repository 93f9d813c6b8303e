// The live values over the saved mix of `main`: what survives a change of
// the saved settings, what the plans play, and the solo mark.
#include "ovanti-zelmor/live/router/live_values/live.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace zelmor::router {
namespace {

using Param = LiveMix::Param;

ovanti_mix::MixInput channel(std::string id, float gain = 1.0f, float pan = 0.0f, bool muted = false) {
  ovanti_mix::MixInput in;
  in.label = std::move(id);
  in.gain = gain;
  in.pan = pan;
  in.muted = muted;
  return in;
}

TEST(LiveMix, ASavedEditWinsOverItsOwnLiveValueOnlyAndAChannelGoneLosesAll) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    ovanti_mix::MixInput before, after;
    Over kept;
  } cases[] = {
      {"nothing saved changed", channel("a"), channel("a"), {1.0f, 0.5f, true, true}},
      {"saved gain", channel("a"), channel("a", 0.8f), {std::nullopt, 0.5f, true, true}},
      {"saved pan", channel("a"), channel("a", 1.0f, -1.0f), {1.0f, std::nullopt, true, true}},
      {"saved mute", channel("a"), channel("a", 1.0f, 0.0f, true), {1.0f, 0.5f, std::nullopt, true}},
      {"a gain that is not a number", channel("a", nan), channel("a", nan), {std::nullopt, 0.5f, true, true}},
  };
  for (const Case& c : cases) {
    LiveMix live;
    live.set(in_main, "a", Param::gain, 0.75f);  // unity
    live.set(in_main, "a", Param::pan, 0.75f);   // half right
    live.set(in_main, "a", Param::mute, 1);
    live.set(in_main, "a", Param::solo, 1);
    live.follow({{c.before}}, {{c.after}});
    ASSERT_TRUE(live.main().contains("a")) << c.what;
    EXPECT_EQ(live.main().at("a"), c.kept) << c.what;
  }

  LiveMix live;
  live.set(in_main, "a", Param::solo, 1);
  live.set(in_main, "b", Param::gain, 0.5f);
  live.follow({{channel("a"), channel("b")}}, {{channel("a")}});
  EXPECT_FALSE(live.main().contains("b"));
  // A live value whose only field the saved edit cleared goes whole.
  live.follow({{channel("a")}}, {{channel("a"), channel("b")}});
  live.set(in_main, "b", Param::mute, 1);
  live.follow({{channel("a"), channel("b")}}, {{channel("a"), channel("b", 1.0f, 0.0f, true)}});
  EXPECT_FALSE(live.main().contains("b"));
}

// What a set says the parameter stands at is what reading it back gives, in
// `main` and in a user mix's send, through the taper's rounding, the pan's
// dead zone and the switches' threshold.
TEST(LiveMix, ASetTellsWhatReadingBackGives) {
  ovanti_mix::MixPlan plan;
  plan.inputs.push_back(channel("a", 0.5f, 0.25f));
  mixes::Crossings crossings;
  crossings.user_mixes.push_back({"monitor", 1, {{"a", 0.7f}}});
  const float positions[] = {0.0f, 0.01f, 0.04f, 0.2f, 0.333f, 0.5f, 0.5039f, 0.75f, 0.9f, 1.0f, 1.5f};
  for (const std::string_view mix : {in_main, std::string_view("monitor")}) {
    for (const Param param : {Param::gain, Param::pan, Param::mute, Param::solo}) {
      for (const float v : positions) {
        LiveMix live;
        live.follow_mixes(crossings);
        const float said = live.set(mix, "a", param, v);
        EXPECT_EQ(std::optional<float>(said), live.value(plan, mix, "a", param))
            << mix << ", param " << static_cast<int>(param) << ", at " << v;
      }
    }
  }
}

TEST(LiveMix, PlansPlayHeldGainsPansAndMutesButNeverASolo) {
  const ovanti_mix::MixPlan plan{{channel("a"), channel("b"), channel("c")}, {}};
  LiveMix live;
  EXPECT_TRUE(live.set_solo(plan, "b", true));
  EXPECT_FALSE(live.set_solo(plan, "b", true));  // soloing twice changes once
  EXPECT_FALSE(live.set_solo(plan, "z", true));  // not in the plan
  EXPECT_FALSE(live.set_solo(plan, "c", false));
  EXPECT_TRUE(live.set_solo(plan, "a", true));
  EXPECT_EQ(live.soloed(plan), (std::vector<std::string>{"a", "b"}));  // plan order
  EXPECT_EQ(live.compose(plan), plan);

  live.set(in_main, "c", Param::mute, 1);
  live.set(in_main, "a", Param::gain, 0.75f);
  live.set(in_main, "b", Param::pan, 3.0f);
  const ovanti_mix::MixPlan composed = live.compose(plan);
  EXPECT_EQ(composed.inputs[0].gain, 1.0f);
  EXPECT_EQ(composed.inputs[1].pan, 1.0f);
  // A mute in main is main's alone: the channel leaves main, its own mute
  // (every mix) stays off.
  EXPECT_FALSE(composed.inputs[2].main);
  EXPECT_TRUE(composed.inputs[2].main_muted);
  EXPECT_FALSE(composed.inputs[2].muted);
  EXPECT_EQ(live.held_mutes(), (std::vector<std::pair<std::string, bool>>{{"c", true}}));

  // At a switch the entering plan's saved edits win over their live values;
  // the rest survive, and the live mix itself is left as it is.
  const ovanti_mix::MixPlan entering{{channel("a", 0.8f), channel("c")}, {}};
  const ovanti_mix::MixPlan entered = live.compose_entering(plan, entering);
  EXPECT_EQ(entered.inputs[0].gain, 0.8f);
  EXPECT_FALSE(entered.inputs[1].main);
  EXPECT_EQ(live.main().at("a").gain, 1.0f);

  EXPECT_TRUE(live.let_go(in_main, "c", Param::mute));
  EXPECT_FALSE(live.let_go(in_main, "c", Param::mute));
  EXPECT_FALSE(live.main().contains("c"));
  EXPECT_FALSE(live.let_go(in_main, "a", Param::pan));  // never held: the gain stays
  EXPECT_EQ(live.main().at("a").gain, 1.0f);
}

}  // namespace
}  // namespace zelmor::router

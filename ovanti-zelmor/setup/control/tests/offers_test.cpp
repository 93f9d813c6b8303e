#include <gtest/gtest.h>

#include "ovanti-zelmor/setup/control/offers.hpp"
#include "ovanti-zelmor/setup/control/swap.hpp"
#include "ovanti-zelmor/setup/vibes/vibes.hpp"
#include "zelmor-api/shaders/mixes.hpp"

namespace zelmor::control {
namespace {

using offers::Offered;
using offers::Step;
using zelmor_api::layers::Layer;
using Steps = std::vector<Step>;
using Names = std::vector<std::string>;

vibes::VibeOffer offer(std::string name, vibes::OfferKind kind,
                       std::optional<std::string> to = std::nullopt) {
  return vibes::VibeOffer{std::move(name), kind, std::move(to)};
}

TEST(Offered, StepsWrapAroundAndAStrangerStepsToTheEnds) {
  struct Case {
    std::string current;
    Names names;
    Steps want;
  };
  const std::vector<Case> cases = {
      {"a", {}, {}},
      {"a", {"a"}, {{"next", "a"}, {"prev", "a"}, {"a", "a"}}},
      {"c", {"a", "b", "c"}, {{"next", "a"}, {"prev", "b"}, {"a", "a"}, {"b", "b"}, {"c", "c"}}},
      {"x", {"a", "b", "c"}, {{"next", "a"}, {"prev", "c"}, {"a", "a"}, {"b", "b"}, {"c", "c"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Offered::steps(c.current, c.names), c.want) << c.current;
}

TEST(Offered, VibeStepsFollowTheKnownSetListAndTheVibesOwnOffers) {
  const Names library{"a", "b", "c"};
  // Only the set's names the library has count; none known falls back to the library.
  Offered in_set = Offered::of("b", library, {"zz", "c", "b"}, {});
  EXPECT_TRUE(in_set.in_set);
  EXPECT_EQ(in_set.vibe_to("next"), "c");
  EXPECT_EQ(in_set.vibe_to("prev"), "c");
  Offered unknown_set = Offered::of("b", library, {"zz"}, {});
  EXPECT_FALSE(unknown_set.in_set);
  EXPECT_EQ(unknown_set.vibe_to("next"), "c");
  EXPECT_EQ(unknown_set.vibe_to("prev"), "a");

  Offered own = Offered::of("a", {}, {},
                            {offer("next", vibes::OfferKind::vibe, "x"), offer("a/b", vibes::OfferKind::vibe),
                             offer("drop", vibes::OfferKind::vibe), offer("k", vibes::OfferKind::knob),
                             offer("k", vibes::OfferKind::knob), offer("", vibes::OfferKind::knob)});
  EXPECT_EQ(own.vibe_steps, (Steps{{"next", "x"}, {"drop", "drop"}}));
  EXPECT_EQ(own.knobs, Names{"k"});
  EXPECT_EQ(own.vibe_to("a/b"), std::nullopt);

  Offered full = Offered::with_at_once(Offered::with_routings(own, "live", {"live", "quiet"}), Layer::inputs,
                                       "home", {"home", "studio"});
  EXPECT_EQ(full.routing_to("next"), "quiet");
  EXPECT_EQ(full.switch_to(Layer::inputs, "prev"), "studio");
  EXPECT_EQ(full.switch_to(Layer::outputs, "next"), std::nullopt);
  // A second entry for a layer replaces the first and goes last.
  full = Offered::with_at_once(Offered::with_at_once(full, Layer::outputs, "o", {"o"}), Layer::inputs,
                               "studio", {"studio"});
  ASSERT_EQ(full.at_once.size(), 2u);
  EXPECT_EQ(full.at_once[0].layer, Layer::outputs);
  EXPECT_EQ(full.switch_to(Layer::inputs, "next"), "studio");
}

TEST(VideoSetup, MixesTakeTheVibesLooksOnThemAndOfferControllerDrivenParameters) {
  zelmor_api::shaders::VideoMix screen;
  screen.name = "screen";
  screen.inputs = {{"cam", "cam1"}};
  zelmor_api::shaders::VideoMix wall;
  wall.name = "wall";
  vibes::VibeLook glow;
  glow.mix = "screen";
  glow.name = "glow";
  glow.amount = 0.5f;
  glow.param = {
      vibes::ShaderParam{"size", std::nullopt, nlohmann::json("controller"), std::nullopt, std::nullopt},
      vibes::ShaderParam{"hue", std::nullopt, nlohmann::json("beat"), std::nullopt, std::nullopt}};
  vibes::VibeLook elsewhere = glow;
  elsewhere.mix = "gone";
  const auto setup = swap::VideoSetup::of({screen, wall}, {glow, elsewhere}, {"cam1"});
  ASSERT_EQ(setup.mixes.size(), 2u);
  EXPECT_EQ(setup.mixes[0].actions, (Names{"video/screen/glow", "video/screen/glow/size"}));
  EXPECT_EQ(setup.mixes[0].inputs.at(0), (std::pair<std::string, std::string>{"cam", "cam1"}));
  EXPECT_TRUE(setup.mixes[1].looks.empty());
  EXPECT_EQ(setup.look_of("video/screen/glow"), 0.5f);
  EXPECT_EQ(setup.look_of("video/gone/glow"), std::nullopt);
}

TEST(Offered, DeafActionsAndTheLabelledList) {
  Offered o = Offered::of("b", {"a", "b"}, {},
                          {offer("drop", vibes::OfferKind::knob), offer("up", vibes::OfferKind::vibe, "a")});
  o = Offered::with_routings(o, "live", {"live"});
  o = Offered::with_at_once(o, Layer::mappings, "default", {"default", "gig"});
  const std::vector<std::pair<std::string, bool>> deaf = {
      {"knob/drop", false},    {"knob/rise", true},
      {"vibe/c", true},        {"vibe/up", false},
      {"vibe/next", false},    {"routing/quiet", true},
      {"routing/live", false}, {"mappings/gig", false},
      {"inputs/next", true},   {"mix/main/channel/#1/gain", false},
      {"scene/x", false},
  };
  for (const auto& [action, want] : deaf) EXPECT_EQ(o.deaf(action), want) << action;

  using zelmor_api::control::ActionInfo;
  using zelmor_api::control::ActionKind;
  const auto L = ActionKind::layer;
  EXPECT_EQ(o.actions(), (std::vector<ActionInfo>{
                             {"vibe/next", L, "Next vibe (a), on the bar"},
                             {"vibe/prev", L, "Previous vibe (a), on the bar"},
                             {"vibe/a", L, "Vibe a, on the bar"},
                             {"vibe/b", L, "Vibe b, on the bar"},
                             {"vibe/up", L, "up: vibe a, on the bar"},
                             {"knob/drop", ActionKind::continuous, "Knob drop of vibe b"},
                             {"routing/next", L, "Next routing (live), on the bar"},
                             {"routing/prev", L, "Previous routing (live), on the bar"},
                             {"routing/live", L, "Routing live, on the bar"},
                             {"mappings/next", L, "Next mapping set (gig), at once"},
                             {"mappings/prev", L, "Previous mapping set (gig), at once"},
                             {"mappings/default", L, "Mapping set default, at once"},
                             {"mappings/gig", L, "Mapping set gig, at once"},
                         }));
  const Offered set = Offered::of("a", {"a", "b"}, {"b", "a"}, {});
  EXPECT_EQ(set.actions()[0].what, "Next vibe in the set (b), on the bar");
  EXPECT_EQ(set.actions()[1].what, "Previous vibe in the set (b), on the bar");
  EXPECT_EQ(Offered::with_at_once(set, Layer::inputs, "x", {"x"}).actions().back().what,
            "Inputs file x, at once");
}

swap::VideoSetup looks_abc() {
  swap::VideoSetup setup;
  swap::SetupMix m;
  m.name = "m";
  m.looks = {{"a", 0.0f}, {"b", 1.0f}, {"c", 0.0f}};
  m.inputs = {{"cam", "one"}};
  m.actions = {"video/m/a", "video/m/a/speed", "video/m/b", "video/m/c"};
  setup.mixes = {m};
  setup.channels = {"one", "two"};
  return setup;
}

zelmor_api::swap::Swap swap_of(std::string_view text) {
  auto swap = zelmor_api::swap::Swap::of(text);
  EXPECT_TRUE(swap) << text << ": " << swap.error();
  return swap ? *swap : zelmor_api::swap::Swap{};
}

namespace video = zelmor_video::live::hub;

TEST(VideoSwaps, OfferedSwapsAndTheirLabels) {
  using zelmor_api::control::ActionInfo;
  using zelmor_api::control::ActionKind;
  const auto S = ActionKind::swap;
  EXPECT_EQ(swap::offered(looks_abc(), {"local·drums", "studio·keys", "local·bass"}),
            (std::vector<ActionInfo>{
                {"swap/video/m/shader/a/b/c/next/bar", S, "Swap the shader running on m"},
                {"swap/video/m/input/cam/one/two/next/bar", S, "Cut m\u2019s cam to another channel"},
                {"swap/video/m/fade/cam/4/one/two/next/bar", S,
                 "Fade m\u2019s cam to another channel over 4 beats"},
                {"swap/mix/main/drums/bass/next/bar", S, "Swap the channel heard in main"},
            }));
  swap::VideoSetup small = looks_abc();
  small.mixes[0].looks.resize(1);
  small.channels.resize(1);
  EXPECT_TRUE(swap::offered(small, {"local·drums"}).empty());
  // Every offered swap is an action the grammar takes back.
  for (const auto& info : swap::offered(looks_abc(), {"local·a", "local·b"})) swap_of(info.action);
}

TEST(VideoSwaps, FiringNextOverLooksSetsTheNextOnAndTheOthersOff) {
  const swap::VideoSetup setup = looks_abc();
  swap::LiveVideo live;
  const auto next = swap_of("swap/video/m/shader/a/b/c/next/bar");
  EXPECT_EQ(live.current(setup, next), 1u);
  EXPECT_EQ(live.fire(setup, next),
            (std::vector<swap::Write>{video::Value{"video/m/a", 0.0f}, video::Value{"video/m/b", 0.0f},
                                      video::Value{"video/m/c", 1.0f}}));
  EXPECT_EQ(live.amount(setup, "m", "c"), 1.0f);
  EXPECT_EQ(live.current(setup, next), 2u);

  // No look on: the first is picked. A look at 0.003 is not on; at 1/256 it is.
  swap::VideoSetup dark = setup;
  dark.mixes[0].looks = {{"a", 0.0f}, {"b", 0.003f}, {"c", 0.0f}};
  EXPECT_EQ(swap::LiveVideo{}.current(dark, next), std::nullopt);
  swap::LiveVideo from_dark;
  EXPECT_EQ(std::get<video::Value>(from_dark.fire(dark, next)[0]).value, 1.0f);
  dark.mixes[0].looks[1].second = 0.00390625f;
  EXPECT_EQ(swap::LiveVideo{}.current(dark, next), 1u);

  // A listed look the mix lacks is passed over; a missing pick changes nothing.
  swap::LiveVideo skip;
  EXPECT_EQ(skip.fire(setup, swap_of("swap/video/m/shader/zz/a/a/bar")).size(), 1u);
  EXPECT_TRUE(skip.fire(setup, swap_of("swap/video/m/shader/a/zz/zz/bar")).empty());
}

TEST(VideoSwaps, SlotsCutFadeAndGoHome) {
  const swap::VideoSetup setup = looks_abc();
  swap::LiveVideo live;
  EXPECT_EQ(live.fire(setup, swap_of("swap/video/m/input/cam/one/two/next/now")),
            (std::vector<swap::Write>{video::Cut{"two", "m/cam"}}));
  EXPECT_EQ(live.input(setup, "m", "cam"), "two");
  EXPECT_EQ(live.fire(setup, swap_of("swap/video/m/input/cam/one/two/next/now")),
            (std::vector<swap::Write>{video::Home{"m/cam"}}));
  EXPECT_TRUE(live.inputs.empty());
  EXPECT_EQ(live.fire(setup, swap_of("swap/video/m/fade/cam/2/one/two/one/now")),
            (std::vector<swap::Write>{video::Fade{2.0, "one", "m/cam"}}));
  EXPECT_EQ(live.inputs.at({"m", "cam"}), "one") << "a fade home still holds the slot live";
  EXPECT_TRUE(live.fire(setup, swap_of("swap/video/m/input/cam/one/three/three/now")).empty())
      << "a channel the setup lacks";

  // The engine's sources are this machine's channels by name; the live
  // choice keeps the id the swap names.
  swap::VideoSetup local = setup;
  local.mixes[0].inputs = {{"cam", "local·one"}};
  local.channels = {"local·one", "local·two"};
  swap::LiveVideo here;
  EXPECT_EQ(here.fire(local, swap_of("swap/video/m/input/cam/local·one/local·two/next/now")),
            (std::vector<swap::Write>{video::Cut{"two", "m/cam"}}));
  EXPECT_EQ(here.fire(local, swap_of("swap/video/m/fade/cam/4/local·one/local·two/local·two/now")),
            (std::vector<swap::Write>{video::Fade{4.0, "two", "m/cam"}}));
  EXPECT_EQ(here.input(local, "m", "cam"), "local·two");
}

TEST(VideoSwaps, AChangedSetupLetsGoOfWhatItCannotHonour) {
  const swap::VideoSetup setup = looks_abc();
  swap::LiveVideo live;
  live.values = {{"video/m/a", 1.0f}, {"video/m/a/speed", 0.5f}, {"video/m/b", 0.0f}, {"video/m/gone", 1.0f}};
  live.inputs = {{{"m", "cam"}, "two"}};
  swap::VideoSetup next = setup;
  next.mixes[0].looks[1].second = 0.5f;  // b's saved amount changed
  EXPECT_EQ(live.follow(setup, next), (std::vector<swap::Write>{video::Value{"video/m/b", std::nullopt}}));
  EXPECT_EQ(live.values, (std::map<std::string, float, std::less<>>{{"video/m/a", 1.0f}, {"video/m/a/speed", 0.5f}}));
  next.channels = {"one"};
  EXPECT_EQ(live.follow(setup, next), (std::vector<swap::Write>{video::Home{"m/cam"}}));
  EXPECT_TRUE(live.inputs.empty());

  live.values["video/m/ab"] = 0.25f;
  live.rename("m", "a", "b");
  EXPECT_EQ(live.values, (std::map<std::string, float, std::less<>>{
                             {"video/m/ab", 0.25f}, {"video/m/b", 1.0f}, {"video/m/b/speed", 0.5f}}));
}

TEST(VideoSwaps, TheSnapshotLaysOverTheApisMixes) {
  const swap::VideoSetup setup = looks_abc();
  swap::LiveVideo live;
  live.values = {{"video/m/c", 1.0f}, {"video/m/c/size", 0.5f}};
  const auto abc = swap_of("swap/video/m/shader/a/b/c/next/bar");
  const auto snapshot = live.live(setup, {abc, swap_of("swap/video/m/shader/a/b/c/prev/now"),
                                          swap_of("swap/video/m/input/cam/one/two/next/now")});
  ASSERT_EQ(snapshot.swaps.size(), 1u) << "one entry a distinct list";
  EXPECT_EQ(snapshot.swaps[0], (swap::VideoLive::Running{"m", {"a", "b", "c"}, "b"}));
  EXPECT_EQ(snapshot.values,
            (std::vector<std::pair<std::string, float>>{{"video/m/c", 1.0f}, {"video/m/c/size", 0.5f}}));

  zelmor_api::shaders::VideoMix m;
  m.name = "m";
  m.shaders.resize(2);
  m.shaders[0].name = "b";
  m.shaders[0].live_amount = 0.7f;
  m.shaders[1].name = "c";
  m.shaders[1].params.resize(1);
  m.shaders[1].params[0].name = "size";
  std::vector<zelmor_api::shaders::VideoMix> mixes{m};
  snapshot.onto(mixes);
  EXPECT_EQ(mixes[0].shaders[0].live_amount, std::nullopt);
  EXPECT_EQ(mixes[0].shaders[1].live_amount, 1.0f);
  EXPECT_EQ(mixes[0].shaders[1].params[0].live, 0.5f);
  ASSERT_EQ(mixes[0].swaps.size(), 1u);
  EXPECT_EQ(mixes[0].swaps[0].running, "b");
  swap::VideoLive{}.onto(mixes);
  EXPECT_EQ(mixes[0].shaders[1].params[0].live, std::nullopt);
  EXPECT_TRUE(mixes[0].swaps.empty());
}

}  // namespace
}  // namespace zelmor::control

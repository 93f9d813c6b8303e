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

vibes::VibeOffer offer(std::string name, vibes::OfferKind kind, std::optional<std::string> to = std::nullopt) {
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

  Offered full = Offered::with_at_once(Offered::with_routings(own, "live", {"live", "quiet"}), Layer::inputs, "home",
                                       {"home", "studio"});
  EXPECT_EQ(full.routing_to("next"), "quiet");
  EXPECT_EQ(full.switch_to(Layer::inputs, "prev"), "studio");
  EXPECT_EQ(full.switch_to(Layer::outputs, "next"), std::nullopt);
  // A second entry for a layer replaces the first and goes last.
  full = Offered::with_at_once(Offered::with_at_once(full, Layer::outputs, "o", {"o"}), Layer::inputs, "studio",
                               {"studio"});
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
  glow.param = {vibes::ShaderParam{"size", std::nullopt, nlohmann::json("controller"), std::nullopt, std::nullopt},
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

}  // namespace
}  // namespace zelmor::control

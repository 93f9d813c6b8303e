/*
 * Checks the naming helpers for video mixes, outputs, inputs and shader slots: which names are
 * refused and in what words, how a free name is counted up, and where a new channel lands.
 * Refusals come back as an optional text, so std::nullopt stands for acceptance. Small builders
 * make the mixes and outputs in memory, and the tests compare exact messages or whole values, so a
 * change of wording in the helpers has to be matched here.
 */
#include "ovanti-zelmor/setup/shaders/names.hpp"

#include <gtest/gtest.h>

namespace zelmor::shaders::edit {
namespace {

namespace sh = zelmor_api::shaders;

// Starts with a space because each expectation puts the kind and the quoted name in front of it.
const std::string kNameRule =
    " is not a vibe name: letters, digits, - _ . and spaces, at most 64, not starting with .";

// The mix is called "stage", which is why shader refusals open with that word. Each input reads
// the local channel of its own name: "cam" gets "local·cam".
sh::VideoMix mix_with(std::vector<std::string> inputs, std::vector<std::string> looks) {
  sh::VideoMix mix;
  mix.name = "stage";
  for (auto& i : inputs) mix.inputs.push_back({i, "local·" + i});
  for (auto& l : looks) {
    sh::ShaderSlot s;
    s.name = l;
    mix.shaders.push_back(s);
  }
  return mix;
}

std::vector<sh::VideoMix> mixes_named(std::vector<std::string> names) {
  std::vector<sh::VideoMix> out;
  for (auto& n : names) out.push_back(sh::VideoMix{.name = n});
  return out;
}

sh::VideoOutput output(std::string name, std::optional<std::string> mix = std::nullopt) {
  return sh::VideoOutput{.name = std::move(name), .mix = std::move(mix)};
}

TEST(VideoNames, ChecksRefuseInTheirOrder) {
  const auto mixes = mixes_named({"wall"});
  EXPECT_EQ(check_mix_name_among("wall", mixes), "there is a video mix \"wall\" already");
  EXPECT_EQ(check_mix_name_among("a/b", mixes), "video mix \"a/b\"" + kNameRule);
  // "current" keeps to the character rule and is refused only because it is reserved.
  EXPECT_EQ(check_mix_name_among("current", mixes), "video mix \"current\" is reserved (vibe_new's from)");
  EXPECT_EQ(check_mix_name_among("side", mixes), std::nullopt);
  EXPECT_EQ(check_output_name("stage", {output("stage")}), "there is a video output \"stage\" already");
  EXPECT_EQ(check_output_name(" x", {}), "video output \" x\"" + kNameRule);
  // Taken comes before the rule.
  const auto mix = mix_with({"cam"}, {"a/b"});
  EXPECT_EQ(check_shader_name(mix, "cam"), "stage has a shader or an input \"cam\" already");
  EXPECT_EQ(check_shader_name(mix, "a/b"), "stage has a shader or an input \"a/b\" already");
  EXPECT_EQ(check_shader_name(mix, ".x"), "shader \".x\"" + kNameRule);
}

TEST(VideoNames, FreeNamesCountUp) {
  EXPECT_EQ(free_mix_name("", {}), "Video 1");
  // With 1 and 2 in use the count arrives at 3; a wanted name that is free is returned as it is.
  EXPECT_EQ(free_mix_name("Video 1", mixes_named({"Video 1", "Video 2"})), "Video 3");
  EXPECT_EQ(free_mix_name("wall", mixes_named({"Video 1"})), "wall");
  EXPECT_EQ(free_output_name("stage", {}), "stage");
  // Outputs keep the wanted name and add a suffix from 2 on, so with "stage" and "stage-2" taken
  // the answer is "stage-3".
  EXPECT_EQ(free_output_name("stage", {output("stage"), output("stage-2")}), "stage-3");
}

TEST(VideoNames, InputNamesComeFromTheChannel) {
  // The "local·" prefix is dropped and the slash, which no name may hold, becomes a dash. Another
  // prefix stays, with its separator turned into a dash as well.
  EXPECT_EQ(input_name(nullptr, "local·Cam/2"), "Cam-2");
  // Nothing usable is left after the prefix, so a fixed word stands in.
  EXPECT_EQ(input_name(nullptr, "local·..."), "input");
  EXPECT_EQ(input_name(nullptr, "other·cam"), "other-cam");
  EXPECT_EQ(input_name(nullptr, "local·Kamera Ü"), "Kamera Ü");
  // Cut at 60, four below the 64 the rule allows, which leaves room for a suffix such as "-2".
  EXPECT_EQ(input_name(nullptr, std::string(70, 'a')), std::string(60, 'a'));
  const auto mix = mix_with({"cam"}, {"cam-2"});
  // An input holds "cam" and a shader holds "cam-2". Both kinds share one namespace, so the count
  // has to go past both.
  EXPECT_EQ(input_name(&mix, "cam"), "cam-3");
}

TEST(VideoNames, NoMixListsTheRoutingsOrSaysNone) {
  EXPECT_EQ(no_mix("x", {}), "no video mix \"x\" in the routing (there is: none)");
  EXPECT_EQ(no_mix("x", {"a", "b"}), "no video mix \"x\" in the routing (there is: a, b)");
}

TEST(VideoNames, SetInputsRefusesAndKeepsTheOldSlots) {
  using Specs = std::vector<sh::VideoInputSpec>;
  struct InputsCase {
    Specs specs;
    std::string refusal;
  };
  // A plain string gives both name and channel, with "local·" left out of the name. That is why
  // "cam" and "local·cam" collide, while "other·cam" stays whole and breaks the character rule.
  const std::vector<InputsCase> cases{
      {{std::string("cam"), sh::NamedInput{"cam", "other·cam"}}, "two inputs are named \"cam\""},
      {{std::string("cam"), std::string("local·cam")}, "two inputs are named \"cam\""},
      {{sh::NamedInput{"left", "   "}}, "input \"left\" names no channel"},
      {{std::string("other·cam")}, "input \"other·cam\"" + kNameRule},
      {{std::string("current")}, "input \"current\" is reserved (vibe_new's from)"},
      {{std::string("glow")},
       "\"glow\" is a shader's name on this mix already (inputs and shaders share one "
       "namespace)"},
  };
  for (const InputsCase& c : cases) {
    // A fresh mix for each case, so the check of the old slot can't be upset by an earlier case.
    auto mix = mix_with({"old"}, {"glow"});
    EXPECT_EQ(set_inputs(mix, c.specs), c.refusal);
    EXPECT_EQ(mix.inputs, (std::vector<sh::VideoSlot>{{"old", "local·old"}}));
  }
  auto mix = mix_with({"old"}, {"glow"});
  // Only names must differ: "cam" and "left" may both read "local·cam". A channel given without a
  // prefix is taken as local.
  EXPECT_EQ(set_inputs(mix, {std::string("local·cam"), sh::NamedInput{"left", "cam"},
                             sh::NamedInput{"far", "other·cam"}}),
            std::nullopt);
  EXPECT_EQ(mix.inputs,
            (std::vector<sh::VideoSlot>{{"cam", "local·cam"}, {"left", "local·cam"}, {"far", "other·cam"}}));
  // An empty list is valid and clears the inputs; it does not mean "leave as is".
  EXPECT_EQ(set_inputs(mix, {}), std::nullopt);
  EXPECT_TRUE(mix.inputs.empty());
}

TEST(VideoNames, FeedPlacesANewChannel) {
  const auto main = mixes_named({"main"});
  // An output shows "main" already, so the free output "side" is left alone. In the next case
  // nothing shows "main", and "side" is taken for it.
  EXPECT_EQ(feed("local·cam", main, {output("stage", "main"), output("side")}),
            (Feed{.mix = "main", .input = "cam"}));
  EXPECT_EQ(feed("local·cam", main, {output("side")}),
            (Feed{.mix = "main", .input = "cam", .output = "side"}));
  // An output routed to a mix that does not exist still counts as in use.
  EXPECT_EQ(feed("local·cam", main, {output("side", "gone")}), (Feed{.mix = "main", .input = "cam"}));
  EXPECT_EQ(feed("local·cam", {}, {output("side", "gone")}),
            (Feed{.mix = "Video 1", .input = "cam", .new_mix = true}));
  // With neither mixes nor outputs, both are made and the mix takes the output's name.
  const Feed first = feed("local·cam", {}, {});
  EXPECT_EQ(
      first,
      (Feed{.mix = "stage", .input = "cam", .output = "stage", .new_output = "stage", .new_mix = true}));
  std::vector<sh::VideoOutput> outputs;
  first.onto_outputs(outputs);
  ASSERT_EQ(outputs.size(), 1U);
  EXPECT_EQ(outputs[0], output("stage", "stage"));
  EXPECT_TRUE(outputs[0].record);
}

}  // namespace
}  // namespace zelmor::shaders::edit

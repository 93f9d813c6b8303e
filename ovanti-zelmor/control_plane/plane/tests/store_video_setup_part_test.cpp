// The video setup on its own: the running mixes joined from the routing's
// mixes and the looks, the routing's `[[video]]` rows following the outputs,
// and the configuration's outputs kept beside the running ones.
#include <functional>

#include <gtest/gtest.h>

#include "ovanti-zelmor/control_plane/plane/store_video_setup.hpp"

namespace zelmor::plane::store_video_setup_part_test {
namespace {

namespace sh = zelmor_api::shaders;

// Apart from its name each look is filled in alike, so two calls with the same mix and names give
// equal mixes. The checks with `holds` count on that. No names gives a mix without looks.
sh::VideoMix looks(std::string mix, std::vector<std::string> names) {
  sh::VideoMix m;
  m.name = std::move(mix);
  for (std::string& n : names) m.shaders.push_back({std::move(n), "glow.frag", {}, 1.0f, {}, {}});
  return m;
}

// An output without a mix shows none, and gets no row in the routing.
sh::VideoOutput output(std::string name, std::optional<std::string> mix) {
  sh::VideoOutput o;
  o.name = std::move(name);
  o.mix = std::move(mix);
  return o;
}

// Only the names are filled in; which mix an output shows comes from the routing's rows.
std::vector<config::MachineVideo> machine(std::vector<std::string> names) {
  std::vector<config::MachineVideo> out(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) out[i].name = std::move(names[i]);
  return out;
}

TEST(VideoSetupPart, RunningMixesFollowTheRoutingsOrderWithTheLooksOnThem) {
  parts::VideoSetup setup;
  // The looks are given as side, gone, wall, while the routing has wall, side, bare. Joining by
  // position would put the blur look on "wall"; the join has to go by the mix's name.
  setup.set_looks({looks("side", {"blur"}), looks("gone", {"x"}), looks("wall", {"glow", "edge"})});
  // Each entry is a mix's name, its input slots and the audio it goes with, if any.
  const std::vector<routing::MixSlots> mixes{{"wall", {{"a", "local·cam"}}, "booth"}, {"side", {}, std::nullopt}, {"bare", {}, std::nullopt}};
  const std::vector<sh::VideoMix> running = setup.running_mixes(mixes);
  ASSERT_EQ(running.size(), 3u);
  EXPECT_EQ(running[0].name, "wall");
  EXPECT_EQ(running[0].audio, "booth");
  ASSERT_EQ(running[0].inputs.size(), 1u);
  EXPECT_EQ(running[0].inputs[0].channel, "local·cam");
  ASSERT_EQ(running[0].shaders.size(), 2u);
  EXPECT_EQ(running[0].shaders[1].name, "edge");
  EXPECT_EQ(running[1].shaders.size(), 1u);
  // A mix without looks has none; looks of a mix the routing lacks show nowhere.
  EXPECT_TRUE(running[2].shaders.empty());
}

TEST(VideoSetupPart, TheRoutingsRowsFollowTheOutputsAndKeepOtherMachines) {
  parts::VideoSetup setup;
  std::vector<routing::RoutingVideo> rows{{"beamer", "wall"}, {"other-machine", "wall"}, {"stage", "side"}};
  // Outputs and rows are joined by name: "beamer" gets "wall" and "stage" gets "side".
  // "other-machine" is not among this machine's outputs, so its row is passed over.
  setup.read_outputs(machine({"beamer", "stage"}), rows);
  EXPECT_EQ(setup.outputs()[0].mix, "wall");
  // Right after reading, the configured and the running outputs are the same; they part once put
  // changes the running ones.
  EXPECT_EQ(setup.config_video(), setup.outputs());

  // Looks unchanged (same names and shaders): only the outputs move.
  EXPECT_FALSE(setup.put({}, {output("beamer", "side"), output("stage", std::nullopt), output("new", "wall")}, rows));
  // The row this machine does not own stays first. "beamer" is written again behind it with its
  // new mix, "stage" loses its row because it shows no mix now, and "new" gains one.
  const std::vector<routing::RoutingVideo> expected{{"other-machine", "wall"}, {"beamer", "side"}, {"new", "wall"}};
  EXPECT_EQ(rows, expected);
  // An output taken away takes its row; the other machine's stays.
  EXPECT_TRUE(setup.put({looks("wall", {"glow"})}, {output("new", "wall")}, rows));
  // That put returned true because a look on "wall" came in where there were none. "beamer" was an
  // output until then, so its row goes with it.
  const std::vector<routing::RoutingVideo> left{{"other-machine", "wall"}, {"new", "wall"}};
  EXPECT_EQ(rows, left);
  EXPECT_TRUE(setup.holds({looks("wall", {"glow"})}, {output("new", "wall")}));
  // The outputs are the same as above, so the differing look alone makes this false.
  EXPECT_FALSE(setup.holds({looks("wall", {"edge"})}, {output("new", "wall")}));
}

TEST(VideoSetupPart, TheConfigurationsOutputsTakeTheNewOnesByName) {
  parts::VideoSetup setup;
  std::vector<routing::RoutingVideo> rows;
  setup.read_outputs(machine({"beamer", "spare"}), rows);
  // Changes only what runs: "spare" stops running but stays among the configuration's outputs.
  setup.put({}, {output("beamer", std::nullopt)}, rows);
  // `spare` is not running, yet the configuration keeps it; `beamer` is replaced.
  sh::VideoOutput beamer = output("beamer", std::nullopt);
  // The flag tells the new "beamer" from the one read at the start, which has the same name.
  beamer.window = true;
  setup.keep_config_video({beamer, output("added", std::nullopt)});
  ASSERT_EQ(setup.config_video().size(), 3u);
  // Outputs named in the call leave their old place and are added at the end, in the order given.
  // From beamer, spare the list becomes spare, beamer, added.
  EXPECT_EQ(setup.config_video()[0].name, "spare");
  EXPECT_TRUE(setup.config_video()[1].window);
  // Found by name and renamed where it stands, so the order does not change.
  setup.rename_config_output("spare", "backup");
  EXPECT_EQ(setup.config_video()[0].name, "backup");
}

TEST(VideoSetupPart, TheLooksComeBackFromTheHistorysDocuments) {
  parts::VideoSetup setup;
  // "side" has no looks, so the way through the document is tried with an empty mix as well.
  setup.set_looks({looks("wall", {"glow", "edge"}), looks("side", {})});
  const std::vector<sh::VideoMix> back = parts::VideoSetup::looks_of(setup.looks_doc());
  EXPECT_TRUE(setup.holds(back, {}));
}

// A look edited in one value only is put in place and says where; any
// other edit leaves the looks as they were.
TEST(VideoSetupPart, OnlyAnEditOfOneValueIsPutInPlace) {
  using Place = parts::VideoSetup::ValuePlace;
  // Builds the mix afresh on each call, so an edit in one case cannot reach the next. The look
  // under test is the second one: "speed" has a value, while "hue" has a drive and no value.
  const auto with_params = [] {
    sh::VideoMix wall = looks("wall", {"edge", "glow"});
    wall.shaders[1].params = {{.name = "speed", .value = 0.25F},
                              {.name = "hue", .source = sh::param_source::Beat{}}};
    return wall;
  };
  struct Case {
    const char* what;
    std::function<void(sh::ShaderSlot&)> edit;
    // Where the edit should land, or none if it must be refused. Place{1, 0} is the second look's
    // first setting; a place without a setting, as in Place{1, nullopt}, means the look's amount.
    std::optional<Place> place;
  };
  // Setting or clearing one value counts as an edit in place, also on a driven setting, whose
  // drive stays. An unchanged look is refused as well, since there is no place to name.
  const std::vector<Case> cases{
      {"a value", [](auto& s) { s.params[0].value = 0.5F; }, Place{1, 0}},
      {"a driven setting's value", [](auto& s) { s.params[1].value = 0.5F; }, Place{1, 1}},
      {"the value back to the default", [](auto& s) { s.params[0].value.reset(); }, Place{1, 0}},
      {"the amount", [](auto& s) { s.amount = 0.5F; }, Place{1, std::nullopt}},
      {"nothing", [](auto&) {}, std::nullopt},
      {"two values", [](auto& s) { s.params[0].value = 0.5F, s.amount = 0.5F; }, std::nullopt},
      {"a drive", [](auto& s) { s.params[0].source = sh::param_source::Bar{}; }, std::nullopt},
      {"a setting added", [](auto& s) { s.params.push_back({.name = "size", .value = 1.0F}); }, std::nullopt},
      {"a setting dropped", [](auto& s) { s.params.pop_back(); }, std::nullopt},
      {"the file", [](auto& s) { s.file = "other.frag"; }, std::nullopt},
      {"a bind", [](auto& s) { s.bind["src"] = "edge"; }, std::nullopt},
      {"another look", [](auto& s) { s.name = "blur"; }, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    parts::VideoSetup setup;
    setup.set_looks({looks("side", {"glow"}), with_params()});
    // A copy, so the edit does not touch what the setup holds until put_value takes it.
    sh::ShaderSlot edited = with_params().shaders[1];
    c.edit(edited);
    // Both mixes have a look called "glow", so the mix's name is needed to find the right one. The
    // case that renames the look to "blur" matches nothing in "wall".
    const auto place = setup.put_value("wall", edited);
    // Asserted, not expected, because the checks below read both places.
    ASSERT_EQ(place.has_value(), c.place.has_value());
    if (!place) {
      // Compares the whole mix, so a change left on the neighbouring look would show too.
      EXPECT_EQ(setup.looks().at(1), with_params()) << "a refused edit changes nothing";
      continue;
    }
    EXPECT_EQ(place->look, c.place->look);
    EXPECT_EQ(place->param, c.place->param);
    EXPECT_EQ(setup.looks().at(1).shaders[1], edited);
    EXPECT_EQ(setup.looks().at(0), looks("side", {"glow"})) << "the other mix keeps its looks";
  }
  EXPECT_FALSE(parts::VideoSetup().put_value("wall", with_params().shaders[1])) << "no mix of that name";
}

}  // namespace
}  // namespace zelmor::plane::store_video_setup_part_test

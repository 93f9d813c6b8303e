/*
 * Tests that the name lists taken from a view keep the order of its rows, and that a remembered
 * selection moves with a rename but stays put after a removal. Both tests start from the same
 * small view and alter it or a copy.
 */
#include "ovanti-zelmor/gui/model/rename/names.hpp"

#include <gtest/gtest.h>

#include "ovanti-zelmor/gui/model/rename/renaming.hpp"

namespace zelmor::gui::rename {
namespace {

using Texts = std::vector<std::string>;

view::View band() {
  view::View v;
  for (const char* id : {"local\u00b7mic", "local\u00b7keys"}) {
    view::ChannelRow row;
    row.id = id;
    v.channels.push_back(row);
  }
  view::DestRow lights;
  lights.name = "lights";
  view::DestRow desk;
  desk.name = "desk";
  // The desk has a device but plays monitor, so it does not keep the "audio out" placeholder away.
  desk.mix = zelmor_api::monitor::MonitorMix::make("monitor");
  desk.target.audio_out = "USB";
  v.dests = {lights, desk};
  zelmor_api::shaders::VideoOutput wall;
  wall.name = "wall";
  v.video_outputs = {wall};
  zelmor_api::shaders::VideoMix stage;
  stage.name = "stage";
  v.video_mixes = {stage};
  for (const char* name : {"main", "monitor"}) {
    view::MixRow mix;
    mix.name = name;
    v.mix_rows.push_back(mix);
  }
  return v;
}

TEST(Names, FiveListsInTheViewsOrderWithTheOutputsColumnsRows) {
  view::View v = band();
  const Names n = Names::of(v);
  EXPECT_EQ(n.channels, (Texts{"local\u00b7mic", "local\u00b7keys"}));
  // No destination plays main on a device: the column ends with its
  // placeholder.
  EXPECT_EQ(n.outputs, (Texts{"main", "lights", "desk", "wall", "audio out"}));
  EXPECT_EQ(n.video_outputs, Texts{"wall"});
  EXPECT_EQ(n.video_mixes, Texts{"stage"});
  EXPECT_EQ(n.mixes, (Texts{"main", "monitor"}));
  // Main on a device: no placeholder; a device-less destination playing main
  // does not count.
  v.dests[1].mix = zelmor_api::monitor::MonitorMix::make("main");
  EXPECT_EQ(Names::of(v).outputs, (Texts{"main", "lights", "desk", "wall"}));
  v.dests[1].target.audio_out.reset();
  EXPECT_EQ(Names::of(v).outputs.back(), "audio out");
}

TEST(Names, ASelectionFollowsARenamedOutputAcrossViews) {
  const view::View before = band();
  view::View after = before;
  // Both lists hold five names and differ at position 1, after main. The new name is not among the
  // old ones, so the selection moves.
  after.dests[0].name = "stage lights";
  std::string selected = "lights";
  follow(selected, Names::of(before).outputs, Names::of(after).outputs);
  EXPECT_EQ(selected, "stage lights");
  // A channel removed: lengths differ and the selection stays.
  std::string channel = "local\u00b7keys";
  // The removed channel is the selected one, at position 1 of the old list. The new list has one
  // name, so without the length check follow would read past its end.
  after.channels.pop_back();
  follow(channel, Names::of(before).channels, Names::of(after).channels);
  EXPECT_EQ(channel, "local\u00b7keys");
}

}  // namespace
}  // namespace zelmor::gui::rename

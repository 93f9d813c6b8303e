#include "ovanti-zelmor/gui/mix_tab/video_cards/cards.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/tests/headless.hpp"

namespace vc = zelmor::gui::video_cards;

TEST(VideoCards, UnfoldOnlyWithRoomForTheCardsBelow) {
  // Three slots unfolded: 48 + 34 + 6 + 78.
  EXPECT_EQ(vc::fitted_height(false, 3, 100, 0, 400), 166);
  // Two mixes and little room: the first keeps its header when its full
  // height and 60 for the second do not fit.
  EXPECT_EQ(vc::fitted_height(false, 3, 100, 1, 300), 48);
  EXPECT_EQ(vc::fitted_height(false, 3, 100, 1, 326), 166);
  EXPECT_EQ(vc::fitted_height(true, 3, 100, 0, 400), 48);
}

namespace {

namespace view = zelmor::gui::view;
namespace kit = zelmor::gui::kit;
namespace op = zelmor::gui::op;
namespace shaders = zelmor_api::shaders;

// One frame of the cards over `v` with the pointer at `mouse`; the frame's marks line.
struct Cards {
  kit::testing::Headless headless{ImVec2(800, 900)};
  view::View v;
  std::vector<op::Op> ops;
  kit::Tips tips;
  zelmor::gui::reading::Readings live;
  vc::Drawn drawn;
  std::string marks;
  void frame(ImVec2 mouse, bool down, bool folded = false) {
    headless.frame(mouse, down, [&] {
      const zelmor::gui::frame::Frame f{{{0, 0}, {800, 900}}, v, {}, live, 0, ops, tips};
      const vc::Around around{300, 600, 100, 880, true, true, folded, std::nullopt};
      drawn = vc::cards(f, around);
      // The mix tab's missing mixes would come between; none here.
      vc::add_button(f, around, drawn.bottom, drawn);
      marks = kit::marks::line();
    });
  }
  void click(const std::string& id) {
    const auto at = marks.find("\"id\":\"" + id + "\",\"rect\":[");
    ASSERT_NE(at, std::string::npos) << id;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::sscanf(marks.c_str() + marks.find('[', at) + 1, "%f,%f,%f,%f", &x0, &y0, &x1, &y1);
    const ImVec2 c{(x0 + x1) / 2, (y0 + y1) / 2};
    frame(c, false);
    frame(c, true);
    frame(c, false);
  }
  bool says(const std::string& text) const { return marks.find("\"" + text + "\"") != std::string::npos; }
};

}  // namespace

TEST(VideoCards, SlotsLooksAndTheRenderTimeAndTheNextFreeMix) {
  Cards c;
  view::ChannelRow cam;
  cam.id = "local\u00b7cam";
  cam.video = view::VideoRow{};
  c.v.channels = {cam};
  shaders::VideoMix stage{"Video 1", {{"cam", "local\u00b7cam"}, {"wide", "local\u00b7gone"}}, {}, {}, {}};
  for (int i = 0; i < 8; ++i) {
    shaders::ShaderSlot look;
    look.name = "a rather long look name " + std::to_string(i);
    stage.shaders.push_back(look);
  }
  c.v.video_mixes = {stage};
  shaders::ShaderChainStatus status;
  status.mix = "Video 1";
  status.time = shaders::PassTime{16.7f, true};
  c.v.chain_status = {status};
  c.frame({0, 0}, false);
  // A slot named like its present channel says nothing more; a missing one says so.
  EXPECT_TRUE(c.says("cam"));
  EXPECT_FALSE(c.says("\u2190 local\u00b7cam"));
  EXPECT_TRUE(c.says("\u2190 local\u00b7gone \u00b7 missing"));
  EXPECT_TRUE(c.says("wide: not on this machine"));
  EXPECT_TRUE(c.says("16.70 ms"));
  // The chips stop before the render time and count the rest.
  std::size_t chips = 0;
  for (auto at = c.marks.find("\"id\":\"look:"); at != std::string::npos; at = c.marks.find("\"id\":\"look:", at + 1))
    ++chips;
  EXPECT_GT(chips, 0u);
  EXPECT_LT(chips, 8u);
  EXPECT_TRUE(c.says("+" + std::to_string(8 - chips)));
  // The two slots' wires end on the card; nothing shows the mix, so no wire leaves it.
  EXPECT_EQ(c.drawn.targets.size(), 2u);
  EXPECT_TRUE(c.drawn.sources.empty());

  c.click("add-video-mix");
  ASSERT_EQ(c.ops.size(), 1u);
  EXPECT_EQ(op::get<op::NewVideoMix>(c.ops[0]), (op::NewVideoMix{"Video 2", {}, std::nullopt}));
  EXPECT_EQ(c.drawn.made, "Video 2");
  c.click("video-mix-card:Video 1");
  EXPECT_EQ(c.drawn.toggle, "Video 1");
}

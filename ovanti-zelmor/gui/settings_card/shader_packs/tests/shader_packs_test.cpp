/*
 * Checks the shader packs block at three depths: the words for a pack, the block's own state, and
 * whole frames drawn in a headless toolkit. In the frame tests the fixture stands in for the
 * window: frame() returns the ops the block asks for, the test answers by handing over a slot and
 * filling it, and a later frame collects the answer. The order matters, since each step starts
 * from what the earlier frames left in the block.
 */
#include "ovanti-zelmor/gui/settings_card/shader_packs/shader_packs.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <optional>

#include "ovanti-zelmor/gui/widgets/card/draw.hpp"
#include "ovanti-zelmor/gui/widgets/card/tests/click.hpp"
#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/tests/headless.hpp"

namespace zelmor::gui::shader_packs {
namespace {

ShaderPack pack(std::string name) {
  ShaderPack p;
  p.name = name;
  p.title = name + " pack";
  p.description = "shaders of " + name;
  p.version = "1.0";
  return p;
}

TEST(ShaderPackWords, VersionsAndTheRowLine) {
  ShaderPack p = pack("glow");
  p.version.reset();
  EXPECT_EQ(version_words(p), "not installed");
  p.version = "1.2";
  EXPECT_EQ(version_words(p), "not installed · 1.2");
  p.installed = "1.0";
  p.version.reset();
  EXPECT_EQ(version_words(p), "1.0 installed");
  p.version = "1.2";
  p.update = true;
  EXPECT_EQ(version_words(p), "1.0 installed · 1.2 to update to");
  p.newer = za::shaders::ShaderPackNewer{"2.0", "3.1"};
  EXPECT_EQ(version_words(p), "1.0 installed · 1.2 to update to · 2.0 needs zelmor 3.1");

  // The unit follows the size: 300,001 of 850,000 bytes reads 301/850 KB, the part done rounded
  // up, while a total of 12,500,000 reads in MB with one decimal. 0 of 0 counts as no progress
  // known, and progress is ignored when nothing installs.
  struct Case {
    std::optional<std::uint64_t> done, total;
    bool installing;
    card::Words words;
  } cases[] = {
      {300'001, 850'000, true, {"installing: downloading 301/850 KB", true}},
      {3'000'000, 12'500'000, true, {"installing: downloading 3.0/12.5 MB", true}},
      {std::nullopt, std::nullopt, true, {"installing…", true}},
      {0, 0, true, {"installing…", true}},
      {5, 10, false, {"shaders of glow", false}},
  };
  for (const auto& c : cases) {
    ShaderPack q = pack("glow");
    q.done = c.done;
    q.total = c.total;
    EXPECT_EQ(line(q, c.installing), c.words) << c.words.text;
  }
  // The pack's own flag is enough: the caller passes false here and the row still says it
  // installs.
  ShaderPack by_hub = pack("glow");
  by_hub.installing = true;
  EXPECT_EQ(line(by_hub, false).text, "installing…");
  ShaderPack failed = pack("glow");
  failed.error = "glow.frag: the digest is not the offer's";
  EXPECT_EQ(line(failed, false), (card::Words{"glow.frag: the digest is not the offer's", true}));
}

TEST(ShaderPackBlock, RemovalAndPutKeepTheRows) {
  Block b;
  // The block has no list yet, so the first put also has to create one.
  b.put(pack("glow"));
  b.put(pack("warp"));
  // A string answer is a refused removal: it becomes the error and both rows stay.
  b.removed(std::string("the playing vibe uses glow.frag"));
  ASSERT_EQ(b.list->packs.size(), 2U);
  EXPECT_EQ(b.error, "the playing vibe uses glow.frag");
  ShaderPack gone = pack("glow");
  gone.description = "removed";
  // A pack as the answer replaces the row of the same name in place and clears the error; the row
  // isn't dropped, since the pack can be installed again.
  b.removed(gone);
  EXPECT_FALSE(b.error);
  ASSERT_EQ(b.list->packs.size(), 2U);
  EXPECT_EQ(b.list->packs[0].description, "removed");
}

class ShaderPackFrames : public ::testing::Test {
 protected:
  void SetUp() override { headless_.emplace(ImVec2(800, 600)); }
  void TearDown() override { headless_.reset(); }
  // The default mouse position lies outside the display, so a plain frame neither hovers nor
  // presses a row.
  std::vector<op::Op> frame(ImVec2 mouse = {-100, -100}, bool down = false) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = mouse;
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    std::vector<op::Op> ops;
    card::draw::area("t", {{0, 0}, {800, 600}}, [&] { block.ui({{20, 20}, {780, 580}}, card::Theme{}, ops); });
    ImGui::Render();
    return ops;
  }
  std::vector<op::Op> click(Rect rect) {
    return card::testing::click(rect, [&](ImVec2 at, bool down) { return frame(at, down); });
  }
  Rect button(const std::string& name) const {
    for (const auto& [n, r] : block.rects.buttons)
      if (n == name) return r;
    return card::nowhere;
  }
  std::optional<kit::testing::Headless> headless_;
  Block block;
};

TEST_F(ShaderPackFrames, ListsOnShowingPollsWhileInstallingAndTakesOneInstallAtATime) {
  EXPECT_EQ(frame(), std::vector<op::Op>{op::ListShaderPacks{}});
  // The listing is asked for once per showing, even while no slot has been handed over.
  EXPECT_TRUE(frame().empty());
  ListSlot listing;
  // The slot goes in by value and is filled afterwards through the test's own copy, so copies must
  // share one answer.
  block.listing(listing);
  listing.put(ShaderPackList{{pack("glow"), pack("warp")}, std::nullopt});
  EXPECT_TRUE(frame().empty());
  ASSERT_EQ(block.list->packs.size(), 2U);
  EXPECT_EQ(click(button("glow")), std::vector<op::Op>{op::InstallShaderPack{"glow"}});
  InstallSlot install;
  block.installing("glow", install);
  // The install polls the listing at once; its button is gone and the
  // other pack's does nothing while it runs.
  EXPECT_EQ(frame(), std::vector<op::Op>{op::ListShaderPacks{}});
  EXPECT_EQ(block.repaint_s, 0.125);
  EXPECT_TRUE(button("glow").empty());
  EXPECT_TRUE(click(button("warp")).empty());
  // A failed install says why and installs nothing.
  install.put(std::string("can't read glow.frag: 404"));
  frame();
  EXPECT_FALSE(block.install);
  EXPECT_EQ(block.error, "can't read glow.frag: 404");
  EXPECT_FALSE(block.list->packs[0].installed);
  // Drawn again after a frame without it: the block asks afresh and
  // forgets the error.
  ImGui::NewFrame();
  // This frame moves the toolkit's frame number on without drawing the block, so its last showing
  // is no longer the frame before.
  ImGui::Render();
  EXPECT_EQ(frame(), std::vector<op::Op>{op::ListShaderPacks{}});
  EXPECT_FALSE(block.error);
}

// A listing the hub refused leaves its error to say why: the block claims
// no answer is on its way.
TEST_F(ShaderPackFrames, AFailedListingSaysNoMoreIsAsked) {
  // The second line must lack words the first one held, so the marks are ended before each frame
  // is drawn.
  const auto drawn = [&] {
    kit::marks::end_frame(false);
    frame();
    return kit::marks::line();
  };
  EXPECT_NE(drawn().find("asking "), std::string::npos);
  ListSlot listing;
  block.listing(listing);
  listing.put(std::string("shader packs are not set up on this hub"));
  const std::string line = drawn();
  EXPECT_EQ(block.error, "shader packs are not set up on this hub");
  EXPECT_EQ(line.find("asking "), std::string::npos) << line;
}

}  // namespace
}  // namespace zelmor::gui::shader_packs

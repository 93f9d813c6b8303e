/*
 * These tests build small views by hand and check what the shaders tab makes of them: the status
 * words for a look, the edit buffers and chosen slot that survive a changed list of looks, the
 * look that opens, and the source offered for checking. Except for the last, they call the tab's
 * functions directly without drawing. The last test draws whole frames without a screen, reads
 * back the texts and rectangles recorded for a frame, then clicks across the banner. The views
 * come from one helper, and a test changes only the fields it is about.
 */
#include "ovanti-zelmor/gui/video/shaders_tab/tab.hpp"

#include <algorithm>

#include <gtest/gtest.h>
#include <imgui.h>

#include <nlohmann/json.hpp>

#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/tests/headless.hpp"

namespace zelmor::gui::shaders_tab {
namespace {

namespace sh = zelmor_api::shaders;

// Makes one mix per pair, in the order given, and one slot per look name. A look "glow" gets the
// file "glow.frag"; amounts and the chain status keep their defaults, so a test must set them
// itself.
view::View with_looks(std::vector<std::pair<std::string, std::vector<std::string>>> mixes) {
  view::View v;
  for (auto& [name, looks] : mixes) {
    sh::VideoMix mix;
    mix.name = name;
    for (auto& look : looks) {
      sh::ShaderSlot slot;
      slot.name = look;
      slot.file = look + ".frag";
      mix.shaders.push_back(slot);
    }
    v.video_mixes.push_back(mix);
  }
  return v;
}

TEST(Runs, WordsFollowTheStatusAndTheAmount) {
  struct Case {
    const char* what;
    std::optional<float> amount;  // none: the look is not in the view
    bool status = false;
    bool running = false;
    bool error = false;
    std::optional<float> live;
    Runs want;
  };
  using T = Runs::Tone;
  const std::vector<Case> cases = {
      {"gone", std::nullopt, false, false, false, std::nullopt, {"not running", T::muted}},
      {"no status", 1.0F, false, false, false, std::nullopt, {"not running", T::muted}},
      {"no status, silent", 0.001F, false, false, false, std::nullopt, {"off", T::muted}},
      {"silent", 0.001F, true, true, false, std::nullopt, {"off", T::muted}},
      {"stopped", 1.0F, true, false, false, std::nullopt, {"not running", T::muted}},
      {"full", 1.0F, true, true, false, std::nullopt, {"on", T::on}},
      {"half", 0.5F, true, true, false, std::nullopt, {"on \u00b7 0.50", T::on}},
      {"live over", 0.5F, true, true, false, 1.7F, {"on", T::on}},
      {"live wins", 1.0F, true, true, false, 0.25F, {"on \u00b7 0.25", T::on}},
      {"near one", 0.996F, true, true, false, std::nullopt, {"on", T::on}},
      {"error running", 1.0F, true, true, true, std::nullopt, {"error \u00b7 last good runs", T::error}},
      {"error stopped", 1.0F, true, false, true, std::nullopt, {"error", T::error}},
  };
  for (const auto& c : cases) {
    // Without an amount the mix is still there but holds no look, so the key asked for below names
    // a slot that the view lacks.
    view::View v = with_looks({{"main", c.amount ? std::vector<std::string>{"glow"} : std::vector<std::string>{}}});
    if (c.amount) {
      v.video_mixes[0].shaders[0].amount = *c.amount;
      v.video_mixes[0].shaders[0].live_amount = c.live;
    }
    // A case with a status must also have an amount, because the amount is dereferenced below. The
    // "gone" case therefore leaves the status off.
    if (c.status) {
      sh::ShaderChainStatus chain;
      chain.mix = "main";
      sh::ShaderStatus s;
      s.name = "glow";
      s.running = c.running;
      // The status repeats the set amount and not the live one, so the 0.25 expected by "live
      // wins" can only come from the slot's live_amount.
      s.amount = *c.amount;
      if (c.error) s.error = sh::ShaderErrorInfo{2, "bad"};
      chain.shaders.push_back(s);
      v.chain_status.push_back(chain);
    }
    EXPECT_EQ(Runs::words(v, SlotKey::make("main", "glow")), c.want) << c.what;
  }
}

TEST(ShadersTab, FollowKeepsBuffersAcrossARenameOnly) {
  ShadersTab tab;
  tab.follow(slot_keys(with_looks({{"main", {"a", "b"}}})));
  tab.buffers[SlotKey::make("main", "b")].text = "edited";
  tab.chosen = SlotKey::make("main", "b");

  // Both lists hold two looks and differ only in the second place, so "b" is taken as renamed to
  // "c". The edited text and the choice both move to the new key, and the old key disappears.
  tab.follow(slot_keys(with_looks({{"main", {"a", "c"}}})));
  EXPECT_EQ(tab.chosen, SlotKey::make("main", "c"));
  ASSERT_TRUE(tab.buffers.contains(SlotKey::make("main", "c")));
  EXPECT_EQ(tab.buffers[SlotKey::make("main", "c")].text, "edited");
  EXPECT_FALSE(tab.buffers.contains(SlotKey::make("main", "b")));

  // A look added while another is renamed: the lists differ in length, so
  // nothing moves.
  tab.follow(slot_keys(with_looks({{"main", {"a", "d", "e"}}})));
  // The choice and its buffer stay under "c" although the list no longer has that look, so unsaved
  // text is not lost.
  EXPECT_EQ(tab.chosen, SlotKey::make("main", "c"));
  EXPECT_TRUE(tab.buffers.contains(SlotKey::make("main", "c")));
}

TEST(ShadersTab, OpenFallsBackToTheFirstLook) {
  ShadersTab tab;
  // A view whose only mix has no looks leaves nothing to open. In the next view the empty mix is
  // passed over and the first look of "main" is taken.
  EXPECT_EQ(tab.open(with_looks({{"empty", {}}})), std::nullopt);
  const auto v = with_looks({{"empty", {}}, {"main", {"a", "b"}}});
  EXPECT_EQ(tab.open(v), SlotKey::make("main", "a"));
  tab.chosen = SlotKey::make("main", "b");
  EXPECT_EQ(tab.open(v), SlotKey::make("main", "b"));
  // A choice that the view does not hold is treated as no choice.
  tab.chosen = SlotKey::make("main", "gone");
  EXPECT_EQ(tab.open(v), SlotKey::make("main", "a"));
}

TEST(ShadersTab, ReadOnlyBuffersGiveNoSourceToCheck) {
  ShadersTab tab;
  const auto key = SlotKey::make("main", "a");
  // No buffer exists for the key yet, which gives the same empty answer as a read-only buffer does
  // further down.
  EXPECT_EQ(tab.source(key), std::nullopt);
  tab.buffers[key].text = "x";
  EXPECT_EQ(tab.source(key), "x");
  tab.buffers[key].read_only = true;
  EXPECT_EQ(tab.source(key), std::nullopt);
  EXPECT_FALSE(can_apply(tab.buffers[key]));
}

// A look whose file may not be edited here says how to edit it, and its
// banner holds nothing to press: a click on it pushes nothing.
TEST(ShadersTabFrames, AReadOnlyLookSaysHowToEditItAndOffersNothingToPress) {
  kit::testing::Headless headless(ImVec2(1400, 700));
  auto v = with_looks({{"main", {"glow"}}});
  v.video_mixes[0].shaders[0].file = "/elsewhere/glow.frag";
  ShadersTab tab;
  reading::Readings live;
  kit::Tips tips;
  std::vector<op::Op> pending;
  const auto frame = [&](ImVec2 mouse, bool down) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = mouse;
    io.MouseDown[0] = down;
    kit::marks::end_frame(false);
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1400, 700));
    ImGui::Begin("tab", nullptr, ImGuiWindowFlags_NoDecoration);
    body(tab, frame::Frame{{{0, 0}, {1400, 700}}, v, {}, live, 0, pending, tips});
    ImGui::End();
    ImGui::Render();
  };
  // The mouse is outside the window, so the frame that is read back has nothing hovered.
  frame({-100, -100}, false);
  const auto drawn = nlohmann::json::parse(kit::marks::line());
  const auto& marks = drawn["inspector-marks"];
  std::vector<std::string> texts;
  for (const auto& t : drawn["texts"]) texts.push_back(t["text"]);
  EXPECT_NE(std::find(texts.begin(), texts.end(),
                      "Read-only here: this file is in neither the vibe\u2019s folder nor your shader library (copy it "
                      "into the vibe to edit it)."),
            texts.end())
      << drawn["texts"].dump();
  const auto& rects = drawn["rects"];
  const auto banner =
      std::find_if(rects.begin(), rects.end(), [](const auto& r) { return r["name"] == "shader-tab-banner"; });
  ASSERT_NE(banner, rects.end()) << rects.dump();
  const auto& b = (*banner)["rect"];
  for (const auto& m : marks) {
    const auto& r = m["rect"];
    // Two rectangles overlap when each starts before the other ends on both axes. The comparisons
    // are strict, so a mark that starts at x = 100 beside a banner that ends at 100 does not count
    // as inside.
    const bool inside = r[0].get<float>() < b[2].get<float>() && b[0].get<float>() < r[2].get<float>() &&
                        r[1].get<float>() < b[3].get<float>() && b[1].get<float>() < r[3].get<float>();
    EXPECT_FALSE(inside) << m.dump();
    EXPECT_NE(m["id"], "shader-tab-apply");
    EXPECT_NE(m["id"], "shader-tab-revert");
  }
  // The clicks land near the left edge, in the middle and near the right edge, at half the
  // banner's height.
  for (const float x : {b[0].get<float>() + 20, (b[0].get<float>() + b[2].get<float>()) / 2, b[2].get<float>() - 30}) {
    const ImVec2 at(x, (b[1].get<float>() + b[3].get<float>()) / 2);
    // A click takes three frames: hover, press and release. ImGui's ordinary buttons react on the
    // release, so stopping at the press would prove nothing.
    frame(at, false);
    frame(at, true);
    frame(at, false);
  }
  EXPECT_TRUE(pending.empty());
}

}  // namespace
}  // namespace zelmor::gui::shaders_tab

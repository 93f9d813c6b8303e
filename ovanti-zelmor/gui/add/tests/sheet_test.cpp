#include "ovanti-zelmor/gui/add/sheet.hpp"

#include <gtest/gtest.h>

#include "ovanti-zelmor/gui/kit/tests/headless.hpp"

namespace zelmor::gui::add::sheet {
namespace {

using V = Channels::Variant;

// Ten points a character: widths the test can count.
float tens(std::string_view text) {
  return 10.0F * static_cast<float>(text.size());
}

std::vector<std::vector<std::string>> words_of(const std::vector<std::vector<Pill>>& lines) {
  std::vector<std::vector<std::string>> out;
  for (const auto& l : lines) {
    out.emplace_back();
    for (const auto& p : l) out.back().push_back(p.words);
  }
  return out;
}

TEST(ChannelLines, ARunMovesToTheNextLineWholeWhenItFitsThere) {
  // Pairs 36 + 26 wide, singles 10 + 26: the singles do not fit after the
  // pair but fit as a run on a line of their own.
  const std::vector<Channels> choices{{V::Pair, 1}, {V::One, 1}, {V::One, 2}, {V::One, 3}};
  EXPECT_EQ(words_of(channel_lines(choices, 200, tens)),
            (std::vector<std::vector<std::string>>{{"1–2 stereo"}, {"1", "2", "3"}}));
  // A run wider than the line wraps pill by pill where it starts.
  EXPECT_EQ(words_of(channel_lines(choices, 110, tens)),
            (std::vector<std::vector<std::string>>{{"1–2 stereo"}, {"1", "2"}, {"3"}}));
}

TEST(AppLines, ChipsWrapAndTheHubIsLeftOut) {
  std::vector<zelmor_api::state::AppInfo> apps(4);
  apps[0].name = "aaaa";
  apps[1].name = "self";
  apps[1].this_ = true;
  apps[2].name = "bbbb";
  apps[3].name = "a-name-wider-than-all";
  const auto lines = app_lines(apps, 170, tens);
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(lines[0].size(), 2U);
  EXPECT_EQ(lines[0][1].first.name, "bbbb");
  EXPECT_EQ(lines[1][0].second, 250.0F);
}

TEST(Frame, EnterWithNothingPickedAddsNothingAndEscapeCloses) {
  kit::testing::Headless headless(ImVec2(1200, 800));
  auto sheet = AddSheet::open(Side::inputs, AddKind::AudioDevice).first;
  view::View view;
  std::vector<op::Op> pending;
  const auto frame = [&](int key) {
    ImGuiIO& io = ImGui::GetIO();
    for (bool& down : io.KeysDown) down = false;
    if (key >= 0) io.KeysDown[key] = true;
    ImGui::NewFrame();
    ImGui::Begin("page");
    const Outcome out = ui(sheet, {{0, 0}, {1200, 800}}, view, 0, pending);
    ImGui::End();
    ImGui::EndFrame();
    return out.kind;
  };
  EXPECT_EQ(frame(-1), Outcome::Kind::Stay);
  EXPECT_EQ(frame(257), Outcome::Kind::Stay);
  EXPECT_TRUE(pending.empty());
  EXPECT_EQ(frame(-1), Outcome::Kind::Stay);
  EXPECT_EQ(frame(256), Outcome::Kind::Close);
}

}  // namespace
}  // namespace zelmor::gui::add::sheet

/*
 * Tests the Discord page through its answers and through frames drawn in a headless ImGui context.
 * The fixture's page lives across frames: a test sets its link, code or dialog flag by hand in
 * place of the hub, draws, and compares the edits returned. Clicks use the rectangles of the last
 * frame, so a frame comes before the first click.
 */
#include "ovanti-zelmor/gui/settings_card/discord/discord.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <optional>

#include "ovanti-zelmor/gui/widgets/card/draw.hpp"
#include "ovanti-zelmor/gui/widgets/card/tests/click.hpp"
#include "ovanti-zelmor/gui/widgets/kit/tests/headless.hpp"

namespace zelmor::gui::discord {
namespace {

// A link with just a state and a member; its other fields keep their defaults.
DiscordLink state(std::string s, std::optional<std::string> member = std::nullopt) {
  DiscordLink link;
  link.state = std::move(s);
  link.member = std::move(member);
  return link;
}

TEST(DiscordAnswers, ALinkEmptiesTheCodeAnUnlinkDoesNotAFailureKeepsBoth) {
  Page page;
  page.code = "B5TZ-3HJW-6CNE";
  page.link = state("unlinked");
  // A text in place of a link is a failure: only the error may change.
  page.answered(std::string("the code has expired"), true);
  EXPECT_EQ(page.error, "the code has expired");
  EXPECT_EQ(page.code, "B5TZ-3HJW-6CNE");
  EXPECT_EQ(page.link->state, "unlinked");
  // This success belongs to an unlink, so it clears the error yet leaves the code.
  page.answered(state("unlinked"), false);
  EXPECT_FALSE(page.error);
  EXPECT_EQ(page.code, "B5TZ-3HJW-6CNE");
  page.answered(state("linked", "ada"), true);
  EXPECT_EQ(page.code, "");
  EXPECT_EQ(page.link->member, "ada");
}

class DiscordFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    headless_.emplace(ImVec2(1000, 600));
    // Enter is mapped to the slot that the frame helper sets.
    ImGui::GetIO().KeyMap[ImGuiKey_Enter] = 257;
  }
  void TearDown() override { headless_.reset(); }
  std::vector<op::Op> frame(ImVec2 mouse = {-100, -100}, bool down = false, bool enter = false) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = mouse;
    io.MouseDown[0] = down;
    io.KeysDown[257] = enter;
    ImGui::NewFrame();
    std::vector<op::Op> ops;
    card::draw::area("t", {{0, 0}, {792, 432}}, [&] { page.ui({{0, 0}, {792, 432}}, card::Theme{}, ops); });
    ImGui::Render();
    // Status requests follow the clock; the tests look at the rest.
    std::erase(ops, op::Op(op::DiscordStatus{}));
    return ops;
  }
  std::vector<op::Op> click(Rect rect) {
    return card::testing::click(rect, [&](ImVec2 at, bool down) { return frame(at, down); });
  }
  std::optional<kit::testing::Headless> headless_;
  Page page;
};

TEST_F(DiscordFrames, AsksOnceASecond) {
  std::vector<op::Op> ops;
  // Draws without the frame helper, which strips the status requests this test counts.
  ImGui::NewFrame();
  page.ui({{0, 0}, {792, 432}}, card::Theme{}, ops);
  ImGui::Render();
  EXPECT_EQ(ops, std::vector<op::Op>{op::DiscordStatus{}});
  ops.clear();
  ImGui::NewFrame();
  page.ui({{0, 0}, {792, 432}}, card::Theme{}, ops);
  ImGui::Render();
  EXPECT_TRUE(ops.empty());
  EXPECT_EQ(page.repaint_s, 1.0);
}

TEST_F(DiscordFrames, BlanksSendNothingAMistypedCodeGoesTrimmedAndLinkingWaits) {
  page.link = state("unlinked");
  // Gives the Link button its rectangle before the first click.
  frame();
  page.code = "    ";
  EXPECT_TRUE(click(page.link_rect).empty());
  // A code the hub will refuse still goes, so that its refusal is shown.
  for (const char* code : {"B5TZ-3HJW", "B5TZ-3HJW-6CNE-XXXX"}) {
    page.code = code;
    // Sending does not touch the link's state, so the button can be clicked again for the next
    // code.
    EXPECT_EQ(click(page.link_rect), std::vector<op::Op>{op::DiscordLink{code}}) << code;
  }
  page.code = "  B5TZ-3HJW-6CNE ";
  EXPECT_EQ(click(page.link_rect), std::vector<op::Op>{op::DiscordLink{"B5TZ-3HJW-6CNE"}});
  page.link = state("linking");
  EXPECT_TRUE(click(page.link_rect).empty());
  // Enter in the field does not send either while linking.
  click(page.code_rect);
  EXPECT_TRUE(frame({-100, -100}, false, true).empty());
}

TEST_F(DiscordFrames, TheDialogUnlinksThenLinksOrClosesWhenUnavailable) {
  // An empty member still counts as linked, so the dialog must unlink first.
  page.link = state("linked", "");
  page.code = "B5TZ-3HJW-6CNE";
  page.ask_open = true;
  frame();
  // Stops here if the button was not drawn, as the click below needs its rectangle.
  ASSERT_TRUE(page.ask_button_rects[1].second);
  EXPECT_EQ(click(page.ask_button_rects[1].first),
            (std::vector<op::Op>{op::DiscordUnlink{}, op::DiscordLink{"B5TZ-3HJW-6CNE"}}));
  EXPECT_FALSE(page.ask_open);

  page.ask_open = true;
  page.link = state("unavailable");
  // One frame is enough to close the dialog and drop the code, with no edit made.
  EXPECT_TRUE(frame().empty());
  EXPECT_FALSE(page.ask_open);
  EXPECT_EQ(page.code, "");
  // The flag is off although an earlier frame had drawn this button.
  EXPECT_FALSE(page.ask_button_rects[0].second);

  // Cancel drops the code and sends nothing.
  page.link = state("unlinked");
  page.code = "B5TZ-3HJW-6CNE";
  page.ask_open = true;
  // Draws the dialog again so that Cancel has a current rectangle.
  frame();
  EXPECT_TRUE(click(page.ask_button_rects[0].first).empty());
  EXPECT_EQ(page.code, "");
}

}  // namespace
}  // namespace zelmor::gui::discord

/*
 * Checks the guide's rules by calling follow(), current(), press() and shown() with made-up
 * records and times, then drives ui() with mouse input in a headless ImGui frame. No test waits on
 * a clock: `now` is passed in as plain seconds, so limits such as one or two seconds are hit
 * exactly. Most tests carry one guide through several steps, and each step relies on the state the
 * one before it left.
 */
#include "ovanti-zelmor/gui/onboarding/guide_card/guide_card.hpp"

#include <gtest/gtest.h>

#include "ovanti-zelmor/gui/onboarding/guide/tests/status.hpp"
#include <imgui.h>

#include <fstream>

#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/tests/headless.hpp"
#include "platform/desktop/open.hpp"

namespace zelmor::gui::guide_card {
namespace {

using guide::PermissionKind;

using guide::testing::status;

template <class T>
std::size_t count(const std::vector<op::Op>& ops) {
  return static_cast<std::size_t>(
      std::count_if(ops.begin(), ops.end(), [](const op::Op& o) { return op::holds<T>(o); }));
}

// The row has both a tap and an app, so hearing() reads it as `hears` while the app runs, `taps`
// once it is gone, and `refused` if the status holds the permission phrase.
view::ChannelRow app_row(std::optional<std::string> status, bool gone) {
  view::ChannelRow r;
  r.id = "spotify";
  r.tap_mute = zelmor_api::state::TapMute::unmuted;
  r.status = std::move(status);
  r.app = zelmor_api::state::AppOf{"Spotify", 7, gone};
  return r;
}

TEST(Follow, PollsOnceASecondAndLetsADoneCardGoTwoSecondsLater) {
  Guide g;
  const Ask asks[] = {Ask::camera};
  g.before(asks);
  view::View v;
  std::vector<PermissionStatus> records{status(PermissionKind::camera, "not_yet")};
  std::vector<op::Op> ops;
  // The first call polls because nothing was polled yet; 10.5 is half a second later and adds
  // none; 11 is a full second on and polls again.
  g.follow(v, records, 10, ops);
  g.follow(v, records, 10.5, ops);
  EXPECT_EQ(count<op::Permissions>(ops), 1u);
  g.follow(v, records, 11, ops);
  EXPECT_EQ(count<op::Permissions>(ops), 2u);

  records[0].state = "granted";
  // Done is stamped at 12. At 13.9 the card is 1.9 seconds old and stays; at 14 it reaches two and
  // leaves.
  g.follow(v, records, 12, ops);
  ASSERT_EQ(g.cards.size(), 1u);
  EXPECT_EQ(g.cards[0].done, 12.0);
  g.follow(v, records, 13.9, ops);
  EXPECT_EQ(g.cards.size(), 1u);
  // Drops the polls gathered so far, so the last check sees only what the frame at 14 pushed.
  ops.clear();
  g.follow(v, records, 14, ops);
  EXPECT_TRUE(g.cards.empty());
  EXPECT_FALSE(g.before_flag);
  EXPECT_FALSE(g.polled);
  EXPECT_TRUE(ops.empty());
}

TEST(Follow, HearingARunningAppForFiveSecondsIsDone) {
  Guide g;
  g.show(Ask::system_audio_recording, 0.0);
  view::View v;
  v.channels.push_back(app_row(std::nullopt, false));
  std::vector<op::Op> ops;
  // The records are empty, so the outcome rests on hearing alone. Heard first at 3, the card is
  // 4.9 seconds along at 7.9 and reaches five at 8.
  g.follow(v, {}, 3, ops);
  EXPECT_EQ(g.cards[0].heard, 3.0);
  g.follow(v, {}, 7.9, ops);
  EXPECT_FALSE(g.cards[0].done);
  g.follow(v, {}, 8, ops);
  EXPECT_EQ(g.cards[0].done, 8.0);
}

TEST(Current, ChoosesByStageThenOrder) {
  Guide g;
  // Indexes in the checks below follow this order of show() calls: microphone 0, camera 1, screen
  // recording 2.
  g.show(Ask::microphone, std::nullopt);             // about to ask: 2
  g.show(Ask::camera, 0.0);                           // denied: 5
  g.show(Ask::screen_recording, std::nullopt);        // about to ask: 2
  const std::vector<PermissionStatus> records{status(PermissionKind::camera, "denied"),
                                              status(PermissionKind::microphone, "not_yet")};
  EXPECT_EQ(g.current(records, Hearing::none, 1), 1u);
  // Opening the settings lifts the last card above the denied camera, which shows that stage beats
  // position.
  g.cards[2].settings_opened = 0.5;  // fixing: 6
  EXPECT_EQ(g.current(records, Hearing::none, 1), 2u);
  EXPECT_EQ(Guide{}.current(records, Hearing::none, 1), std::nullopt);
}

TEST(Press, ButtonsMakeTheirEdits) {
  Guide g;
  g.show(Ask::microphone, std::nullopt);
  g.message = "earlier";
  std::vector<op::Op> ops;
  g.press(Ask::microphone, Button::next, 4, ops);
  EXPECT_EQ(g.cards[0].asked, 4.0);
  EXPECT_FALSE(g.message);
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(op::get<op::RequestPermission>(ops[0]).value, PermissionKind::microphone);
  // A second press at 6 stamps settings_opened but leaves `asked` at 4, the time of the first
  // button.
  g.press(Ask::microphone, Button::open_settings, 6, ops);
  EXPECT_EQ(g.cards[0].settings_opened, 6.0);
  EXPECT_EQ(g.cards[0].asked, 4.0);
  g.press(Ask::microphone, Button::restart, 7, ops);
  // Two requests, since both Button::next and Button::open_settings push one; restart adds none.
  EXPECT_EQ(count<op::RequestPermission>(ops), 2u);
  EXPECT_EQ(count<op::RestartZelmor>(ops), 1u);
}

TEST(Press, TheLocalNetworkButtonOpensNothingAndShowsTheFix) {
  std::vector<std::string> opened;
  auto before = ovanti_platform::desktop::set_opener([&](const std::string& a) -> ovanti_base::Result<void> {
    opened.push_back(a);
    return {};
  });
  Guide g;
  g.show(Ask::local_network, 1.0);
  std::vector<op::Op> ops;
  // This question has no permission kind, so press() pushes no edit, yet it still stamps
  // settings_opened, and that moves the card on to the fix text.
  g.press(Ask::local_network, Button::open_settings, 31, ops);
  EXPECT_EQ(g.cards[0].settings_opened, 31.0);
  EXPECT_TRUE(ops.empty());
  EXPECT_TRUE(opened.empty());
  const auto shown = g.shown({}, Hearing::none, 32);
  ASSERT_TRUE(shown);
  EXPECT_NE(shown->first.find("avahi-daemon"), std::string::npos) << shown->first;
  EXPECT_FALSE(shown->button);
  ovanti_platform::desktop::set_opener(before);
}

TEST(Shown, TwoQuestionsDueAtTheFirstRunShareACard) {
  Guide g;
  // The records below come in the opposite order, so the single card further down shows that the
  // order of the asks decides.
  const Ask asks[] = {Ask::system_audio_recording, Ask::camera};
  g.before(asks);
  const std::vector<PermissionStatus> records{status(PermissionKind::camera, "not_yet"),
                                              status(PermissionKind::system_audio_recording, "not_yet")};
  auto s = g.shown(records, Hearing::none, 0);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->heading, "Your computer's questions");
  EXPECT_TRUE(s->first.starts_with("Your computer is about to ask two things"));
  // With the flag off the questions are no longer joined. Both cards are at the same stage, so the
  // first one asked is shown.
  g.before_flag = false;
  s = g.shown(records, Hearing::none, 0);
  EXPECT_EQ(s->heading, "System Audio Recording");
  EXPECT_EQ(s->button, Button::next);
}

TEST(Problems, MusicThenCamera) {
  view::View v;
  EXPECT_TRUE(problems(v).empty());
  view::ChannelRow cam;
  cam.video.emplace();
  cam.video->source_kind = view::video::VideoSourceKind::camera;
  cam.video->state = view::video::VideoState::needs_permission;
  // The camera row goes in first, yet music must come out first: the order is by kind, not by row.
  v.channels.push_back(cam);
  v.channels.push_back(app_row("needs System Audio Recording permission", false));
  const auto found = problems(v);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], (std::pair<int, std::string>{0, "zelmor can't hear your music"}));
  EXPECT_EQ(found[1], (std::pair<int, std::string>{1, "zelmor can't see your camera"}));
  // The app in the music row is still running, but the refusal in its status takes precedence.
  EXPECT_EQ(hearing(v), Hearing::refused);
}

TEST(Pictures, TheFolderForAVersionIsTheLargestNotAbove) {
  const auto dir = std::filesystem::path(::testing::TempDir()) / "guide-pictures";
  std::filesystem::remove_all(dir);
  // The folder does not exist yet, which must give nullopt and not throw.
  EXPECT_EQ(pictures_for(dir, 15), std::nullopt);
  std::filesystem::create_directories(dir / "macos-14");
  std::filesystem::create_directories(dir / "macos-15");
  // A plain file with the highest number; were it not skipped, the unknown version below would
  // pick it.
  std::ofstream(dir / "macos-99") << "not a folder";
  EXPECT_EQ(pictures_for(dir, 16), dir / "macos-15");
  // Nothing is at or below 13, so the smallest folder is taken.
  EXPECT_EQ(pictures_for(dir, 13), dir / "macos-14");
  EXPECT_EQ(pictures_for(dir, std::nullopt), dir / "macos-15");
  std::filesystem::remove_all(dir);
}

class CardFrame : public ::testing::Test {
 protected:
  // Runs one whole ImGui frame. The mouse state is set before NewFrame(), which is where ImGui
  // reads it, and the content has the same size as the headless display.
  void frame(Guide& g, ImVec2 mouse, bool down, double now, std::vector<op::Op>& ops) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = mouse;
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    g.ui(view_, records_, ops, now, {{0, 0}, {1000, 700}});
    ImGui::Render();
    kit::marks::end_frame(false);
  }
  view::View view_;
  std::vector<PermissionStatus> records_{status(PermissionKind::microphone, "not_yet")};
  kit::testing::Headless headless_{ImVec2(1000, 700)};
};

TEST_F(CardFrame, StandsBottomRightAndItsButtonAsks) {
  Guide g;
  g.show(Ask::microphone, std::nullopt);
  std::vector<op::Op> ops;
  frame(g, {0, 0}, false, 1, ops);
  // The 1000 by 700 content less the margin of 16 gives 984 and 684.
  EXPECT_FLOAT_EQ(g.card_rect.max.x, 984);
  EXPECT_FLOAT_EQ(g.card_rect.max.y, 684);
  EXPECT_FLOAT_EQ(g.card_rect.width(), 440);
  EXPECT_EQ(g.current_stage, 2);
  ASSERT_FALSE(g.button_rect.empty());
  const kit::Point c = g.button_rect.centre();
  // Hover, hold, release: the press counts on the release frame, so `asked` is 1.3 and not 1.2,
  // and one request is pushed for the whole click.
  frame(g, {c.x, c.y}, false, 1.1, ops);
  frame(g, {c.x, c.y}, true, 1.2, ops);
  frame(g, {c.x, c.y}, false, 1.3, ops);
  EXPECT_EQ(count<op::RequestPermission>(ops), 1u);
  EXPECT_EQ(g.cards[0].asked, 1.3);
  // Asked, the card loses its button; the cross empties the guide.
  frame(g, {0, 0}, false, 1.35, ops);
  EXPECT_EQ(g.current_stage, 0);
  EXPECT_TRUE(g.button_rect.empty());
  // The rectangle is read afresh because the card without its button is shorter, which moves its
  // top and the cross down.
  const kit::Point x = g.close_rect.centre();
  frame(g, {x.x, x.y}, false, 1.4, ops);
  frame(g, {x.x, x.y}, true, 1.5, ops);
  frame(g, {x.x, x.y}, false, 1.6, ops);
  EXPECT_TRUE(g.cards.empty());
  EXPECT_FALSE(g.current_ask);
}

}  // namespace
}  // namespace zelmor::gui::guide_card

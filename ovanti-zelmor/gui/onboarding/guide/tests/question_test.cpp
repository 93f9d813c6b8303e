/*
 * Checks the guide's logic as plain functions, with no window and no real clock: times are numbers
 * written into each case. The first test drives `stage` through a table of moments, the next two
 * compare the words, buttons and pictures built for given stages and question lists, and the last
 * two check the ranking of stages and the link between permission kinds and questions.
 */
#include "ovanti-zelmor/gui/onboarding/guide/question.hpp"

#include <gtest/gtest.h>

#include "ovanti-zelmor/gui/onboarding/guide/tests/status.hpp"

namespace zelmor::gui::guide {
namespace {

using testing::status;

TEST(Stage, FollowsEachQuestionAlongItsClock) {
  // Each `Card` is filled by position: ask, asked, settings opened, heard, done, refusal seen. A
  // new field in the middle of `Card` would shift these values. Several cases come in pairs on
  // either side of a limit, such as 119.9 and 120 for a question asked at 100, which fixes that
  // the limit itself belongs to the later stage.
  const struct Case {
    const char* what;
    Ask ask;
    std::optional<std::string> state;
    Card card;
    Hearing hearing;
    double now;
    Stage stage;
  } cases[] = {
      {"granted at once is done", Ask::camera, "granted", {Ask::camera}, Hearing::none, 0, 8},
      {"not asked yet", Ask::camera, "not_yet", {Ask::camera}, Hearing::none, 0, 2},
      {"not_yet just asked", Ask::camera, "not_yet", {Ask::camera, 100.0}, Hearing::none, 119.9, 0},
      {"not_yet 20 s after", Ask::camera, "not_yet", {Ask::camera, 100.0}, Hearing::none, 120, 1},
      {"denied", Ask::microphone, "denied", {Ask::microphone, 100.0}, Hearing::none, 101, 5},
      {"denied, settings opened", Ask::microphone, "denied", {Ask::microphone, 100.0, 105.0}, Hearing::none, 200, 6},
      {"camera reopen under 20 s", Ask::camera, "denied", {Ask::camera, 100.0, 105.0}, Hearing::none, 124.9, 6},
      {"camera reopen from 20 s", Ask::camera, "denied", {Ask::camera, 100.0, 105.0}, Hearing::none, 125, 7},
      {"local network after Continue", Ask::local_network, std::nullopt, {Ask::local_network, 10.0}, Hearing::none,
       29, 0},
      {"local network refused at 20 s", Ask::local_network, std::nullopt, {Ask::local_network, 10.0},
       Hearing::none, 30, 5},
      {"local network link opened", Ask::local_network, std::nullopt, {Ask::local_network, 10.0, 31.0},
       Hearing::none, 60, 6},
      {"screen straight to 6", Ask::screen_recording, "not_yet", {Ask::screen_recording, 10.0}, Hearing::none, 11,
       6},
      {"screen to 7 after 20 s", Ask::screen_recording, "not_yet", {Ask::screen_recording, 10.0}, Hearing::none,
       30, 7},
      {"audio asked, no tap", Ask::system_audio_recording, "not_yet", {Ask::system_audio_recording, 0.0},
       Hearing::none, 5, 0},
      {"audio asked, silent after 20 s", Ask::system_audio_recording, "not_yet",
       {Ask::system_audio_recording, 0.0}, Hearing::taps, 20, 4},
      {"audio hearing an app under 5 s", Ask::system_audio_recording, "not_yet",
       {Ask::system_audio_recording, 0.0, std::nullopt, 10.0}, Hearing::hears, 14.9, 0},
      {"audio hearing an app for 5 s", Ask::system_audio_recording, "not_yet",
       {Ask::system_audio_recording, 0.0, std::nullopt, 10.0}, Hearing::hears, 15, 8},
      {"audio hearing, long asked", Ask::system_audio_recording, "not_yet",
       {Ask::system_audio_recording, 0.0, std::nullopt, 30.0}, Hearing::hears, 31, 1},
      {"audio tap refused", Ask::system_audio_recording, "not_yet", {Ask::system_audio_recording, 0.0},
       Hearing::refused, 1, 5},
      {"audio taps after a refusal seen", Ask::system_audio_recording, "not_yet",
       {Ask::system_audio_recording, 0.0, std::nullopt, std::nullopt, std::nullopt, true}, Hearing::taps, 1, 8},
  };
  for (const Case& c : cases) {
    const Question& q = question(c.ask);
    std::optional<PermissionStatus> r;
    // The local network has neither a state here nor a kind, so its cases pass a null record. `r`
    // lives for the whole turn of the loop because `stage` gets a pointer to it.
    if (c.state && q.kind) r = status(*q.kind, *c.state);
    // Compares the stage number alone, not the seconds returned with it; `c.what` names the
    // failing case.
    EXPECT_EQ(stage(q, c.card, r ? &*r : nullptr, c.hearing, c.now).stage, c.stage) << c.what;
  }
}

TEST(Card, ShowsEachStagesWordsAndButton) {
  const auto& screen = question(Ask::screen_recording);
  // Stages are passed in directly, and a null record will do here because `card` reads the record
  // at stage 2 only.
  const auto six = card(screen, 6, nullptr, false);
  EXPECT_EQ(six.first,
            "zelmor shows the screens of an X11 session: on Wayland, log out and choose an Xorg session when you "
            "log in.");
  // Joining a group goes through sudo, which asks for the password.
  EXPECT_EQ(fix_text(question(Ask::camera)),
            "Add yourself to the video group (sudo usermod -aG video $USER), then log out and back in. Your "
            "computer will ask for the password you log in with.");
  EXPECT_EQ(six.second, "Done that? Restart zelmor: it comes back where it was.");
  EXPECT_EQ(six.button, Button::restart);
  const auto seven = card(screen, 7, nullptr, false);
  // The same sentence that was second at stage 6 has moved to the front.
  EXPECT_EQ(seven.first, "Done that? Restart zelmor: it comes back where it was.");
  EXPECT_EQ(seven.button, Button::restart);

  const auto& mic = question(Ask::microphone);
  const auto prompting = status(PermissionKind::microphone, "not_yet", true);
  const auto settled = status(PermissionKind::microphone, "denied", false);
  // At stage 2 `card` looks at the record's `prompts` and not at its state, so that flag alone
  // decides between these two buttons.
  EXPECT_EQ(card(mic, 2, &prompting, false).button, Button::next);
  EXPECT_EQ(card(mic, 2, &settled, false).button, Button::open_settings);
  // Linux has no settings pane to send the user to: the button shows the fix.
  EXPECT_EQ(label(Button::open_settings), "Show me how");
  // The same record as above, but `before` is true, which takes the button away.
  EXPECT_EQ(card(mic, 2, &prompting, true).button, std::nullopt);
  EXPECT_EQ(card(mic, 2, &prompting, false).first,
            "Your computer is about to ask whether zelmor may hear your microphone and audio interfaces. Press "
            "Allow.");
  // The microphone's row has `Restart::none`, so its fix comes without a restart button, unlike
  // the screen's above.
  EXPECT_EQ(card(mic, 6, nullptr, false).button, std::nullopt);
  EXPECT_EQ(card(mic, 5, nullptr, false).first,
            "zelmor can't hear your microphone: your computer was told not to let it.");
  // With no record the button depends on the question's check: `Check::time` counts as still able
  // to ask, so this gives Continue.
  EXPECT_EQ(card(question(Ask::local_network), 2, nullptr, false).button, Button::next);
  EXPECT_EQ(card(mic, 0, nullptr, false).second, "Waiting for your answer to your computer's question.");
  EXPECT_EQ(card(mic, 8, nullptr, false).first, "zelmor hears your microphone.");
}

TEST(Card, SeveralQuestionsAboutToBeAskedShareOneCard) {
  const Ask two[] = {Ask::system_audio_recording, Ask::camera};
  const auto both = before_all(two);
  EXPECT_EQ(both.heading, "Your computer's questions");
  EXPECT_EQ(both.first,
            "Your computer is about to ask two things: to hear the music your computer plays, and to use your "
            "camera. Press Allow on both.");
  EXPECT_EQ(both.button, std::nullopt);
  // Two pictures from each of the two rows, in the order the questions were given.
  EXPECT_EQ(both.shots.size(), 4u);
  // The third question adds words but no picture, and turns "both" into "each".
  const Ask three[] = {Ask::system_audio_recording, Ask::camera, Ask::microphone};
  EXPECT_EQ(before_all(three).first,
            "Your computer is about to ask three things: to hear the music your computer plays, to use your camera, "
            "and to hear your microphone and audio interfaces. Press Allow on each.");
}

// Lower means shown sooner. The stages tested rank as 0 for 6 and 7, 1 for 5, 2 for 0 and 2, 3 for
// 4 and 4 for 8, so a card waiting for music comes after one still waiting for an answer.
TEST(Priority, FixingBeatsRefusedBeatsWaitingBeatsDone) {
  EXPECT_LT(priority(6), priority(5));
  EXPECT_EQ(priority(6), priority(7));
  EXPECT_LT(priority(5), priority(2));
  EXPECT_LT(priority(0), priority(4));
  EXPECT_LT(priority(4), priority(8));
}

// Goes from a question to its kind and back. Two rows sharing a kind would fail here, since
// `ask_of` returns the first match. The local network stays out of the loop because its empty
// `kind` must not be dereferenced.
TEST(Question, EachPermissionKindHasTheQuestionThatAsksForIt) {
  for (Ask ask : {Ask::system_audio_recording, Ask::camera, Ask::microphone, Ask::screen_recording})
    EXPECT_EQ(ask_of(*question(ask).kind), ask);
  EXPECT_FALSE(question(Ask::local_network).kind.has_value());
}

}  // namespace
}  // namespace zelmor::gui::guide

/*
 * Decides what a permission card says from one constant table and a few clock times. `stage`
 * weighs the card's times, the permission record and what the app taps hear into a stage number,
 * `priority` ranks that number against other cards', and `card` turns it into texts, pictures and
 * a button taken from the question's row. Nothing is kept here between calls: the caller holds the
 * `Card` and passes the current time in.
 */
#include "ovanti-zelmor/gui/onboarding/guide/question.hpp"

#include <fmt/format.h>

namespace zelmor::gui::guide {

namespace {

constexpr std::string_view kAllow = "Press Allow.";
constexpr std::string_view kPassword = "Your computer will ask for the password you log in with.";
constexpr std::string_view kStillOpen = "Your computer's question is still open: look for the box with Allow.";

// The rows stand in the order of `Ask`, because `question` uses the enum's value as the index
// without looking at the row's `ask`. A new step needs its row at the matching position and a
// larger array size.
const std::array<Question, 5> kQuestions{{
    {Ask::system_audio_recording, PermissionKind::system_audio_recording, "System Audio Recording",
     "hear the music your computer plays", "whether zelmor may hear your music", kAllow,
     "zelmor can't hear your music: your computer was told not to let it.",
     "zelmor hears apps through PipeWire: check that it runs for you (systemctl --user status pipewire), then "
     "restart zelmor.",
     "zelmor hears your music.", Restart::none, Check::hearing, "zelmor can't hear your music", false,
     {Shot{"audio-prompt.png", {0.513F, 0.845F, 0.928F, 0.94F}}, Shot{"audio-pane.png", {0.872F, 0.76F, 0.96F, 0.84F}}}},
    {Ask::camera, PermissionKind::camera, "Camera", "use your camera", "whether zelmor may use your camera", kAllow,
     "zelmor can't see your camera: your computer was told not to let it.",
     "Add yourself to the video group (sudo usermod -aG video $USER), then log out and back in.",
     "zelmor sees your camera.", Restart::reopen, Check::status, "zelmor can't see your camera", true,
     {Shot{"camera-prompt.png", {0.513F, 0.833F, 0.928F, 0.933F}},
      Shot{"camera-quit.png", {0.07F, 0.637F, 0.93F, 0.754F}}}},
    {Ask::microphone, PermissionKind::microphone, "Microphone", "hear your microphone and audio interfaces",
     "whether zelmor may hear your microphone and audio interfaces", kAllow,
     "zelmor can't hear your microphone: your computer was told not to let it.",
     "Grant it in PipeWire's access rules (the desktop portal's or WirePlumber's) to the program running zelmor "
     "(the terminal, or whatever launched it), then restart that program.",
     "zelmor hears your microphone.", Restart::none, Check::status, std::nullopt, false, {}},
    {Ask::screen_recording, PermissionKind::screen_recording, "Screen Recording", "show your screen and its windows",
     "whether zelmor may show your screen", "Press Show me how.",
     "zelmor can't show your screen: your computer was told not to let it.",
     "zelmor shows the screens of an X11 session: on Wayland, log out and choose an Xorg session when you log "
     "in.",
     "zelmor can show your screen.", Restart::restart, Check::status, std::nullopt, false, {}},
    {Ask::local_network, std::nullopt, "Local Network", "be found by apps on your network",
     "whether apps on your network (TouchDesigner, other zelmors) may find zelmor", kAllow,
     "If apps on your network can't find zelmor, mDNS is not reaching them.",
     "Apps find zelmor through Avahi: keep avahi-daemon running and let mDNS (UDP port 5353) through this "
     "computer's firewall.",
     "Apps on your network can find zelmor.", Restart::none, Check::time, std::nullopt, false, {}},
}};

// Seconds until an unanswered question counts as asked long ago, a local network question counts
// as refused, and a fix that needs a restart moves from stage 6 to 7.
constexpr double kLong = 20;

// Never negative: a time later than `now` counts as 0 seconds ago.
double since(double now, double at) { return now > at ? now - at : 0; }

}  // namespace

const Question& question(Ask ask) { return kQuestions[static_cast<std::size_t>(ask)]; }

std::optional<std::string_view> restart_text(const Question& q) {
  switch (q.restart) {
    case Restart::none: return std::nullopt;
    case Restart::reopen:
      return "Logged in again and nothing changed? Restart zelmor: it comes back where it was.";
    case Restart::restart: return "Done that? Restart zelmor: it comes back where it was.";
  }
  return std::nullopt;
}

std::string fix_text(const Question& q) {
  std::string text(q.fix);
  if (q.password) text += fmt::format(" {}", kPassword);
  return text;
}

// Leaves out the local network, whose row has no kind, so a kind found in none of the four rows
// gives none.
std::optional<Ask> ask_of(PermissionKind kind) {
  for (Ask ask : {Ask::system_audio_recording, Ask::camera, Ask::microphone, Ask::screen_recording})
    if (question(ask).kind == kind) return ask;
  return std::nullopt;
}

// The result points into `records` and is valid only as long as the caller's storage is.
const PermissionStatus* record(const Question& q, std::span<const PermissionStatus> records) {
  if (!q.kind) return nullptr;
  for (const auto& r : records)
    if (r.permission == *q.kind) return &r;
  return nullptr;
}

// The order of the tests is the rule: done beats all, then opened settings, then not asked, then
// refused. A local network question asked at 10 is at stage 0 at 29 and at 5 from 30 on; with
// settings opened at 31 it is at 6, although it still counts as refused.
Staged stage(const Question& q, const Card& card, const PermissionStatus* record, Hearing hearing, double now) {
  const bool audio = q.check == Check::hearing;
  if (audio && hearing == Hearing::hears &&
      (card.refusal_seen || (card.heard && since(now, *card.heard) >= 5)))
    return {kDone, 0};
  // Taps that run after a refusal was seen mean the refusal is over, so no music is needed to
  // finish.
  if (audio && hearing == Hearing::taps && card.refusal_seen) return {kDone, 0};
  if (record && record->state == "granted") return {kDone, 0};

  bool refused = false;
  if (audio)
    refused = (record && record->state == "denied") || hearing == Hearing::refused;
  else if (q.check == Check::time)
    refused = card.asked && since(now, *card.asked) >= kLong;
  else
    refused = record && record->state == "denied";

  std::optional<double> opened = card.settings_opened;
  // For screen recording, asking counts as opening the settings, so it skips stages 0, 1 and 5:
  // asked at 10, it is at 6 at 11 and at 7 from 30 on.
  if (!opened && q.ask == Ask::screen_recording) opened = card.asked;
  if (opened) {
    const double t = since(now, *opened);
    if (q.restart == Restart::none || t < kLong) return {6, t};
    return {7, t - kLong};
  }
  // Tested before `refused`, so a record that says "denied" still gives stage 2 until the card has
  // been asked.
  if (!card.asked) return {2, 0};
  const double t = since(now, *card.asked);
  if (refused) return {5, t};
  const bool long_ago = t >= kLong;
  // Relies on the order of `Hearing`: none and taps lie below `hears`, and `refused` has already
  // returned 5. After 20 s with no app heard the card asks for music; once one is heard it falls
  // back to 1 until the 5 s are full.
  if (audio && hearing < Hearing::hears) return {long_ago ? Stage{4} : Stage{0}, t};
  return {long_ago ? Stage{1} : Stage{0}, t};
}

int priority(Stage stage) {
  switch (stage) {
    case 6:
    case 7: return 0;
    case 5: return 1;
    case 4: return 3;
    case kDone: return 4;
    default: return 2;
  }
}

std::string_view label(Button button) {
  switch (button) {
    case Button::next: return "Continue";
    // Linux has no settings pane for these: the button shows what to do.
    case Button::open_settings: return "Show me how";
    case Button::restart: return "Restart zelmor";
  }
  return "Continue";
}

Shown card(const Question& q, Stage stage, const PermissionStatus* record, bool before) {
  Shown s;
  s.heading = std::string(q.settings);
  auto first_shot = [&] {
    if (q.shots[0]) s.shots.push_back(*q.shots[0]);
  };
  auto second_shot = [&] {
    if (q.shots[1]) s.shots.push_back(*q.shots[1]);
  };
  const auto restart = restart_text(q);
  switch (stage) {
    case 0:
    case 1:
    case 3:
      s.first = fmt::format("Your computer {} {}. {}", "is asking", q.question, q.press);
      s.second = stage == 0 ? std::string("Waiting for your answer to your computer's question.")
                            : std::string(kStillOpen);
      first_shot();
      break;
    case 2: {
      s.first = fmt::format("Your computer {} {}. {}", "is about to ask", q.question, q.press);
      // When no question would appear, Continue would lead nowhere, so the button offers the steps
      // instead.
      first_shot();
      // The local network keeps no record; the system can always still ask.
      const bool prompts = record ? record->prompts : q.check == Check::time;
      if (!before) s.button = prompts ? Button::next : Button::open_settings;
      break;
    }
    case 4:
      s.first = "Play some music (Spotify, Music, a browser), so zelmor can check it hears it.";
      s.second = std::string(kStillOpen);
      break;
    case 5:
      s.first = std::string(q.refused);
      s.button = Button::open_settings;
      break;
    case 6:
      s.first = fix_text(q);
      // Only the camera and screen rows have a restart text; the others show the fix alone, with
      // no button.
      if (restart) {
        s.second = std::string(*restart);
        s.button = Button::restart;
      }
      second_shot();
      break;
    case 7:
      // Shows the two texts of stage 6 in reverse order, the restart now first. `stage` gives 7
      // only to questions with a restart text, so the fix stands first only when a caller passes 7
      // for another question.
      s.first = restart ? std::string(*restart) : fix_text(q);
      s.second = fix_text(q);
      s.button = Button::restart;
      second_shot();
      break;
    default: s.first = std::string(q.done); break;
  }
  return s;
}

Shown before_all(std::span<const Ask> asks) {
  Shown s;
  s.heading = "Your computer's questions";
  const std::size_t n = asks.size();
  if (n == 0) return s;
  std::string count = n == 2 ? "two" : n == 3 ? "three" : fmt::format("{}", n);
  std::string most;
  // Joins all but the last question, whose words follow ", and to" below. Three give "A, to B"
  // here, then ", and to C".
  for (std::size_t i = 0; i + 1 < n; ++i) most += (i == 0 ? "" : ", to ") + std::string(question(asks[i]).lets);
  s.first = fmt::format("Your computer is about to ask {} things: to {}, and to {}. Press Allow on {}.", count, most,
                        question(asks[n - 1]).lets, n == 2 ? "both" : "each");
  for (Ask a : asks)
    for (const auto& shot : question(a).shots)
      if (shot) s.shots.push_back(*shot);
  return s;
}

}  // namespace zelmor::gui::guide

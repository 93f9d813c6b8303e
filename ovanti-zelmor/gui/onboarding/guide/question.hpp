// What the guide says about each question the system puts before the hub
// may hear, see or be found, and where a card for one stands.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-zelmor/gui/onboarding/guide/ask.hpp"
#include "zelmor-api/setup/permissions.hpp"

namespace zelmor::gui::guide {

using zelmor_api::setup::PermissionKind;
using zelmor_api::setup::PermissionStatus;

// The part of a picture the user is to press, as fractions of it,
// left-top to right-bottom.
struct Area {
  float left = 0, top = 0, right = 0, bottom = 0;
};
struct Shot {
  std::string_view file;
  Area area;
};

enum class Restart : std::uint8_t { none, reopen, restart };
// How the guide learns the answer.
enum class Check : std::uint8_t { hearing, status, time };

struct Question {
  Ask ask;
  std::optional<PermissionKind> kind;
  std::string_view settings;
  std::string_view lets;
  std::string_view question;
  std::string_view press;
  std::string_view refused;
  std::string_view fix;
  std::string_view done;
  Restart restart = Restart::none;
  Check check = Check::status;
  std::optional<std::string_view> problem;
  bool password = false;
  std::array<std::optional<Shot>, 2> shots;
};

const Question& question(Ask ask);
// The question that asks for a permission of this kind.
std::optional<Ask> ask_of(PermissionKind kind);
// The restart text of the question's restart kind; none without one.
std::optional<std::string_view> restart_text(const Question& q);
// The fix text, with the password note where the question has one.
std::string fix_text(const Question& q);
// The first permission record of the question's kind.
const PermissionStatus* record(const Question& q, std::span<const PermissionStatus> records);

// One question the guide follows; times in seconds on the window's clock.
struct Card {
  Ask ask = Ask::system_audio_recording;
  std::optional<double> asked = std::nullopt;
  std::optional<double> settings_opened = std::nullopt;
  std::optional<double> heard = std::nullopt;
  std::optional<double> done = std::nullopt;
  bool refusal_seen = false;
  bool operator==(const Card&) const = default;
};

// What the app taps tell of the music: 0 no app tap, 1 taps, 2 one hears a
// running app, 3 one was refused.
enum class Hearing : std::uint8_t { none, taps, hears, refused };

// 0 asked, 1 asked long ago, 2 about to ask, 3 (drawn as 1), 4 waiting for
// music, 5 refused, 6 fix it, 7 restart, 8 done.
using Stage = std::uint8_t;
inline constexpr Stage kDone = 8;
struct Staged {
  Stage stage = 2;
  // Seconds since what the stage counts from; 0 when nothing.
  double since = 0;
};
Staged stage(const Question& q, const Card& card, const PermissionStatus* record, Hearing hearing, double now);
// The lower the sooner the card is shown.
int priority(Stage stage);

enum class Button : std::uint8_t { next, open_settings, restart };
std::string_view label(Button button);

// What a card shows.
struct Shown {
  std::string heading;
  std::string first;
  std::optional<std::string> second;
  std::vector<Shot> shots;
  std::optional<Button> button;
};
// `before` says the first-run start is about to ask (no button then).
Shown card(const Question& q, Stage stage, const PermissionStatus* record, bool before);
// The one card for several questions about to be asked together.
Shown before_all(std::span<const Ask> asks);

}  // namespace zelmor::gui::guide

/*
 * Checks `failing` and `suggested_name` with tables of cases, each run through one loop that names
 * the case when it fails. The rows set only the fields that `failing` reads, plus an id for the
 * audio ones.
 */
#include "ovanti-zelmor/gui/model/inputs/inputs.hpp"

#include <gtest/gtest.h>

namespace zelmor::gui::inputs {
namespace {

namespace video = zelmor_api::video;

// With no flags set and no video, such a row gets past the early returns of `failing`, so its
// status text decides.
view::ChannelRow audio_row(std::optional<std::string> status) {
  view::ChannelRow r;
  r.id = "local·mic";
  r.kind = view::RowKind::audio;
  r.status = std::move(status);
  return r;
}

TEST(Failing, ByStateForPicturesAndByStatusWordsForTheRest) {
  struct Case {
    const char* what;
    view::ChannelRow row;
    bool failing;
  };
  // These three rows carry a status that would count as failing, so only the flag or the replay
  // can make the answer false.
  auto disabled = audio_row("failed: no device");
  disabled.disabled = true;
  auto unplugged = audio_row("not plugged in");
  unplugged.unplugged = true;
  auto replay = audio_row("failed: not started");
  replay.replay = "take-1";
  const auto picture = [](std::optional<video::VideoState> state) {
    view::ChannelRow r;
    r.kind = view::RowKind::video;
    r.video = view::VideoRow{};
    r.video->state = state;
    // Each picture says "failed", yet the live one and the one without a state must not count as
    // failing. That shows the state decides and not the words.
    r.status = "failed";
    return r;
  };
  // "tapping, not failed" holds a failing word that is not at the start, while "; waiting for" is
  // expected to match further in.
  const std::vector<Case> cases{
      {"tap failed", audio_row("tap failed: denied"), true},
      {"refused", audio_row("refused by the system"), true},
      {"cannot listen", audio_row("cannot listen on 9000"), true},
      {"not plugged in", audio_row("not plugged in"), true},
      {"failed", audio_row("failed to open"), true},
      {"waiting anywhere", audio_row("receiving; waiting for the peer"), true},
      {"a working status", audio_row("receiving"), false},
      {"no status", audio_row(std::nullopt), false},
      {"the word later in the status", audio_row("tapping, not failed"), false},
      {"disabled", disabled, false},
      {"unplugged", unplugged, false},
      {"a replay", replay, false},
      {"a picture that needs permission", picture(video::VideoState::needs_permission), true},
      {"a picture gone", picture(video::VideoState::gone), true},
      {"a picture failed", picture(video::VideoState::failed), true},
      {"a live picture whatever its status", picture(video::VideoState::live), false},
      {"a picture with no state yet", picture(std::nullopt), false},
  };
  for (const auto& c : cases) EXPECT_EQ(failing(c.row), c.failing) << c.what;
}

TEST(SuggestedName, KeepsLettersAndDigitsAndDashesTheRest) {
  // The expected names cover trimmed ends, runs joined into one dash, nothing left to keep, and a
  // cut from 40 letters to 32. The literals are split after the escapes because "b" and "e" are
  // hex digits and would be read as part of "\x9C".
  const std::vector<std::pair<std::string, std::string>> cases{
      {"  Studio Mic (USB) ", "studio-mic-usb"},
      {"\xC3\x9C" "ber Mic", "\xC3\x9C" "ber-mic"},
      {"#$%  &*", ""},
      {"", ""},
      {"abcdefghijabcdefghijabcdefghijabcdefghij", "abcdefghijabcdefghijabcdefghijab"},
      {"USB--Audio__2", "usb-audio-2"},
      {"\xE2\x91\xA0 One", "\xE2\x91\xA0-one"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(suggested_name(in), out) << in;
}

}  // namespace
}  // namespace zelmor::gui::inputs

#include "ovanti-zelmor/shell/permissions/permissions.hpp"

#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "zelmor-api-sources/sources.hpp"

namespace zelmor::permissions {
namespace {

// A system whose answers a test sets.
struct Script {
  bool screen = true;
  std::map<Kind, State> devices{{Kind::Camera, State::Granted}};
  State audio = State::Granted;

  System system() {
    System s;
    s.screen_granted = [this] { return screen; };
    s.device = [this](Kind k) { return devices.at(k); };
    s.audio_capture = [this] { return audio; };
    return s;
  }
};

TEST(Permissions, WithoutRealDevicesNothingIsLookedAtOrAsked) {
  Permissions none(nullptr);
  auto list = none.list();
  ASSERT_EQ(list.size(), 4u);
  for (const Status& s : list) {
    EXPECT_EQ(s.state, "unknown");
    EXPECT_EQ(s.line, "not looked at on this hub");
    EXPECT_FALSE(s.prompts);
    EXPECT_EQ(s.url, "");
  }
  EXPECT_EQ(list[0].name, "Screen capture");
  EXPECT_EQ(none.request(Kind::Camera).error(), "this hub does not ask for permissions (it runs without real devices)");
}

// Linux has no prompt and no pane: every row says where the user grants it,
// and asking answers with what to do.
TEST(Permissions, EachStateSaysWhatTheUserCanDo) {
  Script script;
  script.devices[Kind::Camera] = State::Denied;
  Permissions p(std::make_shared<Machine>(script.system()));
  auto list = p.list();
  ASSERT_EQ(list.size(), 4u);
  struct Row {
    std::string state, line;
    bool restart;
  };
  const Row want[] = {
      {"granted", "X11: every screen and window, nothing to allow", false},
      {"granted", "PipeWire reachable: apps are heard without a prompt", true},
      {"granted", "PipeWire reachable: inputs open without a prompt", true},
      {"denied",
       "denied: the camera's device does not open (Permission denied): add the user to the video group (sudo "
       "usermod -aG video $USER), then log in again",
       true},
  };
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(list[i].state, want[i].state) << list[i].name;
    EXPECT_EQ(list[i].line, want[i].line) << list[i].name;
    EXPECT_EQ(list[i].restart, want[i].restart) << list[i].name;
    EXPECT_FALSE(list[i].prompts) << list[i].name;
    EXPECT_EQ(list[i].url, "") << list[i].name;
  }
  EXPECT_EQ(list[0].pane, "none: X11 capture asks no permission");
  EXPECT_EQ(list[3].pane, "the video group: sudo usermod -aG video $USER, then log in again");
  EXPECT_EQ(p.request(Kind::Camera).error(), "Linux shows no prompt and no settings pane for Camera: " + want[3].line);
  // Granted: nothing to ask, and the answer is its row, not a refusal.
  auto granted = p.request(Kind::ScreenRecording);
  ASSERT_TRUE(granted) << granted.error();
  EXPECT_EQ(granted->first, "none");
  EXPECT_EQ(granted->second, list[0]);
  script.devices[Kind::Camera] = State::Unknown;
  EXPECT_EQ(p.list()[3].line, "no camera here: plug one in, then look again");
}

// The microphone and an app's sound are captures through the sound server:
// their rows say what it answered, where a refusal is undone in the words a
// refused source's health line names it with, and the remedy every refused
// capture gives. Without a sound server nothing is found, and they say so.
TEST(Permissions, TheSoundServersRowsSayWhatItAnsweredWithTheOneRemedy) {
  Script script;
  script.audio = State::Denied;
  System system = script.system();
  std::optional<std::string> missing;
  system.sound_server = [&] { return missing; };
  Permissions p(std::make_shared<Machine>(std::move(system)));
  namespace video = zelmor_api::video;
  const std::string denied = "denied: " + std::string(video::kSoundServerRemedy);
  for (const auto& [row, permission] : {std::pair{1, video::Permission::system_audio_recording},
                                        std::pair{2, video::Permission::microphone}}) {
    const Status status = p.list()[row];
    EXPECT_EQ(std::pair(status.state, status.line), std::pair(std::string("denied"), denied)) << status.name;
    EXPECT_EQ(video::needed(permission), "needs " + video::permission(permission).name + " permission (" +
                                             status.pane + ")")
        << status.name;
  }
  missing = "no sound server: start PipeWire, then reopen zelmor";
  for (int row : {1, 2}) {
    EXPECT_EQ(p.list()[row].state, "unknown");
    EXPECT_EQ(p.list()[row].line, *missing);
  }
}

}  // namespace
}  // namespace zelmor::permissions

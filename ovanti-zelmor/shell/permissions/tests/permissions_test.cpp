#include "ovanti-zelmor/shell/permissions/permissions.hpp"

#include <gtest/gtest.h>

#include <map>

namespace zelmor::permissions {
namespace {

// A scripted system: states a test sets, and a record of what was asked.
struct Script {
  bool screen_granted = false;
  std::map<Kind, State> media{{Kind::Camera, State::NotYet}, {Kind::Microphone, State::NotYet}};
  State audio = State::Unknown;
  std::vector<std::string> log;

  System system() {
    System s;
    s.screen_preflight = [this] { return screen_granted; };
    s.screen_request = [this] { log.push_back("screen prompt"); };
    s.media_status = [this](Kind k) { return media.at(k); };
    s.media_request = [this](Kind k) { log.push_back(k == Kind::Camera ? "camera prompt" : "microphone prompt"); };
    s.audio_capture = [this] { return audio; };
    s.open = [this](const std::string& url) {
      log.push_back("open " + url.substr(url.find('?') + 1));
      return std::pair<bool, std::string>{true, ""};
    };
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
  }
  EXPECT_EQ(list[0].name, "Screen Recording");
  EXPECT_TRUE(list[0].restart);
  EXPECT_EQ(list[3].url, "x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension?Privacy_Camera");
  EXPECT_EQ(none.request(Kind::Camera).error(),
            "this hub does not ask macOS for permissions (it runs without real devices)");
}

TEST(Permissions, ScreenRecordingPromptsOnceThenOpensItsPane) {
  Script script;
  Permissions p(std::make_shared<Machine>(script.system()));
  auto first = p.request(Kind::ScreenRecording);
  EXPECT_EQ(first->first, "prompt");
  auto second = p.request(Kind::ScreenRecording);
  EXPECT_EQ(second->first, "settings");
  EXPECT_EQ(second->second.state, "unknown");
  EXPECT_EQ(second->second.line, "macOS says once zelmor restarts: allow it, then quit and reopen zelmor");
  EXPECT_TRUE(second->second.restart);
  EXPECT_EQ(script.log, (std::vector<std::string>{"screen prompt", "open Privacy_ScreenCapture"}));
}

TEST(Permissions, MediaAndSystemAudio) {
  Script script;
  script.media[Kind::Camera] = State::Denied;
  Permissions p(std::make_shared<Machine>(script.system()));
  auto camera = p.request(Kind::Camera);
  EXPECT_EQ(camera->first, "settings");
  EXPECT_EQ(camera->second.line, "denied: switch Ovanti Zelmor on in its System Settings pane");
  auto list = p.list();
  EXPECT_EQ(list[2].state, "not_yet");
  EXPECT_TRUE(list[2].prompts);
  EXPECT_EQ(list[2].line, "not asked yet: Allow shows macOS’s prompt");
  EXPECT_EQ(p.request(Kind::Microphone)->first, "prompt");
  EXPECT_FALSE(list[1].prompts);
  EXPECT_EQ(list[1].line, "macOS asks the first time an app’s sound is added, or switch it on in System Settings");
  EXPECT_EQ(p.request(Kind::SystemAudioRecording)->first, "settings");
  EXPECT_EQ(script.log,
            (std::vector<std::string>{"open Privacy_Camera", "microphone prompt", "open Privacy_AudioCapture"}));
}

}  // namespace
}  // namespace zelmor::permissions

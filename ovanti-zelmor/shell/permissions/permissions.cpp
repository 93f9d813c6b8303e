#include "ovanti-zelmor/shell/permissions/permissions.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "ovanti-base/errno_text.hpp"
#include "ovanti-base/error.hpp"
#include "ovanti-base/thread_name.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/shell/real_io/real_io.hpp"
#include "platform/video/v4l2.hpp"

extern char** environ;

namespace zelmor::permissions {

std::string_view text(State state) {
  switch (state) {
    case State::Granted: return "granted";
    case State::NotYet: return "not_yet";
    case State::Denied: return "denied";
    case State::Unknown: break;
  }
  return "unknown";
}

namespace {

struct Row {
  std::string_view name, used_for, pane, anchor;
};

Row row(Kind kind) {
  switch (kind) {
    case Kind::ScreenRecording:
      return {"Screen Recording", "screen and window video inputs",
              "System Settings › Privacy & Security › Screen & System Audio Recording", "Privacy_ScreenCapture"};
    case Kind::SystemAudioRecording:
      return {"System Audio Recording", "an app’s sound, or everything this Mac plays, as an input",
              "System Settings › Privacy & Security › Screen & System Audio Recording", "Privacy_AudioCapture"};
    case Kind::Microphone:
      return {"Microphone", "audio inputs: an interface, a microphone, a loopback device",
              "System Settings › Privacy & Security › Microphone", "Privacy_Microphone"};
    case Kind::Camera: break;
  }
  return {"Camera", "camera video inputs", "System Settings › Privacy & Security › Camera", "Privacy_Camera"};
}

std::string settings_url(Kind kind) {
  return fmt::format("x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension?{}", row(kind).anchor);
}

}  // namespace

Status status(Kind kind, State state, bool prompts, bool looked) {
  Row r = row(kind);
  std::string line;
  switch (state) {
    case State::Granted: line = "granted"; break;
    case State::NotYet: line = "not asked yet: Allow shows macOS’s prompt"; break;
    case State::Denied: line = "denied: switch Ovanti Zelmor on in its System Settings pane"; break;
    case State::Unknown:
      line = !looked ? "not looked at on this hub"
             : kind == Kind::ScreenRecording
                 ? "macOS says once zelmor restarts: allow it, then quit and reopen zelmor"
                 : "macOS asks the first time an app’s sound is added, or switch it on in System Settings";
      break;
  }
  return Status{kind,           std::string(r.name), std::string(r.used_for), std::string(r.pane), settings_url(kind),
                std::string(text(state)), line,     prompts,                  kind == Kind::ScreenRecording};
}

State Machine::access(Kind kind) {
  switch (kind) {
    case Kind::ScreenRecording: return system_.screen_preflight() ? State::Granted : State::Unknown;
    case Kind::SystemAudioRecording: return system_.audio_capture();
    default: return system_.media_status(kind);
  }
}

bool Machine::prompts(Kind kind) {
  switch (kind) {
    case Kind::ScreenRecording: return !system_.screen_preflight() && !screen_asked_;
    case Kind::SystemAudioRecording: return false;
    default: return system_.media_status(kind) == State::NotYet;
  }
}

bool Machine::ask(Kind kind) {
  if (kind == Kind::ScreenRecording && !system_.screen_preflight() && !screen_asked_) {
    screen_asked_ = true;
    system_.screen_request();
    return false;
  }
  if ((kind == Kind::Camera || kind == Kind::Microphone) && system_.media_status(kind) == State::NotYet) {
    system_.media_request(kind);
    return false;
  }
  std::string url = settings_url(kind);
  if (auto [opened, why] = system_.open(url); !opened) {
    logger::warn("zelmor::permissions", "can't open {}: {}", url, why);
  }
  return true;
}

System System::linux_machine() {
  auto device_state = [](const char* path) {
    std::error_code error;
    if (!std::filesystem::exists(path, error)) return State::Unknown;
    return ::access(path, R_OK | W_OK) == 0 ? State::Granted : State::Denied;
  };
  System s;
  s.screen_preflight = [] { return false; };
  s.screen_request = [] {};
  s.media_status = [device_state](Kind kind) {
    if (kind != Kind::Camera) return device_state("/dev/snd/controlC0");
    // The camera layer's answer: granted when a camera opens, denied when
    // opening one is not permitted.
    switch (ovanti_platform::video::machine_cameras()->access()) {
      case ovanti_platform::video::Access::granted:
        return State::Granted;
      case ovanti_platform::video::Access::denied:
        return State::Denied;
      case ovanti_platform::video::Access::not_yet:
        return State::NotYet;
    }
    return State::Unknown;
  };
  s.media_request = [](Kind) {};
  s.audio_capture = [] { return State::Unknown; };
  s.open = [](const std::string& url) -> std::pair<bool, std::string> {
    const char* opener = "/usr/bin/xdg-open";
    if (::access(opener, X_OK) != 0) return {false, "xdg-open is not installed"};
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    char* argv[] = {const_cast<char*>(opener), const_cast<char*>(url.c_str()), nullptr};
    int error = ::posix_spawn(&pid, opener, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return {false, ovanti_base::errno_text(error)};
    std::thread([pid] {
      ovanti_base::threads::set_name("ovanti-zelmor open pane");
      int status = 0;
      ::waitpid(pid, &status, 0);
    }).detach();
    return {true, ""};
  };
  return s;
}

Permissions Permissions::machine() {
  if (real_io::mode()) return Permissions(nullptr);
  return Permissions(std::make_shared<Machine>(System::linux_machine()));
}

std::vector<Status> Permissions::list() const {
  std::vector<Status> out;
  for (Kind kind : all_kinds) {
    out.push_back(backend_ ? status(kind, backend_->access(kind), backend_->prompts(kind), true)
                           : status(kind, State::Unknown, false, false));
  }
  return out;
}

std::expected<std::pair<std::string, Status>, std::string> Permissions::request(Kind kind) const {
  if (!backend_) return std::unexpected("this hub does not ask macOS for permissions (it runs without real devices)");
  std::string word = backend_->ask(kind) ? "settings" : "prompt";
  return std::pair{word, status(kind, backend_->access(kind), backend_->prompts(kind), true)};
}

}  // namespace zelmor::permissions

#include "ovanti-zelmor/shell/permissions/permissions.hpp"

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "ovanti-base/errno_text.hpp"
#include "ovanti-zelmor/shell/real_io/real_io.hpp"
#include "platform/video/v4l2.hpp"
#include "zelmor-api-sources/sources.hpp"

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

// What each permission is on Linux: its name here, where the user grants
// it (`pane`; there is no settings page to open, so no `url`), and the lines
// of the states the system can be in. Linux grants none of them by prompt:
// the granted line says what stands in the grant's place.
struct Row {
  std::string_view name, used_for;
  std::string pane, granted, denied, unknown;
  // A group joined (at the next login) or an access rule granted takes
  // effect at the hub's next start.
  bool restart;
};

// Where the sound server's refusals are undone, in the words a source's
// health line names it with.
std::string pane_of(zelmor_api::video::Permission p) {
  return zelmor_api::video::permission(p).pane;
}

std::string sound_server_refused() {
  return "denied: " + std::string(zelmor_api::video::kSoundServerRemedy);
}

Row row(Kind kind) {
  const std::string refused = ovanti_base::errno_text(EACCES);
  switch (kind) {
    case Kind::ScreenRecording:
      return {"Screen capture", "screen and window video inputs", "none: X11 capture asks no permission",
              "X11: every screen and window, nothing to allow", "denied", "no X display to capture", false};
    // Both are captures through the sound server: refused by its access
    // rules, with the words and the remedy every refused capture gives.
    case Kind::SystemAudioRecording:
      return {"Sound server", "an app’s sound, or everything this computer plays, as an input",
              pane_of(zelmor_api::video::Permission::system_audio_recording),
              "PipeWire reachable: apps are heard without a prompt", sound_server_refused(),
              "PipeWire does not say", true};
    case Kind::Microphone:
      return {"Microphone", "audio inputs: an interface, a microphone, a loopback device",
              pane_of(zelmor_api::video::Permission::microphone),
              "PipeWire reachable: inputs open without a prompt", sound_server_refused(), "PipeWire does not say",
              true};
    case Kind::Camera: break;
  }
  return {"Camera", "camera video inputs", "the video group: sudo usermod -aG video $USER, then log in again",
          "the camera opens",
          fmt::format("denied: the camera's device does not open ({}): add the user to the video group "
                      "(sudo usermod -aG video $USER), then log in again",
                      refused),
          "no camera here: plug one in, then look again", true};
}

bool through_sound_server(Kind kind) {
  return kind == Kind::Microphone || kind == Kind::SystemAudioRecording;
}

}  // namespace

Status status(Kind kind, State state, bool prompts, bool looked) {
  Row r = row(kind);
  std::string line;
  switch (state) {
    case State::Granted: line = r.granted; break;
    case State::NotYet: line = "not asked yet: Allow shows the system’s prompt"; break;
    case State::Denied: line = r.denied; break;
    case State::Unknown: line = looked ? r.unknown : "not looked at on this hub"; break;
  }
  return Status{.permission = kind,
                .name = std::string(r.name),
                .used_for = std::string(r.used_for),
                .pane = std::string(r.pane),
                .url = "",
                .state = std::string(text(state)),
                .line = std::move(line),
                .prompts = prompts,
                .restart = r.restart};
}

std::vector<Status> Machine::list() {
  std::vector<Status> out;
  for (Kind kind : all_kinds) {
    Status row = status(kind, access(kind), prompts(kind), true);
    // No sound server: nothing is heard, whatever the rules would allow.
    if (through_sound_server(kind) && system_.sound_server)
      if (auto missing = system_.sound_server()) row.line = *missing;
    out.push_back(std::move(row));
  }
  return out;
}

State Machine::access(Kind kind) {
  if (kind == Kind::ScreenRecording) return system_.screen_granted() ? State::Granted : State::Unknown;
  if (!through_sound_server(kind)) return system_.device(kind);
  // What the sound server answered; nothing found without one.
  if (system_.sound_server && system_.sound_server()) return State::Unknown;
  return system_.audio_capture ? system_.audio_capture() : State::Unknown;
}

bool Machine::prompts(Kind) {
  return false;
}

std::optional<std::string> Machine::ask(Kind) {
  return std::nullopt;
}

System System::linux_machine() {
  System s;
  s.screen_granted = [] {
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0';
  };
  s.device = [](Kind) {
    // The camera layer's answer, from opening the /dev/video* nodes.
    switch (ovanti_platform::video::machine_cameras()->access()) {
      case ovanti_platform::video::Access::granted: return State::Granted;
      case ovanti_platform::video::Access::denied: return State::Denied;
      case ovanti_platform::video::Access::not_yet: return State::NotYet;
      case ovanti_platform::video::Access::none: break;
    }
    return State::Unknown;
  };
  return s;
}

Permissions Permissions::machine(std::function<std::optional<std::string>()> sound_server,
                                 std::function<State()> capture) {
  if (real_io::mode()) return Permissions(nullptr);
  System system = System::linux_machine();
  system.sound_server = std::move(sound_server);
  system.audio_capture = std::move(capture);
  return Permissions(std::make_shared<Machine>(std::move(system)));
}

std::vector<Status> Backend::list() {
  std::vector<Status> out;
  for (Kind kind : all_kinds) out.push_back(status(kind, access(kind), prompts(kind), true));
  return out;
}

std::vector<Status> Permissions::list() const {
  if (backend_) return backend_->list();
  std::vector<Status> out;
  for (Kind kind : all_kinds) out.push_back(status(kind, State::Unknown, false, false));
  return out;
}

std::expected<std::pair<std::string, Status>, std::string> Permissions::request(Kind kind) const {
  if (!backend_) return std::unexpected("this hub does not ask for permissions (it runs without real devices)");
  std::optional<std::string> word = backend_->ask(kind);
  const State state = backend_->access(kind);
  Status after = status(kind, state, backend_->prompts(kind), true);
  // A permission the user already has needs nothing asked: the answer is
  // its row, so that a caller can tell it from one it cannot get.
  if (!word && state == State::Granted) return std::pair{std::string("none"), std::move(after)};
  if (!word)
    return std::unexpected(
        fmt::format("Linux shows no prompt and no settings pane for {}: {}", after.name, after.line));
  return std::pair{std::move(*word), std::move(after)};
}

}  // namespace zelmor::permissions

// The privacy permissions the hub needs (screen recording, system audio
// recording, microphone, camera): what state each is in, what it is for,
// where the user grants it, and asking for one. A hub without real devices
// neither looks nor asks.
#pragma once

#include <array>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelmor::permissions {

enum class Kind { ScreenRecording, SystemAudioRecording, Microphone, Camera };
inline constexpr std::array<Kind, 4> all_kinds{Kind::ScreenRecording, Kind::SystemAudioRecording, Kind::Microphone,
                                               Kind::Camera};

enum class State { Granted, NotYet, Denied, Unknown };
// "granted", "not_yet", "denied", "unknown".
std::string_view text(State state);

// What is reported for one permission.
struct Status {
  Kind permission = Kind::ScreenRecording;
  std::string name;
  std::string used_for;
  std::string pane;
  std::string url;
  std::string state;
  std::string line;
  bool prompts = false;
  bool restart = false;
  bool operator==(const Status&) const = default;
};

// Fills a status from the permission's table row and its state.
Status status(Kind kind, State state, bool prompts, bool looked);

// How the system is asked.
struct Backend {
  virtual ~Backend() = default;
  virtual State access(Kind kind) = 0;
  virtual bool prompts(Kind kind) = 0;
  // Asks; true when the settings pane was opened, false when the system's prompt was shown.
  virtual bool ask(Kind kind) = 0;
};

// The system's own answers and actions, as the machine backend uses them.
struct System {
  std::function<bool()> screen_preflight;
  std::function<void()> screen_request;
  // Camera or microphone: the authorization status, and asking for it.
  std::function<State(Kind)> media_status;
  std::function<void(Kind)> media_request;
  std::function<State()> audio_capture;
  // Opens a settings page; false (with the reason) when it could not.
  std::function<std::pair<bool, std::string>(const std::string& url)> open;

  // This Linux machine: no system prompts; cameras and sound cards are
  // granted when their device files can be opened; panes open with xdg-open.
  static System linux_machine();
};

// The machine backend: the system's rules over `System`.
class Machine : public Backend {
 public:
  explicit Machine(System system) : system_(std::move(system)) {}
  State access(Kind kind) override;
  bool prompts(Kind kind) override;
  bool ask(Kind kind) override;

 private:
  System system_;
  bool screen_asked_ = false;
};

class Permissions {
 public:
  explicit Permissions(std::shared_ptr<Backend> backend) : backend_(std::move(backend)) {}
  // Without a backend when real devices are off, else the machine's.
  static Permissions machine();

  std::vector<Status> list() const;
  // ("settings" or "prompt", the status read right after asking), or the
  // failure message when the hub does not ask.
  std::expected<std::pair<std::string, Status>, std::string> request(Kind kind) const;

 private:
  std::shared_ptr<Backend> backend_;
};

}  // namespace zelmor::permissions

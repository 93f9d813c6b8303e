// The privacy permissions the hub needs (screen recording, system audio
// recording, microphone, camera) as Linux has them: X11 lets every client
// capture the screen, PipeWire gives its clients the session's sound, and a
// camera or a sound card is the user's when its device file opens (the
// `video` and `audio` groups). Linux shows no prompt and has no settings
// pane for them, so each row says what the user can do instead. A hub
// without real devices neither looks nor asks.
#pragma once

#include <array>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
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
  // Asks: "prompt" when the system's prompt shows, "settings" when its pane
  // opened; none when the system has neither for this permission.
  virtual std::optional<std::string> ask(Kind kind) = 0;
  // Every permission's row, in `all_kinds` order.
  virtual std::vector<Status> list();
};

// The system's own answers, as the machine backend reads them.
struct System {
  // Whether the screen layer lets this user capture.
  std::function<bool()> screen_granted;
  // The camera: granted when one of its device files opens, denied when
  // opening them is not permitted, unknown when there is none.
  std::function<State(Kind)> device;
  // The microphone and an app's sound, both captured through the sound
  // server: what it answered (unknown when nobody tells).
  std::function<State()> audio_capture;
  // Why no sound server can be reached ("no sound server: start PipeWire");
  // none while one is, or when nobody tells.
  std::function<std::optional<std::string>()> sound_server;

  // This Linux machine: X11 capture needs no permission; cameras are
  // looked at by their device files.
  static System linux_machine();
};

// The machine backend: the system's rules over `System`.
class Machine : public Backend {
 public:
  explicit Machine(System system) : system_(std::move(system)) {}
  State access(Kind kind) override;
  bool prompts(Kind kind) override;
  std::optional<std::string> ask(Kind kind) override;
  std::vector<Status> list() override;

 private:
  System system_;
};

class Permissions {
 public:
  explicit Permissions(std::shared_ptr<Backend> backend) : backend_(std::move(backend)) {}
  // Without a backend when real devices are off, else the machine's, its
  // sound server's state told by `sound_server` and what it answers of a
  // capture by `capture`.
  static Permissions machine(std::function<std::optional<std::string>()> sound_server = {},
                             std::function<State()> capture = {});

  std::vector<Status> list() const;
  // ("settings" or "prompt", the status read right after asking), ("none",
  // the status) when it is granted and nothing was asked, or the failure
  // message when the hub does not ask or there is nothing to ask with (it
  // then says what the user can do).
  std::expected<std::pair<std::string, Status>, std::string> request(Kind kind) const;

 private:
  std::shared_ptr<Backend> backend_;
};

}  // namespace zelmor::permissions

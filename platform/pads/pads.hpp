// The machine's game controllers as the hub sees them: the gamepads connected
// now, each with an id and a name, and their events (connected,
// disconnected, a button's value, an axis's value), each with the wall-clock
// time at which it happened, read with or without a short wait.
//
// Two layers stand behind this interface: `SimulatedPads` (scripted pads on a
// clock that tests step) and SDL2's game-controller API (`start_sdl`). A
// system belongs to the thread that started it: every call comes from there.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ovanti_platform::pads {

// The buttons a gamepad has, by place: the four face buttons by compass
// point, shoulders, stick presses, the d-pad, start and select, the second
// triggers (whose value is analog, 0..1), two extra face buttons, the mode
// button, and anything else the library reports.
enum class Button {
  south,
  east,
  west,
  north,
  left_shoulder,
  right_shoulder,
  left_stick,
  right_stick,
  dpad_up,
  dpad_down,
  dpad_left,
  dpad_right,
  start,
  select,
  left_trigger,
  right_trigger,
  extra1,
  extra2,
  mode,
  other,
};

// Sticks are −1..1 with up and right positive; the z axes and the d-pad axes
// are carried for completeness.
enum class Axis { left_x, left_y, right_x, right_y, left_z, right_z, dpad_x, dpad_y };

struct Controller {
  std::uint64_t id = 0;
  std::string name;
  bool operator==(const Controller&) const = default;
};

struct Connected {
  std::uint64_t id = 0;
  bool operator==(const Connected&) const = default;
};
struct Disconnected {
  std::uint64_t id = 0;
  bool operator==(const Disconnected&) const = default;
};
struct ButtonChanged {
  std::uint64_t id = 0;
  Button button = Button::other;
  // 0 released, 1 held; a second trigger's analog value in between.
  float value = 0;
  bool operator==(const ButtonChanged&) const = default;
};
struct AxisChanged {
  std::uint64_t id = 0;
  Axis axis = Axis::left_x;
  float value = 0;
  bool operator==(const AxisChanged&) const = default;
};

// Microseconds since the Unix epoch on the system's wall clock.
using WallMicros = std::int64_t;
WallMicros wall_now();

struct Event {
  using Kind = std::variant<Connected, Disconnected, ButtonChanged, AxisChanged>;
  WallMicros at = 0;
  Kind what;
  bool operator==(const Event&) const = default;
};

class System {
 public:
  virtual ~System() = default;
  virtual std::string_view kind() const = 0;
  // The controllers connected now, in the library's order.
  virtual std::vector<Controller> connected() = 0;
  // The next event; with a wait, up to that long for one to come. None when
  // nothing came.
  virtual std::optional<Event> next(std::chrono::milliseconds wait) = 0;
  // The wall clock that stamps this system's events.
  virtual WallMicros now() { return wall_now(); }
};

// Starts SDL2's game controllers on the calling thread, which then owns
// them; the library's error text when it cannot start.
std::expected<std::unique_ptr<System>, std::string> start_sdl();

}  // namespace ovanti_platform::pads

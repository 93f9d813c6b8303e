// SDL2's game controllers. Only the game-controller subsystem is started (no
// video), SDL's signal handlers are left out (the hub has its own), and
// events keep coming while no window of ours has the focus: there is none.
#include <SDL.h>

#include <algorithm>
#include <map>

#include "ovanti-base/module.hpp"
#include "platform/pads/pads.hpp"

// SDL is opened when game pads start, not linked: a hub without pads, and
// every other command, never loads it (see ovanti-base/module.hpp).
#define OVANTI_SDL_FUNCTIONS(F)                                                                            \
  F(SDL_SetHint) F(SDL_Init) F(SDL_Quit) F(SDL_GetError) F(SDL_GetTicks64) F(SDL_PollEvent)                 \
  F(SDL_WaitEventTimeout) F(SDL_NumJoysticks) F(SDL_IsGameController) F(SDL_JoystickGetDeviceInstanceID)    \
  F(SDL_GameControllerOpen) F(SDL_GameControllerClose) F(SDL_GameControllerNameForIndex)

namespace ovanti_platform::pads {
namespace sdl_library {
OVANTI_SYSTEM_FUNCTIONS(OVANTI_SDL_FUNCTIONS)
OVANTI_SYSTEM_LIBRARY(OVANTI_SDL_FUNCTIONS, "SDL", "libSDL2-2.0.so.0")
}  // namespace sdl_library
using namespace sdl_library;

namespace {

std::optional<Button> button_of(Uint8 b) {
  switch (b) {
    case SDL_CONTROLLER_BUTTON_A: return Button::south;
    case SDL_CONTROLLER_BUTTON_B: return Button::east;
    case SDL_CONTROLLER_BUTTON_X: return Button::west;
    case SDL_CONTROLLER_BUTTON_Y: return Button::north;
    case SDL_CONTROLLER_BUTTON_LEFTSHOULDER: return Button::left_shoulder;
    case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER: return Button::right_shoulder;
    case SDL_CONTROLLER_BUTTON_LEFTSTICK: return Button::left_stick;
    case SDL_CONTROLLER_BUTTON_RIGHTSTICK: return Button::right_stick;
    case SDL_CONTROLLER_BUTTON_DPAD_UP: return Button::dpad_up;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return Button::dpad_down;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return Button::dpad_left;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return Button::dpad_right;
    case SDL_CONTROLLER_BUTTON_START: return Button::start;
    case SDL_CONTROLLER_BUTTON_BACK: return Button::select;
    case SDL_CONTROLLER_BUTTON_GUIDE: return Button::mode;
    default: return Button::other;  // misc, paddles, touchpad
  }
}

// SDL's sticks are −32768..32767 with down positive; ours have up positive.
// Its triggers are 0..32767 and are the second triggers' analog values.
Event::Kind axis_event(SDL_JoystickID id, Uint8 axis, Sint16 raw) {
  const float unit = static_cast<float>(raw) / 32767.0f;
  const auto stick = [&](Axis a, float v) { return AxisChanged{static_cast<std::uint64_t>(id), a, std::clamp(v, -1.0f, 1.0f)}; };
  const auto trigger = [&](Button b) {
    return ButtonChanged{static_cast<std::uint64_t>(id), b, std::clamp(unit, 0.0f, 1.0f)};
  };
  switch (axis) {
    case SDL_CONTROLLER_AXIS_LEFTX: return stick(Axis::left_x, unit);
    case SDL_CONTROLLER_AXIS_LEFTY: return stick(Axis::left_y, -unit);
    case SDL_CONTROLLER_AXIS_RIGHTX: return stick(Axis::right_x, unit);
    case SDL_CONTROLLER_AXIS_RIGHTY: return stick(Axis::right_y, -unit);
    case SDL_CONTROLLER_AXIS_TRIGGERLEFT: return trigger(Button::left_trigger);
    default: return trigger(Button::right_trigger);
  }
}

class SdlPads final : public System {
 public:
  ~SdlPads() override {
    for (const auto& [id, controller] : open_) SDL_GameControllerClose(controller);
    SDL_Quit();
  }

  std::string_view kind() const override { return "SDL"; }

  std::vector<Controller> connected() override {
    std::vector<Controller> out;
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) {
      if (!SDL_IsGameController(i)) continue;
      const SDL_JoystickID id = open_index(i);
      if (id < 0) continue;
      const char* name = SDL_GameControllerNameForIndex(i);
      out.push_back(Controller{static_cast<std::uint64_t>(id), name ? name : ""});
    }
    return out;
  }

  std::optional<Event> next(std::chrono::milliseconds wait) override {
    const Uint64 deadline = SDL_GetTicks64() + static_cast<Uint64>(std::max<std::int64_t>(wait.count(), 0));
    for (;;) {
      SDL_Event e;
      const Uint64 now = SDL_GetTicks64();
      const int got = now < deadline ? SDL_WaitEventTimeout(&e, static_cast<int>(deadline - now)) : SDL_PollEvent(&e);
      if (got == 0) return std::nullopt;
      if (auto kind = translate(e)) return Event{wall_of(e.common.timestamp), std::move(*kind)};
    }
  }

 private:
  // Opens the controller at a device index once; its instance id, or −1.
  SDL_JoystickID open_index(int index) {
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(index);
    if (id < 0 || open_.contains(id)) return id;
    SDL_GameController* controller = SDL_GameControllerOpen(index);
    if (!controller) return -1;
    open_[id] = controller;
    return id;
  }

  std::optional<Event::Kind> translate(const SDL_Event& e) {
    switch (e.type) {
      case SDL_CONTROLLERDEVICEADDED: {
        const SDL_JoystickID id = open_index(e.cdevice.which);
        if (id < 0) return std::nullopt;
        return Connected{static_cast<std::uint64_t>(id)};
      }
      case SDL_CONTROLLERDEVICEREMOVED: {
        if (auto it = open_.find(e.cdevice.which); it != open_.end()) {
          SDL_GameControllerClose(it->second);
          open_.erase(it);
        }
        return Disconnected{static_cast<std::uint64_t>(e.cdevice.which)};
      }
      case SDL_CONTROLLERBUTTONDOWN:
      case SDL_CONTROLLERBUTTONUP:
        return ButtonChanged{static_cast<std::uint64_t>(e.cbutton.which), *button_of(e.cbutton.button),
                             e.cbutton.state == SDL_PRESSED ? 1.0f : 0.0f};
      case SDL_CONTROLLERAXISMOTION: return axis_event(e.caxis.which, e.caxis.axis, e.caxis.value);
      default: return std::nullopt;
    }
  }

  // SDL stamps events in milliseconds of its own ticks (32 bits): the wall
  // time is now less the event's age on those ticks.
  static WallMicros wall_of(Uint32 stamp) {
    const Uint32 ticks = static_cast<Uint32>(SDL_GetTicks64());
    const Uint32 age = ticks - stamp;
    return wall_now() - static_cast<WallMicros>(age < 0x80000000u ? age : 0) * 1000;
  }

  std::map<SDL_JoystickID, SDL_GameController*> open_;
};

}  // namespace

std::expected<std::unique_ptr<System>, std::string> start_sdl() {
  if (const auto& opened = library().open(); !opened) return std::unexpected(opened.error());
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  if (SDL_Init(SDL_INIT_GAMECONTROLLER) != 0) {
    std::string error = SDL_GetError();
    SDL_Quit();
    return std::unexpected(error.empty() ? std::string("SDL could not start its game controllers") : error);
  }
  return std::make_unique<SdlPads>();
}

}  // namespace ovanti_platform::pads

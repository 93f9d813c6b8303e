// SDL's game controllers, read through SDL's own virtual controller: no
// display and no input devices are needed.
#include <SDL.h>
#include <gtest/gtest.h>

#include "platform/pads/pads.hpp"
#include "platform/pads/simulated.hpp"

namespace ovanti_platform::pads {
namespace {

using namespace std::chrono_literals;

// A virtual gamepad attached to the running SDL, opened for setting its values.
struct Virtual {
  Virtual() {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.name = "Stage Pad";
    index = SDL_JoystickAttachVirtualEx(&desc);
    joystick = index >= 0 ? SDL_JoystickOpen(index) : nullptr;
  }
  ~Virtual() {
    if (joystick) SDL_JoystickClose(joystick);
    if (index >= 0) SDL_JoystickDetachVirtual(index);
  }
  int index = -1;
  SDL_Joystick* joystick = nullptr;
};

// The first event that is not a connection, waiting a little for it.
std::optional<Event> next_change(System& pads) {
  for (int i = 0; i < 50; ++i) {
    auto e = pads.next(20ms);
    if (e && !std::holds_alternative<Connected>(e->what)) return e;
  }
  return std::nullopt;
}

TEST(SdlPads, AVirtualControllerConnectsWithItsNameAndMapsItsButtonsAndAxes) {
  auto started = start_sdl();
  ASSERT_TRUE(started) << started.error();
  System& pads = **started;
  Virtual pad;
  ASSERT_NE(pad.joystick, nullptr) << SDL_GetError();

  const std::vector<Controller> connected = pads.connected();
  ASSERT_EQ(connected.size(), 1u);
  EXPECT_EQ(connected[0].name, "Stage Pad");
  const std::uint64_t id = connected[0].id;

  const struct {
    SDL_GameControllerButton sdl;
    Button ours;
  } buttons[] = {
      {SDL_CONTROLLER_BUTTON_A, Button::south},
      {SDL_CONTROLLER_BUTTON_B, Button::east},
      {SDL_CONTROLLER_BUTTON_X, Button::west},
      {SDL_CONTROLLER_BUTTON_Y, Button::north},
      {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, Button::left_shoulder},
      {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, Button::right_shoulder},
      {SDL_CONTROLLER_BUTTON_LEFTSTICK, Button::left_stick},
      {SDL_CONTROLLER_BUTTON_RIGHTSTICK, Button::right_stick},
      {SDL_CONTROLLER_BUTTON_DPAD_UP, Button::dpad_up},
      {SDL_CONTROLLER_BUTTON_DPAD_DOWN, Button::dpad_down},
      {SDL_CONTROLLER_BUTTON_DPAD_LEFT, Button::dpad_left},
      {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, Button::dpad_right},
      {SDL_CONTROLLER_BUTTON_START, Button::start},
      {SDL_CONTROLLER_BUTTON_BACK, Button::select},
      {SDL_CONTROLLER_BUTTON_GUIDE, Button::mode},
      {SDL_CONTROLLER_BUTTON_MISC1, Button::other},
      {SDL_CONTROLLER_BUTTON_PADDLE1, Button::other},
  };
  for (const auto& b : buttons) {
    for (const Uint8 state : {SDL_PRESSED, SDL_RELEASED}) {
      ASSERT_EQ(SDL_JoystickSetVirtualButton(pad.joystick, b.sdl, state), 0) << SDL_GetError();
      const WallMicros before = wall_now();
      const auto e = next_change(pads);
      ASSERT_TRUE(e) << "button " << b.sdl;
      EXPECT_EQ(e->what, Event::Kind(ButtonChanged{id, b.ours, state == SDL_PRESSED ? 1.0f : 0.0f})) << b.sdl;
      // Stamped on the wall clock, within a few ticks of now.
      EXPECT_LE(e->at, wall_now());
      EXPECT_GE(e->at, before - 50'000);
    }
  }

  // Sticks are /32767 and clamped, with up positive; a trigger is set in
  // −32768..32767 and comes as 0..32767 (−32768 is released).
  const struct {
    SDL_GameControllerAxis sdl;
    Sint16 raw;
    Event::Kind ours;
  } axes[] = {
      {SDL_CONTROLLER_AXIS_LEFTX, 32767, AxisChanged{id, Axis::left_x, 1.0f}},
      {SDL_CONTROLLER_AXIS_LEFTX, -32768, AxisChanged{id, Axis::left_x, -1.0f}},
      {SDL_CONTROLLER_AXIS_LEFTY, -32768, AxisChanged{id, Axis::left_y, 1.0f}},
      {SDL_CONTROLLER_AXIS_RIGHTX, 16384, AxisChanged{id, Axis::right_x, 16384.0f / 32767.0f}},
      {SDL_CONTROLLER_AXIS_RIGHTY, 32767, AxisChanged{id, Axis::right_y, -1.0f}},
      {SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767, ButtonChanged{id, Button::left_trigger, 1.0f}},
      {SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768, ButtonChanged{id, Button::left_trigger, 0.0f}},
      {SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0, ButtonChanged{id, Button::right_trigger, 16384.0f / 32767.0f}},
  };
  for (const auto& a : axes) {
    ASSERT_EQ(SDL_JoystickSetVirtualAxis(pad.joystick, a.sdl, a.raw), 0) << SDL_GetError();
    const auto e = next_change(pads);
    ASSERT_TRUE(e) << "axis " << a.sdl << " " << a.raw;
    if (const auto* got = std::get_if<ButtonChanged>(&e->what)) {
      const auto& want = std::get<ButtonChanged>(a.ours);
      EXPECT_EQ(got->button, want.button);
      EXPECT_NEAR(got->value, want.value, 1e-4) << a.sdl << " " << a.raw;
    } else {
      const auto& got_axis = std::get<AxisChanged>(e->what);
      const auto& want = std::get<AxisChanged>(a.ours);
      EXPECT_EQ(got_axis.axis, want.axis);
      EXPECT_NEAR(got_axis.value, want.value, 1e-4) << a.sdl << " " << a.raw;
    }
  }
}

TEST(SdlPads, ADetachedControllerIsGone) {
  auto started = start_sdl();
  ASSERT_TRUE(started) << started.error();
  System& pads = **started;
  std::uint64_t id = 0;
  {
    Virtual pad;
    ASSERT_EQ(pads.connected().size(), 1u);
    id = pads.connected()[0].id;
  }
  std::optional<Event> gone;
  for (int i = 0; i < 50 && !gone; ++i) {
    auto e = pads.next(20ms);
    if (e && std::holds_alternative<Disconnected>(e->what)) gone = e;
  }
  ASSERT_TRUE(gone);
  EXPECT_EQ(std::get<Disconnected>(gone->what).id, id);
  EXPECT_TRUE(pads.connected().empty());
}

}  // namespace
}  // namespace ovanti_platform::pads

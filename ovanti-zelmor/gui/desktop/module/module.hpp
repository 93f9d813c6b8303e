// The window's module as the program sees it: the functions `app` calls on
// the window's side, in one table. The window's libraries (the toolkit and
// its GLFW/OpenGL back ends, the window layer, the status item on D-Bus, the
// stills) live in a shared object of their own beside the program, loaded at
// the first use, so that every other command starts without them. The
// program includes this header and the shell's, and calls nothing of the
// window's but through the table.
//
// Every library under `gui/` and `platform/window` is the window's module,
// `zelmor-window.so`, beside the program, not the program's: imgui with its
// GLFW and OpenGL back ends, the window layer (GLFW, EGL), the status item on
// sd-bus and the stills. `app` loads it at its first use (`cmd/window.cpp`
// through `ovanti-base/module`: "the window's module … is missing" when it is
// not there), so no other command maps GLFW, EGL, OpenGL or libsystemd. The
// program calls the window's side only through the module's table
// (`gui/desktop/module`, `zelmor::gui::module::Window`: open the window, bring it
// forward, open a link, the screenshot hook, run it with its application
// object, the alert); the window's opened objects are let go by the module. A
// library joins the module by its folder (`zelmor_library` marks it, and
// `zelmor_window_module` in `cmake/zelmor.cmake` gathers the objects and the
// system libraries they link); a library of the program that links one is a
// configuration error, and one that reaches it through the table says so
// (`ZELMOR_LOADS`, which the layering check counts as a link). The module
// holds only the window libraries' own objects: what they call of the
// program's other libraries is the program's, which pulls those functions in
// and exports them, with the data of inline functions the module also has
// (`cmake/window_needs.sh` lists them from the module's symbols), so each
// library's state is one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ovanti-base/error.hpp"
#include "ovanti-zelmor/gui/desktop/shell/shell.hpp"
#include "ovanti-zelmor/gui/desktop/shell/still_hook.hpp"
#include "zelmor-api/api.hpp"

namespace zelmor::gui::module {

// The window opened before the hub starts, held by the program until it
// runs; the module lets it go (the program never touches the window's
// objects themselves).
using Opened = std::unique_ptr<shell::Opened, void (*)(shell::Opened*)>;

// Each entry does what the shell's function of the same name does.
struct Window {
  ovanti_base::Result<Opened> (*open_x11)();
  void (*show)(shell::Front& front);
  void (*open_link)(shell::Front& front, std::string link);
  still::Hook (*still_hook)(std::shared_ptr<shell::Stills> stills, std::function<std::uint64_t()> clock);
  // Runs the window, with the application object it draws, on that API.
  ovanti_base::Result<void> (*run)(Opened opened, std::shared_ptr<zelmor_api::ZelmorApi> api, shell::Hooks hooks);
  void (*alert)(std::string_view title, std::string_view message);
  // Makes zelmor:// links the desktop opens come to this program's `app`.
  ovanti_base::Result<void> (*register_links)();
};

}  // namespace zelmor::gui::module

// The module's one entry: its table, which lives as long as the process.
extern "C" const zelmor::gui::module::Window* zelmor_window();

// `app`: one hub with its window in this process, one per user. A second
// `app` starts nothing: it brings the first one's window forward and ends.
// The window opens before the hub starts, so a machine without a display
// or OpenGL 3.3 starts no hub; the window runs on the main thread until the
// user quits, which takes the hub down.
//
// The command line with its exact help and error texts, `app` (`app.cpp`:
// refused without real devices; the window's module loaded (`window.cpp`); the
// app lock, one per user, whose holder found running is asked `show_window` on
// its console and the process ends ("zelmor is already running (pid …): its
// window is in front"); a hub without the lock on the console port is asked
// the same and refused when it has no window; then the window opened, the hub
// started (refused without a console), the live rings attached to the
// console's tap (read through its set-once cell by the router and the mix
// worker) with the window's end reading pictures from the store's wall
// (`Console::video_wall`), the window's hooks and the screenshot hook handed
// to the store, the GPU hook (`Console::video_gpu_to`: the engine moves onto
// the device it is called with and the video is applied again) and the reports
// table (`Console::window_reports`) taken and held — the X11 window draws on
// the CPU, so it has no device to hand over and the engine keeps its own — and
// the window run until its quit, whose hook owns the `Running` and calls
// `Running::shutdown`; a failed start is shown by `did_not_start` in an alert
// naming the start log).
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "ovanti-base/json.hpp"

#include "ovanti-base/error.hpp"
#include "ovanti-zelmor/cmd/run.hpp"
#include "ovanti-zelmor/control_plane/console/client.hpp"
#include "ovanti-zelmor/shell/instance/instance.hpp"

namespace zelmor::cmd::app {

// `link`: a zelmor:// link the desktop handed to this launch, opened in the
// window (or handed to the app already running).
ovanti_base::Result<void> run(const config::ConfigFile& config_file, run::Sources sources, bool stats,
                              std::optional<Path> takes_folder, std::optional<std::string> link = std::nullopt);

// Shows a start that failed in an alert naming the start log; nothing in a
// process without real devices.
void did_not_start(const ovanti_base::Error& error);

// One call on a console at 127.0.0.1 and that port.
using Call = std::function<ovanti_base::Result<console::client::Outcome>(std::uint16_t port, std::string_view method,
                                                                       const nlohmann::json& params)>;
// The console client's call, waiting 2 s.
Call console_call();

// The app lock is held by `holder`: its window is asked forward, or handed
// `link` when there is one; the line printed, or why it did not come.
ovanti_base::Result<std::string> second_app(const instance::Holder& holder, const Call& call,
                                            const std::optional<std::string>& link = std::nullopt);

// Who holds the console port when it is no hub, and the configuration where
// another port is set: the words of an app that cannot start because of it.
struct PortTaken {
  std::string holder;  // "nc (pid 4242)"; empty when the machine does not say
  std::string config;  // the file to set `[console] port` in
};

// Something answers on the console port: a hub without the app lock is
// asked to show its window; the line printed when it did, else why the app
// can't start (for a program that is no hub: which one holds the port, and
// the setting that moves zelmor's console off it).
ovanti_base::Result<std::string> someone_on_port(std::uint16_t port, const Call& call, const PortTaken& taken);

}  // namespace zelmor::cmd::app

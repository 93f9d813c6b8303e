#include "ovanti-zelmor/cmd/app.hpp"

#include <unistd.h>

#include <cstdio>

#include "ovanti-zelmor/api/plane/plane.hpp"
#include "ovanti-zelmor/gui/shell/lines.hpp"
#include "ovanti-zelmor/gui/shell/shell.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/shell/quit/quit.hpp"
#include "ovanti-zelmor/shell/real_io/real_io.hpp"

namespace zelmor::cmd::app {

namespace {
constexpr std::string_view target = "ovanti_zelmor::cmd::app";
}

ovanti_base::Result<void> run(const config::ConfigFile& config_file, run::Sources sources, bool stats,
                              std::optional<Path> takes_folder) {
  if (auto refused = real_io::check("the app")) return ovanti_base::fail(refused->text());
  auto opened = gui::shell::open_x11();
  if (!opened) return std::unexpected(opened.error());

  auto started = run::start(config_file, std::move(sources), stats, std::move(takes_folder), true);
  if (!started) return std::unexpected(started.error());
  auto running = std::make_shared<run::Running>(std::move(*started));
  if (!running->console)
    return ovanti_base::fail("the app needs the console, which is the plane ([console] enabled = true, a free port)");
  auto console = std::static_pointer_cast<plane::Console>(running->console);
  auto api = console->api();

  std::fwrite(running->banner.data(), 1, running->banner.size(), stdout);
  std::fflush(stdout);
  run::register_cleanups(*running);

  gui::shell::Hooks hooks;
  hooks.clock = [] {
    static const auto epoch = std::chrono::steady_clock::now();
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - epoch).count());
  };
  hooks.stills = std::make_shared<gui::shell::Stills>();
  // Quitting runs what a signal runs, then lets the console's port go.
  hooks.quit = [running, console] {
    quit::run_cleanups();
    console->release();
  };
  auto ran = gui::shell::run(std::move(*opened), gui::shell::lines_app(std::move(api)), std::move(hooks));
  if (!ran) return ran;
  logger::info(target, "app: quit");
  logger::flush();
  std::fflush(stdout);
  std::fflush(stderr);
  // The router's and the devices' threads have no stop of their own: the
  // process ends here, as a signal's clean-up ends it.
  ::_exit(0);
}

}  // namespace zelmor::cmd::app

#include "ovanti-zelmor/cmd/app.hpp"

#include <unistd.h>

#include <cstdio>

#include "ovanti-zelmor/api/plane/plane.hpp"
#include "ovanti-zelmor/live/router/tap/tap.hpp"
#include "ovanti-zelmor/gui/app/app.hpp"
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
  hooks.clock = [] { return router::now_us(); };
  hooks.stills = std::make_shared<gui::shell::Stills>();
  // Quitting runs what a signal runs, then lets the console's port go.
  hooks.quit = [running, console] {
    quit::run_cleanups();
    console->release();
  };
  // The hub's ends of the live rings are handed over with the console.
  auto rings = zelmor_api::ring::rings();
  auto ui = std::make_unique<gui::app::ZelmorUi>(std::move(api), std::move(rings.second));
  auto ran = gui::shell::run(std::move(*opened), std::move(ui), std::move(hooks));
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

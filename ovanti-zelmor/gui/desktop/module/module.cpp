// The window's module's entry (see module.hpp); built into the module only.
#include "ovanti-zelmor/gui/desktop/module/module.hpp"

#include "ovanti-zelmor/gui/application/app/app.hpp"
#include "ovanti-zelmor/gui/desktop/login_item/login_item.hpp"

namespace zelmor::gui::module {
namespace {

// Bound into each Opened made below, so that the object is destroyed by the module's own code even
// though the program holds the pointer.
void let_go(shell::Opened* opened) {
  delete opened;
}

// The opened value is moved to the heap to cross the table as a pointer; a failure passes on its
// error and allocates nothing.
ovanti_base::Result<Opened> open_x11() {
  auto opened = shell::open_x11();
  if (!opened) return std::unexpected(opened.error());
  return Opened(new shell::Opened(std::move(*opened)), &let_go);
}

// The hooks are read for the application object before they are moved into the shell's run, so
// that move has to stay last. The pointer must not be null, as its content is moved out unchecked.
ovanti_base::Result<void> run(Opened opened, std::shared_ptr<zelmor_api::ZelmorApi> api, shell::Hooks hooks) {
  auto ui = std::make_unique<app::ZelmorUi>(std::move(api), hooks.rings);
  ui->set_video(hooks.video);
  ui->settings().webhooks.service = hooks.webhooks;
  return shell::run(std::move(*opened), std::move(ui), std::move(hooks));
}

}  // namespace
}  // namespace zelmor::gui::module

// C linkage keeps the name unmangled, and the default visibility exports it, so it can be looked
// up by name in the shared object.
extern "C" __attribute__((visibility("default"))) const zelmor::gui::module::Window* zelmor_window() {
  namespace module = zelmor::gui::module;
  namespace shell = zelmor::gui::shell;
  static const module::Window table{
      .open_x11 = &module::open_x11,
      .show = [](shell::Front& front) { front.show(); },
      .open_link = [](shell::Front& front, std::string link) { front.open_link(std::move(link)); },
      .still_hook = [](std::shared_ptr<shell::Stills> stills, std::function<std::uint64_t()> clock) {
        return zelmor::gui::still::hook(std::move(stills), std::move(clock));
      },
      .run = &module::run,
      .alert = &shell::alert,
      .register_links = &zelmor::gui::login_item::register_links,
  };
  return &table;
}

/*
 * Loads the module once through a function-local static, so the table or the error from the first
 * call is kept for the whole run.
 */
#include "ovanti-zelmor/cmd/window.hpp"

#include "ovanti-base/module.hpp"

namespace zelmor::cmd::window {

ovanti_base::Result<const gui::module::Window*> module() {
  static const ovanti_base::Result<const gui::module::Window*> loaded =
      []() -> ovanti_base::Result<const gui::module::Window*> {
    auto handle = ovanti_base::module::load("the window's module", ZELMOR_WINDOW_MODULE_NAME, ZELMOR_WINDOW_MODULE);
    if (!handle) return ovanti_base::fail(handle.error());
    const gui::module::Window* (*entry)() = nullptr;
    if (!ovanti_base::module::bind(*handle, &entry, "zelmor_window"))
      return ovanti_base::fail("the window's module lacks its table: rebuild it");
    // The table comes from calling the bound function, so the bind has to succeed first.
    return entry();
  }();
  return loaded;
}

}  // namespace zelmor::cmd::window

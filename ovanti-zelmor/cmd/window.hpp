// The window's module, loaded at the first call: only `app` (and the alert of
// a start that failed) loads the toolkit, GLFW, OpenGL and libsystemd.
#pragma once

#include "ovanti-base/error.hpp"
#include "ovanti-zelmor/gui/desktop/module/module.hpp"

namespace zelmor::cmd::window {

// The module's table, or why it could not be loaded ("the window's module
// <file> is missing", "… does not load: …"); later calls answer as the
// first did.
ovanti_base::Result<const gui::module::Window*> module();

}  // namespace zelmor::cmd::window

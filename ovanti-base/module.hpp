// Modules of the program's own: shared objects it loads at run time, so that
// commands that need none of their libraries never load them. A module is
// looked for beside the program first (a copied build), then where the build
// put it, and stays loaded for the process's life, since what it hands out
// may outlive any one caller.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace ovanti_base::module {

// The module's handle, or why not, naming it by `what`: "<what> <built> is
// missing" or "<what> does not load: <the loader's words>".
std::expected<void*, std::string> load(std::string_view what, std::string_view file_name,
                                       std::string_view built);

// The named function of a loaded module; null when it has none.
void* symbol(void* handle, const char* name);

// Sets `*fn` to the module's function of that name; false when it has none.
template <typename Fn>
bool bind(void* handle, Fn* fn, const char* name) {
  *fn = reinterpret_cast<Fn>(symbol(handle, name));
  return *fn != nullptr;
}

}  // namespace ovanti_base::module

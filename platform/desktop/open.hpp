// Opening an address (a settings page, a link) in the program the desktop
// chooses for it: `xdg-open`, else `gio open`, started without a shell with
// the address as its one argument. Tests put their own opener in place and
// look at what would have opened.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "ovanti-base/error.hpp"

namespace ovanti_platform::desktop {

using Opener = std::function<ovanti_base::Result<void>(const std::string& address)>;

// Opens `address` with the opener in place. An address that is not an
// absolute URI ("scheme:rest", no blanks or control characters) is refused
// before anything starts, so no address can read as an option or as two
// arguments. Main thread or any thread; it does not wait for the program.
ovanti_base::Result<void> open_address(std::string_view address);

// Puts `opener` in place of the desktop's (an empty one restores it);
// answers the one it replaced.
Opener set_opener(Opener opener);

// The "file://" address of `path` made absolute, every byte of it but the
// letters, digits, "-._~" and "/" percent-encoded: a folder's name cannot
// end the path early ("#", "?") or read as an escape ("%").
std::string file_address(const std::filesystem::path& path);

// Whether `address` has the form `open_address` takes.
bool is_address(std::string_view address);

// The desktop's opener: `xdg-open`, else `gio open` when xdg-open is not
// on PATH.
ovanti_base::Result<void> spawn_opener(const std::string& address);

}  // namespace ovanti_platform::desktop

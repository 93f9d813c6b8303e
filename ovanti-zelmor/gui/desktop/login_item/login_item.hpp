// Opening the window when the user logs in: a desktop entry for
// `ovanti-zelmor app` in the autostart folder ($XDG_CONFIG_HOME/autostart,
// else ~/.config/autostart), which the session starts at login. The entry
// is on or off; with no folder to be found it is unavailable, with why.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ovanti-base/error.hpp"
#include "ovanti-zelmor/gui/model/view/view.hpp"

namespace zelmor::gui::login_item {

using Path = std::filesystem::path;

// The autostart folder, looked up afresh; none without a config folder.
std::optional<Path> folder();
// The entry's file in `folder`.
Path entry(const Path& folder);
// The entry's text for the program at `program`.
std::string entry_text(const Path& program);

// Where the entry stands now.
view::LoginStatus check();
// Writes the entry (beside its place, then renamed in) or removes it; the
// status afterwards, with the error when it failed.
view::LoginStatus set(bool on);
// Opens the autostart folder in the file manager, making it first.
ovanti_base::Result<void> open_folder();

// Links: the desktop hands zelmor:// links to `ovanti-zelmor app <link>`
// through a desktop entry in the applications folder ($XDG_DATA_HOME/
// applications, else ~/.local/share/applications) that names the scheme,
// and the user's default for the scheme in mimeapps.list ($XDG_CONFIG_HOME,
// else ~/.config), set only when the user has none.
std::optional<Path> applications_folder();
std::string link_entry_text(const Path& program);
// `text` (a mimeapps.list) with the scheme's default added under
// [Default Applications]; nullopt when it already names one.
std::optional<std::string> with_link_default(std::string_view text);
// Writes what of both is missing or out of date; the first error.
ovanti_base::Result<void> register_links();

// Creates the folder, writes `text` beside `path` (its name + ".saving")
// and renames it over `path`.
ovanti_base::Result<void> write_beside(const Path& path, std::string_view text);

}  // namespace zelmor::gui::login_item

// The window's own small files, apart from the hub's configuration: the
// window's size and page settings, whether the welcome was shown, and what
// to reopen after the window restarted itself. Each is read whole (any
// failure reads as absent, never reported) and written whole beside itself,
// then renamed in.
//
// The window's own files (`gui/application/kept`, `zelmor::gui::kept` and
// `zelmor::gui::geometry`): `window.toml` (the window's size and three page
// settings; `ZELMOR_WINDOW_FILE` names another), `setup.toml` and
// `resume.toml`, in `config::data_dir` (`$XDG_DATA_HOME/ovanti-zelmor/`), none
// without `HOME`. Each is read whole (anything unreadable or wrongly typed
// reads as absent) and written whole through `save::write_atomic`. The shell
// opens the window at `geometry::launch_size` (at least 1008 × 504), keeps its
// inner size (`geometry::keep`) when it hides the window and when it stops,
// once a frame was drawn, and hands the application object the window file,
// `setup.toml` and `resume.toml` at creation, with its restart hook
// (`relaunch`: "/bin/sh" runs a fixed script that waits for this process to
// end and execs the program again; the pid, `/proc/self/exe` and the arguments
// are the script's arguments, never its text). `ZelmorUi::restart` writes the
// resume (tab, Setup page, guide steps), keeps the settings
// (`create_user_config` for a shipped setup without autosave), calls the hook
// and queues `Quit`; `resume_at` applies the resume once and removes it. Links
// (`ZelmorUi::open_link`, posted to the main thread by the shell): a code link
// (`link_url`) selects the Discord page with its code, any other link goes to
// `gui/desktop/join`'s `JoinAsk`, which reads it with `join_link::read` and refuses a
// broken one in its modal dialog (`join::dialog`, "This link can't join a
// jam", id "join-refused") changing nothing; a readable join opens the add
// sheet on the mesh join for the user to confirm. Either way the window is
// brought forward.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-base/error.hpp"
#include "ovanti-zelmor/gui/onboarding/guide/ask.hpp"

namespace zelmor::gui::kept {

using Path = std::filesystem::path;

// The window file: sizes in points, kept as whole numbers.
struct File {
  std::optional<float> width;
  std::optional<float> height;
  bool messages = false;  // written only when true
  std::optional<float> panel;
  std::optional<std::string> align_mix;
  bool operator==(const File&) const = default;
};

// What the window reopens after it restarted itself; a file without `tab`
// does not read.
struct Resume {
  std::string tab;
  bool setup = false;
  std::vector<guide::Ask> guide;
  bool operator==(const Resume&) const = default;
};

// The plug-ins chosen last, newest first, each by its lower-cased title and
// vendor.
struct Recent {
  struct Pick {
    std::string title;
    std::string vendor;
    bool operator==(const Pick&) const = default;
  };
  std::vector<Pick> recent;
  bool operator==(const Recent&) const = default;
};

// Whether the first-run welcome was shown.
struct Shown {
  bool shown = false;
  bool operator==(const Shown&) const = default;
};

// The file of that name in the window's folder ($XDG_DATA_HOME/ovanti-zelmor,
// else ~/.local/share/ovanti-zelmor); none without a home.
std::optional<Path> path(std::string_view name);

std::optional<File> read_file(const Path& path);
std::optional<Resume> read_resume(const Path& path);
std::optional<Shown> read_shown(const Path& path);
std::optional<Recent> read_recent(const Path& path);

// Creates the folder, writes the text beside the file and renames it in.
ovanti_base::Result<void> write(const Path& path, const File& file);
ovanti_base::Result<void> write(const Path& path, const Resume& resume);
ovanti_base::Result<void> write(const Path& path, const Shown& shown);
ovanti_base::Result<void> write(const Path& path, const Recent& recent);

// The texts as written.
std::string text(const File& file);
std::string text(const Resume& resume);
std::string text(const Shown& shown);
std::string text(const Recent& recent);

}  // namespace zelmor::gui::kept

namespace zelmor::gui::geometry {

using kept::Path;
using Size = std::array<float, 2>;

inline constexpr Size minimum{1008, 504};
inline constexpr Size default_size{1224, 612};

// ZELMOR_WINDOW_FILE as given (relative to the working directory), else
// window.toml in the window's folder; looked up afresh at each call.
std::optional<Path> window_path();

// The kept size when the file holds a whole positive one, grown to the
// minimum; else the default.
Size launch_size(Size minimum, Size fallback);

// Keeps the window's size in the window file, logging a failure; a size of
// 0 or less keeps nothing.
void keep(float width, float height);

// Each reads the file (starting afresh when it does not read), sets its
// setting and writes the whole file back.
ovanti_base::Result<void> save(const Path& path, float width, float height);
ovanti_base::Result<void> save_panel(const Path& path, std::optional<float> panel);
ovanti_base::Result<void> save_messages(const Path& path, bool messages);
ovanti_base::Result<void> save_align_mix(const Path& path, std::optional<std::string> mix);

}  // namespace zelmor::gui::geometry

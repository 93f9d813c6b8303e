/*
 * Keeps two desktop entries in the user's folders: an autostart one that set writes or removes and
 * check looks for, and a link handler that register_links writes along with a default in
 * mimeapps.list. Nothing is cached: the folders are worked out from the environment and the state
 * is read from disk on each call. Text goes from entry_text, link_entry_text or with_link_default
 * to write_beside, which renames it into place. File errors are handed back as a LoginStatus
 * message or a failed Result.
 */
#include "ovanti-zelmor/gui/desktop/login_item/login_item.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "platform/desktop/open.hpp"

namespace zelmor::gui::login_item {

namespace {

using State = view::LoginStatus::State;

// A variable set to nothing counts as unset, so the callers fall through to their next choice.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// A desktop entry's Exec argument: quoted, with its reserved characters
// escaped, whenever it holds anything but plain characters.
std::string exec_word(const std::string& word) {
  if (word.find_first_of(" \t\n\"'\\><~|&;$*?#()`=%") == std::string::npos) return word;
  std::string quoted = "\"";
  for (const char c : word) {
    // Inside the quotes these four characters need a backslash, while a percent sign is doubled
    // because Exec reads a single one as the start of a field code: /opt/5%$x becomes
    // "/opt/5%%\$x".
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return quoted + "\"";
}

// The running program's own path, so the entries start this same binary. If the link can't be
// read, the bare name is left for the session to find on its PATH.
Path program() {
  std::error_code ec;
  Path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? Path("ovanti-zelmor") : self;
}

view::LoginStatus status(State state, std::optional<std::string> message = std::nullopt) {
  view::LoginStatus s;
  s.state = state;
  s.message = std::move(message);
  return s;
}

view::LoginStatus unavailable() {
  view::LoginStatus s;
  s.state = State::other;
  s.other = "unavailable: no home folder to keep the autostart entry in";
  return s;
}

// The user's configuration folder: $XDG_CONFIG_HOME, else ~/.config.
std::optional<Path> config_folder() {
  // A relative path is passed over, not resolved against the working directory; HOME is tried next
  // under the same rule.
  if (auto config = env("XDG_CONFIG_HOME"); config && Path(*config).is_absolute()) return Path(*config);
  if (auto home = env("HOME"); home && Path(*home).is_absolute()) return Path(*home) / ".config";
  return std::nullopt;
}

}  // namespace

std::optional<Path> folder() {
  if (auto config = config_folder()) return *config / "autostart";
  return std::nullopt;
}

Path entry(const Path& folder) { return folder / "ovanti-zelmor.desktop"; }

std::string entry_text(const Path& program) {
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Ovanti Zelmor\n"
      "Comment=Opens the zelmor window when you log in\n"
      "Exec={} app\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      exec_word(program.string()));
}

view::LoginStatus check() {
  const auto place = folder();
  if (!place) return unavailable();
  std::error_code ec;
  // An error from exists yields false, so a place that can't be looked at reads as off.
  return status(std::filesystem::exists(entry(*place), ec) ? State::on : State::off);
}

// After a failure the state is read back with check, not assumed: a rewrite that fails while an
// older entry is still there reports on, together with the error.
view::LoginStatus set(bool on) {
  const auto place = folder();
  if (!place) return unavailable();
  const Path file = entry(*place);
  if (on) {
    if (auto written = write_beside(file, entry_text(program())); !written)
      return status(check().state, written.error().message());
    return status(State::on);
  }
  std::error_code ec;
  // Removing a file that isn't there sets no error, so turning off twice still ends as off.
  std::filesystem::remove(file, ec);
  if (ec) return status(check().state, fmt::format("can't remove {}: {}", file.string(), ec.message()));
  return status(State::off);
}

namespace {

constexpr std::string_view kLinkEntry = "ovanti-zelmor.desktop";
constexpr std::string_view kScheme = "x-scheme-handler/zelmor";

std::optional<std::string> read_text(const Path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::optional<Path> applications_folder() {
  if (auto data = env("XDG_DATA_HOME"); data && Path(*data).is_absolute()) return Path(*data) / "applications";
  if (auto home = env("HOME"); home && Path(*home).is_absolute()) return Path(*home) / ".local" / "share" / "applications";
  return std::nullopt;
}

std::string link_entry_text(const Path& program) {
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Ovanti Zelmor\n"
      "Comment=A live hub for musicians and video artists\n"
      "Exec={} app %u\n"
      "Terminal=false\n"
      "Categories=AudioVideo;Audio;Video;\n"
      "MimeType={};\n",
      exec_word(program.string()), kScheme);
}

// Copies the text line by line into `out` and puts the new default directly under the first
// [Default Applications] header. Scanning goes on after that, because the scheme may be named
// further down; then nullopt is returned and the copy is dropped. The other lines keep their order
// and wording.
std::optional<std::string> with_link_default(std::string_view text) {
  std::string out;
  bool in_defaults = false;
  bool added = false;
  std::size_t at = 0;
  while (at < text.size()) {
    // A last line without a newline gives npos, which min turns into the text's length; `at` then
    // ends one past it and the loop stops.
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(at, end - at);
    // The key ends at the equals sign, or is the whole line without one. Blanks before the sign
    // are trimmed so that "scheme = x" matches too.
    std::string_view key = line.substr(0, line.find('='));
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
    if (!line.empty() && line.front() == '[') in_defaults = line.starts_with("[Default Applications]");
    else if (in_defaults && key == kScheme) return std::nullopt;
    out.append(line);
    if (end < text.size()) out += '\n';
    if (!added && line.starts_with("[Default Applications]")) {
      // The header was the last thing in the text and had no newline, so one is needed before the
      // default.
      if (end >= text.size()) out += '\n';
      out += fmt::format("{}={}\n", kScheme, kLinkEntry);
      added = true;
    }
    at = end + 1;
  }
  // With no such section, one is appended: an unfinished last line is closed first, then a blank
  // line sets the section apart. Empty text gets neither.
  if (!added) {
    if (!out.empty() && out.back() != '\n') out += '\n';
    if (!out.empty()) out += '\n';
    out += fmt::format("[Default Applications]\n{}={}\n", kScheme, kLinkEntry);
  }
  return out;
}

// Both folders must be known before anything is written. A second run with the same program path
// finds the entry equal and the default present, so it writes nothing.
ovanti_base::Result<void> register_links() {
  const auto applications = applications_folder();
  const auto config = config_folder();
  if (!applications || !config) return ovanti_base::fail("no home folder to keep the link handler's desktop entry in");
  const Path entry_file = *applications / kLinkEntry;
  const std::string text = link_entry_text(program());
  // A missing file reads as nullopt, which differs from any text, so it is written as well.
  if (read_text(entry_file) != text)
    if (auto written = write_beside(entry_file, text); !written) return written;
  const Path defaults = *config / "mimeapps.list";
  if (auto changed = with_link_default(read_text(defaults).value_or("")))
    if (auto written = write_beside(defaults, *changed); !written) return written;
  return {};
}

ovanti_base::Result<void> open_folder() {
  const auto place = folder();
  if (!place) return ovanti_base::fail(unavailable().other);
  std::error_code ec;
  std::filesystem::create_directories(*place, ec);
  if (ec) return ovanti_base::fail(fmt::format("can't make {}: {}", place->string(), ec.message()));
  return ovanti_platform::desktop::open_address(ovanti_platform::desktop::file_address(*place));
}

ovanti_base::Result<void> write_beside(const Path& path, std::string_view text) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return ovanti_base::fail(fmt::format("can't make {}: {}", path.parent_path().string(), ec.message()));
  // The sibling is in the same folder, so the rename stays on one filesystem and replaces the old
  // file in one step; until then `path` keeps its former content.
  const Path sibling = Path(path.string() + ".saving");
  {
    std::ofstream out(sibling, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Pushes the buffered text out now, so that a full disk shows in the check below. The block
    // closes the stream before the rename.
    out.flush();
    if (!out) {
      // Saved first because remove may change errno.
      const int err = errno;
      std::filesystem::remove(sibling, ec);
      return ovanti_base::fail(fmt::format("can't write {}: {}", sibling.string(), std::strerror(err)));
    }
  }
  std::filesystem::rename(sibling, path, ec);
  if (ec) {
    // A separate code keeps the rename's error in ec for the message.
    std::error_code ignored;
    std::filesystem::remove(sibling, ignored);
    return ovanti_base::fail(fmt::format("can't replace {}: {}", path.string(), ec.message()));
  }
  return {};
}

}  // namespace zelmor::gui::login_item

/*
 * Keeps the window's small TOML files between runs: size and page settings, what to reopen,
 * whether the welcome was shown and the latest plug-ins. Reading goes from bytes through a UTF-8
 * check and TOML decoding to an optional, so a missing file and a malformed one look alike to the
 * caller. Writing composes the text by hand, so its keys must match the field names described for
 * reading. The geometry functions read the whole settings file, change their part and write
 * everything back, which is how the other settings survive.
 */
#include "ovanti-zelmor/gui/application/kept/kept.hpp"

#include <cmath>
#include <cstdlib>
#include <functional>

#include <fmt/format.h>

#include "ovanti-base/file.hpp"
#include "ovanti-base/utf8.hpp"
#include "ovanti-serial/define.hpp"
#include "ovanti-serial/toml.hpp"
#include "ovanti-toml/document.hpp"
#include "ovanti-zelmor/setup/config/folders.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/shell/save/save.hpp"

namespace zelmor::gui::kept {

// The resume file as written, before the guide's step names are checked.

struct ResumeRow {
  std::string tab;
  bool setup = false;
  // Kept as plain strings so that read_resume can decide what an unknown name means.
  std::vector<std::string> guide;
  bool operator==(const ResumeRow&) const = default;
};
OVANTI_READ_ONLY(ResumeRow)
OVANTI_READ_ONLY(File)
OVANTI_READ_ONLY(Shown)
OVANTI_READ_ONLY(Recent::Pick)
OVANTI_READ_ONLY(Recent)

using ovanti_serial::declare::type;
using ovanti_serial::declare::record;
using ovanti_serial::declare::field;

constexpr auto describe(type<File>) {
  // messages is defaulted because text() leaves its line out when it is false.
  return record<File>("File", "The window's size and page settings.", field("width", &File::width, ""),
                      field("height", &File::height, ""), field("messages", &File::messages, "").defaulted(),
                      field("panel", &File::panel, ""), field("align_mix", &File::align_mix, ""));
}
OVANTI_DEFINE_READ_ONLY(File)

constexpr auto describe(type<ResumeRow>) {
  return record<ResumeRow>("Resume", "What the window reopens after a restart.",
                           field("tab", &ResumeRow::tab, ""), field("setup", &ResumeRow::setup, "").defaulted(),
                           field("guide", &ResumeRow::guide, "").defaulted());
}
OVANTI_DEFINE_READ_ONLY(ResumeRow)

constexpr auto describe(type<Shown>) {
  return record<Shown>("Shown", "Whether the welcome was shown.", field("shown", &Shown::shown, "").defaulted());
}
OVANTI_DEFINE_READ_ONLY(Shown)

constexpr auto describe(type<Recent::Pick>) {
  return record<Recent::Pick>("Pick", "One plug-in chosen lately.", field("title", &Recent::Pick::title, ""),
                              field("vendor", &Recent::Pick::vendor, ""));
}
OVANTI_DEFINE_READ_ONLY(Recent::Pick)

constexpr auto describe(type<Recent>) {
  // An empty list is written as an empty file, which the default turns back into an empty list.
  return record<Recent>("Recent", "The plug-ins chosen last, newest first.",
                        field("recent", &Recent::recent, "").defaulted());
}
OVANTI_DEFINE_READ_ONLY(Recent)

namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  // Building a string from a null pointer is undefined. A variable that is set but empty comes
  // back as "", not as nullopt.
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> whole_text(const Path& path) {
  auto read = ovanti_base::read_all(path);
  // Text that isn't valid UTF-8 is treated like a file that can't be read.
  if (!read || !ovanti_base::utf8::valid(*read)) return std::nullopt;
  return std::move(*read);
}

template <class T>
std::optional<T> read_as(const Path& path) {
  auto text = whole_text(path);
  if (!text) return std::nullopt;
  auto read = ovanti_serial::from_toml<T>(*text);
  if (!read) return std::nullopt;
  return std::move(read->value);
}

std::optional<guide::Ask> ask_named(std::string_view name) {
  // Goes through guide::name, the same spelling text() writes. A new Ask has to be added to this
  // list, or a resume file naming it is rejected.
  for (auto ask : {guide::Ask::system_audio_recording, guide::Ask::camera, guide::Ask::microphone,
                   guide::Ask::screen_recording, guide::Ask::local_network})
    if (guide::name(ask) == name) return ask;
  return std::nullopt;
}

std::string toml_quoted(std::string_view s) { return ovanti_toml::basic_string(std::string(s)); }

// TOML's float form: always a point, so that the value reads back as a float.
std::string number(float value) {
  // Handled before formatting, since "inf" has neither a point nor an "e" and would otherwise end
  // up as "inf.0".
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // 800 formats as "800" and becomes "800.0", while 0.5 and 1e+20 already read as floats and stay
  // as they are.
  std::string out = fmt::format("{}", value);
  if (out.find_first_of(".e") == std::string::npos) out += ".0";
  return out;
}

ovanti_base::Result<void> write_text(const Path& path, const std::string& text) {
  // A bare file name has no folder to create. A folder that already exists is not an error.
  if (path.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error)
      return std::unexpected(ovanti_base::Error("creating " + path.parent_path().string() + ": " + error.message()));
  }
  return save::write_atomic(path, text);
}

}  // namespace

std::optional<Path> path(std::string_view name) {
  config::Env environment;
  environment.home = env("HOME");
  environment.data_home = env("XDG_DATA_HOME");
  // The window's files live where the home is: without one, nowhere.
  if (!environment.home || environment.home->empty()) return std::nullopt;
  auto folder = config::data_dir(environment);
  if (!folder) return std::nullopt;
  return *folder / name;
}

std::optional<File> read_file(const Path& path) { return read_as<File>(path); }
std::optional<Shown> read_shown(const Path& path) { return read_as<Shown>(path); }
std::optional<Recent> read_recent(const Path& path) { return read_as<Recent>(path); }

std::optional<Resume> read_resume(const Path& path) {
  auto row = read_as<ResumeRow>(path);
  if (!row) return std::nullopt;
  Resume resume{std::move(row->tab), row->setup, {}};
  for (const auto& name : row->guide) {
    auto ask = ask_named(name);
    // One unknown step discards the whole resume, not just that step.
    if (!ask) return std::nullopt;
    resume.guide.push_back(*ask);
  }
  return resume;
}

// Unset values get no line, so they read back as unset. A width of 800 with nothing else set gives
// the single line "width = 800.0".
std::string text(const File& file) {
  std::string out;
  if (file.width) out += "width = " + number(*file.width) + "\n";
  if (file.height) out += "height = " + number(*file.height) + "\n";
  if (file.messages) out += "messages = true\n";
  if (file.panel) out += "panel = " + number(*file.panel) + "\n";
  if (file.align_mix) out += "align_mix = " + toml_quoted(*file.align_mix) + "\n";
  return out;
}

std::string text(const Resume& resume) {
  // The tab "video" with no setup and no steps gives tab = "video", setup = false and guide = [],
  // on three lines.
  std::string out = "tab = " + toml_quoted(resume.tab) + "\nsetup = " + (resume.setup ? "true" : "false") + "\nguide = [";
  for (std::size_t i = 0; i < resume.guide.size(); ++i)
    out += (i == 0 ? "" : ", ") + toml_quoted(guide::name(resume.guide[i]));
  return out + "]\n";
}

std::string text(const Shown& shown) { return std::string("shown = ") + (shown.shown ? "true" : "false") + "\n"; }

std::string text(const Recent& recent) {
  std::string out;
  // One [[recent]] table per pick, in the order given; keeping the newest first is up to the
  // caller.
  for (const auto& pick : recent.recent)
    out += "[[recent]]\ntitle = " + toml_quoted(pick.title) + "\nvendor = " + toml_quoted(pick.vendor) + "\n";
  return out;
}

ovanti_base::Result<void> write(const Path& path, const File& file) { return write_text(path, text(file)); }
ovanti_base::Result<void> write(const Path& path, const Resume& resume) { return write_text(path, text(resume)); }
ovanti_base::Result<void> write(const Path& path, const Shown& shown) { return write_text(path, text(shown)); }
ovanti_base::Result<void> write(const Path& path, const Recent& recent) { return write_text(path, text(recent)); }

}  // namespace zelmor::gui::kept

namespace zelmor::gui::geometry {

namespace {

// Halves away from zero.
float whole(float value) { return std::round(value); }

ovanti_base::Result<void> change(const Path& path, const std::function<void(kept::File&)>& set) {
  // A file that is missing or can't be read counts as a default File, so what gets written then
  // holds just the setting being changed.
  kept::File file = kept::read_file(path).value_or(kept::File{});
  set(file);
  return kept::write(path, file);
}

}  // namespace

std::optional<Path> window_path() {
  // The variable wins over the data folder and its value is used as it stands, so this path works
  // without a HOME too.
  if (const char* named = std::getenv("ZELMOR_WINDOW_FILE"); named != nullptr) return Path(named);
  return kept::path("window.toml");
}

Size launch_size(Size least, Size fallback) {
  auto path = window_path();
  if (!path) return fallback;
  auto file = kept::read_file(*path);
  // Width and height count only as a pair; with one of them missing, the fallback replaces both.
  if (!file || !file->width || !file->height) return fallback;
  const float w = *file->width, h = *file->height;
  // TOML can hold nan and inf. NaN also passes the test against zero, because comparing it is
  // always false, so finiteness is checked first.
  if (!std::isfinite(w) || !std::isfinite(h) || w <= 0 || h <= 0) return fallback;
  // Each side is raised on its own: with a least size of 640 by 480, a kept 500 by 900 opens at
  // 640 by 900. There is no upper limit here.
  return {std::max(least[0], w), std::max(least[1], h)};
}

void keep(float width, float height) {
  auto path = window_path();
  // A size of zero or less is not kept, so the last usable one stays in the file.
  if (!path || width <= 0 || height <= 0) return;
  // Nothing is returned to the caller, so a failed save shows up only as this warning.
  if (auto saved = save(*path, width, height); !saved)
    logger::warn("zelmor_hub::gui::geometry", "gui: keeping the window size in {}: {}", path->string(),
                 saved.error().to_string());
}

ovanti_base::Result<void> save(const Path& path, float width, float height) {
  // Rounded before it is stored: 799.6 is kept as 800 and written as "800.0".
  return change(path, [&](kept::File& f) {
    f.width = whole(width);
    f.height = whole(height);
  });
}

ovanti_base::Result<void> save_panel(const Path& path, std::optional<float> panel) {
  // Passing nullopt clears the setting, and its line disappears from the file.
  return change(path, [&](kept::File& f) { f.panel = panel ? std::optional(whole(*panel)) : std::nullopt; });
}

ovanti_base::Result<void> save_messages(const Path& path, bool messages) {
  return change(path, [&](kept::File& f) { f.messages = messages; });
}

ovanti_base::Result<void> save_align_mix(const Path& path, std::optional<std::string> mix) {
  // Moving out of the captured argument works because change() calls the setter exactly once.
  return change(path, [&](kept::File& f) { f.align_mix = std::move(mix); });
}

}  // namespace zelmor::gui::geometry

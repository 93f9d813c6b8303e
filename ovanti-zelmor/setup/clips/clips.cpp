#include "ovanti-zelmor/setup/clips/clips.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/beat/link/generator.hpp"
#include "ovanti-zelmor/setup/shaders/edit.hpp"

namespace zelmor::clips {
namespace {

std::atomic<double>& quantum_cell() {
  static std::atomic<double> q{4.0};
  return q;
}

// The file of a "clip:<file>" source (any case of the prefix), trimmed.
std::optional<std::string> path_of(std::string_view source) {
  std::string_view s = ovanti_base::text::trim_white_space(source);
  constexpr std::string_view prefix = "clip:";
  if (s.size() <= prefix.size() || !ovanti_base::text::starts_with_ignoring_ascii_case(s, prefix))
    return std::nullopt;
  std::string_view file = ovanti_base::text::trim_white_space(s.substr(prefix.size()));
  if (file.empty()) return std::nullopt;
  return std::string(file);
}

// Compares whole path parts, so `/v/ab` is not inside `/v/a`, while a path equal to the folder
// counts as inside. It works on the text alone: `..` is folded, but symbolic links are not
// followed.
bool inside(const Path& path, const Path& folder) {
  const Path p = path.lexically_normal();
  const Path f = folder.lexically_normal();
  auto pi = p.begin();
  for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
    if (fi->empty()) continue;  // a trailing separator
    if (pi == p.end() || *pi != *fi) return false;
  }
  return true;
}

}  // namespace

double quantum() {
  return quantum_cell().load(std::memory_order_relaxed);
}

void set_quantum(double q) {
  // NaN, infinity, zero and negative values are dropped, and the quantum stays as it was.
  if (std::isfinite(q) && q > 0) quantum_cell().store(q, std::memory_order_relaxed);
}

std::vector<Path> vibe_files(const Path& vibe) {
  std::vector<Path> files;
  std::error_code ec;
  std::filesystem::directory_iterator it(vibe / "clips", ec);
  // A vibe without a `clips` folder simply has no files.
  if (ec) return files;
  for (const auto& entry : it) {
    std::error_code kind;
    if (entry.is_regular_file(kind)) files.push_back(entry.path());
  }
  // The directory iterator promises no order, so sorting keeps the list steady between calls.
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> vibe_names(const Path& vibe) {
  std::vector<std::string> names;
  for (const Path& file : vibe_files(vibe)) names.push_back(file.lexically_relative(vibe).generic_string());
  return names;
}

namespace {

// "~" and "~/…" are the home's, as a shell reads them, not a folder named "~"
// inside the vibe's.
Path home_expanded(const std::string& file) {
  const char* home = std::getenv("HOME");
  if (!home || !*home || !(file == "~" || file.starts_with("~/"))) return Path(file);
  // The slash goes with the tilde, since joining an absolute path would replace the home folder.
  // With home `/h`, `~/a.mov` gives `/h/a.mov`.
  return Path(home) / file.substr(file.size() > 1 ? 2 : 1);
}

}  // namespace

std::expected<std::string, std::string> carry(std::string_view source, const std::optional<Path>& vibe,
                                              bool copy) {
  std::optional<std::string> file = path_of(source);
  if (!file)
    return std::unexpected(fmt::format("{} is not a clip (clip:<file>)", ovanti_base::text::quoted(source)));
  Path path = home_expanded(*file);
  // A relative path counts from the vibe's folder when there is one, otherwise from the working
  // folder.
  if (path.is_relative() && vibe) {
    path = *vibe / path;
  } else {
    std::error_code ec;
    Path absolute = std::filesystem::absolute(path, ec);
    if (!ec && !absolute.empty()) path = absolute;
  }
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec))
    return std::unexpected(fmt::format("{}: no such file", path.string()));
  // A file already inside the vibe's folder is used where it lies, so carrying it again makes no
  // second copy.
  if (copy && vibe && !inside(path, *vibe)) {
    auto copied = shaders::edit::copy_into(path, *vibe, "clips");
    if (!copied) return std::unexpected(copied.error());
    path = *vibe / *copied;
  }
  return "clip:" + path.string();
}

std::expected<Path, std::string> added_file(std::string_view source, const std::optional<Path>& vibe) {
  std::optional<std::string> file = path_of(source);
  if (!file)
    return std::unexpected(fmt::format("{} is not a clip (clip:<file>)", ovanti_base::text::quoted(source)));
  Path path = home_expanded(*file);
  // The hub's working folder means nothing to the one who adds a clip.
  if (path.is_relative() && !vibe)
    return std::unexpected(fmt::format(
        "clip:{}: a clip is named by its file's absolute path (or, while a vibe of yours runs, by a path "
        "inside its folder, such as clips/loop.mov)",
        *file));
  if (path.is_relative()) path = *vibe / path;
  std::error_code ec;
  // Tested first so that a folder gets its own message instead of `no such file`.
  if (std::filesystem::is_directory(path, ec))
    return std::unexpected(fmt::format("{} is a folder, not a clip file", path.string()));
  if (!std::filesystem::is_regular_file(path, ec))
    return std::unexpected(fmt::format("{}: no such file", path.string()));
  return path;
}

Clock clock() {
  return [](std::chrono::steady_clock::time_point host) {
    const auto now = link::now_cell().read();
    // With no record to read, clips get beat 0 at tempo 120, not playing.
    if (!now) return ovanti_clip::ClipClock{0.0, 120.0, quantum(), false};
    // The beat is worked out for the `host` time asked about, not for the moment of the call, by
    // counting microseconds from the record's own origin.
    const std::int64_t micros = ovanti_link::clock::HostClock(now->origin).micros(host);
    return ovanti_clip::ClipClock{link::beat_at(now->record, micros), link::tempo_of(now->record), quantum(),
                                  link::playing(now->record)};
  };
}

}  // namespace zelmor::clips

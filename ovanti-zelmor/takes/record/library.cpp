/*
 * Finds take folders on disk, describes them as rows, renames and trashes them, and turns a user's
 * argument into a folder. A folder counts as a take when it holds a regular `take.toml`; catalog
 * and resolve both build on list, whose order by name makes the last entry the newest. Nothing is
 * kept between calls, so each one reads the disk afresh. Scans pass over what they cannot read,
 * while rename, trash and resolve return an error.
 */
#include "ovanti-zelmor/takes/record/library.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <tuple>

#include <fmt/format.h>

#include "ovanti-base/file.hpp"
#include "ovanti-base/text.hpp"
#include "ovanti-base/utc.hpp"
#include "ovanti-base/utf8.hpp"
#include "ovanti-toml/document.hpp"
#include "ovanti-toml/edit.hpp"
#include "ovanti-zelmor/setup/layers/library.hpp"
#include "ovanti-zelmor/shell/save/save.hpp"
#include "ovanti-zelmor/takes/record/folder.hpp"
#include "ovanti-zelmor/takes/record/wav.hpp"

namespace zelmor::takes {

namespace fs = std::filesystem;

namespace {

// The error_code form answers false for a missing or unreadable path where the other would throw;
// a link to a regular file counts.
bool regular_file(const Path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool is_take(const Path& folder) {
  return regular_file(folder / "take.toml");
}

// The last component, without a trailing "/": "a/b/" is b, as the take's
// name; none for "..", "." and the root.
std::optional<Path> last_component(const Path& path) {
  Path p = path;
  // A path with a trailing "/" has an empty filename, and parent_path takes off just that slash;
  // the root has no relative part and stays as it is.
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  Path name = p.filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

// For rows and messages only: bytes that are not UTF-8 are replaced, so the text may not lead back
// to the folder.
std::string shown(const Path& path) {
  return ovanti_base::utf8::lossy(path.string());
}

// A take folder given as a path that ends in "." or ".." stands for the
// folder it leads to, and is named by it: the take keeps its name in what
// is made of it (a zip's manifest, a replay's row).
Path as_named(const Path& given) {
  Path p = given;
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  if (p.filename() != "." && p.filename() != "..") return given;
  std::error_code ec;
  Path whole = fs::absolute(p, ec);
  if (ec) return given;
  // Normalizing "/t/a/." leaves "/t/a/", whose filename is empty, so the slash is taken off next
  // to give "/t/a".
  whole = whole.lexically_normal();
  if (!whole.has_filename() && whole.has_relative_path()) whole = whole.parent_path();
  return whole;
}

// An `audio.wav` that opens but holds no frames counts as no audio.
bool has_audio_frames(const Path& folder) {
  auto track = wav::Track::open(folder / "audio.wav");
  return track && track->frames() > 0;
}

}  // namespace

std::vector<Path> list(const Path& takes_dir) {
  struct Found {
    std::string name;
    // The index into dirs, 0 for the current folder: sorted after the name, it puts the current
    // copy of a take before the older layout's, and the loop below keeps the first.
    std::size_t layout;
    Path path;
  };
  std::vector<Found> found;
  const std::vector<Path> folders = dirs(takes_dir);
  for (std::size_t layout = 0; layout < folders.size(); ++layout) {
    std::error_code ec;
    // An error on opening or stepping ends the scan of this folder but keeps what was found in it
    // so far.
    for (fs::directory_iterator it(folders[layout], ec), end; !ec && it != end; it.increment(ec)) {
      if (is_take(it->path())) found.push_back({it->path().filename().string(), layout, it->path()});
    }
  }
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return std::tie(a.name, a.layout, a.path) < std::tie(b.name, b.layout, b.path);
  });
  std::vector<Path> out;
  // Points into `found`, which must not change during the loop.
  const std::string* previous = nullptr;
  for (const Found& f : found) {
    if (previous && *previous == f.name) continue;
    previous = &f.name;
    out.push_back(f.path);
  }
  return out;
}

TakeInfo info(const Path& folder) {
  Meta meta;
  if (auto text = ovanti_base::read_all(folder / "take.toml")) {
    // On any failure `meta` keeps its defaults, so the row still gets its name, path and size.
    if (auto read = read_meta_quietly(*text, shown(folder / "take.toml"))) meta = std::move(*read);
  }
  TakeInfo row;
  const std::optional<Path> name = last_component(folder);
  row.name = name ? ovanti_base::utf8::lossy(name->string()) : std::string();
  row.path = shown(folder);
  row.date = ovanti_base::utc::civil(meta.started_unix_ms / 1000, ' ', ':');
  row.started_unix_ms = meta.started_unix_ms;
  row.duration_ms = meta.duration_us / 1000;
  row.size_bytes = takes::size(folder);
  row.events = meta.events;
  row.signals_only = !has_audio_frames(folder);
  row.custom_name = meta.custom_name;
  if (meta.layers) {
    row.layers = *meta.layers;
    // The same fallback as in Meta::layer_at; without a `[layers]` table the row has no layers,
    // even when the `vibe` key is set.
    if (row.layers->vibe.empty()) row.layers->vibe = meta.vibe;
  }
  row.switches = meta.switches;
  return row;
}

TakeList catalog(const Path& takes_dir) {
  TakeList out;
  out.dir = shown(takes_dir);
  for (const Path& folder : list(takes_dir)) out.takes.push_back(info(folder));
  return out;
}

std::uint64_t size(const Path& folder) {
  std::uint64_t total = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // The entry's own length: a subfolder counts its directory entry, a link
    // the link itself.
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0) total += static_cast<std::uint64_t>(st.st_size);
  }
  return total;
}

Result<void> rename(const Path& folder, std::string_view name) {
  const Path toml = folder / "take.toml";
  auto text = ovanti_base::read_all(toml);
  if (!text) return std::unexpected(text.error().context(fmt::format("{} is not a take", shown(folder))));
  // The record itself is not used: this check keeps a file that does not read as a take's record
  // from being edited.
  if (auto read = read_meta_quietly(*text, shown(toml)); !read)
    return std::unexpected(read.error().context("reading take.toml"));
  // Edited in place, so that keys the record does not know stay.
  auto document = ovanti_toml::parse(*text);
  if (!document) return std::unexpected(document.error().context("reading take.toml"));
  const std::string_view trimmed = ovanti_base::text::trim_white_space(name);
  if (trimmed.empty()) {
    document->root.remove("custom_name");
  } else {
    ovanti_toml::set_value(document->root, "custom_name", ovanti_toml::Value(std::string(trimmed)));
  }
  // The text replaces the file by a rename, so a reader meets the old record or the new one, not
  // half of one. The folder keeps its own name.
  if (auto written = write_meta(folder, document->render()); !written)
    return std::unexpected(written.error().context(fmt::format("writing {}", shown(toml))));
  return {};
}

Result<Path> trash_path(const Path& folder, std::chrono::system_clock::time_point at) {
  const std::optional<Path> name = last_component(folder);
  if (!name) return ovanti_base::fail(fmt::format("{} is not in a takes directory", shown(folder)));
  // Without this, "takes/T/" would give the take itself as its holding folder.
  const Path take = folder.has_filename() ? folder : folder.parent_path();
  const Path holding = take.parent_path();
  // Beside the folder that holds the take, so that listings never see it;
  // in that folder itself when it has no parent (the root).
  const Path base = holding.has_relative_path() ? holding.parent_path() : holding;
  // The take /m/takes/T trashed at 21:04:55 UTC on 2026-03-07 goes to
  // /m/.trash/takes-2026-03-07T21-04-55/T.
  return base / ".trash" / ("takes-" + dir_name(at, std::nullopt)) / *name;
}

Result<Path> trash(const Path& folder, std::chrono::system_clock::time_point at) {
  auto place = trash_path(folder, at);
  if (!place) return place;
  std::error_code ec;
  // The stamp counts whole seconds, so the same name trashed twice within one second meets here
  // and is refused. The link itself is looked at, so a dangling one counts as existing too.
  if (fs::exists(fs::symlink_status(*place, ec)))
    return ovanti_base::fail(fmt::format("{} exists already", shown(*place)));
  const Path stamp = place->parent_path();
  if (!stamp.empty()) {
    fs::create_directories(stamp, ec);
    if (ec)
      return std::unexpected(ovanti_base::Error::system(ec).context(fmt::format("making {}", shown(stamp))));
  }
  // A plain rename copies nothing, so it fails when the trash would lie on another file system;
  // the stamp folder made above then stays.
  fs::rename(folder, *place, ec);
  if (ec) {
    return std::unexpected(
        ovanti_base::Error::system(ec).context(fmt::format("moving {} to {}", shown(folder), shown(*place))));
  }
  return place;
}

Result<Path> resolve(const Path& takes_dir, std::string_view argument) {
  if (argument == "latest") {
    const std::vector<Path> takes = list(takes_dir);
    if (takes.empty()) return ovanti_base::fail(fmt::format("no takes in {}", shown(takes_dir)));
    return takes.back();
  }
  // An empty text names no take: it is neither a path nor a name, and as
  // the end of every name it would pick the newest one unasked.
  if (argument.empty())
    return ovanti_base::fail(
        fmt::format("no take \"\" in {} (name one as list_takes gives it, or say latest)", shown(takes_dir)));
  const Path given{std::string(argument)};
  // A relative path is tried from the working directory first, so a take found there goes before
  // one of the same name in the takes folder.
  if (is_take(given)) return as_named(given);
  for (const Path& folder : dirs(takes_dir)) {
    if (is_take(folder / given)) return folder / given;
  }
  const std::vector<Path> takes = list(takes_dir);
  // Walked from the newest back, so "set" picks the latest of several folders ending in it, such
  // as 2026-03-07T21-04-55-Late-set.
  for (auto it = takes.rbegin(); it != takes.rend(); ++it) {
    const std::string name = it->filename().string();
    if (ovanti_base::utf8::valid(name) && name.ends_with(argument)) return *it;
  }
  return ovanti_base::fail(
      fmt::format("no take {} in {}", ovanti_base::text::quoted(argument), shown(takes_dir)));
}

Result<void> check_layer_names(const Meta& meta) {
  auto check = [](std::string_view name) -> Result<void> {
    // An empty name stands for no document and is passed before the layer-name rule is asked.
    if (name.empty()) return {};
    return layers::plain(name);
  };
  // These are views into `meta`, not copies; the first name that fails ends the check with its
  // error.
  std::vector<std::string_view> names{meta.vibe};
  if (meta.layers) {
    const TakeLayers& l = *meta.layers;
    names.insert(names.end(), {l.inputs, l.outputs, l.routing, l.vibe, l.mappings});
  }
  for (const auto& row : meta.switches) names.push_back(row.name);
  for (std::string_view name : names) {
    if (auto ok = check(name); !ok) return ok;
  }
  return {};
}

}  // namespace zelmor::takes

// Mapping sets: one folder of controller mapping files per set, side by side
// in the mappings folder. The running set is edited live and written as it
// changes, so it is never dirty, and it switches at once, never on the beat.
#include <algorithm>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/control_plane/plane/refusals.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "ovanti-zelmor/setup/control/mapping.hpp"

namespace zelmor::plane {
namespace ly = zelmor_api::layers;

namespace {

using refusal::failed;
using refusal::q;

// A controller's mapping file: `<controller>.toml`, never a hidden file.
bool mapping_file(const std::filesystem::path& path) {
  // A leading dot marks the hidden ones: `.pad.toml` has the right extension and is turned away by
  // the last test, while `pad.toml` passes.
  const std::string name = path.filename().string();
  return path.extension() == ".toml" && !name.empty() && name.front() != '.';
}

}  // namespace

namespace parts {

// The first source that answers wins: the folder set in the sync state, then `mappings` beside a
// config that is not built in, then the setup's default folder, then `mappings` beside the user's
// config. With none of them the result is empty, and library() turns that into a refusal.
std::optional<std::filesystem::path> MappingSets::dir() const {
  if (auto set = core_.sync().folders.usable().mappings) return set;
  if (core_.config() && core_.config()->source != config::Source::BuiltIn)
    return core_.config()->path.parent_path() / "mappings";
  if (core_.setup().folder_defaults.mappings) return core_.setup().folder_defaults.mappings;
  if (core_.config() && core_.config()->user) return core_.config()->user->parent_path() / "mappings";
  return std::nullopt;
}

std::vector<std::filesystem::path> MappingSets::files(const std::filesystem::path& dir) const {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  // With the error code given, a set folder that does not exist yields an empty list instead of
  // throwing.
  for (const auto& entry : std::filesystem::directory_iterator(dir / name_, ec))
    if (entry.is_regular_file(ec) && mapping_file(entry.path())) files.push_back(entry.path());
  // Directory iteration has no set order; sorting makes the result the same on each read.
  std::sort(files.begin(), files.end());
  return files;
}

// `current` and `empty` are kept back because create() reads them as sources: a set with either
// name could not be copied from by name.
std::expected<void, ApiError> MappingSets::check(std::string_view name) {
  if (auto plain = layers::plain(name); !plain) return std::unexpected(ApiError::invalid_params(plain.error().to_string()));
  if (name == "current" || name == "empty")
    return std::unexpected(ApiError::invalid_params(fmt::format("{} is reserved (layer_new's from)", q(name))));
  return {};
}

ly::LayerState MappingSets::state(const std::optional<std::filesystem::path>& dir, bool library) const {
  ly::LayerState st;
  st.current = shown();
  std::error_code ec;
  // The running set need not have a folder on disk; until it has one it counts as shipped.
  st.origin = dir && std::filesystem::is_directory(*dir / st.current, ec) ? ly::LayerOrigin::file
                                                                          : ly::LayerOrigin::shipped;
  st.autosave = dir.has_value() && library;
  return st;
}

ly::LayerList MappingSets::list(const std::optional<std::filesystem::path>& dir,
                                const std::expected<layers::Library, ApiError>& library) const {
  ly::LayerList list;
  list.layer = ly::Layer::mappings;
  list.current = shown();
  if (dir) list.dir = dir->string();
  std::vector<std::string> names;
  if (library) names = library->names();
  // The running set is listed even when it has no folder or the library was refused. With `a` and
  // `c` on disk and `b` running, `b` is appended and sorted in, giving `a`, `b`, `c`; with no
  // library the list is just `b`.
  if (std::find(names.begin(), names.end(), list.current) == names.end()) {
    names.push_back(list.current);
    std::stable_sort(names.begin(), names.end());
  }
  for (const std::string& name : names) {
    ly::LayerInfo row;
    row.name = name;
    row.program = row.open = name == list.current;
    // Reading `*dir` relies on the caller passing a library only together with the folder it was
    // made from.
    if (library) row.modified_unix_ms = layers::modified_unix_ms(*dir / name);
    list.files.push_back(std::move(row));
  }
  return list;
}

// The action strings of all rows, in order, are the cache key, so a change elsewhere in a mapping
// does not parse them again. The returned reference points into the cache, and a later call with
// other actions replaces what it refers to.
const std::vector<control::action::NamedMix>& MappingSets::named_mixes(
    const std::vector<control::mapping::Saved>& mappings) const {
  std::vector<std::string> actions;
  for (const control::mapping::Saved& entry : mappings)
    for (const auto& row : entry.rows) actions.push_back(row.action);
  if (actions != parsed_rows_.actions) {
    // The parse needs `actions` before the next line moves them away. Storing the key last also
    // means that a parse that throws leaves the old key and old result paired.
    parsed_rows_.named_mixes = control::action::named_mixes(actions);
    parsed_rows_.actions = std::move(actions);
  }
  return parsed_rows_.named_mixes;
}

ly::LayerState MappingSets::state() const {
  ly::LayerState st = state(dir(), library().has_value());
  // A set brought from another machine may drive mixes this one lacks: they
  // wait, and `rebind` points them at a mix this machine has.
  for (const control::action::NamedMix& mix : named_mixes(core_.sync().router.mappings))
    if (!has_mix(mix)) st.missing.push_back(ly::MissingName{mix.video ? "video_mix" : "mix", mix.name});
  return st;
}

// The mixes the running set's actions name, in the order first met; read
// again only when the rows' actions changed.
// Whether this machine has the mix: an audio mix of the crossings, or a
// video mix of the running routing.
bool MappingSets::has_mix(const control::action::NamedMix& mix) const {
  if (!mix.video) return core_.sync().crossings.exists(mix.name);
  const auto& mixes = routing_.running().routing.video_mixes;
  return std::ranges::any_of(mixes, [&](const auto& m) { return m.name == mix.name; });
}

std::vector<std::filesystem::path> MappingSets::running_files() const {
  const auto dir = this->dir();
  if (!dir) return {};
  return files(*dir);
}

// The operations that write, remove, rename or switch sets come through here before they touch the
// folder, so a missing folder or a notice from old_folder stops them with nothing changed.
std::expected<layers::Library, ApiError> MappingSets::library() const {
  const auto dir = this->dir();
  if (!dir) return std::unexpected(failed("this hub has no mappings folder (HOME unset?)"));
  if (auto notice = control::mapping::old_folder(*dir)) return std::unexpected(failed(std::move(*notice)));
  return layers::Library::folder(*dir, "mapping set");
}

// The running set's mappings are its controllers' files; writing them into
// another set copies them there.
std::expected<void, ApiError> MappingSets::write_set(const std::filesystem::path& folder) const {
  std::error_code ec;
  // The target is made before the source is looked at, so a running set without a folder still
  // leaves an empty target folder and counts as success.
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(failed(fmt::format("creating {}: {}", folder.string(), ec.message())));
  const auto dir = this->dir();
  if (!dir) return {};
  const std::filesystem::path running = *dir / name_;
  if (!std::filesystem::is_directory(running, ec)) return {};
  // Saving the running set names its own folder as the target. The files are already there, and
  // copy_file reports an error when source and target are the same file, so the save would fail
  // without this return.
  if (std::filesystem::equivalent(running, folder, ec)) return {};
  for (const std::filesystem::path& file : running_files()) {
    // Files of the same name are replaced; others in the target folder stay.
    std::filesystem::copy_file(file, folder / file.filename(),
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (ec)
      return std::unexpected(failed(fmt::format("writing {}'s mapping into {}: {}", file.stem().string(),
                                                folder.string(), ec.message())));
  }
  return {};
}

// As edits are already on disk, a save mostly makes sure that the running set has its folder. A
// name is accepted only if it is the running set's own.
MappingSets::SaveAnswer MappingSets::save(const std::optional<std::string>& name) {
  const std::string running = shown();
  if (name && *name != running)
    return std::unexpected(ApiError::invalid_params(fmt::format(
        "mapping set {} is not the running one ({}): a set is written as it is edited", q(*name), running)));
  auto library = this->library();
  if (!library) return std::unexpected(library.error());
  const std::filesystem::path folder = library->path(running);
  if (auto written = write_set(folder); !written) return std::unexpected(written.error());
  commits_.commit_touching(Touch::nothing);
  return ly::LayerSaved{running, folder.string()};
}

MappingSets::SaveAnswer MappingSets::save_as(const std::string& name) {
  if (auto ok = check(name); !ok) return std::unexpected(ok.error());
  auto library = this->library();
  if (!library) return std::unexpected(library.error());
  auto made = library->create_from(name, std::nullopt);
  if (!made) return std::unexpected(failed(made.error().to_string()));
  if (auto written = write_set(*made); !written) return std::unexpected(written.error());
  // Selecting comes after the copy, because write_set reads from the running set's folder. It also
  // leaves the old set running when the copy fails.
  select(name);
  commits_.commit_touching(Touch::sync);
  return ly::LayerSaved{name, made->string()};
}

MappingSets::SaveAnswer MappingSets::create(const std::string& name, const std::optional<std::string>& from) {
  if (auto ok = check(name); !ok) return std::unexpected(ok.error());
  auto library = this->library();
  if (!library) return std::unexpected(library.error());
  const std::string source = from.value_or("current");
  // `current` and `empty` both start as a bare folder, and `current` is then filled from the
  // running set below. Any other source, such as `club`, is passed to the library as the set to
  // copy. The new set is not selected, unlike in save_as().
  auto made = library->create_from(name, source == "current" || source == "empty" ? std::nullopt
                                                                                   : std::optional(source));
  if (!made) return std::unexpected(failed(made.error().to_string()));
  if (source == "current") {
    if (auto written = write_set(*made); !written) return std::unexpected(written.error());
  }
  commits_.commit_touching(Touch::nothing);
  return ly::LayerSaved{name, made->string()};
}

std::expected<void, ApiError> MappingSets::remove(const std::string& name) {
  if (auto ok = check(name); !ok) return std::unexpected(ok.error());
  // Refused before the library is opened, so the running set's files cannot be removed from under
  // it.
  if (running(name))
    return std::unexpected(failed(fmt::format("{} is the running mapping set: switch to another first", name)));
  auto library = this->library();
  if (!library) return std::unexpected(library.error());
  if (auto removed = library->remove(name); !removed) return std::unexpected(failed(removed.error().to_string()));
  commits_.commit_touching(Touch::nothing);
  return {};
}

MappingSets::SaveAnswer MappingSets::rename(const std::string& name, const std::string& to) {
  if (auto ok = check(name); !ok) return std::unexpected(ok.error());
  if (auto ok = check(to); !ok) return std::unexpected(ok.error());
  auto library = this->library();
  if (!library) return std::unexpected(library.error());
  auto moved = library->rename(name, to);
  if (!moved) return std::unexpected(failed(moved.error().to_string()));
  // Asked before select() changes the running name, and kept because the commit below needs the
  // answer too: renaming the running set touches the sync state, renaming another does not.
  const bool runs = running(name);
  if (runs) select(to);
  commits_.commit_touching(runs ? Touch::sync : Touch::nothing);
  return ly::LayerSaved{to, moved->string()};
}

}  // namespace parts

std::expected<ly::LayerSwitch, ApiError> Store::mappings_switch(const std::string& name, ly::SwitchAt at,
                                                                std::uint64_t now_us) {
  if (at != ly::SwitchAt::now)
    return std::unexpected(ApiError::invalid_params(
        "mappings switch at once, never on the grid: leave `at` out, or say \"now\""));
  if (auto ok = parts::MappingSets::check(name); !ok) return std::unexpected(ok.error());
  auto library = mappings_.library();
  if (!library) return std::unexpected(library.error());
  // `default` may be switched to without a folder on disk; state() then reports it as shipped.
  if (!library->exists(name) && name != "default") {
    std::string there;
    for (const std::string& n : library->names()) there += (there.empty() ? "" : ", ") + n;
    return std::unexpected(failed(fmt::format("no mapping set {} in {} (there is: {})", q(name),
                                              library->dir.string(), there.empty() ? "none" : there)));
  }
  // The refusals are all behind this point, so a refused switch leaves the open gesture and the
  // running set alone. load_running_set() is given no name, so select() has to come before it, and
  // the loaded mappings are then sent and committed.
  history_.close_gesture(history_host_);
  mappings_.select(name);
  load_running_set();
  send_sync();
  commit_touching(Touch::sync);
  ly::LayerSwitch answer;
  answer.name = name;
  answer.at_us = now_us;
  answer.now = true;
  return answer;
}

}  // namespace zelmor::plane

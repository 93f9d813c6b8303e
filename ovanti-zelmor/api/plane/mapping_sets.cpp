// Mapping sets: one folder of controller mapping files per set, side by side
// in the mappings folder. The running set is edited live and written as it
// changes, so it is never dirty, and it switches at once, never on the beat.
#include <algorithm>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/api/plane/store.hpp"
#include "ovanti-zelmor/setup/control/mapping.hpp"

namespace zelmor::plane {
namespace ly = zelmor_api::layers;

namespace {

using ovanti_base::text::q;
ApiError failed(std::string message) { return ApiError::failed(std::move(message)); }

// A controller's mapping file: `<controller>.toml`, never a hidden file.
bool mapping_file(const std::filesystem::path& path) {
  // `pad.toml` passes and `.pad.toml` fails on its leading dot. The extension is compared exactly,
  // so `pad.TOML` is left out too.
  const std::string name = path.filename().string();
  return path.extension() == ".toml" && !name.empty() && name.front() != '.';
}

}  // namespace

// The first source that yields a folder wins: the folder set in `sync_`, then `mappings` beside
// the loaded config file, then the setup's default, then `mappings` beside the user's config. A
// config at `/a/hub.toml` gives `/a/mappings`. Callers must handle nullopt, which means that no
// source applied.
std::optional<std::filesystem::path> Store::mappings_dir() const {
  if (sync_.folders.mappings) return sync_.folders.mappings;
  // A built-in config is passed over here, so its path never decides the folder; it can still lead
  // to the user's config path two steps down.
  if (config_ && config_->source != config::Source::BuiltIn) return config_->path.parent_path() / "mappings";
  if (setup_.folder_defaults.mappings) return setup_.folder_defaults.mappings;
  if (config_ && config_->user) return config_->user->parent_path() / "mappings";
  return std::nullopt;
}

std::vector<std::filesystem::path> Store::running_set_files() const {
  std::vector<std::filesystem::path> files;
  const auto dir = mappings_dir();
  if (!dir) return files;
  std::error_code ec;
  // With `ec` given, a folder that is missing or can't be opened makes an end iterator instead of
  // an exception, so the result is simply empty.
  for (const auto& entry : std::filesystem::directory_iterator(*dir / mapping_set_, ec))
    if (entry.is_regular_file(ec) && mapping_file(entry.path())) files.push_back(entry.path());
  // Directory iteration has no defined order; sorting gives callers the same sequence on each run.
  std::sort(files.begin(), files.end());
  return files;
}

// Opens the library afresh on each call. Switch, save, save as, new, delete and rename all pass
// through here before they change anything, so an error from this method blocks them all.
std::expected<layers::Library, ApiError> Store::mapping_sets() const {
  const auto dir = mappings_dir();
  if (!dir) return std::unexpected(failed("this hub has no mappings folder (HOME unset?)"));
  // A notice about an old folder is returned as the error, before the library is opened, so no set
  // operation goes on in such a folder.
  if (auto notice = control::mapping::old_folder(*dir)) return std::unexpected(failed(std::move(*notice)));
  return layers::Library::folder(*dir, "mapping set");
}

std::expected<void, ApiError> Store::check_set(std::string_view name) {
  if (auto plain = layers::plain(name); !plain) return std::unexpected(ApiError::invalid_params(plain.error().to_string()));
  // `mappings_new` reads these two words in `from` as instructions, so a set with either name
  // could not be picked as a source there.
  if (name == "current" || name == "empty")
    return std::unexpected(ApiError::invalid_params(fmt::format("{} is reserved (layer_new's from)", q(name))));
  return {};
}

// The running set's mappings are its controllers' files; writing them into
// another set copies them there.
std::expected<void, ApiError> Store::write_set(const std::filesystem::path& folder) const {
  std::error_code ec;
  // An existing folder is no error here, so a set can be written again over itself or over one
  // that `create_from` has just made.
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(failed(fmt::format("creating {}: {}", folder.string(), ec.message())));
  const auto dir = mappings_dir();
  // From here on, having nothing to copy counts as success: with no mappings folder, or no folder
  // for the running set, the target just stays as it is.
  if (!dir) return {};
  const std::filesystem::path running = *dir / mapping_set_;
  if (!std::filesystem::is_directory(running, ec)) return {};
  // `copy_file` reports an error when source and target are the same file, so a folder written
  // onto itself must leave before the loop.
  if (std::filesystem::equivalent(running, folder, ec)) return {};
  for (const std::filesystem::path& file : running_set_files()) {
    // Files of the same name are replaced; other files already in the target stay. The first
    // failure ends the loop, and the files copied before it remain.
    std::filesystem::copy_file(file, folder / file.filename(), std::filesystem::copy_options::overwrite_existing, ec);
    if (ec)
      return std::unexpected(failed(fmt::format("writing {}'s mapping into {}: {}", file.stem().string(),
                                                folder.string(), ec.message())));
  }
  return {};
}

ly::LayerState Store::mappings_state() const {
  ly::LayerState st;
  st.current = mapping_set_.empty() ? "default" : mapping_set_;
  const auto dir = mappings_dir();
  std::error_code ec;
  // The running set counts as `file` as soon as its folder exists, and as `shipped` when there is
  // no folder or it can't be examined, since the `ec` form then answers false.
  st.origin = dir && std::filesystem::is_directory(*dir / st.current, ec) ? ly::LayerOrigin::file
                                                                          : ly::LayerOrigin::shipped;
  // Edits can be written only where the library opens, so an old-folder notice turns autosave off
  // as well.
  st.autosave = dir.has_value() && mapping_sets().has_value();
  return st;
}

// Never fails: when the library can't be opened, the list still holds one row, the running set.
ly::LayerList Store::mappings_list() const {
  ly::LayerList list;
  list.layer = ly::Layer::mappings;
  list.current = mapping_set_.empty() ? "default" : mapping_set_;
  const auto dir = mappings_dir();
  if (dir) list.dir = dir->string();
  auto library = mapping_sets();
  std::vector<std::string> names;
  if (library) names = library->names();
  // The running set may have no folder yet, as `default` can. Adding it keeps `current` among the
  // rows: with `club` and `stage` on disk and `default` running, the rows are `club`, `default`,
  // `stage`.
  if (std::find(names.begin(), names.end(), list.current) == names.end()) {
    names.push_back(list.current);
    std::stable_sort(names.begin(), names.end());
  }
  for (const std::string& name : names) {
    ly::LayerInfo row;
    row.name = name;
    // Sets switch at once, so the set that is open and the one in program are the same row.
    row.program = row.open = name == list.current;
    // `library` holds a value only if `mappings_dir` found a folder, which is what makes `*dir`
    // valid here.
    if (library) row.modified_unix_ms = layers::modified_unix_ms(*dir / name);
    list.files.push_back(std::move(row));
  }
  return list;
}

// Everything that can be refused is checked before the gesture is closed, so a refused switch
// leaves the open gesture and the running set untouched.
std::expected<ly::LayerSwitch, ApiError> Store::mappings_switch(const std::string& name, ly::SwitchAt at,
                                                                std::uint64_t now_us) {
  if (at != ly::SwitchAt::now)
    return std::unexpected(ApiError::invalid_params(
        "mappings switch at once, never on the grid (layers.md §3.6): leave `at` out, or say \"now\""));
  if (auto ok = check_set(name); !ok) return std::unexpected(ok.error());
  auto library = mapping_sets();
  if (!library) return std::unexpected(library.error());
  // `default` is accepted without a folder, because it is also the set that an empty
  // `mapping_set_` stands for.
  if (!library->exists(name) && name != "default") {
    std::string there;
    for (const std::string& n : library->names()) there += (there.empty() ? "" : ", ") + n;
    return std::unexpected(failed(fmt::format("no mapping set {} in {} (there is: {})", q(name),
                                              library->dir.string(), there.empty() ? "none" : there)));
  }
  // The order matters: the gesture is closed while `mapping_set_` still names the old set, and the
  // new name is in place before `load_running_set`, which is given no name.
  history_.close_gesture(*this);
  mapping_set_ = name;
  load_running_set();
  send_sync();
  commit_touching(Touch::sync);
  ly::LayerSwitch answer;
  answer.name = name;
  answer.at_us = now_us;
  answer.now = true;
  return answer;
}

std::expected<ly::LayerSaved, ApiError> Store::mappings_save(const std::optional<std::string>& name) {
  const std::string running = mapping_set_.empty() ? "default" : mapping_set_;
  // With `stage` running, no name or `stage` is accepted and `club` is refused. An unset
  // `mapping_set_` is compared as `default`.
  if (name && *name != running)
    return std::unexpected(ApiError::invalid_params(fmt::format(
        "mapping set {} is not the running one ({}): a set is written as it is edited", q(*name), running)));
  auto library = mapping_sets();
  if (!library) return std::unexpected(library.error());
  const std::filesystem::path folder = library->path(running);
  if (auto written = write_set(folder); !written) return std::unexpected(written.error());
  // Across these operations `Touch::sync` goes with a change of `mapping_set_`; a save changes
  // files alone.
  commit_touching(Touch::nothing);
  return ly::LayerSaved{running, folder.string()};
}

std::expected<ly::LayerSaved, ApiError> Store::mappings_save_as(const std::string& name) {
  if (auto ok = check_set(name); !ok) return std::unexpected(ok.error());
  auto library = mapping_sets();
  if (!library) return std::unexpected(library.error());
  // The set is created without a source; `write_set` then fills it from the running one.
  auto made = library->create_from(name, std::nullopt);
  if (!made) return std::unexpected(failed(made.error().to_string()));
  if (auto written = write_set(*made); !written) return std::unexpected(written.error());
  // Must follow `write_set`, which finds its source through `mapping_set_`. It also means that a
  // failed copy leaves the old set running. The new set holds the running set's files, so nothing
  // is loaded again.
  mapping_set_ = name;
  commit_touching(Touch::sync);
  return ly::LayerSaved{name, made->string()};
}

// Creates a set without switching to it: `mapping_set_` stays as it is.
std::expected<ly::LayerSaved, ApiError> Store::mappings_new(const std::string& name,
                                                            const std::optional<std::string>& from) {
  if (auto ok = check_set(name); !ok) return std::unexpected(ok.error());
  auto library = mapping_sets();
  if (!library) return std::unexpected(library.error());
  // No `from` means `current`. Both `current` and `empty` create the set without a source, and
  // `current` then copies the running files in; any other value goes to `create_from` as the name
  // of the source set.
  const std::string source = from.value_or("current");
  auto made = library->create_from(name, source == "current" || source == "empty" ? std::nullopt
                                                                                   : std::optional(source));
  if (!made) return std::unexpected(failed(made.error().to_string()));
  if (source == "current") {
    if (auto written = write_set(*made); !written) return std::unexpected(written.error());
  }
  commit_touching(Touch::nothing);
  return ly::LayerSaved{name, made->string()};
}

std::expected<void, ApiError> Store::mappings_delete(const std::string& name) {
  if (auto ok = check_set(name); !ok) return std::unexpected(ok.error());
  // Deleting the running set would take away the folder that live edits are written to. `default`
  // is refused as well while `mapping_set_` is empty.
  if (name == (mapping_set_.empty() ? "default" : mapping_set_))
    return std::unexpected(failed(fmt::format("{} is the running mapping set: switch to another first", name)));
  auto library = mapping_sets();
  if (!library) return std::unexpected(library.error());
  if (auto removed = library->remove(name); !removed) return std::unexpected(failed(removed.error().to_string()));
  commit_touching(Touch::nothing);
  return {};
}

std::expected<ly::LayerSaved, ApiError> Store::mappings_rename(const std::string& name, const std::string& to) {
  if (auto ok = check_set(name); !ok) return std::unexpected(ok.error());
  if (auto ok = check_set(to); !ok) return std::unexpected(ok.error());
  auto library = mapping_sets();
  if (!library) return std::unexpected(library.error());
  auto moved = library->rename(name, to);
  if (!moved) return std::unexpected(failed(moved.error().to_string()));
  // Tested after the rename has succeeded and before `mapping_set_` changes. With an empty
  // `mapping_set_`, renaming `default` to `club` gives true, and `club` becomes the running name.
  const bool running = name == (mapping_set_.empty() ? "default" : mapping_set_);
  if (running) mapping_set_ = to;
  commit_touching(running ? Touch::sync : Touch::nothing);
  return ly::LayerSaved{to, moved->string()};
}

}  // namespace zelmor::plane

// Mapping sets: the part of the store that owns the running mapping set's
// name, and the mixes its rows' actions name. The sets themselves are folders of controller mapping files
// side by side in the mappings folder, saved, renamed and deleted as a layer here; where that folder is
// comes from the store's core, which it reads. A switch loads the set's mappings into the running
// controllers, so it stays with the store (`Store::mappings_switch`). Defined in mapping_sets.cpp.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-zelmor/setup/control/action.hpp"
#include "ovanti-zelmor/setup/control/mapping.hpp"
#include "ovanti-zelmor/setup/layers/library.hpp"
#include "zelmor-api/api.hpp"
#include "zelmor-api/layers/documents.hpp"

namespace zelmor::plane::parts {

class Commits;
class Routing;
class Running;

class MappingSets {
 public:
  using SaveAnswer = std::expected<zelmor_api::layers::LayerSaved, ovanti_api::ApiError>;

  // The core the mappings folder and the crossings are read from, the
  // routing whose video mixes an action may name, and the commit.
  MappingSets(const Running& core, const Routing& routing, Commits& commits)
      : core_(core), routing_(routing), commits_(commits) {}

  // The running set as the setup names it: empty for the shipped default.
  const std::string& name() const { return name_; }
  // The running set as the layer shows it: "default" for the shipped one.
  std::string shown() const { return name_.empty() ? std::string("default") : name_; }
  // Whether `name` is the running set (as shown).
  bool running(std::string_view name) const { return name == shown(); }
  // Another set runs from now on; the caller loads its mappings.
  void select(std::string name) { name_ = std::move(name); }

  // A set's name as a folder of the library takes it; "current" and "empty"
  // name the sources of `layer_new`.
  static std::expected<void, ovanti_api::ApiError> check(std::string_view name);
  // The running set's controller mapping files in the mappings folder
  // `dir`, sorted; hidden files and other kinds are not mappings.
  std::vector<std::filesystem::path> files(const std::filesystem::path& dir) const;
  // The layer as `list_layers` shows it, given the mappings folder (none:
  // this hub has none) and the library it holds.
  zelmor_api::layers::LayerState state(const std::optional<std::filesystem::path>& dir, bool library) const;
  zelmor_api::layers::LayerList list(
      const std::optional<std::filesystem::path>& dir,
      const std::expected<layers::Library, ovanti_api::ApiError>& library) const;

  // The mixes the actions of `mappings`' rows name, in the order first met;
  // worked out again only when the actions changed.
  const std::vector<control::action::NamedMix>& named_mixes(
      const std::vector<control::mapping::Saved>& mappings) const;

  // ---- the sets in this machine's mappings folder ----
  // The folder: `[folders] mappings`, else beside the configuration, else
  // the default one; none when none can be had.
  std::optional<std::filesystem::path> dir() const;
  std::expected<layers::Library, ovanti_api::ApiError> library() const;
  // The layer with the mixes the running set names and this machine lacks.
  zelmor_api::layers::LayerState state() const;
  zelmor_api::layers::LayerList list() const { return list(dir(), library()); }
  // An audio mix of the crossings, or a video mix of the running routing.
  bool has_mix(const control::action::NamedMix& mix) const;
  // The running set's controller mapping files, sorted; none without a folder.
  std::vector<std::filesystem::path> running_files() const;

  // ---- the layer's edits; each commits ----
  SaveAnswer save(const std::optional<std::string>& name);
  SaveAnswer save_as(const std::string& name);
  SaveAnswer create(const std::string& name, const std::optional<std::string>& from);
  std::expected<void, ovanti_api::ApiError> remove(const std::string& name);
  SaveAnswer rename(const std::string& name, const std::string& to);

 private:
  std::expected<void, ovanti_api::ApiError> write_set(const std::filesystem::path& folder) const;

  const Running& core_;
  const Routing& routing_;
  Commits& commits_;
  std::string name_;
  struct ParsedRows {
    std::vector<std::string> actions;
    std::vector<control::action::NamedMix> named_mixes;
  };
  mutable ParsedRows parsed_rows_;
};

}  // namespace zelmor::plane::parts

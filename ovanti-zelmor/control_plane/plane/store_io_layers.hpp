// This machine's inputs and outputs files as layers: the part of the store
// that owns the running inputs and outputs files of this machine's library
// (none: the configuration holds their tables) and the renames of each
// file's library, and answers what reads, locks, renames or removes those
// files alone. Switching, saving and reverting them, landing a switch as a
// changed inputs list or a changed set of destinations, compose it with the
// running inputs and destinations and the configuration's writes: they are
// `Store` operations. Both are defined in io_layers.cpp.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "ovanti-api/error.hpp"
#include "ovanti-zelmor/control_plane/plane/store_layers.hpp"
#include "ovanti-zelmor/setup/config/files.hpp"
#include "ovanti-zelmor/setup/layers/library.hpp"
#include "zelmor-api/layers/documents.hpp"
#include "zelmor-api/state/patch.hpp"

namespace zelmor::plane::parts {

// What switching to another inputs or outputs file would do.
struct Landing {
  config::Config config;
  // The destinations the hub's mode leaves out of `config`.
  std::vector<config::DestConfig> inactive;
  std::vector<zelmor_api::layers::LayerChange> changes;
  std::vector<std::string> skipped;
};

class Commits;
class Context;
class Files;
class MachineMarks;
class Routing;
class Running;
class VideoSetup;

class IoLayers {
 public:
  using Layer = zelmor_api::layers::Layer;
  using Edited = std::expected<zelmor_api::state::StatePatch, ovanti_api::ApiError>;
  using SaveAnswer = std::expected<zelmor_api::layers::LayerSaved, ovanti_api::ApiError>;

  // What the layers read and write beside their own files: the running
  // setup, the machine files' texts and watch, their dirty and due marks,
  // the running routing (its destinations lie over the outputs), the video
  // outputs as they are set, the clock, and the commit.
  IoLayers(const Running& core, Files& files, MachineMarks& marks, const Routing& routing,
           const VideoSetup& video, const Context& context, Commits& commits)
      : core_(core),
        watched_(files),
        marks_(marks),
        routing_(routing),
        video_(video),
        context_(context),
        commits_(commits) {}

  // The running inputs and outputs files.
  const std::optional<config::files::Parts>& files() const { return files_; }
  // Other files run from now on (switched, written or renamed; none: the
  // configuration holds their tables).
  void put(std::optional<config::files::Parts> files) { files_ = std::move(files); }
  // The running file of the inputs (1) or outputs (2) layer; only while
  // `files()` holds them.
  const config::files::OpenedConfig& file(std::size_t file) const {
    return file == 1 ? files_->inputs : files_->outputs;
  }
  // Another file runs for that layer (switched, saved as, written, reverted).
  void put_file(std::size_t file, config::files::OpenedConfig opened) { slot(file) = std::move(opened); }
  // The running file's text as now on disk, and its lock.
  void set_text(std::size_t file, std::string text) { slot(file).text = std::move(text); }
  void set_locked(std::size_t file, bool locked) { slot(file).locked = locked; }
  // The running file renamed in its library.
  void rename_file(std::size_t file, std::string name) { slot(file).name = std::move(name); }
  // The folder the layer's files live in from now on (a reload's `[folders]`).
  void set_dir(std::size_t file, std::optional<std::filesystem::path> dir) {
    (file == 1 ? files_->inputs_dir : files_->outputs_dir) = std::move(dir);
  }
  // The running file of the inputs (1) or outputs (2) layer by name;
  // "default" without a library.
  std::string name(std::size_t file) const {
    if (!files_) return "default";
    return file == 1 ? files_->inputs.name : files_->outputs.name;
  }
  // The renames of the inputs (1) or outputs (2) files.
  Aliases& renames(std::size_t file) { return renames_[file - 1]; }
  const Aliases& renames(std::size_t file) const { return renames_[file - 1]; }

  // ---- the layers' files ----
  std::expected<layers::Library, ovanti_api::ApiError> library(Layer layer) const;
  // What switching the layer to `file` would do, worked out whole.
  std::expected<Landing, ovanti_api::ApiError> landing(Layer layer,
                                                       const config::files::OpenedConfig& file) const;
  // The configuration falls due 500 ms from now, when it can be written.
  void arm();
  // Whether the inputs (1) or outputs (2) file is written as it is edited:
  // a file of its own, unlocked, with a configuration the hub writes.
  bool autosaves(std::size_t file) const;
  std::expected<std::string, ovanti_api::ApiError> revert_text(Layer layer,
                                                               const std::optional<std::string>& name) const;
  zelmor_api::layers::LayerList list(Layer layer) const;
  std::expected<zelmor_api::layers::LayerReport, ovanti_api::ApiError> load(Layer layer,
                                                                            const std::string& name) const;
  // Each commits.
  Edited lock(Layer layer, bool locked, const std::optional<std::string>& name);
  SaveAnswer rename(Layer layer, const std::string& name, const std::string& to);
  std::expected<void, ovanti_api::ApiError> remove(Layer layer, const std::string& name);

 private:
  config::files::OpenedConfig& slot(std::size_t file) { return file == 1 ? files_->inputs : files_->outputs; }
  const Running& core_;
  Files& watched_;
  MachineMarks& marks_;
  const Routing& routing_;
  const VideoSetup& video_;
  const Context& context_;
  Commits& commits_;
  std::optional<config::files::Parts> files_;
  std::array<Aliases, 2> renames_;
};

}  // namespace zelmor::plane::parts

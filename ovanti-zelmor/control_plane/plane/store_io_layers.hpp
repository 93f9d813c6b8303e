// This machine's inputs and outputs files as layers: the part of the store
// that owns the running inputs and outputs files of this machine's library
// (none: the configuration holds their tables) and the renames of each
// file's library. Switching, saving, locking, renaming and reverting those
// files, landing a switch as a changed inputs list or a changed set of
// destinations, compose it with the running setup and the machine files'
// marks: they are `Store` operations, defined in io_layers.cpp.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "ovanti-zelmor/control_plane/plane/store_layers.hpp"
#include "ovanti-zelmor/setup/config/files.hpp"

namespace zelmor::plane::parts {

// What switching to another inputs or outputs file would do.
struct Landing {
  config::Config config;
  std::vector<zelmor_api::layers::LayerChange> changes;
  std::vector<std::string> skipped;
};

class IoLayers {
 public:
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

 private:
  config::files::OpenedConfig& slot(std::size_t file) { return file == 1 ? files_->inputs : files_->outputs; }
  std::optional<config::files::Parts> files_;
  std::array<Aliases, 2> renames_;
};

}  // namespace zelmor::plane::parts

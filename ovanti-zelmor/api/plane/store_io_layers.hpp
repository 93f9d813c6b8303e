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
#include <optional>
#include <string>

#include "ovanti-zelmor/api/plane/store_layers.hpp"
#include "ovanti-zelmor/setup/config/files.hpp"

namespace zelmor::plane::parts {

class IoLayers {
 public:
  // The running inputs and outputs files; the store's operations edit them
  // in place as the files are switched, written and renamed.
  const std::optional<config::files::Parts>& files() const { return files_; }
  std::optional<config::files::Parts>& files() { return files_; }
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
  std::optional<config::files::Parts> files_;
  std::array<Aliases, 2> renames_;
};

}  // namespace zelmor::plane::parts

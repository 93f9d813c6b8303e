// Where this machine keeps its vibes, routings, mapping sets and shader
// library: the folder in use and the setting behind it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ovanti-serial/declare.hpp"

namespace zelmor_api::folders {

// One folder: the one in use, and the setting behind it.
struct Folder {
  std::string path;
  std::optional<std::string> set;
  std::string default_;
  std::optional<std::string> next;
  std::optional<std::string> overridden;
  std::optional<std::string> problem;

  // "<next> when zelmor restarts" while a folder waits for the next start.
  std::optional<std::string> pending_words() const;
  bool operator==(const Folder&) const = default;
};
OVANTI_DESCRIBED(Folder)

// The folders (`HubState.folders`).
struct Folders {
  Folder vibes;
  Folder routing;
  Folder mappings;
  Folder shaders;
  bool operator==(const Folders&) const = default;
};
OVANTI_DESCRIBED(Folders)

// Why a folder a request names cannot be set: not absolute, or not a folder
// on this machine (links followed). An absent folder (back to the default)
// always passes.
std::optional<std::string> check_folder(const std::optional<std::string>& folder);

}  // namespace zelmor_api::folders

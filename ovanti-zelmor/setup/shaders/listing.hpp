// The shader files a folder holds, listed once for each of its changes:
// a process-wide cache keyed on the folder's modification time, which moves
// when a file is added, removed or renamed (not when one is rewritten: each
// file is read afresh by whoever uses it). A folder changed within the last
// second is listed and not kept, so that a change that leaves a coarse
// clock's time as it was is still seen.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zelmor::shaders::edit {

// The names of the shader files directly in the folder (by their
// extension; regular files, or links to one; no hidden file), in name
// order; none when it cannot be read.
std::vector<std::string> shader_names(const std::filesystem::path& folder);

// The same, each as the folder joined with the name, as a look links it.
std::vector<std::string> shader_files(const std::filesystem::path& folder);

}  // namespace zelmor::shaders::edit

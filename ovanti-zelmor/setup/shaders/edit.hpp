// Files copied between a vibe's folders and the libraries without
// duplicates: a copy never overwrites a different file, it takes the next
// free name, and a file whose bytes are already there is reused.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace zelmor::shaders::edit {

using Path = std::filesystem::path;

// The file name under which `folder` now holds the bytes of `source`:
// "<stem><ending>", then "<stem>-2<ending>", … ; or the one message that
// says what failed.
std::expected<std::string, std::string> copy_named(const Path& source, const Path& folder);

// `copy_named` into root/sub; the reference "<sub>/<name>".
std::expected<std::string, std::string> copy_into(const Path& source, const Path& root,
                                                  const std::string& sub);

}  // namespace zelmor::shaders::edit

// What a watcher knows of one shader file, and the look that turns a
// changed file into a new build. A file that stops compiling never stops
// the picture: the look answers the failure and its node keeps the program
// it has.
//
// `watch` (`Watch::look`: one metadata call per file and image, an unchanged
// text never compiled, a failure logged while the last good build keeps
// running; with the builder's `Programs`, every look of one file shares the
// program its text built, so a look costs its own buffers and what it draws,
// not pipelines of its own).
#pragma once

#include <map>
#include <optional>
#include <string>

#include "video/program.hpp"

namespace zelmor_video::engine {

// The programs built from each file, shared by every look that runs the
// same text: a look costs its own buffers, not a pipeline of its own.
struct KeptProgram {
  std::string text;
  Program program;
};
using Programs = std::map<fs::path, KeptProgram>;

struct Watch {
  fs::path path;
  // What the last good program imported, with their stamps then.
  std::vector<Dep> deps;
  // What the last failed build imported: an image that was missing then
  // tries the build again when it appears.
  std::vector<Dep> tried;
  std::optional<std::string> text;
  // None: never looked at, or unreadable then.
  std::optional<std::optional<fs::file_time_type>> seen;
  std::uint64_t size = 0;
  bool failed = false;

  explicit Watch(fs::path path) : path(std::move(path)) {}

  // Looks at the file: none when nothing is new, else a new build or why
  // it failed. Unchanged files cost one metadata call (and one per
  // imported image); an unchanged text is never compiled again. With
  // `programs`, a text another look built already is taken from there.
  std::optional<Built> look(const gpu::Gpu& gpu, Programs* programs = nullptr);
};

}  // namespace zelmor_video::engine

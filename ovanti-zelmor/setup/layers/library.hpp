// Libraries of named layer documents in one folder: routings, vibes, mapping
// sets, and this machine's inputs and outputs files. One vocabulary for what
// a valid entry name is, where an entry lives, which entries a folder holds,
// and how entries are created, copied, renamed and deleted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-base/error.hpp"

namespace zelmor::layers {

using Path = std::filesystem::path;
using ovanti_base::Error;
using ovanti_base::Result;

// The five layers, in their order of values.
enum class Layer { inputs, outputs, routing, vibe, mappings };
std::string_view name_of(Layer layer);

// One entry of a layer's library in a listing.
struct LayerInfo {
  std::string name;
  std::optional<std::string> error;
  std::uint64_t modified_unix_ms = 0;
  std::uint32_t format = 0;
  bool locked = false;
  bool program = false;
  bool open = false;
  bool dirty = false;

  bool operator==(const LayerInfo&) const = default;
};

// Whether `name` is a valid entry name: 1 to 64 bytes, not beginning with
// ".", no white space at either end, only letters and numbers (in the Unicode
// sense), spaces, "-", "_" and ".". Gives the refusal otherwise.
Result<void> plain(std::string_view name);
// `text` with every character the plain names do not allow (and every
// malformed byte) replaced by `other`.
std::string plain_chars(std::string_view text, char other);

// How a library stores its entries.
enum class Kind {
  FolderWithFile,  // dir/<name>/<fixed file>
  Folder,          // dir/<name>/
  File,            // dir/<name>.<extension>
};

struct Library {
  Kind kind = Kind::Folder;
  Path dir;
  // The fixed file name (FolderWithFile) or extension without its dot (File).
  std::string fixed;
  // The words naming one entry in messages ("vibe", "inputs file", …).
  std::string what;

  static Library folder_with_file(Path dir, std::string file, std::string what);
  static Library folder(Path dir, std::string what);
  static Library file(Path dir, std::string extension, std::string what);

  // The entry's path; the name is not checked.
  Path path(std::string_view name) const;
  bool exists(std::string_view name) const;
  // The valid names of the existing entries in ascending byte order; a
  // folder that cannot be listed has none.
  std::vector<std::string> names() const;
  // Creates entry `name`, empty or as a copy of `from`; gives its path.
  Result<Path> create_from(std::string_view name, const std::optional<std::string>& from) const;
  Result<void> remove(std::string_view name) const;
  Result<Path> rename(std::string_view from, std::string_view to) const;
  // `name` when unused, else the first of "name-2", "name-3", … unused.
  std::string free_name(std::string_view name) const;

  bool operator==(const Library&) const = default;

 private:
  // Where the entry itself stands (the file, or the folder).
  Path target(std::string_view name) const;
};

// Copies the folder `from` into `to` (made when missing), folders
// recursively, everything else as files; never replaces an existing file.
Result<void> copy_dir(const Path& from, const Path& to);

// Milliseconds since the Unix epoch of the path's last change; 0 when the
// time cannot be read or lies before the epoch.
std::uint64_t modified_unix_ms(const Path& path);

}  // namespace zelmor::layers

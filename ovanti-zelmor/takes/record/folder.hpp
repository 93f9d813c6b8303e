// Where takes live and what a take folder holds: its name, the documents it
// carries, and `take.toml` written beside itself and renamed in.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovanti-base/error.hpp"
#include "ovanti-zelmor/takes/record/file.hpp"

namespace zelmor::takes {

// Every character but an ASCII letter, digit or "_" becomes "-", one for
// one ("Late set!" → "Late-set-").
std::string sanitize(std::string_view text);

// A take folder's name is cut to at most this many bytes, so that a long
// take name still makes a folder: it leaves room under the file system's
// 255 for the "-2", "-3", … a clash adds and the prefix of a work folder
// (".import-"). The take keeps its whole name in take.toml.
inline constexpr std::size_t max_dir_name_bytes = 200;

// `text` sanitized and cut to at most `max_bytes` bytes.
std::string sanitize(std::string_view text, std::size_t max_bytes);

// The folder name of a take started at `start`: its UTC time as
// 2026-03-07T21-04-55, then "-" and the sanitized name when that is not
// empty, the name cut so that the whole is at most `max_dir_name_bytes`.
std::string dir_name(std::chrono::system_clock::time_point start, std::optional<std::string_view> name);

// The older layout's folder of a takes folder that ends in
// ovanti.audio/zelmor/takes: `zelmor/takes` in the folder that holds
// `ovanti.audio`, whether or not it exists; none for any other ending.
std::optional<Path> v1_dir(const Path& takes_dir);

// The folders to look for takes in: the takes folder, then its older
// layout's folder when that exists as a directory.
std::vector<Path> dirs(const Path& takes_dir);

// Writes `text` to `.take.toml.new` in the folder, then renames it onto
// `take.toml`; the file-system error as it comes.
ovanti_base::Result<void> write_meta(const Path& folder, std::string_view text);

// A controller mapping's file name: ends in ".toml", is longer than that,
// does not begin with "." and holds no "/" nor "\".
bool is_controller_file(std::string_view name);
// The documents a take carries, by path relative to its folder:
// inputs.toml, outputs.toml, routing.toml, vibe.toml, mappings/<controller file>.
bool is_document(std::string_view relative);

// The documents a take folder holds, as (relative path, bytes): the four
// layer files in order, then the mappings sorted by path. What cannot be
// read is left out.
std::vector<std::pair<std::string, std::string>> documents_in(const Path& folder);

}  // namespace zelmor::takes

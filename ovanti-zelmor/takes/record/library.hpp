// The takes on disk as the rest of the hub sees them: which folders are
// takes, each described as a `TakeInfo` row, a take's display name, the
// trash, and the take argument that `replay`, `export` and the API accept.
// Only reads and moves folders and rewrites `take.toml`; synchronous file
// work, never for a real-time thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "ovanti-base/error.hpp"
#include "ovanti-zelmor/takes/record/file.hpp"
#include "ovanti-zelmor/takes/record/meta.hpp"
#include "zelmor-api/state/recorder.hpp"

namespace zelmor::takes {

using zelmor_api::state::TakeInfo;
using zelmor_api::state::TakeList;

// The take folders of a takes folder and of its older layout, oldest first
// (folder names begin with the start time), each name once: a take in both
// layouts is listed from the current one. Never fails: what cannot be read
// is left out.
std::vector<Path> list(const Path& takes_dir);

// A take's row. Never fails: a `take.toml` that cannot be read or parsed
// gives the values of an empty one, an `audio.wav` that does not open makes
// the take signals-only.
TakeInfo info(const Path& folder);

// The takes folder's display text and the rows of `list`, in its order.
TakeList catalog(const Path& takes_dir);

// The lengths of a folder's direct entries, links not followed; what cannot
// be read counts 0.
std::uint64_t size(const Path& folder);

// Sets the take's `custom_name` to `name` without white space at its ends;
// an empty result removes it. Only that key changes: the rest of
// `take.toml`, keys this hub does not know among it, stays as it was.
Result<void> rename(const Path& folder, std::string_view name);

// Where `trash` moves a take at moment `at`:
// <parent of its holding folder>/.trash/takes-<UTC stamp>/<take folder name>.
Result<Path> trash_path(const Path& folder, std::chrono::system_clock::time_point at);
// Moves the take to the trash with one rename; its new path.
Result<Path> trash(const Path& folder, std::chrono::system_clock::time_point at);

// The take an argument names: "latest", a take folder's path, a folder name
// in the takes folder (or its older layout), or the end of a take's folder
// name (the newest such take).
Result<Path> resolve(const Path& takes_dir, std::string_view argument);

// Every document name the record carries (`vibe`, `[layers]`, `[[switch]]`)
// is empty or passes the layer-name rule, so that none can become a path or
// an address it should not when a take from elsewhere is replayed.
Result<void> check_layer_names(const Meta& meta);

}  // namespace zelmor::takes

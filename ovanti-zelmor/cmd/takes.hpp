// `ovanti-zelmor takes`, `export` and `import`: the takes folder from the
// command line, without a running hub. `takes` lists the takes as a table
// or as the JSON of the hub's `list_takes`; `export` writes one take into a
// zip to share; `import` unpacks such a zip into the takes folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ovanti-base/error.hpp"
#include "ovanti-zelmor/takes/share/share.hpp"
#include "zelmor-api/state/recorder.hpp"

namespace zelmor::cmd::takes {

using Path = std::filesystem::path;
using ovanti_base::Result;

// The table `takes` prints (or its sentence for no takes).
std::string table(const zelmor_api::state::TakeList& list);
Result<void> run(const Path& takes_dir, bool json);

}  // namespace zelmor::cmd::takes

namespace zelmor::cmd::share {

using Path = std::filesystem::path;
using ovanti_base::Result;

// The line `export` prints: the zip, its size in MB and whether it holds audio.
std::string exported_line(const ::zelmor::share::Exported& exported);
// The line `import` prints: the take's name and whether it was there already.
std::string imported_line(const ::zelmor::share::Imported& imported, const Path& takes_dir);

// Resolves `take` in the takes folder and writes its zip to `output`, else
// to ./<take folder name>.zip.
Result<void> export_take(std::string_view take, const Path& takes_dir, const std::optional<Path>& output,
                         bool with_audio);
Result<void> import_take(const Path& zip, const Path& takes_dir);

}  // namespace zelmor::cmd::share

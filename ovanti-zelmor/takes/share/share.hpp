// A take shared as one zip file. `export_take` writes a take folder into a
// zip, `import_take` unpacks such a zip into the takes folder under a free
// name (or finds it there already), and `resolve` lets every place that
// names a take name a zip instead.
//
// Zips come from anywhere, so an import checks everything before it writes:
// only the take's own entry names are taken (none can leave the take
// folder), the texts it holds in memory are capped, the log and the audio are
// streamed to disk with their magic checked and the archive's sizes and
// checksums enforced, and the take appears at once by a rename of a work
// folder that is removed again when anything fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-base/error.hpp"
#include "ovanti-serial/declare.hpp"
#include "ovanti-zelmor/takes/record/file.hpp"

namespace ovanti_zip {
class Reader;
}

namespace zelmor::share {

using ovanti_base::Result;
using takes::Path;

// The take zip format this hub writes and reads.
inline constexpr std::uint32_t kFormat = 1;
inline constexpr std::string_view kManifest = "zelmor-take.toml";

// `zelmor-take.toml`: the zip's format and the take's folder name.
struct Manifest {
  std::uint32_t format = kFormat;
  std::string take;
  bool operator==(const Manifest&) const = default;
};
OVANTI_DESCRIBED(Manifest)

struct Exported {
  Path path;
  std::uint64_t bytes = 0;
  std::uint64_t frames = 0;  // audio frames in audio.wav; 0 without audio
};

struct Imported {
  Path dir;
  bool already = false;  // an identical take was there: nothing written
};

// Writes the take into a zip at `zip` (through `<zip>.new`, renamed in when
// complete, so a failed export leaves what was at `zip` as it was): the
// manifest, take.toml, the log cut after its last whole record, the layer
// documents, and with `with_audio` the take's audio (stored, large-file
// marked when it must be).
Result<Exported> export_take(const Path& folder, const Path& zip, bool with_audio);

// Unpacks a take zip into `takes_dir`, or finds the same take there.
Result<Imported> import_take(const Path& zip, const Path& takes_dir);

// A take argument: an existing file ending in ".zip" (any case) is imported
// first; anything else is a take name (`takes::resolve`).
Result<Path> resolve(const Path& takes_dir, std::string_view argument);

// Whether `resolve` takes the argument for a take zip: an existing regular
// file whose extension is ".zip" in any letter case.
bool names_zip(std::string_view argument);

// The path's last component as text (invalid UTF-8 replaced); empty when
// it has none.
std::string dir_name(const Path& path);

// Whether a take folder holds the take a zip carries: the same take.toml
// bytes, and audio exactly when the zip has audio.
bool same_take(const Path& folder, std::string_view take_toml, bool zip_has_audio);

// An entry's bytes, none when the archive has no such entry; an entry that
// declares more than `limit` bytes is refused before it is read, and one
// whose bytes fail its CRC-32 with "Invalid checksum".
Result<std::optional<std::vector<std::byte>>> read_entry(const ovanti_zip::Reader& archive,
                                                         std::string_view name, std::uint64_t limit);

}  // namespace zelmor::share

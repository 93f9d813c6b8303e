// Each mesh's admission file beside the configuration: who may link to this
// hub's mesh (sessions with their tokens, admitted peers, barred keys), the
// tickets it joined and the port it was bound to, so that the next start
// admits and joins the same. The tokens are secrets, so the file is written
// owner-only; a file that does not read is refused whole, never in part.
//
// Each mesh's admission file beside the configuration (`admission`: `path_for`
// "<stem>.mesh.toml" or "<stem>.mesh.<id>.toml", `encode` with its 156-byte
// header and its rows sorted, `decode` all or nothing, `load` (no file keeps
// nothing), `save` through `save::write_atomic` owner-only, the saving sibling
// made 0600 before a token is in it).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-base/error.hpp"
#include "zelmor-mesh/trust.hpp"

namespace zelmor::mesh::admission {

using ovanti_base::Result;

// What one mesh keeps across starts.
struct Kept {
  // The tickets joined, in the order they were joined.
  std::vector<std::string> joined;
  zelmor_mesh::trust::Admission admission;
  // The port the mesh's transport was bound to; never 0.
  std::optional<std::uint16_t> port;

  bool operator==(const Kept&) const = default;
};

// The 156 bytes every admission file begins with.
extern const std::string_view kHeader;

// The file of mesh `mesh_id` beside the configuration `config_path`:
// "<stem>.mesh.toml" for the mesh "default", "<stem>.mesh.<id>.toml" for the
// others; the stem is "zelmor" when the path has none or it is not UTF-8.
std::filesystem::path path_for(const std::filesystem::path& config_path, std::string_view mesh_id);

// The file's content; a missing file keeps nothing. A file that cannot be
// read gives the system's error, one that does not decode `decode`'s.
Result<Kept> load(const std::filesystem::path& path);

// Replaces the file with `kept`'s text through its owner-only saving sibling.
Result<void> save(const std::filesystem::path& path, const Kept& kept);

// The header, then the kept content as TOML: `port`, `barred`, then the
// `[[session]]`, `[[peer]]` and `[[joined]]` rows, each part left out when
// it holds nothing; keys and tokens in lower-case hex.
std::string encode(const Kept& kept);

// The text read back, all or nothing: a syntax error, a wrong type or a
// missing key in the TOML reader's words, else "{key:?} is not a hub key (64
// hex digits)", "session {name:?}: its token is not 32 hex digits", "a
// session without a name" or "port = 0: a port the system picked is never 0".
// Keys the file does not know are passed over.
Result<Kept> decode(std::string_view text);

}  // namespace zelmor::mesh::admission

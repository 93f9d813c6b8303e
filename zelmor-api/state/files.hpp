// Files the hub runs from: set aside at start, read without unknown keys, or
// changed on disk under it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ovanti-serial/declare.hpp"

namespace zelmor_api::state {

// Which file a `SetAside` or an `Ignored` is.
enum class SetAsideKind : std::uint8_t { config, inputs, outputs, routing, vibe, mapping };
OVANTI_DESCRIBED(SetAsideKind)

// A file the hub could not read as it started (or repaired).
struct SetAside {
  SetAsideKind kind = SetAsideKind::config;
  std::string path;
  std::string moved_to;
  std::string why;
  std::string fix;
  bool repaired = false;
  std::vector<std::string> dropped;
  // An entry of the file that did not read was left out of its reading:
  // the file stays where it was and runs without it (`moved_to` is `path`).
  bool left_out() const { return !repaired && moved_to == path; }
  bool operator==(const SetAside&) const = default;
};
OVANTI_DESCRIBED(SetAside)

// A file the hub runs from, read without the keys it does not know.
struct Ignored {
  SetAsideKind kind = SetAsideKind::config;
  std::string path;
  std::vector<std::string> keys;
  bool operator==(const Ignored&) const = default;
};
OVANTI_DESCRIBED(Ignored)

// Which file a `DiskChange` is; another order than `SetAsideKind`.
enum class DiskFile : std::uint8_t { config, vibe, routing, inputs, outputs };
OVANTI_DESCRIBED(DiskFile)

// A file the hub runs from that changed on disk while it ran.
struct DiskChange {
  DiskFile file = DiskFile::config;
  std::string path;
  std::string message;
  bool operator==(const DiskChange&) const = default;
};
OVANTI_DESCRIBED(DiskChange)

}  // namespace zelmor_api::state

// The answers of the shader operations: the running chains with the vibe's
// files and the libraries a vibe picks from, a checked source, the shader
// packs, and the depth model.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-serial/declare.hpp"
#include "zelmor-api/shaders/status.hpp"

namespace zelmor_api::shaders {

// The user's shader library, by name.
inline constexpr std::string_view LIBRARY = "Library";
// The shaders that ship with the hub, by name.
inline constexpr std::string_view STANDARD = "Standard";

struct ShaderLibrary {
  std::string name;
  std::string path;
  bool read_only = false;
  std::optional<std::string> pack;
  std::vector<std::string> files;
  bool operator==(const ShaderLibrary&) const = default;
};
OVANTI_DESCRIBED(ShaderLibrary)

// The depth model on this machine; `state` is one of the words the hub
// writes, read as any text.
struct DepthModelStatus {
  std::string state;
  std::string line;
  std::optional<std::uint64_t> done;
  std::optional<std::uint64_t> total;
  std::optional<float> ms;
  bool operator==(const DepthModelStatus&) const = default;
};
OVANTI_DESCRIBED(DepthModelStatus)

struct ShaderList {
  std::vector<ShaderChainStatus> chains;
  std::vector<VideoOutputStatus> outputs;
  std::optional<VideoEngineStatus> engine;
  std::vector<std::string> files;
  std::vector<ShaderLibrary> libraries;
  std::optional<DepthModelStatus> depth;
  bool operator==(const ShaderList&) const = default;
};
OVANTI_DESCRIBED(ShaderList)

struct ShaderFile {
  std::string file;
  bool operator==(const ShaderFile&) const = default;
};
OVANTI_DESCRIBED(ShaderFile)

struct ShaderCheck {
  bool ok = false;
  std::optional<ShaderErrorInfo> error;
  std::string path;
  bool operator==(const ShaderCheck&) const = default;
};
OVANTI_DESCRIBED(ShaderCheck)

struct ShaderPackNewer {
  std::string version;
  std::string zelmor;
  bool operator==(const ShaderPackNewer&) const = default;
};
OVANTI_DESCRIBED(ShaderPackNewer)

struct ShaderPack {
  std::string name;
  std::string title;
  std::string description;
  std::optional<std::string> installed;
  std::optional<std::string> version;
  bool update = false;
  std::optional<ShaderPackNewer> newer;
  bool installing = false;
  std::optional<std::uint64_t> done;
  std::optional<std::uint64_t> total;
  std::optional<std::string> path;
  std::optional<std::string> error;
  bool operator==(const ShaderPack&) const = default;
};
OVANTI_DESCRIBED(ShaderPack)

struct ShaderPackList {
  std::vector<ShaderPack> packs;
  std::optional<std::string> error;
  bool operator==(const ShaderPackList&) const = default;
};
OVANTI_DESCRIBED(ShaderPackList)

}  // namespace zelmor_api::shaders

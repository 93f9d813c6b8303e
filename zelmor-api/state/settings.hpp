// The hub's machine-level settings and the state of its doors.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "ovanti-serial/declare.hpp"

namespace zelmor_api::state {

// Which config file the hub uses and whether changes are written to it.
struct ConfigStatus {
  std::optional<std::string> path;
  std::string source;
  bool autosave = false;
  bool created = false;
  bool operator==(const ConfigStatus&) const = default;
};
OVANTI_DESCRIBED(ConfigStatus)

// The control plane's doors as configured (`[api]`).
struct ApiSettings {
  bool mcp = true;
  std::uint16_t mcp_port = 9097;
  bool operator==(const ApiSettings&) const = default;
};
OVANTI_DESCRIBED(ApiSettings)

// The MCP server as it runs now.
struct McpStatus {
  bool on = false;
  std::optional<std::string> endpoint;
  std::optional<std::string> error;
  bool operator==(const McpStatus&) const = default;
};
OVANTI_DESCRIBED(McpStatus)

// OSCQuery as switched and as running.
struct OscQueryState {
  bool enabled = false;
  std::optional<std::string> endpoint;
  std::optional<std::string> error;
  bool operator==(const OscQueryState&) const = default;
};
OVANTI_DESCRIBED(OscQueryState)

// The I/O buffer size the hub asks of the devices it opens, in frames.
struct BufferFrames {
  static constexpr std::uint32_t MIN = 32;
  static constexpr std::uint32_t MAX = 1024;
  static constexpr std::uint32_t DEFAULT = 512;

  std::uint32_t frames = DEFAULT;

  // A frame count as it enters the hub: 32..=1024, else the refusal.
  static std::expected<BufferFrames, std::string> check(std::uint32_t frames);
  // The buffer's length at a rate, in ms (a rate of 0 counts as 1).
  float ms_at(std::uint32_t rate) const;
  auto operator<=>(const BufferFrames&) const = default;
};
OVANTI_DESCRIBED(BufferFrames)

// The most pictures a second an NDI output sends; 0: no cap.
struct NdiFps {
  static constexpr std::uint32_t DEFAULT = 30;

  std::uint32_t fps = DEFAULT;
  auto operator<=>(const NdiFps&) const = default;
};
OVANTI_DESCRIBED(NdiFps)

}  // namespace zelmor_api::state

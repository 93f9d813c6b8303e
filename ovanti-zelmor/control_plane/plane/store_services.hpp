// The hosted services: the part of the store that owns the MCP endpoint and
// the OSCQuery server the console hands over, the shader pack service, the
// machine's privacy permissions, the OSC addresses seen (which OSCQuery
// lists and the filter preview reads). The switches themselves live in the setup, which the caller
// passes. Defined in store_mcp.cpp, store_oscquery.cpp and ops_setup.cpp.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ovanti-api/error.hpp"
#include "ovanti-zelmor/control_plane/plane/mcp_host.hpp"
#include "ovanti-zelmor/control_plane/plane/store_parts.hpp"
#include "ovanti-zelmor/setup/shaders/packs.hpp"
#include "ovanti-zelmor/shell/permissions/permissions.hpp"
#include "zelmor-api/frames/seen_addr.hpp"
#include "zelmor-api/setup/permissions.hpp"
#include "zelmor-api/state/hub.hpp"
#include "zelmor-api/state/settings.hpp"

namespace zelmor::oscquery {
class OscQueryHost;
}

namespace zelmor::plane::parts {

class Services {
 public:
  Services();
  // What start-up found: the permissions (none: nothing is looked at) and
  // the shader pack service (empty: this hub has none).
  Services(std::optional<permissions::Permissions> permissions, shaders::packs::ShaderPacks packs);
  Services(Services&&) noexcept;
  Services& operator=(Services&&) noexcept;
  ~Services();

  // ---- the MCP endpoint ----
  // Applies the switch (`on`, `port`) to the console's host and keeps it (an
  // earlier one is released, stopping its server); the banner's line for it.
  std::optional<std::string> host_mcp(McpHost host, bool on, std::uint16_t port, Instant now);
  // Turns the hosted endpoint on or off; nothing without one.
  void apply_mcp(bool on, std::uint16_t port, Instant now);
  // Tries a wanted endpoint that would not start again, as its back-off
  // allows; whether it runs again.
  bool mcp_retried(Instant now);
  zelmor_api::state::McpStatus mcp_status() const;

  // ---- OSCQuery ----
  // Takes over the console's switch (an earlier one is released first, so
  // that the new one can take the same port) and applies `on` to it.
  void host_oscquery(std::unique_ptr<oscquery::OscQueryHost> host, bool on);
  // Stops the server, withdraws its advertisements and lets go of the switch.
  void unhost_oscquery();
  // Turns the hosted server on or off; nothing without one.
  void apply_oscquery(bool on);
  // The hosted server's endpoint and error put into `shown`.
  void show_oscquery(zelmor_api::state::OscQueryState& shown) const;

  // ---- the addresses seen ----
  void observe_seen(const std::vector<zelmor_api::frames::SeenAddr>& seen, Instant now);
  void forget_seen(const std::vector<std::string>& evicted);
  // In address order, each with the router's last record.
  std::vector<zelmor_api::frames::SeenAddr> seen_addrs() const;
  // What a filter would send of the addresses seen and the hub's own.
  std::expected<zelmor_api::state::FilterPreview, ovanti_api::ApiError> filter_preview(
      const std::vector<std::string>& lines) const;

  // ---- what start-up handed over ----
  const shaders::packs::ShaderPacks& shader_packs() const { return shader_packs_; }
  const std::optional<permissions::Permissions>& permissions() const { return permissions_; }
  // Each permission's state, read now; reading asks the system nothing (ops_status.cpp).
  zelmor_api::setup::Permissions permissions_now() const;

 private:
  std::optional<permissions::Permissions> permissions_;
  shaders::packs::ShaderPacks shader_packs_;
  std::map<std::string, Seen> seen_;
  // Released in this order: OSCQuery first, then MCP.
  std::optional<McpHost> mcp_;
  std::unique_ptr<oscquery::OscQueryHost> oscquery_;
};

}  // namespace zelmor::plane::parts

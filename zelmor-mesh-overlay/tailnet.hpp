// The tailnet as Tailscale's command-line tool reports it: this machine's
// address and the other machines online.
//
// `tailscale status --json` (stopped after 3 s), `tailnet_self`,
// `tailnet_peers`.
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/host/sock_addr.hpp"

namespace zelmor_mesh_overlay::tailnet {

using ovanti_platform::host::IpAddr;

struct TailnetPeer {
  std::string host_name;
  IpAddr addr;
  // By host name byte by byte, then every IPv4 address before every IPv6.
  auto operator<=>(const TailnetPeer&) const = default;
  bool operator==(const TailnetPeer&) const = default;
};

// "tailscale status --json" from the search path, read when it exits with
// success within 3 s; nothing otherwise. It blocks its caller meanwhile.
std::optional<std::string> tailscale_status();
// The same from a program of the caller's choosing, for tests.
std::optional<std::string> run_status(const std::string& program);

// This machine's address when the tailnet runs.
std::optional<IpAddr> tailnet_self(std::string_view status);
// The machines online with a host name and an address, in order.
std::vector<TailnetPeer> tailnet_peers(std::string_view status);
// The first IPv4 address of an entry's "TailscaleIPs", else its first address.
std::optional<IpAddr> address(const nlohmann::json& entry);

}  // namespace zelmor_mesh_overlay::tailnet

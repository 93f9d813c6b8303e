// Where other machines reach this one: its host name and its address
// towards the network, as pages, the banner and OSCQuery's endpoint show it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ovanti-zelmor/control_plane/console/protocol.hpp"

namespace zelmor::console {

// This machine's name, with ".local" unless it ends so; found once per
// process. None when the system does not tell it.
std::optional<std::string> hostname();

// This machine's addresses for `port`: the address the system sends from
// towards the outside (left out when it is unspecified or loopback), and the
// host name. Never fails; sends nothing.
protocol::OscEndpoint osc_endpoint(std::uint16_t port);

}  // namespace zelmor::console

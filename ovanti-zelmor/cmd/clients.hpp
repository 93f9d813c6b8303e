// The command-line clients that speak OSC to a hub: `monitor` (receives what
// a destination sends), `listen` (registers like a device), `fake-device`
// (sends a tracker's signals) and `sdp` (describes the RTP audio stream).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ovanti-base/error.hpp"
#include "ovanti-osc/types.hpp"
#include "ovanti-zelmor/cmd/cli.hpp"
#include "platform/host/sock_addr.hpp"

namespace zelmor::cmd {

// A hub address as the clients take it: "host:port", "[v6]:port", or a host
// alone (port 9000); names are resolved and the first address taken.
ovanti_base::Result<ovanti_platform::host::SockAddr> resolve_hub(std::string_view text);

namespace monitor {
ovanti_base::Result<void> run(std::uint16_t port, const std::optional<std::string>& filter);
// The table's text for a message's first argument.
std::string value_text(const ovanti_osc::types::Message& message);
}
namespace listen {
ovanti_base::Result<void> run(const std::string& name, const std::vector<std::string>& subscribe,
                              const std::string& hub, std::uint16_t port, bool audio, std::uint16_t rtp_port);
}
namespace fake_device {
ovanti_base::Result<void> run(const std::string& name, Pattern pattern, const std::string& hub);
}
namespace sdp {
ovanti_base::Result<void> run(const std::string& to, std::uint32_t sample_rate, std::uint16_t channels);
ovanti_base::Result<void> run_in(const std::string& in, std::uint32_t sample_rate, std::uint16_t channels);
}

}  // namespace zelmor::cmd

// The command-line clients that speak OSC to a hub: `monitor` (receives what
// a destination sends), `listen` (registers like a device), `fake-device`
// (sends a tracker's signals) and `sdp` (describes the RTP audio stream).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ovanti-base/error.hpp"
#include "ovanti-zelmor/cmd/cli.hpp"

namespace zelmor::cmd {

namespace monitor {
ovanti_base::Result<void> run(std::uint16_t port, const std::optional<std::string>& filter);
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

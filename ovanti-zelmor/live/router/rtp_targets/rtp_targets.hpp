// Where the mix worker sends RTP: the delayed program stream of `main` to
// each target at its destination's offset, and a static stream of its own
// mix to each destination that names one. Both lists are made here, from the
// destinations and the mixes in force, by whoever hands them over: start-up
// once, the router on every change of destinations, mixes or addresses.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/sock_addr.hpp"

namespace zelmor::config {
struct DestConfig;
}
namespace zelmor::mixes {
struct Crossings;
}
namespace zelmor::dest_table {
struct StaticDest;
}

namespace zelmor::router {

// The key of a destination's output chain point: the plane puts the plug-ins
// and the delay compensation of the output named so under it.
std::uint64_t output_key(std::string_view destination);

// A target of the delayed program stream.
struct RtpTarget {
  ovanti_platform::host::SockAddr addr;
  // How late it hears the program, in ms (capped at 5 s where it is read).
  float offset_ms = 0;
  // Its destination's output chain point; none for an announced device.
  std::optional<std::uint64_t> output = std::nullopt;

  RtpTarget() = default;
  // NOLINTNEXTLINE(google-explicit-constructor): an address alone is a plain target.
  RtpTarget(ovanti_platform::host::SockAddr at, float offset = 0,
            std::optional<std::uint64_t> point = std::nullopt)
      : addr(at), offset_ms(offset), output(point) {}
  bool operator==(const RtpTarget&) const = default;
};

// A static stream: one mix sent to one address with its own identity and delay line.
struct StaticTarget {
  ovanti_platform::host::SockAddr addr;
  std::string mix = "main";
  // The mix's slot; none for `main` (and for a mix the hub does not sum).
  std::optional<std::size_t> slot = std::nullopt;
  std::uint32_t delay_ms = 0;
  std::optional<std::uint64_t> output = std::nullopt;
  bool operator==(const StaticTarget&) const = default;
};

// The address a destination is sent to, none while it has none (a host name
// not resolved yet).
using AddressOf = std::function<std::optional<ovanti_platform::host::IpAddr>(const config::DestConfig&)>;

// Each enabled destination sent RTP on a port that names a mix gets a static
// stream of it, in the destinations' order; the slot comes from the
// crossings (`replays` in slot 0, a user mix in its own).
std::vector<StaticTarget> static_targets(const std::vector<config::DestConfig>& dests,
                                         const mixes::Crossings& crossings, const AddressOf& address);

// The router table's destinations sent RTP, at their resolved addresses,
// each with the offset and output point of its row in `dests`; one whose
// row plays no mix (`mix = ""`) is left out.
std::vector<RtpTarget> program_targets(const std::vector<dest_table::StaticDest>& table,
                                       const std::vector<config::DestConfig>& dests);

}  // namespace zelmor::router

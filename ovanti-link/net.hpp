// The handle through which the hub takes part in a Link session: joining
// opens the sockets, makes the session engine and starts the endpoint's
// threads; the handle reads the session and proposes changes to it;
// dropping it says goodbye and stops the threads.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "ovanti-base/error.hpp"
#include "ovanti-link/address.hpp"
#include "ovanti-link/clock.hpp"
#include "ovanti-link/session.hpp"

namespace ovanti_link::net {

using Ip4 = std::array<std::uint8_t, 4>;

struct NetConfig {
  Ip4 group{224, 76, 78, 75};
  Ip4 interface { 0, 0, 0, 0 };  // all interfaces
  std::uint32_t multicast_ttl = 1;
  std::uint16_t port = 20808;
  bool operator==(const NetConfig&) const = default;
};

struct Interface {
  Ip4 address{};
  Ip4 netmask{};
  bool contains(const Ip4& a) const;
  auto operator<=>(const Interface&) const = default;
};

// The interfaces a join uses: the configured one alone, else the host's
// running IPv4 interfaces that are not point-to-point, else the address
// the system would send to the group from, else 127.0.0.1.
std::vector<Interface> interfaces(const NetConfig& config);
// The host's list itself (step two above); empty when it cannot be read.
std::vector<Interface> host_interfaces();
// Whether the host's list can be read and holds loopback addresses alone: a
// private network namespace, from which no multicast datagram can leave.
bool loopback_only();

// Whether `ip` is one of this machine's IPv4 addresses, from a per-thread
// list refreshed every 5 seconds.
bool is_local_address(const IpAddr& ip);

// The local address a reply to `to` advertises, from the joined interfaces.
std::optional<Ip4> reply_address(const std::vector<Interface>& joined, const IpAddr& to);

// One burst of 20 pings on `socket` (a bound IPv4 UDP descriptor): the
// median offset of at least 5 answered pings, else nothing.
std::optional<std::int64_t> burst(int socket, const wire::Endpoint4& to, const wire::NodeId& session,
                                  const clock::HostClock& clock);

struct Shared;

// Answers pings on `socket` while the engine is joined, until `stop`.
void respond(int socket, const std::atomic<bool>& stop, const clock::HostClock& clock, Shared& shared);

class Link {
 public:
  static ovanti_base::Result<Link> join(const session::EngineConfig& config);
  static ovanti_base::Result<Link> join_on(const session::EngineConfig& config, const NetConfig& net);

  Link(Link&&) noexcept = default;
  Link& operator=(Link&&) noexcept;
  ~Link();

  const clock::HostClock& clock() const;

  void leave();
  void found(double tempo, double beat);
  void propose_tempo(std::int64_t at, double tempo);
  void propose_timeline(std::int64_t at, double tempo, double beat, double quantum);
  void propose_start_stop(bool playing, std::int64_t at);

  session::SessionState state() const;
  session::LocalState local() const;
  std::vector<session::PeerInfo> peers() const;
  // The interfaces on which the group is joined now.
  std::vector<Interface> joined() const;
  wire::NodeId node() const;

 private:
  Link() = default;
  void close();

  std::shared_ptr<Shared> shared_;
  std::vector<std::thread> threads_;
};

}  // namespace ovanti_link::net

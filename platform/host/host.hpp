// What this machine tells about itself and its network: the system resolver,
// its own interface addresses and host name, and which process listens on a
// UDP port. The hub sees only this interface: the system form asks Linux
// (getaddrinfo, getnameinfo, getifaddrs, /proc), the simulated form answers
// from tables that tests fill.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/sock_addr.hpp"

namespace ovanti_platform::host {

class Host {
 public:
  virtual ~Host() = default;

  // Forward lookup of a host name with a port, every address of the answer
  // in the resolver's order; empty when the lookup fails. Blocks: call it
  // off real-time threads only.
  virtual std::vector<SockAddr> resolve(const std::string& host, std::uint16_t port) = 0;
  // Reverse lookup: the name the resolver gives for an address, as it gives
  // it; none when it fails. Blocks.
  virtual std::optional<std::string> reverse(const IpAddr& ip) = 0;
  // This machine's interface addresses, IPv4 and IPv6, sorted, without
  // duplicates; empty when they cannot be read.
  virtual std::vector<IpAddr> own_addresses() = 0;
  // This machine's host name, ending in ".local" as the hub shows it; none
  // when it cannot be had.
  virtual std::optional<std::string> hostname() = 0;
  // The processes that hold a UDP socket bound to `port`, lowest id first.
  virtual std::vector<int> udp_listeners(std::uint16_t port) = 0;
  // The processes that listen on TCP `port`, lowest id first; none where
  // the machine cannot tell.
  virtual std::vector<int> tcp_listeners(std::uint16_t /*port*/) { return {}; }
  // The executable path of a process; none when it cannot be read.
  virtual std::optional<std::string> exe_path(int pid) = 0;
  virtual int self_pid() = 0;
};

// The machine itself. One shared instance; every method is safe to call
// from any thread.
std::shared_ptr<Host> system_host();

// A machine whose answers tests set. Safe to use from several threads.
class SimulatedHost : public Host {
 public:
  std::vector<SockAddr> resolve(const std::string& host, std::uint16_t port) override;
  std::optional<std::string> reverse(const IpAddr& ip) override;
  std::vector<IpAddr> own_addresses() override;
  std::optional<std::string> hostname() override;
  std::vector<int> udp_listeners(std::uint16_t port) override;
  std::optional<std::string> exe_path(int pid) override;
  int self_pid() override { return 1; }

  // Host name → its addresses (ports are filled from the query); a missing
  // name fails to resolve.
  void set_names(std::map<std::string, std::vector<IpAddr>> names);
  void set_reverse(std::map<IpAddr, std::string> names);
  void set_own_addresses(std::vector<IpAddr> addresses);
  void set_hostname(std::optional<std::string> name);
  void set_udp_listeners(std::map<std::uint16_t, std::vector<int>> listeners);
  void set_exe_paths(std::map<int, std::string> paths);
  // How many forward lookups were asked.
  int resolve_count() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<IpAddr>> names_;
  std::map<IpAddr, std::string> reverse_;
  std::vector<IpAddr> own_;
  std::optional<std::string> hostname_;
  std::map<std::uint16_t, std::vector<int>> listeners_;
  std::map<int, std::string> exe_paths_;
  int resolves_ = 0;
};

// The process ids named in lsof's field output: each line "p<number>", white
// space around the number allowed; other lines are skipped.
std::vector<int> lsof_pids(std::string_view output);

// The socket inodes of UDP sockets bound to `port` in the text of
// /proc/net/udp or /proc/net/udp6.
std::vector<std::uint64_t> proc_udp_inodes(std::string_view table, std::uint16_t port);
// The socket inodes of TCP sockets listening on `port` in the text of
// /proc/net/tcp or /proc/net/tcp6.
std::vector<std::uint64_t> proc_tcp_listen_inodes(std::string_view table, std::uint16_t port);

}  // namespace ovanti_platform::host

// Names on network peers for people to read: the host name behind an IP
// address, and for a peer on this machine the application that listens on
// its UDP port. Both lookups are slow, so `Names` caches them and runs each
// on a short-lived thread of its own ("ovanti-zelmor rdns"); a caller always
// gets an answer at once, possibly none yet.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host/host.hpp"
#include "platform/host/sock_addr.hpp"

namespace zelmor::rdns {

using ovanti_platform::host::IpAddr;
using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

// A cache of names by key: IP addresses (host names) or UDP ports
// (applications). Copies share one cache.
template <typename K = IpAddr>
class Names {
 public:
  using Finder = std::function<std::optional<std::string>(const K&)>;

  explicit Names(
      Finder finder, std::function<Instant()> clock = [] { return Clock::now(); });

  // The cached name, never waiting. A key seen for the first time, named
  // 600 s ago or found nameless 60 s ago is looked up (again) in the
  // background; meanwhile the previous answer stands.
  std::optional<std::string> get(const K& key);

 private:
  struct Entry {
    std::optional<std::string> name;
    std::optional<Instant> looked_at;  // none while a lookup is under way
  };
  struct Shared {
    std::mutex mutex;
    std::map<K, Entry> entries;
  };
  std::shared_ptr<const Finder> finder_;
  std::function<Instant()> clock_;
  std::shared_ptr<Shared> shared_;
};

extern template class Names<IpAddr>;
extern template class Names<std::uint16_t>;

// The host name of an address by reverse lookup, without trailing dots;
// none when the lookup fails or answers with an address.
std::optional<std::string> system(const IpAddr& ip, ovanti_platform::host::Host& host);

// The application listening on a UDP port of this machine: the first
// process other than this one that holds it, named by `app_of_path`. None
// without real devices (nothing is run then), or when anything fails.
std::optional<std::string> app_on_port(std::uint16_t port, bool real_devices,
                                       ovanti_platform::host::Host& host);

// An application's name from its executable's path: the first folder named
// "<name>.app" on the way, else the file name.
std::optional<std::string> app_of_path(std::string_view path);

}  // namespace zelmor::rdns

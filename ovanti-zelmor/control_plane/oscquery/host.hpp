// The OSCQuery server's switch, which the control plane's store holds: on,
// it runs the HTTP and WebSocket server on its port and advertises it over
// DNS-SD; off, the hub listens on no OSCQuery port and advertises nothing.
// The server reads the hub only through the plane (`Gather`, the pages'
// inbox) and touches the router only through the `Tap`'s observer count.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ovanti-base/error.hpp"
#include "ovanti-zelmor/control_plane/console/server.hpp"
#include "ovanti-zelmor/control_plane/oscquery/dnssd.hpp"
#include "platform/host/sock_addr.hpp"
#include "zelmor-api/control/controllers.hpp"
#include "zelmor-api/frames/seen_addr.hpp"

namespace zelmor::router {
class Tap;
}

namespace zelmor::oscquery {

struct OscQueryOptions {
  // The advertised name (`machine_name`).
  std::string name;
  // `[oscquery] port`; 0 takes a free one.
  std::uint16_t port = 9099;
  // The port the hub's OSC listener is bound to.
  std::uint16_t osc_port = 0;
  // Every IPv4 interface, unless a test says otherwise.
  ovanti_platform::host::IpAddr bind = ovanti_platform::host::IpAddr::v4_unspecified();
};

// What one plain request reads of the hub, copied on the plane thread.
struct Gathered {
  std::vector<zelmor_api::frames::SeenAddr> seen;
  std::vector<zelmor_api::control::ActionInfo> actions;
};
// Called on a connection thread, which waits for the plane; an error when the
// plane can no longer answer.
using Gather = std::function<ovanti_base::Result<Gathered>()>;

class OscQuery;

// Used on the plane thread only.
class OscQueryHost {
 public:
  OscQueryHost(Gather gather, std::shared_ptr<console::Pages> pages, std::shared_ptr<router::Tap> tap,
               OscQueryOptions options, std::unique_ptr<Advertiser> advertiser);
  // Stops a running server and withdraws its advertisements.
  ~OscQueryHost();
  OscQueryHost(const OscQueryHost&) = delete;
  OscQueryHost& operator=(const OscQueryHost&) = delete;

  // Starts or stops the server to match `on`. A port that cannot be taken
  // leaves it off with `error` set; applying on again retries.
  void apply(bool on);

  bool running() const { return server_ != nullptr; }
  // "http://<host>:<port>" while running.
  const std::optional<std::string>& endpoint() const { return endpoint_; }
  // "port <port>: <reason>" after a failed start.
  const std::optional<std::string>& error() const { return error_; }
  // The listener's own address while running.
  std::optional<ovanti_platform::host::SockAddr> local() const;

 private:
  friend class OscQuery;
  Gather gather_;
  std::shared_ptr<console::Pages> pages_;
  std::shared_ptr<router::Tap> tap_;
  OscQueryOptions options_;
  std::unique_ptr<Advertiser> advertiser_;
  std::unique_ptr<OscQuery> server_;
  std::optional<std::string> endpoint_;
  std::optional<std::string> error_;
};

}  // namespace zelmor::oscquery

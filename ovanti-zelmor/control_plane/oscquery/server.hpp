// The OSCQuery server itself: HTTP GET answers from the address tree, one
// request per connection, and WebSockets that follow the addresses a client
// LISTENs to and send their new values as binary OSC messages. One thread
// accepts ("ovanti-zelmor oscquery accept"); each connection has its own
// ("ovanti-zelmor oscquery conn"), on which an upgraded connection goes on.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "ovanti-zelmor/control_plane/oscquery/host.hpp"
#include "ovanti-zelmor/control_plane/oscquery/tree.hpp"
#include "ovanti-zelmor/shell/web/doors.hpp"
#include "ovanti-zelmor/shell/web/stream.hpp"
#include "ovanti-zelmor/shell/web/websocket.hpp"

namespace zelmor::oscquery {

// What every connection thread gets a copy of.
struct Shared {
  Gather gather;
  std::shared_ptr<console::Pages> pages;
  HostInfo host;
  // Set when the server stops: its WebSockets close at their next turn.
  std::shared_ptr<const std::atomic<bool>> stop;

  // A fresh tree of what the hub knows now.
  ovanti_base::Result<Node> tree() const;
};

// A running server; releasing it stops it.
class OscQuery {
 public:
  // Binds, raises the tap's observer count, starts accepting and advertises
  // the HTTP service and the OSC port (an advertisement that fails is only
  // logged).
  static ovanti_base::Result<std::unique_ptr<OscQuery>> start_on(const OscQueryHost& host,
                                                                 const OscQueryOptions& options,
                                                                 Advertiser& advertiser);
  // Stops accepting and waits for the accept thread, so that the port is
  // free again when this returns; lowers the observer count and withdraws
  // the advertisements.
  ~OscQuery();
  OscQuery(const OscQuery&) = delete;
  OscQuery& operator=(const OscQuery&) = delete;

  const web::SockAddr& local() const { return local_; }

 private:
  OscQuery() = default;

  std::vector<std::unique_ptr<Registration>> registrations_;
  web::Listener listener_;
  web::SockAddr local_;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<router::Tap> tap_;
  std::thread accepting_;
};

// Accepts until `shared.stop` is set, up to `web::kMostConnections` at once.
void accept_loop(web::Listener& listener, const Shared& shared);

// Serves one connection; `port` is the listener's, for the origin rule;
// `pass` its place among the server's connections, settled once its head is
// read.
ovanti_base::Result<void> connection(web::Stream stream, std::uint16_t port, const Shared& shared,
                                     web::Doors::Pass pass = {});

// Runs one upgraded connection until its client closes it, a read or write
// fails, or the server stops.
ovanti_base::Result<void> listen(web::WebSocket ws, const Shared& shared);

}  // namespace zelmor::oscquery

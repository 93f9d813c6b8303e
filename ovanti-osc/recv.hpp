// A UDP listener for OSC datagrams: one receive thread per port parses what
// arrives and hands it over through a bounded queue that never makes the
// thread wait. What does not parse, or finds the queue full, is counted in
// `dropped`.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "ovanti-base/error.hpp"
#include "ovanti-osc/types.hpp"

namespace ovanti_osc::recv {

// An IPv4 or IPv6 socket address.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;

  static SocketAddress from(const sockaddr* address, socklen_t length);

  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
  std::uint16_t port() const;
  // The address without the port: "127.0.0.1", "::1".
  std::string host() const;
  // "127.0.0.1:9000", "[::1]:9000".
  std::string to_string() const;

  bool operator==(const SocketAddress& other) const;
};

// One received packet and who sent it.
struct Inbound {
  types::Packet packet;
  SocketAddress from;
};

class Listener {
 public:
  static constexpr std::size_t queue_capacity = 1024;
  static constexpr std::chrono::milliseconds receive_timeout{100};

  // Binds a UDP socket to the first address that `host` and `port` resolve
  // to and that can be bound, and starts the "ovanti-osc listener" thread.
  // Port 0 lets the system choose; `local_address` tells which.
  static ovanti_base::Result<Listener> bind(std::string_view host, std::uint16_t port);

  Listener(Listener&&) noexcept;
  Listener& operator=(Listener&&) noexcept;
  // Stops the receive thread and waits for it: about one receive time-out
  // at most.
  ~Listener();

  // The next packet, or none when nothing comes within `timeout`. Once the
  // receive thread has ended and the queue is drained, none at once.
  std::optional<Inbound> recv_timeout(std::chrono::milliseconds timeout);

  // Datagrams thrown away: unparsable, or the queue was full.
  std::uint64_t dropped() const;

  const SocketAddress& local_address() const { return local_; }

  struct Shared;

 private:
  Listener(std::shared_ptr<Shared> shared, SocketAddress local, std::jthread thread);
  void release();

  std::shared_ptr<Shared> shared_;
  SocketAddress local_;
  std::jthread thread_;
};

}  // namespace ovanti_osc::recv

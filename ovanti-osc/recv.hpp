// Receiving OSC over UDP. `UdpSocket` is the one receive primitive: a bound
// socket that reads one datagram at a time, or every one already waiting up
// to a `Batch`'s worth with one system call, each with its sender and the
// count of datagrams the system dropped before it. `Listener` puts one receive thread
// on such a socket, which reads what arrives in batches, parses it and hands
// each batch over at once through a bounded queue that never makes the
// thread wait. What does not parse, or
// finds the queue full, is counted in `dropped`.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <thread>

#include "ovanti-base/error.hpp"
#include "ovanti-base/fd.hpp"
#include "ovanti-osc/types.hpp"
#include "platform/host/sock_addr.hpp"

namespace ovanti_osc::recv {

using ovanti_platform::host::SockAddr;

// One datagram read into the caller's buffer.
struct Datagram {
  // The datagram's bytes, at the start of the caller's buffer.
  std::span<const std::uint8_t> bytes;
  // Who sent it: always an address on an IPv4 or IPv6 socket.
  std::optional<SockAddr> from;
  // How many datagrams the system dropped (its receive buffer was full)
  // since the previous read that told: the growth of the socket's count.
  std::uint32_t kernel_dropped = 0;
  // When it came in, as the system stamped it: host time (the monotonic
  // clock's nanoseconds); 0 when it carries no stamp.
  std::uint64_t arrived_ns = 0;
};

class Batch;

// A UDP socket bound for receiving, with a receive time-out so that a
// reading thread looks at its stop flag at least that often. One thread
// reads it at a time.
class UdpSocket {
 public:
  static constexpr std::chrono::milliseconds receive_timeout{100};

  // Binds `at`. A `receive_buffer` of some bytes is asked for past the
  // system's limit when the process may (SO_RCVBUFFORCE), else up to it;
  // none keeps the system's default. The socket asks for the system's drop
  // count with each datagram (SO_RXQ_OVFL). Neither is needed to listen: a
  // refusal leaves the system's defaults. Each datagram is stamped with its
  // arrival (SO_TIMESTAMPNS) where the system allows. The errno on failure.
  static std::expected<UdpSocket, int> bind(const SockAddr& at,
                                            std::optional<int> receive_buffer = std::nullopt);

  // For waiting on it elsewhere (a consumer's `Parker::watch`); reads stay
  // this socket's own.
  int fd() const { return fd_.get(); }

  // The address the socket is bound to (the port the system chose for port
  // 0); the errno on failure.
  std::expected<SockAddr, int> local() const;

  // Reads the next datagram into `buffer` (a longer one is cut to fit).
  // None when nothing came within the time-out or a signal interrupted the
  // read: look at the stop flag and read on. The errno of any other failure.
  std::expected<std::optional<Datagram>, int> receive(std::span<std::uint8_t> buffer);

  // Waits for the next datagram as `receive` does, then takes the ones
  // already waiting behind it, up to the batch's slots, in arrival order,
  // with one system call. Empty when nothing came within the time-out or a
  // signal interrupted the wait. The datagrams live in `batch` until its
  // next read.
  std::expected<std::span<const Datagram>, int> receive(Batch& batch);

 private:
  explicit UdpSocket(ovanti_base::Fd fd) : fd_(std::move(fd)) {}

  ovanti_base::Fd fd_;
  // The system's drop count as the last datagram read told it.
  std::uint32_t kernel_seen_ = 0;
};

// UDP's largest payload over IPv4: a receive buffer of this size takes any
// datagram whole.
inline constexpr std::size_t max_datagram = 65507;

// Room for `slots` datagrams of any size, read by one `UdpSocket::receive`.
// Its memory (about 1 MiB) is not written when made, so that a large
// allocation takes room mostly as datagrams fill it.
class Batch {
 public:
  static constexpr std::size_t slots = 16;

  Batch();
  Batch(Batch&&) noexcept;
  Batch& operator=(Batch&&) noexcept;
  ~Batch();

 private:
  friend class UdpSocket;
  struct Native;
  std::unique_ptr<Native> native_;
};

// One received packet and who sent it.
struct Inbound {
  types::Packet packet;
  SockAddr from;
  // The datagram's arrival as the system stamped it (host time); 0: none.
  std::uint64_t arrived_ns = 0;
};

class Listener {
 public:
  static constexpr std::size_t queue_capacity = 1024;
  static constexpr std::chrono::milliseconds receive_timeout = UdpSocket::receive_timeout;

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

  const SockAddr& local_address() const { return local_; }

  struct Shared;

 private:
  Listener(std::shared_ptr<Shared> shared, SockAddr local, std::jthread thread);
  void release();

  std::shared_ptr<Shared> shared_;
  SockAddr local_;
  std::jthread thread_;
};

}  // namespace ovanti_osc::recv

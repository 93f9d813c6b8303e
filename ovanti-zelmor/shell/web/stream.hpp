// Blocking TCP streams with time limits, and the listener that accepts them.
// One thread owns a stream; releasing it closes the socket. Every time-out is
// a socket option, so a vanished peer costs a thread at most that long.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "ovanti-base/error.hpp"
#include "platform/host/sock_addr.hpp"

namespace zelmor::web {

using ovanti_base::Result;
using ovanti_platform::host::SockAddr;
using Millis = std::chrono::milliseconds;

class Stream {
 public:
  Stream() = default;
  explicit Stream(int fd) : fd_(fd) {}
  Stream(Stream&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Stream& operator=(Stream&& other) noexcept;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  ~Stream() { close(); }

  // Connects within `timeout`; the system's reason on failure.
  static Result<Stream> connect(const SockAddr& to, Millis timeout);

  int fd() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  void close();

  Result<void> set_read_timeout(Millis timeout);
  Result<void> set_write_timeout(Millis timeout);
  Result<void> set_nodelay();

  // Waits for the read time-out at most; 0 when the peer closed. A time-out
  // is an error that `timed_out` tells.
  Result<std::size_t> read_some(std::span<char> into);
  // Takes what has arrived without waiting; 0 bytes read and `closed` false
  // when nothing is there.
  struct Taken {
    std::size_t bytes = 0;
    bool closed = false;
  };
  Result<Taken> take_ready(std::span<char> into);
  // Writes all of `bytes`, each send waiting at most the write time-out.
  Result<void> write_all(std::string_view bytes);
  // Ends the sending side after an answer given before the peer finished
  // its request, and takes what the peer still sends, for `linger` at most:
  // a socket closed with unread bytes resets the connection, and the reset
  // can destroy the answer before the peer has read it.
  void finish(Millis linger);

 private:
  int fd_ = -1;
};

// Whether a read or write failed for its time-out.
bool timed_out(const ovanti_base::Error& error);

class Listener {
 public:
  Listener() = default;
  Listener(Listener&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Listener& operator=(Listener&& other) noexcept;
  ~Listener();

  // Binds and listens on `at` (port 0: a free one).
  static Result<Listener> bind(const SockAddr& at);
  Result<SockAddr> local() const;
  // Waits for the next connection.
  Result<Stream> accept();
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace zelmor::web

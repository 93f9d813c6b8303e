// The client side of the fuzz drivers of the hub's servers: a connection
// over loopback that sends an input whole, closes its sending half and reads
// whatever the server answers until the server closes, on a thread of its
// own, so that no server's write waits on the driver. A server that never
// closes holds the driver, which the fuzzer sees as a hang.
#pragma once

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "ovanti-zelmor/shell/web/stream.hpp"

namespace zelmor::web::fuzz {

// Inputs are cut at this size: enough for any head and many frames.
inline constexpr std::size_t kMaxInput = 64 * 1024;

class Peer {
 public:
  Peer(const SockAddr& to, std::string bytes) {
    auto stream = Stream::connect(to, Millis(5000));
    if (!stream) std::abort();
    stream_ = std::move(*stream);
    // What the socket takes at once is there before the server reads, so an
    // input reaches it in the same pieces on every run; the rest follows from
    // the thread while the server reads.
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n =
          ::send(stream_.fd(), bytes.data() + sent, bytes.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    if (sent == bytes.size()) ::shutdown(stream_.fd(), SHUT_WR);
    thread_ = std::thread([this, rest = bytes.substr(sent)] {
      if (!rest.empty()) {
        (void)stream_.write_all(rest);
        ::shutdown(stream_.fd(), SHUT_WR);
      }
      std::array<char, 16384> chunk{};
      for (;;) {
        auto n = stream_.read_some(chunk);
        if (!n || *n == 0) return;
        heard_.append(chunk.data(), *n);
      }
    });
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  ~Peer() { answer(); }

  // Waits until the server closed; what it wrote.
  const std::string& answer() {
    if (thread_.joinable()) thread_.join();
    return heard_;
  }

 private:
  Stream stream_;
  std::thread thread_;
  std::string heard_;
};

// A listener on 127.0.0.1 for the life of the process, whose next
// connection is the server's end of a `Peer` made towards `address()`.
class Door {
 public:
  static Door& once() {
    static Door door;
    return door;
  }
  const SockAddr& address() const { return address_; }
  std::uint16_t port() const { return address_.port; }
  Stream accept() {
    auto stream = listener_.accept();
    if (!stream) std::abort();
    return std::move(*stream);
  }

 private:
  Door() {
    auto listener = Listener::bind(SockAddr{ovanti_platform::host::IpAddr::v4(127, 0, 0, 1), 0});
    if (!listener) std::abort();
    listener_ = std::move(*listener);
    auto local = listener_.local();
    if (!local) std::abort();
    address_ = *local;
  }
  Listener listener_;
  SockAddr address_;
};

inline std::string input_text(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), std::min(size, kMaxInput));
}

}  // namespace zelmor::web::fuzz

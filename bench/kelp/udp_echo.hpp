// The plain UDP echo the kelp benchmarks measure against: two bound sockets
// connected to each other, and a thread that sends back whatever the server
// socket receives. The echo blocks in its receive as the platform's workers
// do; the shutdown at the end releases it.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <thread>

namespace zelmor_bench {

struct UdpEcho {
  int server;
  int client;
  std::thread echo;

  UdpEcho(int server_fd, int client_fd) : server(server_fd), client(client_fd) {
    sockaddr_storage server_at{}, client_at{};
    socklen_t size = sizeof server_at;
    ::getsockname(server, reinterpret_cast<sockaddr*>(&server_at), &size);
    const socklen_t server_len = size;
    size = sizeof client_at;
    ::getsockname(client, reinterpret_cast<sockaddr*>(&client_at), &size);
    ::connect(client, reinterpret_cast<sockaddr*>(&server_at), server_len);
    ::connect(server, reinterpret_cast<sockaddr*>(&client_at), size);
    echo = std::thread([fd = server] {
      std::array<std::uint8_t, 2048> datagram{};
      for (;;) {
        const ssize_t got = ::recv(fd, datagram.data(), datagram.size(), 0);
        if (got <= 0) return;
        ::send(fd, datagram.data(), static_cast<std::size_t>(got), 0);
      }
    });
  }
  UdpEcho(const UdpEcho&) = delete;
  UdpEcho& operator=(const UdpEcho&) = delete;
  ~UdpEcho() {
    ::shutdown(server, SHUT_RDWR);
    echo.join();
    ::close(server);
    ::close(client);
  }
};

}  // namespace zelmor_bench

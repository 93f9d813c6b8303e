// Round trips over an overlay link against plain sockets doing the same
// work: a control message against a TCP echo, an 1100-byte datagram against
// a UDP echo, on loopback (127.0.0.1 to 127.0.0.2) and across the clean veth
// of the test network (10.77.0.1 to 10.77.0.2). The far side of every pair
// echoes on a thread of its own; an overlay echo polls its link as the mesh
// thread does, without sleeping. `BM_SessionPoll` is one poll of a mesh
// session whose one overlay link brings 200 units a second, as a share of
// one core at a thousand polls a second on the real clock. Runs itself
// inside a private network namespace.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "bench/session/polls.hpp"
#include "bench/test_net.hpp"
#include "ovanti-time/host_time.hpp"
#include "zelmor-mesh-overlay/endpoint.hpp"
#include "zelmor-mesh/session.hpp"

namespace {

using namespace zelmor_mesh_overlay;
using zelmor_mesh::HubKey;
using zelmor_mesh::Medium;

// Where the two ends sit: their IPs and the namespaces to make their
// sockets in (none: this one).
struct Place {
  net::IpAddr a;
  net::IpAddr b;
  std::string a_ns;
  std::string b_ns;
};

using zelmor_bench::test_net::hub_ns;
using zelmor_bench::test_net::in_ns;

Place place(int which) {
  if (which == 0) return {net::IpAddr::v4(127, 0, 0, 1), net::IpAddr::v4(127, 0, 0, 2), "", ""};
  return {net::IpAddr::v4(10, 77, 0, 1), net::IpAddr::v4(10, 77, 0, 2), hub_ns(1), hub_ns(2)};
}

const char* place_name(int which) {
  return which == 0 ? "loopback" : "veth";
}

// Two endpoints with a link between them and an echo on the far end.
struct OverlayPair {
  std::shared_ptr<OverlayEndpoint> a;
  std::shared_ptr<OverlayEndpoint> b;
  std::unique_ptr<Link> near;
  std::unique_ptr<Link> far;
  std::atomic<bool> stop{false};
  std::thread echo;
  Place at;

  // Without `echoing` the far end is left to the caller.
  explicit OverlayPair(Place where, bool echoing = true) : at(std::move(where)) {
    a = in_ns(at.a_ns, [&] { return *OverlayEndpoint::bind(HubKey::generate(), "A", at.a, 0); });
    b = in_ns(at.b_ns, [&] { return *OverlayEndpoint::bind(HubKey::generate(), "B", at.b, 0); });
    if (!b->admit(*a->invite("bench"))) std::abort();
    near = in_ns(at.b_ns, [&] {
      auto link = b->connect(a->id());
      if (!link) std::abort();
      return std::move(*link);
    });
    while (!(far = a->accept())) std::this_thread::yield();
    if (!echoing) return;
    echo = std::thread([this] {
      std::vector<std::uint8_t> buffer(1200);
      while (!stop.load(std::memory_order_relaxed)) {
        if (auto got = far->try_recv_control(); got && *got) (void)far->send_control(**got);
        if (auto got = far->try_recv_datagram(buffer); got && *got)
          (void)far->send_datagram((*got)->first, std::span(buffer).first((*got)->second));
      }
    });
  }
  ~OverlayPair() {
    stop = true;
    if (echo.joinable()) echo.join();
    near.reset();
    far.reset();
    in_ns(at.a_ns, [&] {
      a.reset();
      return 0;
    });
    in_ns(at.b_ns, [&] {
      b.reset();
      return 0;
    });
  }
};

void BM_OverlayControl(benchmark::State& state) {
  OverlayPair pair(place(static_cast<int>(state.range(0))));
  const std::vector<std::uint8_t> message(64, 1);
  for (auto _ : state) {
    if (!pair.near->send_control(message)) std::abort();
    while (true) {
      auto got = pair.near->try_recv_control();
      if (!got) std::abort();
      if (*got) break;
    }
  }
  state.SetLabel(place_name(static_cast<int>(state.range(0))));
}

void BM_OverlayDatagram(benchmark::State& state) {
  OverlayPair pair(place(static_cast<int>(state.range(0))));
  const std::vector<std::uint8_t> unit(1100, 2);
  std::vector<std::uint8_t> buffer(1200);
  for (auto _ : state) {
    if (!pair.near->send_datagram(Medium::Audio, unit)) std::abort();
    // A lost datagram would stall the loop: after a while, send again.
    for (long spins = 0;; ++spins) {
      auto got = pair.near->try_recv_datagram(buffer);
      if (got && *got) break;
      if (spins == 20'000'000) {
        (void)pair.near->send_datagram(Medium::Audio, unit);
        spins = 0;
      }
    }
  }
  state.SetLabel(place_name(static_cast<int>(state.range(0))));
}

net::Fd socket_in(const std::string& ns, int type) {
  return in_ns(ns, [&] { return net::Fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0)); });
}

void bind_to(int fd, const net::IpAddr& ip, std::uint16_t port = 0) {
  sockaddr_storage native{};
  const socklen_t size = net::SockAddr{ip, port}.to_native(native);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&native), size) != 0) std::abort();
}

void connect_to(int fd, const net::SockAddr& to) {
  sockaddr_storage native{};
  const socklen_t size = to.to_native(native);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&native), size) != 0) std::abort();
}

bool read_all(int fd, std::uint8_t* into, std::size_t size) {
  while (size > 0) {
    const ssize_t got = ::recv(fd, into, size, 0);
    if (got <= 0) return false;
    into += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

void BM_PlainTcpEcho(benchmark::State& state) {
  const Place at = place(static_cast<int>(state.range(0)));
  net::Fd listener = socket_in(at.a_ns, SOCK_STREAM);
  bind_to(listener.get(), at.a);
  ::listen(listener.get(), 1);
  const auto address = *net::local_of(listener.get());
  net::Fd client = socket_in(at.b_ns, SOCK_STREAM);
  bind_to(client.get(), at.b);
  connect_to(client.get(), address);
  net::Fd server(::accept(listener.get(), nullptr, nullptr));
  const int on = 1;
  for (const int fd : {client.get(), server.get()})
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  std::thread echo([&] {
    std::array<std::uint8_t, 68> frame{};
    while (read_all(server.get(), frame.data(), frame.size()))
      if (::send(server.get(), frame.data(), frame.size(), MSG_NOSIGNAL) <= 0) break;
  });
  // The same bytes as an overlay frame of 64: a length and the payload.
  std::array<std::uint8_t, 68> frame{};
  for (auto _ : state) {
    if (::send(client.get(), frame.data(), frame.size(), MSG_NOSIGNAL) <= 0) std::abort();
    if (!read_all(client.get(), frame.data(), frame.size())) std::abort();
  }
  ::shutdown(client.get(), SHUT_RDWR);
  echo.join();
  state.SetLabel(place_name(static_cast<int>(state.range(0))));
}

void BM_PlainUdpEcho(benchmark::State& state) {
  const Place at = place(static_cast<int>(state.range(0)));
  net::Fd server = socket_in(at.a_ns, SOCK_DGRAM);
  bind_to(server.get(), at.a);
  net::Fd client = socket_in(at.b_ns, SOCK_DGRAM);
  bind_to(client.get(), at.b);
  connect_to(client.get(), *net::local_of(server.get()));
  connect_to(server.get(), *net::local_of(client.get()));
  std::atomic<bool> stop{false};
  std::thread echo([&] {
    std::array<std::uint8_t, 1201> datagram{};
    while (!stop) {
      const ssize_t got = ::recv(server.get(), datagram.data(), datagram.size(), MSG_DONTWAIT);
      if (got > 0) ::send(server.get(), datagram.data(), static_cast<std::size_t>(got), 0);
    }
  });
  std::array<std::uint8_t, 1101> datagram{};
  for (auto _ : state) {
    ::send(client.get(), datagram.data(), datagram.size(), 0);
    for (long spins = 0;; ++spins) {
      if (::recv(client.get(), datagram.data(), datagram.size(), MSG_DONTWAIT) > 0) break;
      if (spins == 20'000'000) {
        ::send(client.get(), datagram.data(), datagram.size(), 0);
        spins = 0;
      }
    }
  }
  stop = true;
  echo.join();
  state.SetLabel(place_name(static_cast<int>(state.range(0))));
}

void BM_SessionPoll(benchmark::State& state) {
  using namespace zelmor_mesh::session;
  OverlayPair pair(place(static_cast<int>(state.range(0))), false);
  Session session(pair.b, std::make_shared<ovanti_time::RealClock>(), Timeline());
  session.added(std::move(pair.near), false);
  // The far end sends a 160-byte unit every 5 ms.
  std::thread sender([&] {
    std::array<std::uint8_t, 160> unit{};
    UnitHeader{1, 1, 0, 1, 1, 2, 0}.write(std::span<std::uint8_t, kHeaderBytes>(unit.data(), kHeaderBytes));
    auto next = std::chrono::steady_clock::now();
    while (!pair.stop.load(std::memory_order_relaxed)) {
      (void)pair.far->send_datagram(Medium::Audio, unit);
      next += std::chrono::milliseconds(5);
      std::this_thread::sleep_until(next);
    }
  });
  std::uint64_t units = 0;
  const Session::OnUnit on_unit = zelmor_bench::counting(units);
  const auto second = [&] {
    return zelmor_bench::thousand_polls(session, on_unit, [](int turn) {
      if (turn > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  };
  second();
  const std::uint64_t warm = units;
  double share = 0;
  for (auto _ : state) share += std::chrono::duration<double>(second()).count();
  pair.stop = true;
  sender.join();
  state.counters["core_share"] = share / static_cast<double>(state.iterations());
  state.counters["units_in_1000_polls"] =
      static_cast<double>(units - warm) / static_cast<double>(state.iterations());
  state.SetLabel(place_name(static_cast<int>(state.range(0))));
}

BENCHMARK(BM_OverlayControl)->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_PlainTcpEcho)->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_OverlayDatagram)->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_PlainUdpEcho)->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_SessionPoll)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return zelmor_bench::test_net::main("bench-overlay", argc, argv); }

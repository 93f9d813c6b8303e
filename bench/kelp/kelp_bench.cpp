// The QUIC platform against plain sockets: an 1101-byte datagram's round
// trip against a UDP echo of the same size, a 1 MiB stream transfer, and a
// connection's set-up (dial, both handshakes, accept), on loopback
// (127.0.0.1 to 127.0.0.2) and across the clean veth of the test network
// (10.77.0.1 to 10.77.0.2). The far side of every pair echoes on a thread
// of its own. Runs itself inside a private network namespace. The round
// trips also give their median and tenth slowest (p50_us, p90_us).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "bench/kelp/round_trips.hpp"
#include "bench/kelp/udp_echo.hpp"
#include "bench/test_net.hpp"
#include "zelmor-mesh-kelp/quic.hpp"
#include "zelmor-mesh-kelp/real.hpp"

namespace {

using namespace zelmor_mesh_kelp;
using zelmor_mesh::HubKey;

// Turns a wait into an absolute point in time, fixed at the moment of the call, so a loop has to
// call it anew for each wait.
quic::Deadline in(std::chrono::milliseconds ms) { return std::chrono::steady_clock::now() + ms; }

using zelmor_bench::test_net::hub_ns;
using zelmor_bench::test_net::in_ns;

// The two ends of a pair: an address and the namespace each is bound in, and the label the results
// carry.
struct Place {
  quic::SocketAddr a;
  quic::SocketAddr b;
  std::string a_ns;
  std::string b_ns;
  const char* name;
};

// 0 gives loopback and any other number the veth. The ports are 0, so the kernel picks free ones;
// the dialling side learns them from local_addrs() or, for plain sockets, from getsockname() in
// UdpEcho.
Place place(int which) {
  if (which == 0) return {quic::SocketAddr::v4(127, 0, 0, 1, 0), quic::SocketAddr::v4(127, 0, 0, 2, 0), "", "", "loopback"};
  return {quic::SocketAddr::v4(10, 77, 0, 1, 0), quic::SocketAddr::v4(10, 77, 0, 2, 0), hub_ns(1), hub_ns(2), "veth"};
}

// One endpoint with its own key and runtime. Both are default member initializers, so they are
// ready when the constructor body binds with them. The bind runs inside in_ns because a socket
// stays in the network namespace it was created in.
struct Side {
  HubKey key = HubKey::generate();
  std::shared_ptr<real::Rt> rt = *real::Rt::make();
  std::shared_ptr<quic::Endpoint> endpoint;
  Side(const std::string& ns, quic::SocketAddr at) {
    endpoint = in_ns(ns, [&] {
      auto bound = quic::Endpoint::bind(rt, key, at);
      if (!bound) std::abort();
      return *bound;
    });
  }
};

// Two endpoints, one connection between them, and its far end.
struct Pair {
  // Must stay ahead of the two sides: members are initialized in declaration order, and both sides
  // read their address and namespace from it.
  Place at;
  Side a;
  Side b;
  std::shared_ptr<quic::Connection> near;
  std::shared_ptr<quic::Connection> far;
  explicit Pair(int which) : at(place(which)), a(at.a_ns, at.a), b(at.b_ns, at.b) {
    // The dial finishes before accept is called on this same thread, so connecting must not depend
    // on the far side having accepted.
    near = dial();
    far = *b.endpoint->accept(in(std::chrono::milliseconds(5000))).value();
  }
  std::shared_ptr<quic::Connection> dial() {
    auto conn = a.endpoint->connect(b.key.id(), b.endpoint->local_addrs(), in(std::chrono::milliseconds(5000)));
    if (!conn) std::abort();
    return *conn;
  }
};

void BM_KelpDatagram(benchmark::State& state) {
  Pair pair(static_cast<int>(state.range(0)));
  std::atomic<bool> stop{false};
  std::thread echo([&] {
    std::vector<std::uint8_t> area(2000);
    while (!stop) {
      // The outer result fails when the connection is over, which ends the thread; an empty inner
      // one means nothing came in time. The 50 ms limit bounds how long the join below waits after
      // stop is set.
      auto got = pair.far->recv_datagram(area, in(std::chrono::milliseconds(50)));
      if (!got) return;
      if (*got) (void)pair.far->send_datagram(std::span(area).first(**got));
    }
  });
  const std::vector<std::uint8_t> unit(quic::kMaxDatagram, 2);
  std::vector<std::uint8_t> area(2000);
  zelmor_bench::RoundTrips trips;
  for (auto _ : state) {
    trips.begin();
    if (!pair.near->send_datagram(unit)) std::abort();
    // A lost datagram would stall the loop: after a while, send again.
    while (true) {
      // A resend stays within the same trip, as begin() is not called again: one loss adds at
      // least 200 ms to that trip's time.
      auto got = pair.near->recv_datagram(area, in(std::chrono::milliseconds(200)));
      if (!got) std::abort();
      if (*got) break;
      (void)pair.near->send_datagram(unit);
    }
    trips.end();
  }
  trips.report(state);
  // Set before the join, or the echo would keep polling. The join has to come before the pair and
  // the flag go out of scope, since the thread uses both by reference.
  stop = true;
  echo.join();
  state.SetLabel(pair.at.name);
}

void BM_PlainUdpEcho(benchmark::State& state) {
  const Place at = place(static_cast<int>(state.range(0)));
  auto socket_at = [](const std::string& ns, const quic::SocketAddr& addr) {
    return in_ns(ns, [&] {
      const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in sin{};
      sin.sin_family = AF_INET;
      // Only the four address bytes are copied. The port stays zero from the initializer, so the
      // kernel assigns one.
      std::memcpy(&sin.sin_addr, addr.ip.data(), 4);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0) std::abort();
      return fd;
    });
  };
  // The first socket becomes the echoing server and the second the client. The pair owns both from
  // here and closes them in its destructor.
  zelmor_bench::UdpEcho pair(socket_at(at.a_ns, at.a), socket_at(at.b_ns, at.b));
  const int client = pair.client;
  std::array<std::uint8_t, quic::kMaxDatagram> datagram{};
  // 200,000 microseconds, the same 200 ms the QUIC loop waits before it sends again. Without it a
  // lost datagram would block recv for good.
  timeval wait{0, 200000};
  ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  zelmor_bench::RoundTrips trips;
  for (auto _ : state) {
    trips.begin();
    ::send(client, datagram.data(), datagram.size(), 0);
    while (::recv(client, datagram.data(), datagram.size(), 0) <= 0) ::send(client, datagram.data(), datagram.size(), 0);
    trips.end();
  }
  trips.report(state);
  state.SetLabel(at.name);
}

void BM_KelpStream(benchmark::State& state) {
  Pair pair(static_cast<int>(state.range(0)));
  auto out = pair.near->open_bi();
  // Opening a QUIC stream sends nothing by itself; the peer learns of it from the first data. This
  // byte lets accept_bi below return.
  if (!out || !out->write_all(std::vector<std::uint8_t>{0})) std::abort();
  auto back = pair.far->accept_bi(in(std::chrono::milliseconds(5000)));
  if (!back) std::abort();
  const std::size_t size = 1 << 20;
  std::thread reader([&] {
    std::vector<std::uint8_t> mebibyte(size + 1);
    // Takes off the opening byte first, so that the reads after it line up with whole mebibytes.
    if (!back->read_exact(std::span(mebibyte).first(1))) return;
    // One byte back for every mebibyte read whole.
    while (back->read_exact(std::span(mebibyte).first(size)) && back->write_all(std::span(mebibyte).first(1))) {
    }
  });
  const std::vector<std::uint8_t> mebibyte(size, 3);
  std::uint8_t ack;
  for (auto _ : state) {
    // Waiting for the one-byte answer makes the time cover delivery to the reader, and not just
    // handing the data to the send buffers.
    if (!out->write_all(mebibyte) || !out->read_exact(std::span(&ack, 1))) std::abort();
  }
  // Closing makes the reader's pending read_exact fail, which ends its loop; without it the join
  // would never return.
  pair.near->close(0, "bye");
  reader.join();
  // Counts one direction only: 1,048,576 bytes per iteration, without the answering byte.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.SetLabel(pair.at.name);
}

void BM_KelpConnect(benchmark::State& state) {
  // The endpoints are reused, and the pair's own first connection stays open while the loop dials
  // further ones between them.
  Pair pair(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto conn = pair.dial();
    auto far = pair.b.endpoint->accept(in(std::chrono::milliseconds(5000)));
    if (!far || !*far) std::abort();
    // Dropping both ends is kept out of the measured set-up time.
    state.PauseTiming();
    conn.reset();
    far->value().reset();
    state.ResumeTiming();
  }
  state.SetLabel(pair.at.name);
}

// The arguments are place() numbers, 0 for loopback and 1 for the veth. Wall time is used because
// much of a trip is spent waiting on other threads, which this thread's CPU time would not show.
BENCHMARK(BM_KelpDatagram)->Arg(0)->Arg(1)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly();
BENCHMARK(BM_PlainUdpEcho)->Arg(0)->Arg(1)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly();
BENCHMARK(BM_KelpStream)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KelpConnect)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return zelmor_bench::test_net::main("bench-kelp", argc, argv); }

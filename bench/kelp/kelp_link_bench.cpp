// Kelp links on loopback: a 100-byte control message's round trip over a
// link (the far side echoing from its own thread, both polling as the mesh
// thread does) against a plain UDP echo of the same size, and opening a
// link (dial, both handshakes and the opening exchange) by ticket. Runs
// itself inside a private network namespace.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <thread>

#include "bench/kelp/udp_echo.hpp"
#include "bench/test_net.hpp"
#include "zelmor-mesh-kelp/endpoint.hpp"

namespace {

using namespace zelmor_mesh_kelp;
using zelmor_mesh::HubKey;
using zelmor_mesh::Link;

std::shared_ptr<real::KelpEndpoint> bind(std::uint8_t last) {
  auto bound = real::KelpEndpoint::bind(HubKey::generate(), "bench",
                                        Options{Relays{Relays::Kind::Off, {}}, quic::SocketAddr::v4(127, 0, 0, last, 0)});
  if (!bound) std::abort();
  return *bound;
}

// Polls without a time limit, so call it only once the other side's connect has succeeded.
std::unique_ptr<Link> accepted(real::KelpEndpoint& at) {
  for (;;) {
    if (auto link = at.accept()) return link;
    std::this_thread::yield();
  }
}

// Empty both when the link has failed and when stop is set; either way the caller is done. A poll
// that finds no message yields and tries again, so waiting keeps a core busy but adds no sleep to
// the round trip.
std::optional<std::vector<std::uint8_t>> poll_control(Link& link, const std::atomic<bool>& stop) {
  while (!stop) {
    auto got = link.try_recv_control();
    if (!got) return std::nullopt;
    if (*got) return std::move(**got);
    std::this_thread::yield();
  }
  return std::nullopt;
}

void BM_KelpControlRoundTrip(benchmark::State& state) {
  auto a = bind(1), b = bind(2);
  // The ticket from a is admitted before the dial, because connect() below is given nothing but
  // a's id.
  if (!b->admit(*a->invite("bench"))) std::abort();
  auto near = b->connect(a->id());
  if (!near) std::abort();
  auto far = accepted(*a);
  std::atomic<bool> stop{false};
  std::thread echo([&] {
    while (auto got = poll_control(*far, stop)) (void)far->send_control(*got);
  });
  const std::vector<std::uint8_t> message(100, 5);
  for (auto _ : state) {
    // While this loop runs stop is still false, so an empty result here can only mean the link
    // failed.
    if (!(*near)->send_control(message) || !poll_control(**near, stop)) std::abort();
  }
  // Ends the echo's polling between two messages; the join then keeps far alive until the thread
  // no longer uses it.
  stop = true;
  echo.join();
}

// The same exchange on the platform's bare stream, for what the link adds.
void BM_KelpStreamRoundTrip(benchmark::State& state) {
  const HubKey ka = HubKey::generate(), kb = HubKey::generate();
  auto rt = *real::Rt::make();
  auto a = *quic::Endpoint::bind(rt, ka, quic::SocketAddr::v4(127, 0, 0, 1, 0));
  auto b = *quic::Endpoint::bind(rt, kb, quic::SocketAddr::v4(127, 0, 0, 2, 0));
  // One deadline shared by connect, accept and accept_bi: the three together have five seconds,
  // not five each.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  auto near = a->connect(kb.id(), b->local_addrs(), deadline);
  if (!near) std::abort();
  auto far = b->accept(deadline);
  if (!far || !*far) std::abort();
  auto out = (*near)->open_bi();
  std::array<std::uint8_t, 100> message{};
  // Makes the stream known to the far side and puts the first message in flight before timing
  // starts.
  if (!out || !out->write_all(message)) std::abort();
  auto back = (**far)->accept_bi(deadline);
  if (!back) std::abort();
  std::thread echo([&] {
    std::array<std::uint8_t, 100> got{};
    if (!back->read_exact(got)) return;
    // Sends back the message read last and then waits for the next. Closing the connection makes
    // one of the two fail and ends the thread.
    while (back->write_all(got) && back->read_exact(got)) {
    }
  });
  for (auto _ : state) {
    // Reads before it writes, because a message is already on its way: each iteration takes in the
    // echo of the previous message and sends the next, still one round trip per iteration.
    if (!out->read_exact(message) || !out->write_all(message)) std::abort();
  }
  (*near)->close(0, "bye");
  echo.join();
}

void BM_PlainUdpEcho100(benchmark::State& state) {
  const auto socket_at = [](std::uint8_t last) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    // The last byte is set in host order and then swapped: 0x7f000000 | 2 is 0x7f000002, which is
    // 127.0.0.2.
    sin.sin_addr.s_addr = htonl(0x7f000000u | last);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0) std::abort();
    return fd;
  };
  zelmor_bench::UdpEcho pair(socket_at(1), socket_at(2));
  const int client = pair.client;
  std::array<std::uint8_t, 100> datagram{};
  for (auto _ : state) {
    ::send(client, datagram.data(), datagram.size(), 0);
    ::recv(client, datagram.data(), datagram.size(), 0);
  }
}

void BM_KelpOpenLink(benchmark::State& state) {
  auto a = bind(1), b = bind(2);
  // Admitted once, outside the loop: the same admission serves every link opened below.
  if (!b->admit(*a->invite("bench"))) std::abort();
  for (auto _ : state) {
    auto near = b->connect(a->id());
    if (!near) std::abort();
    // The timed part ends when a hands out its end of the link, not already when the dial returns.
    auto far = accepted(*a);
    // Both ends are dropped with the clock stopped, so each iteration starts without the previous
    // link and its teardown is not counted.
    state.PauseTiming();
    near->reset();
    far.reset();
    state.ResumeTiming();
  }
}

// The three round trips share unit, repetitions and wall time, so their rows can be compared
// directly.
BENCHMARK(BM_KelpControlRoundTrip)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KelpStreamRoundTrip)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainUdpEcho100)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KelpOpenLink)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return zelmor_bench::test_net::main("bench-kelp-link", argc, argv); }

// Relays in the test network of home routers (tests/support/test_net.sh
// nat): two hubs, each behind a router of its own that lets nothing in, and
// the relay server on the side both routers share. A datagram's round trip
// over a link through the relay (UDP between the routers dropped) against
// the direct path the same link finds, the time a link takes from its start
// through the relay to a direct path, and the packets per second the relay
// server forwards between two hubs on its one thread. Runs itself inside a
// private network namespace.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <thread>

#include "bench/test_net.hpp"
#include "zelmor-mesh-kelp/endpoint.hpp"

namespace {

using namespace zelmor_mesh_kelp;
using zelmor_bench::test_net::Entered;
using zelmor_bench::test_net::in_ns;
using zelmor_bench::test_net::net;
using zelmor_bench::test_net::ns_of;
using zelmor_mesh::HubKey;
using zelmor_mesh::Link;
using Clock = std::chrono::steady_clock;

// The relay's address on the routers' shared side.
constexpr std::uint32_t kRelay = 0xc6336464;  // 198.51.100.100

// The relay server in the routers' shared namespace, for the whole run.
struct Server {
  pid_t pid = -1;
  std::uint16_t port = 0;
  Server() {
    int out[2];
    if (::pipe(out) != 0) std::abort();
    pid = in_ns(ns_of("wire"), [&] {
      const pid_t child = ::fork();
      if (child == 0) {
        ::dup2(out[1], 1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::execl(ZELMOR_RELAY_SERVER, ZELMOR_RELAY_SERVER, "198.51.100.100", "0", nullptr);
        ::_exit(127);
      }
      return child;
    });
    ::close(out[1]);
    char line[128] = {};
    FILE* read = ::fdopen(out[0], "r");
    unsigned got = 0;
    if (!std::fgets(line, sizeof line, read) || std::sscanf(line, "listening on 198.51.100.100:%u", &got) != 1)
      std::abort();
    std::fclose(read);
    port = static_cast<std::uint16_t>(got);
  }
  ~Server() {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
  std::string url() const { return "http://198.51.100.100:" + std::to_string(port); }
};

Server* running = nullptr;
Server& server() {
  if (running == nullptr) running = new Server();
  return *running;
}
void stop_server() { delete std::exchange(running, nullptr); }

// Hub `k`'s endpoint, bound at its address behind its router, with the
// relay; made on a thread in its namespace, so that the threads it starts
// live there too.
std::shared_ptr<real::KelpEndpoint> endpoint(int k) {
  const std::string url = server().url();
  return in_ns(zelmor_bench::test_net::hub_ns(k), [&] {
    const Options options{Relays{Relays::Kind::Urls, {url}},
                          quic::SocketAddr::v4(192, 168, static_cast<std::uint8_t>(k), 2, 0)};
    auto bound = real::KelpEndpoint::bind(HubKey::generate(), "hub" + std::to_string(k), options);
    if (!bound) std::abort();
    (*bound)->reached();
    return *bound;
  });
}

std::unique_ptr<Link> accepted(real::KelpEndpoint& at) {
  const auto began = Clock::now();
  for (;;) {
    if (auto link = at.accept()) return link;
    if (Clock::now() - began > std::chrono::seconds(15)) std::abort();
    std::this_thread::yield();
  }
}

void until_path(const Link& link, zelmor_mesh::Path path) {
  const auto began = Clock::now();
  while (link.path() != path) {
    if (Clock::now() - began > std::chrono::seconds(15)) std::abort();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// Arg 0: through the relay, UDP between the routers dropped; 1: the direct
// path the link moves to with it let through. Hub 2 dials hub 1, and its
// side runs on this thread in its namespace.
void BM_KelpNatDatagramRoundTripRelayOrDirect(benchmark::State& state) {
  const bool direct = state.range(0) == 1;
  if (!net(std::string("nat-udp ") + zelmor_bench::test_net::dir + (direct ? " on" : " off"))) std::abort();
  auto a = endpoint(1), b = endpoint(2);
  if (!b->admit(*a->invite("bench"))) std::abort();
  Entered in_b(zelmor_bench::test_net::hub_ns(2));
  auto near = b->connect(a->id());
  if (!near) std::abort();
  auto far = accepted(*a);
  until_path(**near, direct ? zelmor_mesh::Path::Direct : zelmor_mesh::Path::Relay);
  std::atomic<bool> stop{false};
  std::thread echo([&] {
    std::array<std::uint8_t, 200> got{};
    while (!stop) {
      auto n = far->try_recv_datagram(got);
      if (!n) return;
      if (*n) (void)far->send_datagram(zelmor_mesh::Medium::Signals, std::span(got).first((*n)->second));
      else std::this_thread::yield();
    }
  });
  std::array<std::uint8_t, 100> datagram{};
  std::array<std::uint8_t, 200> back{};
  for (auto _ : state) {
    if (!(*near)->send_datagram(zelmor_mesh::Medium::Signals, datagram)) std::abort();
    const auto sent = Clock::now();
    for (;;) {
      auto n = (*near)->try_recv_datagram(back);
      if (!n) std::abort();
      if (*n) break;
      // A datagram lost on the way is sent again.
      if (Clock::now() - sent > std::chrono::milliseconds(200)) {
        if (!(*near)->send_datagram(zelmor_mesh::Medium::Signals, datagram)) std::abort();
      }
      std::this_thread::yield();
    }
  }
  state.counters["path"] = static_cast<double>((*near)->path());
  stop = true;
  echo.join();
  if (!net(std::string("nat-udp ") + zelmor_bench::test_net::dir + " on")) std::abort();
}

// From the link's start through the relay to its direct path.
void BM_KelpNatRelayToDirect(benchmark::State& state) {
  auto a = endpoint(1), b = endpoint(2);
  if (!b->admit(*a->invite("bench"))) std::abort();
  Entered in_b(zelmor_bench::test_net::hub_ns(2));
  for (auto _ : state) {
    auto near = b->connect(a->id());
    if (!near) std::abort();
    const auto began = Clock::now();
    until_path(**near, zelmor_mesh::Path::Direct);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - began).count());
    state.PauseTiming();
    near->reset();
    while (a->accept()) {
    }
    state.ResumeTiming();
  }
}

// A registered raw client of the relay on a blocking socket, made in hub
// `k`'s namespace.
int registered_client(int k, const HubKey& key) {
  const std::uint16_t port = server().port;
  const int fd = in_ns(zelmor_bench::test_net::hub_ns(k), [] { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); });
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(port);
  sin.sin_addr.s_addr = htonl(kRelay);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0) std::abort();
  std::vector<std::uint8_t> in;
  const auto next = [&] {
    for (;;) {
      auto frames = relay::take_frames(in);
      if (!frames) std::abort();
      if (!frames->empty()) return (*frames)[0];
      std::array<std::uint8_t, 256> buf;
      const auto n = ::read(fd, buf.data(), buf.size());
      if (n <= 0) std::abort();
      in.insert(in.end(), buf.begin(), buf.begin() + n);
    }
  };
  const auto challenge = next();
  const auto reg = relay::encode(relay::Type::Register, relay::registration(key, challenge.body));
  if (::write(fd, reg.data(), reg.size()) != static_cast<ssize_t>(reg.size())) std::abort();
  if (next().type != relay::Type::Welcome) std::abort();
  return fd;
}

void BM_RelayServerPackets(benchmark::State& state) {
  const HubKey ka = HubKey::generate(), kb = HubKey::generate();
  const int a = registered_client(1, ka), b = registered_client(2, kb);
  const auto frame = relay::encode(relay::Type::Packet, kb.id(), std::vector<std::uint8_t>(1200, 7));
  std::atomic<std::uint64_t> got{0};
  std::thread reader([&] {
    std::vector<std::uint8_t> in;
    std::array<std::uint8_t, 65536> buf;
    for (;;) {
      const auto n = ::read(b, buf.data(), buf.size());
      if (n <= 0) return;
      in.insert(in.end(), buf.begin(), buf.begin() + n);
      auto frames = relay::take_frames(in);
      if (!frames) return;
      for (const auto& f : *frames)
        if (f.type == relay::Type::Packet) ++got;
    }
  });
  std::uint64_t sent = 0;
  std::vector<std::uint8_t> batch;
  for (int i = 0; i < 32; ++i) batch.insert(batch.end(), frame.begin(), frame.end());
  for (auto _ : state) {
    // The server drops what a slow reader leaves beyond its buffer: keep
    // at most a few batches in flight.
    while (sent - got.load() > 256) std::this_thread::yield();
    if (::write(a, batch.data(), batch.size()) != static_cast<ssize_t>(batch.size())) std::abort();
    sent += 32;
  }
  while (got.load() < sent) std::this_thread::yield();
  state.SetItemsProcessed(static_cast<std::int64_t>(sent));
  ::shutdown(b, SHUT_RDWR);
  reader.join();
  ::close(a);
  ::close(b);
}

BENCHMARK(BM_KelpNatDatagramRoundTripRelayOrDirect)->Arg(0)->Arg(1)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KelpNatRelayToDirect)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RelayServerPackets)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return zelmor_bench::test_net::main("bench-kelp-relay", argc, argv, 2, stop_server, "nat");
}

// Relays on loopback: a datagram's round trip through the relay server
// against the direct path, the time a link takes from its start through the
// relay to a direct path, and the packets per second the relay server
// forwards between two hubs on its one thread. Runs itself inside a
// private network namespace.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "bench/test_net.hpp"
#include "zelmor-mesh-kelp/endpoint.hpp"

namespace {

using namespace zelmor_mesh_kelp;
using zelmor_mesh::HubKey;
using Clock = std::chrono::steady_clock;

// The relay server on a loopback port, for the whole run.
struct Server {
  pid_t pid = -1;
  std::uint16_t port = 0;
  Server() {
    int out[2];
    if (::pipe(out) != 0) std::abort();
    pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], 1);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
      ::execl(ZELMOR_RELAY_SERVER, ZELMOR_RELAY_SERVER, "127.0.0.1", "0", nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    char line[128] = {};
    FILE* read = ::fdopen(out[0], "r");
    unsigned got = 0;
    if (!std::fgets(line, sizeof line, read) || std::sscanf(line, "listening on 127.0.0.1:%u", &got) != 1) std::abort();
    std::fclose(read);
    port = static_cast<std::uint16_t>(got);
  }
  ~Server() {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }
};

Server& server() {
  static Server one;
  return one;
}

// A quic endpoint whose packets to the other key's stand-in go through the relay.
struct Relayed {
  HubKey key;
  std::shared_ptr<quic::Endpoint> endpoint;
  std::shared_ptr<relay::Client> client;
  Relayed(const std::shared_ptr<real::Rt>& rt, std::uint8_t last, const HubKey& mine, const HubKey& other) : key(mine) {
    endpoint = *quic::Endpoint::bind(rt, key, quic::SocketAddr::v4(127, 0, 0, last, 0));
    std::weak_ptr<quic::Endpoint> weak = endpoint;
    relay::Client::Handlers handlers;
    handlers.packet = [weak](const zelmor_mesh::PeerId& from, std::span<const std::uint8_t> packet) {
      if (auto ep = weak.lock()) ep->relayed(relay::stand_in(from), packet);
    };
    client = relay::Client::start(server().url(), key, std::move(handlers));
    if (!client->wait_registered(Clock::now() + std::chrono::seconds(3))) std::abort();
    endpoint->relay_through([client = client, other = other.id()](const quic::SocketAddr&, std::span<const std::uint8_t> p) {
      client->send(relay::Type::Packet, other, p);
    });
  }
};

// Arg 0: through the relay; 1: the direct path.
void BM_KelpDatagramRoundTripRelayOrDirect(benchmark::State& state) {
  auto rt = *real::Rt::make();
  HubKey ka = HubKey::generate(), kb = HubKey::generate();
  Relayed a(rt, 1, ka, kb), b(rt, 2, kb, ka);
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  const std::vector<quic::SocketAddr> to =
      state.range(0) == 0 ? std::vector{relay::stand_in(b.key.id())} : b.endpoint->local_addrs();
  auto near = a.endpoint->connect(b.key.id(), to, deadline);
  if (!near) std::abort();
  auto far = b.endpoint->accept(deadline);
  if (!far || !*far) std::abort();
  std::atomic<bool> stop{false};
  std::thread echo([&, conn = **far] {
    std::array<std::uint8_t, 200> got{};
    while (!stop) {
      auto n = conn->recv_datagram(got, Clock::now() + std::chrono::milliseconds(100));
      if (!n) return;
      if (*n) (void)conn->send_datagram(std::span(got).first(**n));
    }
  });
  std::array<std::uint8_t, 100> datagram{};
  for (auto _ : state) {
    if (!(*near)->send_datagram(datagram)) std::abort();
    auto n = (*near)->recv_datagram(datagram, Clock::now() + std::chrono::seconds(1));
    if (!n) std::abort();
  }
  stop = true;
  echo.join();
  (*near)->close(0, "bye");
}

// From the link's start through the relay to its direct path.
void BM_KelpRelayToDirect(benchmark::State& state) {
  const Options options{Relays{Relays::Kind::Urls, {server().url()}}, quic::SocketAddr::v4(127, 0, 0, 1, 0)};
  auto a = *real::KelpEndpoint::bind(HubKey::generate(), "a", options);
  auto b = *real::KelpEndpoint::bind(HubKey::generate(), "b",
                                     Options{options.relays, quic::SocketAddr::v4(127, 0, 0, 2, 0)});
  b->reached();
  if (!b->admit(*a->invite("bench"))) std::abort();
  for (auto _ : state) {
    auto near = b->connect(a->id());
    if (!near) std::abort();
    const auto began = Clock::now();
    while ((*near)->path() != zelmor_mesh::Path::Direct) {
      if (Clock::now() - began > std::chrono::seconds(15)) std::abort();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - began).count());
    state.PauseTiming();
    near->reset();
    while (a->accept()) {
    }
    state.ResumeTiming();
  }
}

// A registered raw client of the relay on a blocking socket.
int registered_client(const HubKey& key) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(server().port);
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0) std::abort();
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
  const int a = registered_client(ka), b = registered_client(kb);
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

BENCHMARK(BM_KelpDatagramRoundTripRelayOrDirect)->Arg(0)->Arg(1)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KelpRelayToDirect)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RelayServerPackets)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return zelmor_bench::test_net::main("bench-kelp-relay", argc, argv); }

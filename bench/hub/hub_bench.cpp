// The hub's forwarding beside a bare UDP forwarder (receive, then send to
// every destination, same sockets, same machine) in the same run, each
// message sent to both, all on 127.0.0.1:
// messages per second forwarded to 1 and to 8 subscribed devices, and the
// added latency (median, 99th percentile) at 10,000 messages per second;
// then the heap allocations the router thread makes per message it admits
// and routes to one destination, by what the input and the destination do
// to it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "ovanti-osc/recv.hpp"
#include "ovanti-osc/wire.hpp"
#include "ovanti-rt/alloc_count.hpp"
#include "ovanti-zelmor/live/router/loop/hub.hpp"
#include "tests/support/udp.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ovanti_osc::types::Bytes;
using ovanti_osc::types::Message;
using ovanti_osc::types::Value;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

struct Udp : zelmor_testing::LoopbackUdp {
  Udp() { buffers(4 << 20); }
  void send(std::uint16_t to, const std::uint8_t* data, std::size_t n) const {
    LoopbackUdp::send(to, {data, n});
  }
  std::optional<Bytes> recv(int wait_ms) const {
    return LoopbackUdp::recv(std::chrono::milliseconds(wait_ms));
  }
};

// Counts what arrives at one receiver, and the latency of stamped messages.
struct Sink {
  Udp sock;
  std::atomic<std::uint64_t> count{0};
  std::vector<double> latencies_us;
  std::atomic<bool> stop{false};
  std::thread thread;

  void start(bool measure) {
    thread = std::thread([this, measure] {
      while (!stop.load()) {
        auto b = sock.recv(20);
        if (!b) continue;
        auto p = ovanti_osc::wire::parse(*b);
        if (!p) continue;
        const std::int64_t at = now_ns();
        for (const auto& t : p->messages()) {
          count.fetch_add(1, std::memory_order_relaxed);
          if (measure && !t.message->args.empty() &&
              t.message->args[0].kind() == ovanti_osc::types::Kind::Int64) {
            latencies_us.push_back(static_cast<double>(at - std::get<std::int64_t>(t.message->args[0])) /
                                   1000.0);
          }
        }
      }
    });
  }
  void finish() {
    stop = true;
    if (thread.joinable()) thread.join();
  }
};

// Receive, then send to every destination.
struct BareForwarder {
  Udp in;
  Udp out;
  std::vector<std::uint16_t> to;
  std::atomic<bool> stop{false};
  std::thread thread;
  void start() {
    thread = std::thread([this] {
      std::vector<std::uint8_t> buffer(65536);
      while (!stop.load()) {
        pollfd p{in.fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        ssize_t n = ::recv(in.fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) continue;
        for (std::uint16_t port : to) out.send(port, buffer.data(), static_cast<std::size_t>(n));
      }
    });
  }
  ~BareForwarder() {
    stop = true;
    if (thread.joinable()) thread.join();
  }
};

struct Result {
  double rate = 0;
  double median_us = 0;
  double p99_us = 0;
};

// Where a forwarder under test takes messages and the receivers it sends
// them on to.
struct Path {
  std::uint16_t port = 0;
  std::vector<std::unique_ptr<Sink>> sinks;
};

// Sends `total` stamped messages at `per_second` (0: as fast as the socket
// takes them) to every path, each message to one path right after the
// other, the first of them taking turns; for each path, what its first sink
// counted per second of the run until it settled.
std::vector<Result> drive(std::vector<Path*> paths, std::size_t total, double per_second) {
  Udp sender;
  for (Path* path : paths)
    for (std::size_t i = 0; i < path->sinks.size(); ++i) path->sinks[i]->start(i == 0);
  const auto begin = Clock::now();
  for (std::size_t i = 0; i < total; ++i) {
    if (per_second > 0) {
      const auto due = begin + std::chrono::nanoseconds(
                                   static_cast<std::int64_t>(1e9 * static_cast<double>(i) / per_second));
      while (Clock::now() < due) {
      }
    }
    for (std::size_t k = 0; k < paths.size(); ++k) {
      const Path& path = *paths[(i + k) % paths.size()];
      Bytes b = *Message("/bench/x", {Value(std::int64_t{now_ns()}), Value(1.0f)}).encode();
      sender.send(path.port, b.data(), b.size());
    }
    if (per_second == 0 && i % 64 == 63) std::this_thread::sleep_for(20us);  // let the receivers keep up
  }
  // Until nothing more arrives anywhere; each path's own last arrival ends
  // its run.
  std::vector<std::uint64_t> last(paths.size(), 0);
  std::vector<Clock::time_point> settled(paths.size(), Clock::now());
  auto quiet_since = Clock::now();
  while (Clock::now() - quiet_since < 200ms) {
    std::this_thread::sleep_for(10ms);
    for (std::size_t k = 0; k < paths.size(); ++k) {
      const std::uint64_t c = paths[k]->sinks[0]->count.load();
      if (c != last[k]) {
        last[k] = c;
        settled[k] = quiet_since = Clock::now();
      }
    }
  }
  std::vector<Result> results;
  for (std::size_t k = 0; k < paths.size(); ++k) {
    for (auto& s : paths[k]->sinks) s->finish();
    Result r;
    const double seconds = std::chrono::duration<double>(settled[k] - begin).count();
    r.rate = static_cast<double>(paths[k]->sinks[0]->count.load()) / seconds;
    auto& l = paths[k]->sinks[0]->latencies_us;
    if (!l.empty()) {
      std::sort(l.begin(), l.end());
      r.median_us = l[l.size() / 2];
      r.p99_us = l[std::min(l.size() - 1, l.size() * 99 / 100)];
    }
    results.push_back(r);
  }
  return results;
}

std::vector<std::unique_ptr<Sink>> sinks(std::size_t n) {
  std::vector<std::unique_ptr<Sink>> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(std::make_unique<Sink>());
  return out;
}

// The hub and the bare forwarder, each to `destinations` receivers of its
// own, in the same run: {hub, bare}.
std::pair<Result, Result> compare(std::size_t destinations, std::size_t total, double per_second) {
  zelmor::config::Config config;
  config.osc.listen_port = 0;
  zelmor::config::InputConfig input;
  input.name = "local";
  zelmor::config::ChannelConfig ch;
  ch.name = "osc";
  ch.kind = zelmor::config::InputKind::osc;
  input.channel.push_back(ch);
  config.input.push_back(input);
  zelmor::router::HubOptions options;
  options.bind_host = "127.0.0.1";
  options.host = std::make_shared<ovanti_platform::host::SimulatedHost>();
  auto hub = zelmor::router::Hub::spawn(config, true, std::move(options));
  if (!hub) {
    std::fprintf(stderr, "hub: %s\n", hub.error().to_string().c_str());
    std::exit(1);
  }
  Path through_hub{hub->addr().port, sinks(destinations)};
  const std::uint16_t port = through_hub.port;
  auto& out = through_hub.sinks;
  for (std::size_t i = 0; i < out.size(); ++i) {
    Bytes hello =
        *Message("/zelmor/hub/hello", {Value("d" + std::to_string(i)),
                                       Value(static_cast<std::int32_t>(out[i]->sock.port)), Value("/bench/")})
             .encode();
    out[i]->sock.send(port, hello.data(), hello.size());
    (void)out[i]->sock.recv(1000);  // the welcome
  }
  BareForwarder forwarder;
  Path through_bare{forwarder.in.port, sinks(destinations)};
  for (auto& s : through_bare.sinks) forwarder.to.push_back(s->sock.port);
  forwarder.start();
  auto results = drive({&through_hub, &through_bare}, total, per_second);
  return {results[0], results[1]};
}

// A router loop over `config` on a simulated host, run by the caller's
// thread: `body` gets the loop and the sender of its main port's queue.
template <class Body>
auto with_loop(const zelmor::config::Config& config, Body body) {
  auto wake = std::make_shared<ovanti_rt::Parker>();
  auto [inbound_tx, inbound_rx] = ovanti_rt::locked_queue<zelmor::osc_in::Inbound>(1024, wake);
  auto [tagged_tx, tagged_rx] = ovanti_rt::locked_queue<zelmor::osc_in::Tagged>(1024, wake);
  zelmor::router::Setup setup;
  setup.config = config;
  setup.host = std::make_shared<ovanti_platform::host::SimulatedHost>();
  setup.wake = wake;
  setup.inbound = std::move(inbound_rx);
  setup.tagged = std::move(tagged_rx);
  setup.send_host = "127.0.0.1";
  auto loop = zelmor::router::Loop::make(std::move(setup));
  if (!loop) {
    std::fprintf(stderr, "loop: %s\n", loop.error().to_string().c_str());
    std::exit(1);
  }
  return body(**loop, inbound_tx);
}

// Allocations per message of `Loop::net` (claim, admission, the delay tape
// and the queueing of the encoded bytes), the turn's sending left out.
double allocations_per_message(const zelmor::config::ChannelConfig& input,
                               const zelmor::config::DestConfig& dest) {
  zelmor::config::Config config;
  zelmor::config::InputConfig local;
  local.name = "local";
  local.channel.push_back(input);
  config.input.push_back(local);
  config.dest.push_back(dest);
  return with_loop(config, [&](zelmor::router::Loop& loop, auto&) {
    const zelmor::router::SockAddr sender{ovanti_platform::host::IpAddr::v4(127, 0, 0, 1), 45000};
    const Message message("/bench/fader/1", {Value(0.5f), Value(3)});
    constexpr int rounds = 20'000;
    std::uint64_t counted = 0;
    for (int i = 0; i < rounds; ++i) {
      const std::uint64_t before = ovanti_rt::allocations();
      loop.net(sender, message, std::nullopt, zelmor::router::Clock::now());
      counted += ovanti_rt::allocations() - before;
      loop.deliver();
    }
    return static_cast<double>(counted) / rounds;
  });
}

// The router thread's own CPU time per turn that takes one packet from the
// main port and sends it on to one configured destination, or to
// `devices` announced devices: every step of the turn, without the waits,
// and little touched by other load on the machine (the least of five runs).
double turn_cpu_ns(std::size_t devices = 0) {
  Udp sink;
  std::vector<std::unique_ptr<Udp>> announced;
  for (std::size_t i = 0; i < devices; ++i) announced.push_back(std::make_unique<Udp>());
  zelmor::config::Config config;
  zelmor::config::InputConfig input;
  input.name = "local";
  zelmor::config::ChannelConfig ch;
  ch.name = "osc";
  ch.kind = zelmor::config::InputKind::osc;
  input.channel.push_back(ch);
  config.input.push_back(input);
  zelmor::config::DestConfig dest;
  dest.name = "engine";
  dest.host = "127.0.0.1";
  dest.port = sink.port;
  dest.subscribe = {"/"};
  dest.kind = zelmor::config::DestKind::engine;
  if (devices == 0) config.dest.push_back(dest);
  return with_loop(config, [&](zelmor::router::Loop& loop, auto& inbound_tx) {
    const ovanti_platform::host::SockAddr address{ovanti_platform::host::IpAddr::v4(127, 0, 0, 1), 45000};
    for (std::size_t i = 0; i < announced.size(); ++i)
      loop.net(address,
               Message("/zelmor/hub/hello", {Value("d" + std::to_string(i)),
                                             Value(static_cast<std::int32_t>(announced[i]->port)), Value("/bench/")}),
               std::nullopt, zelmor::router::Clock::now());
    loop.deliver();
    const ovanti_osc::types::Packet packet =
        *ovanti_osc::wire::parse(*Message("/bench/fader/1", {Value(0.5f)}).encode());
    auto cpu_ns = [] {
      timespec t{};
      ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
      return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
    };
    constexpr int turns = 20'000;
    double best = 1e300;
    for (int run = 0; run < 5; ++run) {
      const double begin = cpu_ns();
      for (int i = 0; i < turns; ++i) {
        (void)inbound_tx.send(zelmor::osc_in::Inbound{packet, address});
        loop.turn(std::chrono::milliseconds(0));
      }
      best = std::min(best, (cpu_ns() - begin) / turns);
    }
    return best;
  });
}

void report_allocations() {
  Udp sink;
  std::atomic<bool> stop{false};
  std::thread drain([&] {
    char buffer[65536];
    while (!stop.load()) {
      pollfd p{sink.fd, POLLIN, 0};
      if (::poll(&p, 1, 10) > 0) (void)::recv(sink.fd, buffer, sizeof buffer, 0);
    }
  });
  zelmor::config::ChannelConfig plain;
  plain.name = "osc";
  plain.kind = zelmor::config::InputKind::osc;
  zelmor::config::ChannelConfig prefixed = plain;
  prefixed.prefix = "/stage";
  zelmor::config::DestConfig dest;
  dest.name = "engine";
  dest.host = "127.0.0.1";
  dest.port = sink.port;
  dest.subscribe = {"/"};
  dest.kind = zelmor::config::DestKind::engine;
  zelmor::config::DestConfig rewriting = dest;
  rewriting.rewrite = {zelmor::config::Rewrite{"/other/", "/else/", std::nullopt, false}};
  std::printf(
      "router allocations per message: as it came %.2f, prefixed by its input %.2f, "
      "past a destination's rewrite that does not apply %.2f\n",
      allocations_per_message(plain, dest), allocations_per_message(prefixed, dest),
      allocations_per_message(plain, rewriting));
  stop = true;
  drain.join();
}

// The median of several rounds with the least and the most.
struct Spread {
  double median = 0, least = 0, most = 0;
};
Spread spread(std::vector<double> figures) {
  std::sort(figures.begin(), figures.end());
  return {figures[figures.size() / 2], figures.front(), figures.back()};
}
std::string shown(const Spread& s, const char* format) {
  auto one = [&](double v) {
    char text[32];
    std::snprintf(text, sizeof text, format, v);
    return std::string(text);
  };
  return one(s.median) + " (" + one(s.least) + " to " + one(s.most) + ")";
}

}  // namespace

int main() {
  constexpr std::size_t burst = 50'000;
  // The hub and the forwarder run side by side, each message sent to both,
  // so that the machine's load meets both alike; medians over the rounds.
  constexpr int rounds = 5;
  std::printf("forwarding on 127.0.0.1: the hub beside a bare UDP forwarder in the same run, %d rounds\n",
              rounds);
  std::vector<double> hub_rate, bare_rate, rate_ratio;
  for (int r = 0; r < rounds; ++r) {
    auto [hub, bare] = compare(1, burst, 0);
    bare_rate.push_back(bare.rate);
    hub_rate.push_back(hub.rate);
    rate_ratio.push_back(hub.rate / bare.rate);
  }
  std::printf("to 1 destination: hub %s msg/s, bare %s msg/s, ratio %s\n",
              shown(spread(hub_rate), "%.0f").c_str(), shown(spread(bare_rate), "%.0f").c_str(),
              shown(spread(rate_ratio), "%.2f").c_str());
  {
    auto [hub, bare] = compare(8, burst, 0);
    std::printf("to 8 destinations (one round): hub %.0f msg/s, bare %.0f msg/s, ratio %.2f\n", hub.rate,
                bare.rate, hub.rate / bare.rate);
  }
  std::vector<double> hub_median, hub_p99, bare_median, bare_p99, added_median, added_p99;
  for (int r = 0; r < rounds; ++r) {
    auto [hub, bare] = compare(1, 10'000, 10'000);
    hub_median.push_back(hub.median_us);
    hub_p99.push_back(hub.p99_us);
    bare_median.push_back(bare.median_us);
    bare_p99.push_back(bare.p99_us);
    added_median.push_back(hub.median_us - bare.median_us);
    added_p99.push_back(hub.p99_us - bare.p99_us);
  }
  std::printf(
      "latency at 10000 msg/s, 1 destination: hub median %s us, p99 %s us; bare median %s us, p99 %s us\n",
      shown(spread(hub_median), "%.1f").c_str(), shown(spread(hub_p99), "%.1f").c_str(),
      shown(spread(bare_median), "%.1f").c_str(), shown(spread(bare_p99), "%.1f").c_str());
  std::printf("added by the hub over the bare forwarder, round by round: median %s us, p99 %s us\n",
              shown(spread(added_median), "%.1f").c_str(), shown(spread(added_p99), "%.1f").c_str());
  std::printf("router CPU per turn (one packet in, one destination out): %.0f ns\n", turn_cpu_ns());
  std::printf("router CPU per turn (one packet in, to 8 announced devices): %.0f ns\n", turn_cpu_ns(8));
  report_allocations();
  return 0;
}

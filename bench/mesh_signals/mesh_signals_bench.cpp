// A control signal from one hub's router to a destination behind another's,
// through both routers, both mesh threads and the overlay between hub 1 and
// hub 2 of the test network. Each sample is one fresh value routed by A
// every 20 ms; A also sends it to a destination of its own, so that
// `added_p50_ms` is what the mesh adds over one router alone (the Wire's
// 5 ms batching included; raw destinations, no signal delay).
// `BM_MeshSignal/L` runs with L % of the datagrams lost each way
// (vde-wirefilter). The routers turn on the benchmark's thread; the meshes
// run in the hubs' namespaces. `BM_MeshSignalKelp/L` is the same over kelp,
// the default transport, its links direct. `BM_MeshStates` and
// `BM_MeshEvents` (and their `...Kelp`) count signals a second across the
// same link, as `BM_LinkStates/Events` do on the in-memory transport.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bench/test_net.hpp"
#include "ovanti-osc/wire.hpp"
#include "ovanti-zelmor/live/router/loop/tests/mesh_side.hpp"
#include "ovanti-zelmor/mesh/service/tests/kelp_config.hpp"
#include "ovanti-zelmor/mesh/service/tests/overlay_config.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "tests/support/udp.hpp"

namespace {

using namespace zelmor::router;
namespace osc_in = zelmor::osc_in;
using namespace std::chrono_literals;
using ovanti_osc::types::Message;
using ovanti_osc::types::Value;
using ovanti_platform::host::IpAddr;
namespace net = zelmor_bench::test_net;
namespace config = zelmor::config;

zelmor_mesh::HubKey key_of(std::uint8_t n) {
  zelmor_mesh::crypto::Seed seed{};
  seed[0] = n;
  return zelmor_mesh::HubKey::from_seed(seed);
}

config::DestConfig dest(std::string name, std::uint16_t port, std::string subscribe) {
  config::DestConfig d;
  d.name = std::move(name);
  d.host = "127.0.0.1";
  d.port = port;
  d.subscribe = {std::move(subscribe)};
  d.kind = config::DestKind::engine;
  return d;
}

// One hub's router and mesh, and the destination it sends to.
struct Side : testing::MeshSide {
  zelmor_testing::LoopbackUdp out;

  bool make(const std::string& subscribe) {
    config::Config c;
    config::InputConfig in;
    in.name = "local";
    config::ChannelConfig ch;
    ch.name = "osc";
    ch.kind = config::InputKind::osc;
    in.channel.push_back(ch);
    c.input.push_back(in);
    c.dest.push_back(dest("out", out.port, subscribe));
    return MeshSide::make(std::move(c)).has_value();
  }
  // One turn of this router and then `other`'s.
  void turn_with(Side& other) {
    loop->turn(0ms);
    other.loop->turn(0ms);
  }
  // Hands each message that has arrived to `take`, packet by packet, until
  // it answers true or nothing more is there.
  template <typename F>
  void read(F take) const {
    while (auto bytes = out.recv(0ms)) {
      auto packet = ovanti_osc::wire::parse(*bytes);
      if (!packet) continue;
      bool done = false;
      for (const auto& t : packet->messages()) done = take(*t.message) || done;
      if (done) return;
    }
  }
  // The value of the first message under `address` in what has arrived.
  std::optional<std::int32_t> got(const std::string& address) const {
    std::optional<std::int32_t> value;
    read([&](const Message& m) {
      if (!value && m.address == address && !m.args.empty())
        if (auto* v = std::get_if<std::int32_t>(&m.args[0])) value = *v;
      return value.has_value();
    });
    return value;
  }
};

double at(std::vector<double>& v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

// `on` is the meshes' `[mesh]` at a hub's address.
using MeshOn = config::MeshConfig (*)(std::string, std::uint16_t);

// A and B with their meshes up, B joined to A by ticket and B's wish known
// to A, the wire losing `loss` % of the datagrams each way; false (and the
// run skipped) when any of it fails. `subscribe_a` is what A's own
// destination takes.
bool linked(benchmark::State& state, Side& a, Side& b, MeshOn on, std::int64_t loss, const std::string& subscribe_a) {
  if (!a.make(subscribe_a) || !b.make("/zelmor/mesh/")) {
    state.SkipWithError("a router did not start");
    return false;
  }
  const auto started = [&](Side& side, int hub, std::uint8_t n) {
    return net::in_ns(net::hub_ns(hub), [&] {
      return side.mesh
          ->start(on("10.77.0." + std::to_string(hub), 0),
                  key_of(n), hub == 1 ? "a" : "b", {}, 2, 48000, {})
          .has_value();
    });
  };
  if (!started(a, 1, 1) || !started(b, 2, 2)) {
    state.SkipWithError("a mesh did not start");
    return false;
  }
  const std::string ticket = a.mesh->invite(std::nullopt, "jam")->ticket;
  if (!net::in_ns(net::hub_ns(2), [&] { return b.mesh->join(std::nullopt, ticket).has_value(); })) {
    state.SkipWithError("B did not join A");
    return false;
  }
  const auto wished = [&] {
    auto status = a.mesh->status_of(std::nullopt);
    return status && status->peers.size() == 1 && !status->peers[0].wants.empty();
  };
  for (auto until = Clock::now() + 10s; !wished() && Clock::now() < until;) a.turn_with(b);
  if (!wished()) {
    state.SkipWithError("B's wish never reached A");
    return false;
  }
  if (loss > 0) {
    const std::string impair = "sh " + net::kSupport + "/test_net.sh impair " + net::dir + " 0 0 " + std::to_string(loss);
    if (std::system(impair.c_str()) != 0) {
      state.SkipWithError("the wire could not be impaired");
      return false;
    }
  }
  return true;
}

// The wire clean again and both meshes stopped.
void part(Side& a, Side& b, std::int64_t loss) {
  if (loss > 0) {
    const std::string clean = "sh " + net::kSupport + "/test_net.sh clean " + net::dir;
    [[maybe_unused]] const int cleaned = std::system(clean.c_str());
  }
  a.mesh->stop();
  b.mesh->stop();
}

// What a side counts of the signals between it and its one peer.
zelmor::mesh::signals::Counts counts_of(Side& side) {
  auto status = side.mesh->status_of(std::nullopt);
  if (!status || status->peers.size() != 1) return {};
  return status->peers[0].signals;
}

void mesh_signal(benchmark::State& state, MeshOn on) {
  const auto loss = state.range(0);
  Side a, b;
  if (!linked(state, a, b, on, loss, "/bench/")) return;
  const auto turn = [&] { a.turn_with(b); };

  const std::string remote = a.mesh->whoami(std::nullopt)->key.segment();
  const std::string across = "/zelmor/mesh/" + remote + "/osc/bench/x";
  const SockAddr sender{IpAddr::v4(127, 0, 0, 1), 45000};
  std::vector<double> local, mesh, added;
  std::int32_t value = 0;
  std::size_t missed = 0;
  for (auto _ : state) {
    ++value;
    const auto sent = Clock::now();
    a.loop->net(sender, Message("/bench/x", {Value(value)}), std::nullopt, sent);
    std::optional<Clock::time_point> here, there;
    const auto until = sent + 1s;
    while ((!here || !there) && Clock::now() < until) {
      turn();
      if (!here && a.got("/bench/x") == value) here = Clock::now();
      if (!there && b.got(across) == value) there = Clock::now();
    }
    if (!here || !there) {
      ++missed;
    } else {
      const auto ms = [&](Clock::time_point t) { return std::chrono::duration<double, std::milli>(t - sent).count(); };
      local.push_back(ms(*here));
      mesh.push_back(ms(*there));
      added.push_back(ms(*there) - ms(*here));
    }
    for (auto next = Clock::now() + 20ms; Clock::now() < next;) turn();
  }
  part(a, b, loss);
  state.counters["local_p50_ms"] = at(local, 0.5);
  state.counters["mesh_p50_ms"] = at(mesh, 0.5);
  state.counters["mesh_p99_ms"] = at(mesh, 0.99);
  state.counters["added_p50_ms"] = at(added, 0.5);
  state.counters["missed"] = static_cast<double>(missed);
}

// Signals a second across the link: `BM_MeshStates/R/L` offers A's router
// R state changes a second over 64 addresses for two seconds,
// `BM_MeshEvents/R/L` R fresh events a second, then the loops turn 300 ms
// more to drain, with L % of the datagrams lost each way. Counters:
// `delivered_per_s` the signals B's wire handed on a second (as the
// in-memory `BM_LinkStates/Events` count them), `arrived_per_s` those that
// reached B's destination, `over` what A's wire sent past its budget in the
// run (the rate where it first counts is the link's steady capacity),
// `missing` the events B's destination never got. `...Kelp` is the same
// over kelp.
void mesh_rate(benchmark::State& state, MeshOn on, bool events) {
  const auto rate = static_cast<std::uint64_t>(state.range(0));
  const auto loss = state.range(1);
  Side a, b;
  if (!linked(state, a, b, on, loss, "/unused/")) return;
  const std::string across = "/zelmor/mesh/" + a.mesh->whoami(std::nullopt)->key.segment() + "/osc/bench/";
  const SockAddr sender{IpAddr::v4(127, 0, 0, 1), 45000};
  const auto sent_before = counts_of(a);
  const auto heard_before = counts_of(b);
  std::uint64_t offered = 0, arrived = 0, seconds = 0;
  std::set<std::string> got;
  const auto take = [&](const Message& m) {
    if (!m.address.starts_with(across)) return false;
    ++arrived;
    if (events) got.insert(m.address);
    return false;
  };
  for (auto _ : state) {
    const auto start = Clock::now();
    for (std::uint64_t ms = 0; ms < 2300; ++ms) {
      const std::uint64_t due = ms >= 2000 ? 0 : rate * (ms + 1) / 1000 - rate * ms / 1000;
      for (std::uint64_t k = 0; k < due; ++k, ++offered) {
        const auto value = Value(static_cast<std::int32_t>(offered));
        if (events)
          a.loop->net(sender, Message("/bench/pad/" + std::to_string(offered) + "/tap", {value}), std::nullopt,
                      Clock::now());
        else
          a.loop->net(sender, Message("/bench/fader/" + std::to_string(offered % 64), {value}), std::nullopt,
                      Clock::now());
      }
      for (const auto next = start + std::chrono::milliseconds(ms + 1); Clock::now() < next;) {
        a.turn_with(b);
        b.read(take);
      }
    }
    seconds += 2;
  }
  const auto sent = counts_of(a);
  const auto heard = counts_of(b);
  part(a, b, loss);
  const auto per_s = [&](std::uint64_t n) { return static_cast<double>(n) / static_cast<double>(seconds); };
  state.counters["delivered_per_s"] = per_s(heard.received - heard_before.received);
  state.counters["arrived_per_s"] = per_s(arrived);
  state.counters["over"] = static_cast<double>(sent.over - sent_before.over);
  if (events) state.counters["missing"] = static_cast<double>(offered - got.size());
}

void rates(benchmark::internal::Benchmark* b) {
  for (int loss : {0, 5})
    for (int rate : {25, 50, 100, 200, 400, 1600}) b->Args({rate, loss});
}

void BM_MeshStates(benchmark::State& state) { mesh_rate(state, zelmor::mesh::testing::overlay, false); }
void BM_MeshEvents(benchmark::State& state) { mesh_rate(state, zelmor::mesh::testing::overlay, true); }
void BM_MeshStatesKelp(benchmark::State& state) { mesh_rate(state, zelmor::mesh::testing::kelp, false); }
void BM_MeshEventsKelp(benchmark::State& state) { mesh_rate(state, zelmor::mesh::testing::kelp, true); }
BENCHMARK(BM_MeshStates)->Apply(rates)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MeshEvents)->Apply(rates)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MeshStatesKelp)->Apply(rates)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MeshEventsKelp)->Apply(rates)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MeshSignal(benchmark::State& state) { mesh_signal(state, zelmor::mesh::testing::overlay); }
BENCHMARK(BM_MeshSignal)->Arg(0)->Arg(5)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MeshSignalKelp(benchmark::State& state) { mesh_signal(state, zelmor::mesh::testing::kelp); }
BENCHMARK(BM_MeshSignalKelp)->Arg(0)->Arg(5)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (auto quiet = zelmor::logger::Filter::parse("warn")) zelmor::logger::set_filter_for_tests(*quiet);
  return net::main("bench-mesh_signals", argc, argv);
}

// A control signal from one hub's router to a destination behind another's,
// through both routers, both mesh threads and the overlay between hub 1 and
// hub 2 of the test network. Each sample is one fresh value routed by A
// every 20 ms; A also sends it to a destination of its own, so that
// `added_p50_ms` is what the mesh adds over one router alone (the Wire's
// 5 ms batching included; raw destinations, no signal delay).
// `BM_MeshSignal/L` runs with L % of the datagrams lost each way
// (vde-wirefilter). The routers turn on the benchmark's thread; the meshes
// run in the hubs' namespaces. `BM_MeshSignalKelp/L` is the same over kelp,
// the default transport, its links direct.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/test_net.hpp"
#include "ovanti-osc/wire.hpp"
#include "ovanti-zelmor/live/router/loop/tests/mesh_side.hpp"
#include "ovanti-zelmor/mesh/mesh/tests/kelp_config.hpp"
#include "ovanti-zelmor/mesh/mesh/tests/overlay_config.hpp"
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
  // The value of the first message under `address` in what has arrived.
  std::optional<std::int32_t> got(const std::string& address) const {
    while (auto bytes = out.recv(0ms)) {
      auto packet = ovanti_osc::wire::parse(*bytes);
      if (!packet) continue;
      for (const auto& t : packet->messages())
        if (t.message->address == address && !t.message->args.empty())
          if (auto* v = std::get_if<std::int32_t>(&t.message->args[0])) return *v;
    }
    return std::nullopt;
  }
};

double at(std::vector<double>& v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

// `on` is the meshes' `[mesh]` at a hub's address.
using MeshOn = config::MeshConfig (*)(std::string, std::uint16_t);

void mesh_signal(benchmark::State& state, MeshOn on) {
  const auto loss = state.range(0);
  Side a, b;
  if (!a.make("/bench/") || !b.make("/zelmor/mesh/")) {
    state.SkipWithError("a router did not start");
    return;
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
    return;
  }
  const std::string ticket = a.mesh->invite(std::nullopt, "jam")->ticket;
  if (!net::in_ns(net::hub_ns(2), [&] { return b.mesh->join(std::nullopt, ticket).has_value(); })) {
    state.SkipWithError("B did not join A");
    return;
  }
  const auto turn = [&] {
    a.loop->turn(0ms);
    b.loop->turn(0ms);
  };
  const auto wished = [&] {
    auto status = a.mesh->status_of(std::nullopt);
    return status && status->peers.size() == 1 && !status->peers[0].wants.empty();
  };
  for (auto until = Clock::now() + 10s; !wished() && Clock::now() < until;) turn();
  if (!wished()) {
    state.SkipWithError("B's wish never reached A");
    return;
  }
  if (loss > 0) {
    const std::string impair = "sh " + net::kSupport + "/test_net.sh impair " + net::dir + " 0 0 " + std::to_string(loss);
    if (std::system(impair.c_str()) != 0) {
      state.SkipWithError("the wire could not be impaired");
      return;
    }
  }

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
  if (loss > 0) {
    const std::string clean = "sh " + net::kSupport + "/test_net.sh clean " + net::dir;
    [[maybe_unused]] const int cleaned = std::system(clean.c_str());
  }
  a.mesh->stop();
  b.mesh->stop();
  state.counters["local_p50_ms"] = at(local, 0.5);
  state.counters["mesh_p50_ms"] = at(mesh, 0.5);
  state.counters["mesh_p99_ms"] = at(mesh, 0.99);
  state.counters["added_p50_ms"] = at(added, 0.5);
  state.counters["missed"] = static_cast<double>(missed);
}

void BM_MeshSignal(benchmark::State& state) { mesh_signal(state, zelmor::mesh::testing::overlay); }
BENCHMARK(BM_MeshSignal)->Arg(0)->Arg(5)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MeshSignalKelp(benchmark::State& state) { mesh_signal(state, zelmor::mesh::testing::kelp); }
BENCHMARK(BM_MeshSignalKelp)->Arg(0)->Arg(5)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (auto quiet = zelmor::logger::Filter::parse("warn")) zelmor::logger::set_filter_for_tests(*quiet);
  return net::main("bench-mesh_signals", argc, argv);
}

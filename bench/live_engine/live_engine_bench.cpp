// The live engine's costs in the router's turn, against their budgets: a
// rebuild of the tables of four claimed surfaces of 48 rows and an OSC
// mapping of 200 rows, 1 ms (it runs whenever the sync settings or the
// claimed surfaces change); and one control move that drives 8 bound
// targets, 2 µs (every surface signal). Then, on a running router on
// 127.0.0.1: an OSC input's mapped row, `/slider/1` in to its forward at a
// UDP destination (median and 99th percentile; 0.5 ms and 2 ms), and the
// router's added time per routed message with those tables compiled
// (5 µs).
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include <string>
#include <vector>

#include "ovanti-osc/wire.hpp"
#include "ovanti-zelmor/live/router/engine/engine.hpp"
#include "ovanti-zelmor/live/router/loop/hub.hpp"
#include "ovanti-zelmor/setup/control/mapping.hpp"
#include "tests/support/budget.hpp"
#include "tests/support/udp.hpp"

namespace {

using zelmor::router::Engine;
using zelmor::router::SyncState;
using zelmor_api::control::MappingRow;
namespace mapping = zelmor::control::mapping;

// Eight channels, four Launch Control XLs on their default rows, an OSC
// input mapped by 200 rows.
SyncState hub() {
  SyncState s;
  for (int i = 0; i < 8; ++i) {
    auto c =
        zelmor::inputs::InputChannel::make("ch" + std::to_string(i + 1), zelmor_api::state::InputKind::audio);
    c.set_source("rtp:" + std::to_string(9000 + 2 * i));
    s.inputs.channels.push_back(std::move(c));
  }
  s.inputs.number_keys();
  std::vector<MappingRow> rows;
  for (int i = 0; i < 200; ++i)
    rows.push_back({"/slider/" + std::to_string(i),
                    "mix/main/channel/#" + std::to_string(i % 8 + 1) + "/gain", std::nullopt, std::nullopt,
                    std::nullopt, std::nullopt});
  s.mappings.push_back({"td", "osc", std::move(rows)});
  return s;
}

std::shared_ptr<zelmor::surfaces::Surfaces> four_surfaces() {
  auto surfaces = zelmor::surfaces::Surfaces::make();
  for (int i = 0; i < 4; ++i)
    surfaces->add("launch-control-xl-" + std::to_string(i + 1), "launch-control-xl", {"port"},
                  *mapping::layout_of("launch-control-xl"));
  return surfaces;
}

void BM_Compile(benchmark::State& state) {
  Engine engine(four_surfaces());
  const SyncState sync = hub();
  engine.set_sync(sync);
  std::vector<std::string> outputs{"a"};
  for (auto _ : state) {
    // A new output list marks the tables for a rebuild.
    outputs[0] = outputs[0] == "a" ? "b" : "a";
    engine.set_outputs(outputs);
    engine.compile();
  }
  std::size_t bounds = 0;
  for (const auto& t : engine.bound_tables()) bounds += t.bounds.size();
  state.counters["bounds"] = static_cast<double>(bounds);
}
BENCHMARK(BM_Compile);

void BM_MoveEightTargets(benchmark::State& state) {
  Engine engine;
  SyncState sync = hub();
  std::vector<MappingRow> rows;
  for (int i = 0; i < 8; ++i)
    rows.push_back({"/fader", "mix/main/channel/#" + std::to_string(i + 1) + "/gain",
                    zelmor_api::control::Response::jump, std::nullopt, std::nullopt, std::nullopt});
  sync.mappings = {{"td", "osc", std::move(rows)}};
  engine.set_sync(sync);
  engine.compile();
  zelmor::router::Applied applied;
  float v = 0.1f;
  const auto now = std::chrono::steady_clock::now();
  for (auto _ : state) {
    v = v > 0.8f ? 0.1f : v + 0.01f;
    applied = {};
    engine.move_control(0, 0, v, now, applied);
    benchmark::DoNotOptimize(applied);
  }
}
BENCHMARK(BM_MoveEightTargets);

using namespace std::chrono_literals;
using ovanti_osc::types::Message;
using ovanti_osc::types::Value;
namespace router = zelmor::router;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

zelmor::config::Config with_td(std::uint16_t td_port, std::uint16_t sink_port) {
  zelmor::config::Config config;
  config.osc.listen_port = 0;
  zelmor::config::InputConfig input;
  input.name = "local";
  zelmor::config::ChannelConfig td;
  td.name = "td";
  td.kind = zelmor::config::InputKind::osc;
  td.port = td_port;
  input.channel.push_back(td);
  config.input.push_back(input);
  zelmor::config::DestConfig dest;
  dest.name = "lights";
  dest.host = "127.0.0.1";
  dest.port = sink_port;
  dest.kind = zelmor::config::DestKind::engine;
  config.dest.push_back(dest);
  return config;
}

// The sync settings with `td` mapped: `/slider/1` forwarded to the first OSC
// output as `/x`, beside the 200 rows and the channels of `hub()`.
std::shared_ptr<const SyncState> mapped(const zelmor::config::Config& config) {
  auto sync = std::make_shared<SyncState>(SyncState::from_config(config));
  SyncState tables = hub();
  std::vector<MappingRow> rows = tables.mappings[0].rows;
  rows.insert(rows.begin(),
              MappingRow{"/slider/1", "osc/#1/x", std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  sync->mappings = {{"td", "osc", std::move(rows)}};
  return sync;
}

void mapped_row_latency() {
  zelmor_testing::LoopbackUdp sink, sender;
  std::uint16_t td_port = 0;
  {
    const zelmor_testing::LoopbackUdp probe;  // a free port, let go for the hub
    td_port = probe.port;
  }
  zelmor::config::Config config = with_td(td_port, sink.port);
  auto wake = std::make_shared<ovanti_rt::Parker>();
  auto [commands_tx, commands_rx] = ovanti_rt::locked_queue<router::RouterCmd>(16, wake);
  router::HubOptions options;
  options.bind_host = "127.0.0.1";
  options.host = std::make_shared<ovanti_platform::host::SimulatedHost>();
  options.wake = wake;
  router::ConsoleSide console;
  console.commands = std::move(commands_rx);
  options.console = std::move(console);
  auto hub = router::Hub::spawn(config, true, std::move(options));
  if (!hub) std::abort();
  (void)commands_tx.send(router::command::Sync{mapped(config)});
  std::this_thread::sleep_for(300ms);
  std::vector<double> us;
  for (int i = 0; i < 2000; ++i) {
    const auto bytes = *Message("/slider/1", {Value(0.5f), Value(std::int64_t{now_ns()})}).encode();
    sender.send(td_port, bytes);
    for (auto got = sink.recv(100ms); got; got = sink.recv(0ms)) {
      auto packet = ovanti_osc::wire::parse(*got);
      if (!packet) continue;
      for (const auto& m : packet->messages())
        if (m.message->address == "/x" && m.message->args.size() == 2)
          us.push_back(static_cast<double>(now_ns() - std::get<std::int64_t>(m.message->args[1])) / 1000.0);
      break;
    }
    std::this_thread::sleep_for(1ms);
  }
  std::sort(us.begin(), us.end());
  if (us.empty()) {
    std::printf("mapped row: nothing arrived\n");
    return;
  }
  std::printf(
      "mapped row /slider/1 to its forward at a UDP destination: %zu of 2000, median %.1f us, p99 %.1f us "
      "(budgets 500 us, 2000 us)\n",
      us.size(), us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)]);
}

// The router thread's CPU per routed message from another source, with and
// without the tables of four surfaces and 200 OSC rows compiled.
double route_cpu_ns(bool tables) {
  zelmor_testing::LoopbackUdp sink;
  zelmor::config::Config config = with_td(0, sink.port);
  config.input[0].channel[0].port.reset();
  auto wake = std::make_shared<ovanti_rt::Parker>();
  auto [inbound_tx, inbound_rx] = ovanti_rt::locked_queue<zelmor::osc_in::Inbound>(1024, wake);
  auto [tagged_tx, tagged_rx] = ovanti_rt::locked_queue<zelmor::osc_in::Tagged>(1024, wake);
  router::Setup setup;
  setup.config = config;
  setup.host = std::make_shared<ovanti_platform::host::SimulatedHost>();
  setup.wake = wake;
  setup.inbound = std::move(inbound_rx);
  setup.tagged = std::move(tagged_rx);
  setup.send_host = "127.0.0.1";
  router::ConsoleSide console;
  if (tables) console.surfaces = four_surfaces();
  setup.console = std::move(console);
  auto loop = router::Loop::make(std::move(setup));
  if (!loop) std::abort();
  if (tables) (*loop)->command(router::command::Sync{mapped(config)}, router::Clock::now());
  const router::SockAddr from{ovanti_platform::host::IpAddr::v4(127, 0, 0, 1), 45000};
  const Message message("/bench/fader/1", {Value(0.5f)});
  auto cpu = [] {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
  };
  double best = 1e300;
  for (int run = 0; run < 5; ++run) {
    const double begin = cpu();
    for (int i = 0; i < 20'000; ++i) {
      (*loop)->net(from, message, std::nullopt, router::Clock::now());
      (*loop)->deliver();
    }
    best = std::min(best, (cpu() - begin) / 20'000);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int failed = zelmor_bench::run_with_budgets(
      argc, argv, {{"BM_Compile", 1'000'000.0, "rebuild"}, {"BM_MoveEightTargets", 2'000.0, "move"}});
  if (failed != 0) return failed;
  mapped_row_latency();
  const double bare = route_cpu_ns(false), with = route_cpu_ns(true);
  std::printf(
      "router CPU per routed message: %.0f ns without tables, %.0f ns with four surfaces' and 200 OSC "
      "rows' tables, added %.0f ns (budget 5000 ns)\n",
      bare, with, with - bare);
  return 0;
}

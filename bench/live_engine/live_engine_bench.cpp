// The live engine's costs in the router's turn, against their budgets: a
// rebuild of the tables of four claimed surfaces of 48 rows and an OSC
// mapping of 200 rows, 1 ms (it runs whenever the sync settings or the
// claimed surfaces change); and one control move that drives 8 bound
// targets, 2 µs (every surface signal).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ovanti-zelmor/live/router/engine.hpp"
#include "ovanti-zelmor/setup/control/mapping.hpp"
#include "tests/support/budget.hpp"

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

std::shared_ptr<zelmor::shared_io::Surfaces> four_surfaces() {
  auto surfaces = zelmor::shared_io::make_surfaces();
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

}  // namespace

int main(int argc, char** argv) {
  return zelmor_bench::run_with_budgets(
      argc, argv, {{"BM_Compile", 1'000'000.0, "rebuild"}, {"BM_MoveEightTargets", 2'000.0, "move"}});
}

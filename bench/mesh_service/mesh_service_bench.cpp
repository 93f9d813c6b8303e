// The mesh service as a running hub has it: `BM_MeshThreadIdle` is the mesh
// thread with one overlay mesh and no peer, read from the system's own
// account of that thread (its run time and its turns, each turn ending in
// its 1 ms sleep): the share of one core it takes, and its turns' run times
// at the median and the 99th percentile, each turn seen alone between two
// readings. `BM_MeshStart` is a start over the overlay (bind, session,
// thread) and its stop. Runs itself inside a private network namespace, on
// its loopback.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/test_net.hpp"
#include "ovanti-zelmor/mesh/service/mesh.hpp"
#include "ovanti-zelmor/mesh/service/tests/overlay_config.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "tests/support/thread_cpu.hpp"

namespace {

using zelmor::mesh::Mesh;

using zelmor::mesh::testing::overlay;

bool start(Mesh& mesh) {
  return mesh
      .start(overlay(), zelmor_mesh::HubKey::from_seed(zelmor_mesh::crypto::Seed{}), "bench",
             ovanti_time::timeline::Timeline{}, 2, 48000, {})
      .has_value();
}

// The mesh thread's schedstat file: the task whose name the thread set
// (the kernel keeps its first 15 bytes).
std::optional<std::filesystem::path> mesh_thread() {
  for (int tries = 0; tries < 100; ++tries) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream comm(task.path() / "comm");
      std::string name;
      std::getline(comm, name);
      if (name == std::string("ovanti-zelmor mesh").substr(0, 15)) return task.path() / "schedstat";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

void BM_MeshThreadIdle(benchmark::State& state) {
  Mesh mesh;
  if (!start(mesh)) {
    state.SkipWithError("the mesh did not start");
    return;
  }
  auto task = mesh_thread();
  if (!task) {
    state.SkipWithError("no mesh thread found");
    return;
  }
  std::vector<double> turns;
  double share = 0;
  for (auto _ : state) {
    // A second of the thread, read every 200 µs: a reading one slice on
    // from the last holds one turn's run time.
    const auto begin = std::chrono::steady_clock::now();
    const zelmor_testing::Schedstat first = zelmor_testing::schedstat(*task);
    zelmor_testing::Schedstat last = first;
    while (std::chrono::steady_clock::now() - begin < std::chrono::seconds(1)) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      const zelmor_testing::Schedstat now = zelmor_testing::schedstat(*task);
      if (now.slices == last.slices + 1) turns.push_back(static_cast<double>(now.ran - last.ran) / 1000.0);
      last = now;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    share += static_cast<double>(last.ran - first.ran) / 1e9 / wall;
  }
  mesh.stop();
  std::sort(turns.begin(), turns.end());
  const auto at = [&](double q) {
    return turns.empty() ? 0.0
                         : turns[std::min(turns.size() - 1, static_cast<std::size_t>(q * turns.size()))];
  };
  state.counters["core_share"] = share / static_cast<double>(state.iterations());
  state.counters["turn_p50_us"] = at(0.5);
  state.counters["turn_p99_us"] = at(0.99);
  state.counters["turns_seen"] = static_cast<double>(turns.size());
}

void BM_MeshStart(benchmark::State& state) {
  Mesh mesh;
  for (auto _ : state) {
    if (!start(mesh)) {
      state.SkipWithError("the mesh did not start");
      return;
    }
    state.PauseTiming();
    mesh.stop();
    state.ResumeTiming();
  }
}

BENCHMARK(BM_MeshThreadIdle)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeshStart)->Iterations(200)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (!zelmor_bench::test_net::in_private_net("bench-mesh_service", argc, argv)) return 1;
  // Each start's line would drown the figures.
  if (auto quiet = zelmor::logger::Filter::parse("warn")) zelmor::logger::set_filter_for_tests(*quiet);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

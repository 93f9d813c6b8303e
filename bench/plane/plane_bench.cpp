// Requests through the control plane, as a client's call makes them: a cheap
// read and a small edit (commit, patch, history, journal line), each waited
// for on the caller's thread; and one commit's time on a large setup.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <benchmark/benchmark.h>

#include "bench/plane/setup.hpp"
#include "ovanti-zelmor/control_plane/plane/plane.hpp"
#include "zelmor-api/local.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zelmor::plane;
using namespace zelmor::plane::bench;

void BM_CheapReadThroughThePlane(benchmark::State& state) {
  Folder f;
  Plane plane(std::make_shared<Exec>(Store::make(init(f.dir / "zelmor.toml", 1, 8))));
  zelmor_api::LocalZelmorApi api(plane.caller(Author::gui));
  for (auto _ : state) {
    auto call = api.changes_since({});
    auto out = block_on(call);
    must_succeed(out, "changes_since");
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CheapReadThroughThePlane)->UseRealTime();

void BM_SmallEditThroughThePlane(benchmark::State& state) {
  Folder f;
  Plane plane(std::make_shared<Exec>(Store::make(init(f.dir / "zelmor.toml", 1, 8))));
  zelmor_api::LocalZelmorApi api(plane.caller(Author::gui));
  float gain = 0.5F;
  for (auto _ : state) {
    gain = gain == 0.5F ? 0.25F : 0.5F;
    auto call = api.set_mix_gain({"main", "ch0", gain});
    auto out = block_on(call);
    must_succeed(out, "set_mix_gain");
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SmallEditThroughThePlane)->UseRealTime();

// The state model's large setup (64 input channels, 16 mixes of 64 gains,
// 64 destinations): one gain moved projects, diffs and records it all.
void BM_CommitOnALargeSetup(benchmark::State& state) {
  Folder f;
  auto store = Store::make(init(f.dir / "zelmor.toml", 16, 64, 64));
  float gain = 0.5F;
  for (auto _ : state) {
    gain = gain == 0.5F ? 0.25F : 0.5F;
    auto out = store->set_mix_gain("main", "ch0", gain);
    must_succeed(out, "set_mix_gain");
    benchmark::DoNotOptimize(out);
    benchmark::DoNotOptimize(store->patches().take_pages());
  }
}
BENCHMARK(BM_CommitOnALargeSetup)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

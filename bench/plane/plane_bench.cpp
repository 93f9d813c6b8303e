// Requests through the control plane, as a client's call makes them: a cheap
// read and a small edit (commit, patch, history, journal line), each waited
// for on the caller's thread; and one commit's time on a large setup.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <benchmark/benchmark.h>

#include "ovanti-zelmor/api/plane/plane.hpp"
#include "zelmor-api/local.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zelmor::plane;

struct Folder {
  fs::path dir = fs::temp_directory_path() / ("plane-bench-" + std::to_string(::getpid()));
  Folder() {
    fs::create_directories(dir);
    std::ofstream(dir / "zelmor.toml") << "[sync]\nsignal_delay_ms = 0\n";
  }
  ~Folder() { fs::remove_all(dir); }
};

// A refused call stops the bench: timing refusals would measure the wrong path.
template <class R>
void must_succeed(const R& result, const char* what) {
  if (result) return;
  std::fprintf(stderr, "%s refused: %s\n", what, result.error().message.c_str());
  std::exit(1);
}

// `channels` audio inputs, `main` and `mixes - 1` mixes of their own, each
// hearing every channel, and `dests` destinations.
StoreInit init(const fs::path& config, int mixes, int channels, int dests = 0) {
  zelmor::config::Config c;
  zelmor::config::InputConfig local;
  local.name = "local";
  for (int i = 0; i < channels; ++i) {
    zelmor::config::ChannelConfig ch;
    ch.name = "ch" + std::to_string(i);
    ch.kind = zelmor::config::InputKind::audio;
    ch.source = "Interface in " + std::to_string(i + 1);
    local.channel.push_back(std::move(ch));
  }
  c.input.push_back(std::move(local));
  for (int m = 0; m < mixes; ++m) {
    zelmor::config::MixConfig mix;
    mix.name = m == 0 ? "main" : "mix" + std::to_string(m);
    for (int i = 0; i < channels; ++i) mix.gains["ch" + std::to_string(i)] = 0.8F;
    c.mix.push_back(std::move(mix));
  }
  for (int d = 0; d < dests; ++d) {
    zelmor::config::DestConfig dest;
    dest.name = "dest" + std::to_string(d);
    dest.host = "10.0.0." + std::to_string(d + 1);
    dest.port = static_cast<std::uint16_t>(9000 + d);
    dest.filter = {"/zelmor/", "/ext/", "-/zelmor/hub/"};
    if (d % 4 == 0) dest.rtp_port = static_cast<std::uint16_t>(5000 + d);
    c.dest.push_back(std::move(dest));
  }
  StoreInit out;
  out.sync = Sync::from_config(c);
  out.setup = Setup::from_config(c);
  out.config = zelmor::config::ConfigFile{config, std::nullopt, zelmor::config::Source::CommandLine};
  return out;
}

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
    benchmark::DoNotOptimize(store->take_page_queue());
  }
}
BENCHMARK(BM_CommitOnALargeSetup)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

// A vibe tried against a take: 60 s of stereo audio at 48 kHz through a
// routing of the take's channel and two it cannot feed, `main` and
// `replays` rendered and measured, a thousand events counted against four
// destinations. The figure is how many times faster than the take plays:
// the time a `vibe_try` call keeps its caller waiting per second of take.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "ovanti-zelmor/takes/record/folder.hpp"
#include "ovanti-zelmor/takes/record/meta.hpp"
#include "ovanti-zelmor/takes/record/wav.hpp"
#include "ovanti-zelmor/takes/trial/trial.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zelmor;

constexpr std::uint32_t kRate = 48000;
constexpr double kSeconds = 60;

struct TakeFolder {
  fs::path dir = fs::temp_directory_path() / ("bench-trial-" + std::to_string(::getpid()));
  TakeFolder() {
    fs::create_directories(dir);
    takes::Meta meta;
    meta.version = 1;
    meta.sample_rate = kRate;
    meta.channels = 2;
    meta.packet_frames = 256;
    meta.duration_us = static_cast<std::uint64_t>(kSeconds * 1e6);
    (void)takes::write_meta(dir, takes::meta_text(meta));
    auto log = takes::EventLog::create(dir / "events.bin");
    for (int i = 0; i < 1000; ++i) {
      std::vector<std::uint8_t> payload{0, 0};
      auto bytes = ovanti_osc::types::Message(i % 2 ? "/light/dim" : "/fader/1").arg(0.5f).encode();
      payload.insert(payload.end(), bytes->begin(), bytes->end());
      (void)log->record(takes::Kind::osc, static_cast<std::uint64_t>(i) * 60'000, payload);
    }
    (void)log->flush();
    auto w = takes::wav::Writer::create(dir / "audio.wav", kRate, 2, takes::wav::Bext::make(kRate, 2, "take", "b", 0, 0));
    std::vector<float> second(kRate * 2);
    for (int s = 0; s < static_cast<int>(kSeconds); ++s) {
      for (std::uint32_t i = 0; i < kRate; ++i)
        second[2 * i] = second[2 * i + 1] = static_cast<float>(0.3 * std::sin((s * kRate + i) * 0.0573));
      (void)w->append(second);
    }
    (void)w->flush();
  }
  ~TakeFolder() { fs::remove_all(dir); }
};

trial::Trial routing() {
  trial::Trial t;
  t.vibe = "bench";
  t.routing = "bench";
  auto in = [](std::string label, std::int32_t slot) {
    ovanti_mix::MixInput i;
    i.source = ovanti_mix::MixSource::tape(label);
    i.label = std::move(label);
    i.slot = slot;
    return i;
  };
  t.mix.inputs = {in("local·mic", 1), in(trial::kTakeChannel, 2), in("band·drums", 3)};
  ovanti_mix::MonitorSum replays;
  replays.gains = {{2, 0.5f}};
  replays.mix_slot = 1;
  t.monitor.entries = {{"main", std::nullopt}, {"replays", replays}};
  for (const char* name : {"lights", "desk", "video", "stage"}) {
    config::DestConfig d;
    d.name = name;
    d.filter = {std::string("/") + name + "/"};
    t.dests.push_back(d);
  }
  return t;
}

void BM_TrialOfAMinute(benchmark::State& state) {
  static TakeFolder folder;
  auto take = takes::Take::open(folder.dir);
  if (!take) {
    state.SkipWithError(take.error().to_string().c_str());
    return;
  }
  const trial::Trial t = routing();
  for (auto _ : state) {
    auto tried = t.run(*take, std::nullopt);
    benchmark::DoNotOptimize(tried);
  }
  // Seconds of take rendered per second of wall time.
  state.counters["x_real_time"] =
      benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TrialOfAMinute)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();

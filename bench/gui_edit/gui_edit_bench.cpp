// The window's edits on a hub of 64 channels: one gain moved through the
// application object (the call, its state sync and snapshots) against the
// same call made straight to the plane, and a 60-step fader drag carried as
// one gesture; and the add sheet's `probe_levels` while a device is probed,
// one call every 33 ms through `block_on` on the main thread, as the sheet's
// frames make it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stop_token>
#include <thread>
#include <vector>

#include "bench/plane/setup.hpp"
#include "ovanti-zelmor/audio/monitor/probe.hpp"
#include "ovanti-zelmor/control_plane/plane/ops_outputs.hpp"
#include "ovanti-zelmor/gui/application/app/app.hpp"
#include "ovanti-zelmor/shell/main_loop/main_loop.hpp"
#include "zelmor-api/local.hpp"

namespace {

using namespace zelmor;
using namespace zelmor::plane::bench;

// The members build on one another in the order declared: the plane's file lies in `folder`, `api`
// calls `plane`, and `ui` works through `api`. Destruction runs the other way, so the window goes
// first and the folder last.
struct Hub {
  Folder folder;
  plane::Plane plane{std::make_shared<plane::Exec>(plane::Store::make(init(folder.dir / "zelmor.toml", 1, 64)))};
  std::shared_ptr<zelmor_api::LocalZelmorApi> api =
      std::make_shared<zelmor_api::LocalZelmorApi>(plane.caller(plane::Author::gui));
  std::unique_ptr<gui::app::ZelmorUi> ui = std::make_unique<gui::app::ZelmorUi>(
      api, std::make_shared<zelmor_api::ring::Rings>(zelmor_api::ring::rings().second));
  // The window polls once here, which keeps the cost of its first poll out of the timed loops.
  Hub() { (void)ui->poll_at(1'000'000); }
};

// Alternates 0.8 (even) and 0.5 (odd), so no call repeats the gain of the one before it and each
// is a real change.
float gain_at(std::int64_t i) { return (i % 2) ? 0.5F : 0.8F; }

// The baseline for the next benchmark: the same mix gain on the same kind of hub, but without the
// window's `send`. The difference between the two figures is the window's share.
void BM_OneGainThroughThePlaneAlone(benchmark::State& state) {
  Hub hub;
  std::int64_t i = 0;
  for (auto _ : state) {
    auto done = main_loop::block_on(hub.api->set_mix_gain({"main", "ch7", gain_at(i++)}));
    must_succeed(done, "set_mix_gain");
  }
}
BENCHMARK(BM_OneGainThroughThePlaneAlone)->Unit(benchmark::kMicrosecond);

void BM_OneGainThroughTheWindow(benchmark::State& state) {
  Hub hub;
  std::int64_t i = 0;
  for (auto _ : state) {
    auto done = hub.ui->send(gui::op::SetGain{"ch7", gain_at(i++)});
    must_succeed(done, "the window's SetGain");
  }
}
BENCHMARK(BM_OneGainThroughTheWindow)->Unit(benchmark::kMicrosecond);

// One iteration is the whole drag: 62 calls of `edits`, one for the beginning, 60 for the steps
// and one for the end. Each op is queued and carried out before the next is queued, so the steps
// are not merged into a single batch.
void BM_SixtyStepFaderDragAsOneGesture(benchmark::State& state) {
  Hub hub;
  for (auto _ : state) {
    hub.ui->page().ops.push_back(gui::op::GestureBegin{"gain ch7"});
    hub.ui->edits({});
    for (int step = 1; step <= 60; ++step) {
      // Falls from 0.99 at step 1 to 0.40 at step 60, so no two steps set the same gain.
      hub.ui->page().ops.push_back(gui::op::SetGain{"ch7", 1.0F - static_cast<float>(step) / 100});
      hub.ui->edits({});
    }
    hub.ui->page().ops.push_back(gui::op::GestureEnd{true});
    hub.ui->edits({});
  }
}
BENCHMARK(BM_SixtyStepFaderDragAsOneGesture)->Unit(benchmark::kMillisecond);


// Eight capture devices, each playing a 440 Hz tone in blocks of 480 frames
// every 10 ms once opened.
monitor::ProbeSources toned_devices() {
  monitor::ProbeSources sources;
  sources.devices = [] {
    std::vector<audio_dev::Device> list;
    for (int i = 0; i < 8; ++i) list.push_back({"Interface " + std::to_string(i), true, false, false});
    return list;
  };
  // Names must agree with the list in `devices` above, as both describe the same eight interfaces.
  sources.identities = [] {
    std::vector<audio_dev::DeviceInfo> list;
    for (int i = 0; i < 8; ++i) {
      audio_dev::DeviceInfo d;
      d.name = "Interface " + std::to_string(i);
      d.uid = "uid-" + std::to_string(i);
      d.inputs = 2;
      list.push_back(d);
    }
    return list;
  };
  // Hands back an empty handle and drops the callback, so no device change is ever reported.
  sources.watch = [](std::function<void()>) { return std::shared_ptr<void>(); };
  sources.granted = [](bool) { return true; };
  sources.open_device = [](const audio_dev::Source&, std::uint32_t rate, std::uint16_t channels,
                           audio_dev::Sink sink) -> ovanti_base::Result<monitor::ProbeSources::Handle> {
    // The handle owns the thread. When the last copy goes, the jthread's destructor requests a
    // stop and joins, which can wait out the 10 ms sleep below.
    auto playing = std::make_shared<std::jthread>([rate, channels, sink](std::stop_token stop) {
      std::vector<float> block(std::size_t{480} * channels);
      std::uint64_t frame = 0;
      while (!stop.stop_requested()) {
        // `frame` runs on from block to block, so the sine has no jump at the seams: at 48,000 Hz
        // a block holds 4.4 periods.
        for (std::size_t i = 0; i < 480; ++i, ++frame)
          for (std::size_t c = 0; c < channels; ++c)
            block[i * channels + c] = 0.5F * static_cast<float>(std::sin(6.283185307 * 440.0 * frame / rate));
        sink(block, frame);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    return std::shared_ptr<void>(playing);
  };
  return sources;
}

void BM_ProbeLevelsRoundTripWhileProbing(benchmark::State& state) {
  Folder folder;
  auto store = plane::Store::make(init(folder.dir / "zelmor.toml", 1, 8));
  auto host = std::make_shared<plane::OutputsHost>();
  host->probes = std::make_shared<monitor::Probes>(toned_devices(), 48000, 2);
  plane::MonitorHost handed;
  handed.host = host;
  store->set_monitor_host(std::move(handed));
  plane::Plane plane{std::make_shared<plane::Exec>(std::move(store))};
  auto api = std::make_shared<zelmor_api::LocalZelmorApi>(plane.caller(plane::Author::gui));
  must_succeed(main_loop::block_on(api->probe_start({zelmor_api::probe::ProbeKind::device, std::nullopt})),
               "probe_start");
  // Until the probe's thread has opened the devices and the tone shows.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Waits for a peak above 0.1, which the tone's amplitude of 0.5 clearly passes, and gives up
  // after 5 s. Without this the samples could fall in the time before the devices are open.
  for (;;) {
    auto levels = main_loop::block_on(api->probe_levels({}));
    must_succeed(levels, "probe_levels");
    if (std::any_of(levels->probes.begin(), levels->probes.end(), [](const auto& l) { return l.peak > 0.1F; }))
      break;
    if (std::chrono::steady_clock::now() > deadline) return state.SkipWithError("the probe heard no tone");
    std::this_thread::sleep_for(std::chrono::milliseconds(33));
  }
  std::vector<double> waits;
  for (auto _ : state) {
    for (int i = 0; i < 300; ++i) {
      // The pause comes before the clock is read, so only the call itself enters `waits`.
      std::this_thread::sleep_for(std::chrono::milliseconds(33));
      const auto asked = std::chrono::steady_clock::now();
      auto levels = main_loop::block_on(api->probe_levels({}));
      waits.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - asked).count());
      must_succeed(levels, "probe_levels");
    }
  }
  (void)main_loop::block_on(api->probe_stop({}));
  std::sort(waits.begin(), waits.end());
  state.counters["calls"] = static_cast<double>(waits.size());
  state.counters["median_us"] = waits[waits.size() / 2];
  // With one iteration of 300 calls, the sorted indices are 150 for the median, 297 for p99 and
  // 299 for the maximum.
  state.counters["p99_us"] = waits[waits.size() * 99 / 100];
  state.counters["max_us"] = waits.back();
}
// One iteration already takes about 10 s, nearly all of it sleep, so the benchmark's own time says
// little and the counters carry the result.
BENCHMARK(BM_ProbeLevelsRoundTripWhileProbing)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

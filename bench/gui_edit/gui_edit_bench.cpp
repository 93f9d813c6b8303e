// The window's edits on a hub of 64 channels: one gain moved through the
// application object (the call, its state sync and snapshots) against the
// same call made straight to the plane, and a 60-step fader drag carried as
// one gesture.
#include <benchmark/benchmark.h>

#include "bench/plane/setup.hpp"
#include "ovanti-zelmor/gui/app/app.hpp"
#include "ovanti-zelmor/shell/main_loop/main_loop.hpp"
#include "zelmor-api/local.hpp"

namespace {

using namespace zelmor;
using namespace zelmor::plane::bench;

struct Hub {
  Folder folder;
  plane::Plane plane{std::make_shared<plane::Exec>(plane::Store::make(init(folder.dir / "zelmor.toml", 1, 64)))};
  std::shared_ptr<zelmor_api::LocalZelmorApi> api =
      std::make_shared<zelmor_api::LocalZelmorApi>(plane.caller(plane::Author::gui));
  std::unique_ptr<gui::app::ZelmorUi> ui = std::make_unique<gui::app::ZelmorUi>(
      api, std::make_shared<zelmor_api::ring::Rings>(zelmor_api::ring::rings().second));
  Hub() { (void)ui->poll_at(1'000'000); }
};

float gain_at(std::int64_t i) { return (i % 2) ? 0.5F : 0.8F; }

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

void BM_SixtyStepFaderDragAsOneGesture(benchmark::State& state) {
  Hub hub;
  for (auto _ : state) {
    hub.ui->page().ops.push_back(gui::op::GestureBegin{"gain ch7"});
    hub.ui->edits({});
    for (int step = 1; step <= 60; ++step) {
      hub.ui->page().ops.push_back(gui::op::SetGain{"ch7", 1.0F - static_cast<float>(step) / 100});
      hub.ui->edits({});
    }
    hub.ui->page().ops.push_back(gui::op::GestureEnd{true});
    hub.ui->edits({});
  }
}
BENCHMARK(BM_SixtyStepFaderDragAsOneGesture)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// What following the hub costs the window's main thread, over a real plane
// in the process with 64 channels: a tick with nothing committed, a full
// snapshot pass with its projection, and the time from an edit committed on
// another thread to the first frame that draws it, with the window's own
// 0.25 s tick. Reported, never asserted.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "ovanti-zelmor/control_plane/plane/plane.hpp"
#include "ovanti-zelmor/control_plane/plane/tests/mic_hub.hpp"
#include "ovanti-zelmor/gui/application/app/app.hpp"
#include "ovanti-zelmor/gui/widgets/kit/tests/headless.hpp"
#include "ovanti-zelmor/shell/main_loop/main_loop.hpp"
#include "zelmor-api/local.hpp"

namespace {

namespace fs = std::filesystem;
namespace gui = zelmor::gui;
using gui::app::ZelmorUi;
using zelmor::main_loop::block_on;

// A plane with "mic" and 63 OSC channels, and the window's API over it.
struct Hub {
  fs::path dir = fs::temp_directory_path() / ("bench-gui-frame-" + std::to_string(::getpid()));
  std::unique_ptr<zelmor::plane::Plane> plane;
  std::shared_ptr<zelmor_api::LocalZelmorApi> api;
  int added = 0;

  Hub() {
    fs::create_directories(dir);
    std::ofstream(dir / "zelmor.toml") << "[[mix]]\nname = \"main\"\n[mix.gains]\nmic = 1.0\n";
    plane = std::make_unique<zelmor::plane::Plane>(std::make_shared<zelmor::plane::Exec>(
        zelmor::plane::Store::make(zelmor::plane::testing::mic_init(dir / "zelmor.toml"))));
    api = std::make_shared<zelmor_api::LocalZelmorApi>(plane->caller(zelmor::plane::Author::gui));
    for (int i = 0; i < 63; ++i) add();
  }
  ~Hub() {
    plane.reset();
    fs::remove_all(dir);
  }
  // Any thread: one more OSC channel, committed when this returns.
  std::string add() {
    zelmor_api::ZelmorApiAddInputParams p;
    p.name = "osc" + std::to_string(added++);
    p.kind = zelmor_api::state::InputKind::osc;
    (void)block_on(api->add_input(p));
    return "channel local\u00b7" + p.name;
  }
  std::unique_ptr<ZelmorUi> window() {
    return std::make_unique<ZelmorUi>(api, std::make_shared<zelmor_api::ring::Rings>(zelmor_api::ring::rings().second));
  }
};

void BM_TickWithNothingChanged(benchmark::State& state) {
  Hub hub;
  auto ui = hub.window();
  std::uint64_t now = 1'000'000;
  ui->poll_at(now);
  for (auto _ : state) {
    now += 250'000;
    benchmark::DoNotOptimize(ui->poll_at(now));
  }
  state.counters["channels"] = static_cast<double>(ui->view().channels.size());
}
BENCHMARK(BM_TickWithNothingChanged)->Unit(benchmark::kMicrosecond);

void BM_SnapshotPassWithProjection(benchmark::State& state) {
  Hub hub;
  auto ui = hub.window();
  for (auto _ : state) {
    gui::app::ShadersRead cache;
    auto snapshots = gui::app::read_snapshots(*hub.api);
    benchmark::DoNotOptimize(gui::app::project_with(*hub.api, ui->state(), false, true, cache, snapshots));
  }
  state.counters["channels"] = static_cast<double>(ui->view().channels.size());
}
BENCHMARK(BM_SnapshotPassWithProjection)->Unit(benchmark::kMicrosecond);

// The shell's loop in small: the 0.25 s tick polls; a tick that asks for a
// frame draws one. An edit committed at a random moment of the tick on
// another thread is timed to the end of the first frame whose view shows it.
void BM_PollToDraw(benchmark::State& state) {
  Hub hub;
  auto ui = hub.window();
  gui::kit::testing::Headless toolkit(ImVec2(1224, 612));
  const auto start = std::chrono::steady_clock::now();
  auto clock = [&] {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
  };
  constexpr auto tick = std::chrono::milliseconds(250);
  std::mt19937 random(7);
  std::vector<double> waits;
  for (auto _ : state) {
    std::atomic<bool> done = false;
    std::string line;
    std::chrono::steady_clock::time_point committed;
    std::jthread editor([&] {
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 250'000));
      line = hub.add();
      committed = std::chrono::steady_clock::now();
      done = true;
    });
    auto next_tick = std::chrono::steady_clock::now() + tick;
    for (;;) {
      std::this_thread::sleep_until(next_tick);
      next_tick += tick;
      if (!ui->poll_at(clock())) continue;
      toolkit.frame(ImVec2(-1, -1), false, [&] { (void)ui->ui(clock()); });
      const auto lines = gui::app::TunerPage::lines(ui->view());
      if (done && std::find(lines.begin(), lines.end(), line) != lines.end()) break;
    }
    const auto drawn = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(drawn - committed).count();
    state.SetIterationTime(seconds);
    waits.push_back(seconds * 1e3);
  }
  std::sort(waits.begin(), waits.end());
  state.counters["median_ms"] = waits[waits.size() / 2];
  state.counters["p99_ms"] = waits[std::min(waits.size() - 1, waits.size() * 99 / 100)];
}
BENCHMARK(BM_PollToDraw)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace

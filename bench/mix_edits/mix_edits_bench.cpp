// A mix edit from the call to its plan handed to the mix worker, as a
// client's call makes it: `set_mix_gain` through the control plane, the
// store's commit sending the router the new sync settings, the router woken
// from its wait building the mix plan, and the plan handed over to the
// worker's slot, which the worker takes when its next block starts. Median
// and 99th percentile over 1000 edits (target under 2 ms on a quiet
// machine), and the answer's own time beside it.
//
// A small driver rather than a Google Benchmark loop: the two times of one
// edit are read off the same call.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/mix_edits/channels.hpp"
#include "ovanti-time/host_time.hpp"
#include "ovanti-zelmor/control_plane/plane/calls.hpp"
#include "ovanti-zelmor/control_plane/plane/plane.hpp"
#include "ovanti-zelmor/live/router/loop/hub.hpp"
#include "platform/host/host.hpp"
#include "zelmor-api/local.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace zelmor;

constexpr int kChannels = 8, kEdits = 1000;

std::uint64_t now_ns() {
  return ovanti_time::HostTime::now().nanos;
}

// The mix worker's side of the link: every plan handed over, stamped.
struct Handed : router::MixWorkerLink {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::pair<std::uint64_t, float>> plans;  // (when, ch0's gain)

  bool try_targets(const std::vector<router::RtpTarget>&) override { return true; }
  std::uint64_t packets() const override { return 0; }
  std::uint64_t overflows() const override { return 0; }
  bool try_mix(const ovanti_mix::MixPlan& plan) override {
    const std::uint64_t at = now_ns();
    float gain = -1;
    for (const ovanti_mix::MixInput& in : plan.inputs)
      if (in.label.ends_with("ch0")) gain = in.gain;
    {
      std::lock_guard lock(mutex);
      plans.emplace_back(at, gain);
    }
    arrived.notify_all();
    return true;
  }
  // The time the first plan with ch0 at `gain` came after `since`; none
  // within 2 s.
  std::optional<std::uint64_t> landed(float gain, std::uint64_t since) {
    std::unique_lock lock(mutex);
    std::optional<std::uint64_t> at;
    arrived.wait_for(lock, 2s, [&] {
      for (const auto& [when, g] : plans)
        if (when >= since && g == gain) at = when;
      return at.has_value();
    });
    plans.clear();
    return at;
  }
};

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main() {
  ::setenv("ZELMOR_NO_REAL_IO", "1", 1);
  const fs::path dir = fs::temp_directory_path() / ("mix-edits-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "zelmor.toml") << "";
  const config::Config config = bench::audio_channels(kChannels);

  auto wake = std::make_shared<ovanti_rt::Parker>();
  auto [commands_tx, commands_rx] = ovanti_rt::locked_queue<router::RouterCmd>(1024, wake);
  plane::StoreInit init;
  init.sync = plane::Sync::from_config(config);
  init.setup = plane::Setup::from_config(config);
  init.router_tx = commands_tx;
  init.config = config::ConfigFile{dir / "zelmor.toml", std::nullopt, config::Source::CommandLine};
  plane::PlaneOptions plane_options;
  plane_options.router_tx = commands_tx;
  auto plane = std::make_unique<plane::Plane>(std::make_shared<plane::Exec>(plane::Store::make(std::move(init))),
                                              plane_options);
  zelmor_api::LocalZelmorApi api(plane->caller(plane::Author::gui));

  auto handed = std::make_shared<Handed>();
  router::HubOptions options;
  options.bind_host = "127.0.0.1";
  options.host = std::make_shared<ovanti_platform::host::SimulatedHost>();
  options.wake = wake;
  options.audio = handed;
  router::ConsoleSide side;
  side.commands = std::move(commands_rx);
  side.tap = plane->tap();
  options.console = std::move(side);
  auto hub = router::Hub::spawn(config, true, std::move(options));
  if (!hub) {
    std::fprintf(stderr, "hub: %s\n", hub.error().to_string().c_str());
    return 1;
  }
  std::this_thread::sleep_for(200ms);  // the router's first turns

  std::vector<double> to_plan, to_answer;
  float gain = 0.5F;
  for (int i = 0; i < kEdits; ++i) {
    gain = gain == 0.5F ? 0.25F : 0.5F;
    const std::uint64_t start = now_ns();
    auto call = api.set_mix_gain({"main", "ch0", gain});
    auto answer = plane::block_on(call);
    const std::uint64_t answered = now_ns();
    if (!answer) {
      std::fprintf(stderr, "set_mix_gain refused: %s\n", answer.error().message.c_str());
      return 1;
    }
    const auto landed = handed->landed(gain, start);
    if (!landed) {
      std::fprintf(stderr, "edit %d: no plan with ch0 at %.2f reached the worker within 2 s\n", i, gain);
      return 1;
    }
    to_answer.push_back(static_cast<double>(answered - start) / 1e6);
    to_plan.push_back(static_cast<double>(*landed - start) / 1e6);
  }
  std::printf("mix edit, call to plan handed to the worker: %d of %d, median %.3f ms, p99 %.3f ms (target 2 ms)\n",
              kEdits, kEdits, percentile(to_plan, 0.5), percentile(to_plan, 0.99));
  std::printf("mix edit, call to answer: median %.3f ms, p99 %.3f ms\n", percentile(to_answer, 0.5),
              percentile(to_answer, 0.99));
  hub->stop();
  plane.reset();
  fs::remove_all(dir);
  return 0;
}

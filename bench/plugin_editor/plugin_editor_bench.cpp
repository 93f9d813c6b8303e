// Moving instances between the plug-ins' thread and the main thread, as an
// editor's open and close do in `app` (the test gain has no editor: its
// open fails once every instance of its binary has moved):
// - 8 instances of one binary to the main thread, from the editor request
//   until the eighth is made there;
// - a lone instance there and back, until it is made on the worker again.
// Prints the median and the 99th percentile of each.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "ovanti-zelmor/audio/plugins/halvo.hpp"
#include "ovanti-zelmor/audio/plugins/main_side.hpp"
#include "ovanti-zelmor/audio/plugins/worker.hpp"
#include "ovanti-zelmor/shell/main_loop/main_loop.hpp"

namespace {

using namespace zelmor::plugins;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 40;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void report(const char* what, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::printf("%s: median %.2f ms, p99 %.2f ms (%zu runs)\n", what, v[v.size() / 2],
              v[std::min(v.size() - 1, v.size() * 99 / 100)], v.size());
}

LoadRequest gain(int n) {
  LoadRequest r;
  r.slot = "gain-" + std::to_string(n);
  r.plugin.path = HALVO_CLAP_GAIN;
  r.channels = 2;
  r.max_frames = 128;
  r.rate = 48000;
  return r;
}

std::size_t on_main() {
  OnMain* side = main::current();
  return side == nullptr ? 0 : side->pool().owned().size();
}

// Runs the main thread's jobs until `n` instances live there.
void serve_until(std::size_t n) {
  while (on_main() != n) {
    (void)zelmor::main_loop::run_posted();
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

std::shared_ptr<HalvoHost> start() {
  auto host = spawn_in(nullptr, true, {});
  if (!host) {
    std::fprintf(stderr, "no plugins' thread: %s\n", host.error().to_string().c_str());
    std::exit(1);
  }
  return *host;
}

}  // namespace

int main() {
  std::vector<double> eight;
  std::vector<double> lone;
  for (int round = 0; round < kRounds; ++round) {
    {
      auto host = start();
      for (int i = 0; i < 8; ++i) (void)host->load(gain(i));
      const auto t0 = Clock::now();
      (void)host->editor("gain-0", true);
      serve_until(8);
      eight.push_back(ms(Clock::now() - t0));
    }
    {
      auto host = start();
      (void)host->load(gain(0));
      const auto t0 = Clock::now();
      (void)host->editor("gain-0", true);
      serve_until(1);
      (void)host->editor("gain-0", false);
      serve_until(0);
      // Back once the worker answers for it again.
      (void)host->params("gain-0");
      lone.push_back(ms(Clock::now() - t0));
    }
  }
  report("8 instances to the main thread", eight);
  report("1 instance there and back", lone);
  return 0;
}

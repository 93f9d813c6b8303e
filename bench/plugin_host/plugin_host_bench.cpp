// The plug-in service as the control plane and the router use it:
// - a load of the CLAP test gain through `HalvoHost`, from the call until
//   its insert has processed its first block (target: median under 20 ms);
// - a parameter change from `Binds::send` to the plug-in's `process`: the
//   cost of the send, and in which block the change is heard (target: the
//   next one).
// Prints the median and the 99th percentile of each.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "ovanti-zelmor/audio/plugins/halvo.hpp"
#include "ovanti-zelmor/audio/plugins/worker.hpp"
#include "ovanti-zelmor/live/router/binds/binds.hpp"

namespace {

using namespace zelmor::plugins;
using Clock = std::chrono::steady_clock;

constexpr int kLoads = 200;
constexpr int kChanges = 5000;
constexpr std::uint32_t kGainParam = 1;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Figures {
  double median = 0;
  double p99 = 0;
};
Figures figures(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)]};
}

LoadRequest gain_request(int n) {
  LoadRequest r;
  r.slot = "gain-" + std::to_string(n % 4);
  r.plugin.path = HALVO_CLAP_GAIN;
  r.channels = 2;
  r.max_frames = 128;
  r.rate = 48000;
  return r;
}

}  // namespace

int main() {
  auto spawned = spawn_in(nullptr, false, {});
  if (!spawned) {
    std::fprintf(stderr, "no plugins' thread: %s\n", spawned.error().to_string().c_str());
    return 1;
  }
  std::shared_ptr<HalvoHost> host = *spawned;
  std::vector<float> block(128 * 2, 0.5f);

  std::vector<double> loads;
  for (int n = 0; n < kLoads; ++n) {
    const auto start = Clock::now();
    auto loaded = host->load(gain_request(n));
    if (!loaded) {
      std::fprintf(stderr, "load: %s\n", loaded.error().to_string().c_str());
      return 1;
    }
    std::fill(block.begin(), block.end(), 0.5f);
    loaded->insert->process(block);
    loads.push_back(ms(Clock::now() - start));
  }
  const Figures load = figures(loads);

  // One slot bound in the router's binds; the test thread is the mix worker.
  auto loaded = host->load(gain_request(0));
  if (!loaded) return 1;
  zelmor::router::Binds binds;
  binds.set_inlet(1, std::move(loaded->inlet));
  std::vector<double> sends;
  int next_block = 0;
  for (int n = 0; n < kChanges; ++n) {
    const double gain = (n % 2 == 0) ? 0.25 : 0.75;
    const auto start = Clock::now();
    const bool queued = binds.send(1, kGainParam, gain);
    sends.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    std::fill(block.begin(), block.end(), 1.0f);
    loaded->insert->process(block);
    if (queued && block[0] == static_cast<float>(gain)) ++next_block;
  }
  const Figures send = figures(sends);

  std::printf("load of the CLAP test gain until its first block: median %.3f ms, p99 %.3f ms (%d loads; target "
              "median < 20 ms)\n",
              load.median, load.p99, kLoads);
  std::printf("Binds::send of a gain change: median %.3f us, p99 %.3f us; heard in the next block: %d of %d "
              "(target: every one)\n",
              send.median, send.p99, next_block, kChanges);
  return next_block == kChanges ? 0 : 1;
}

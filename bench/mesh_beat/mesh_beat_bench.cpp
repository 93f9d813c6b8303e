// Beat agreement between two meshed hubs on the test network: hub A (in
// the first hub namespace) leads the band at 120 BPM, hub B (in the second)
// joins A's ticket over the overlay and follows, fitting the mesh clock from
// its pings and placing A's map on its own clock. Every 20 ms both are read
// at one instant of the host clock, which both namespaces share: B's beat
// at that instant against A's at that instant less B's follow delay, in
// milliseconds of the band's tempo. `BM_BeatAgreement/0` on the clean veth,
// `/1` through the wire filter at 20 ms ± 5 ms with 2 % loss each way; both
// give the median and the 95th percentile of the distance over eight joins,
// each read for 3 s after B has had 6 s to settle.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/test_net.hpp"
#include "ovanti-time/host_time.hpp"
#include "ovanti-zelmor/mesh/service/mesh.hpp"
#include "ovanti-zelmor/mesh/service/tests/overlay_config.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"

namespace {

using namespace std::chrono_literals;
using ovanti_time::HostTime;
using ovanti_time::timeline::Segment;
using ovanti_time::timeline::Timeline;
using zelmor::mesh::Mesh;
using zelmor_bench::test_net::hub_ns;
using zelmor_bench::test_net::in_ns;

constexpr double kBpm = 120.0;
constexpr auto kSettle = 6s;
constexpr auto kMeasure = 3s;

bool start(Mesh& mesh, int hub) {
  return in_ns(hub_ns(hub), [&] {
    const std::string address = "10.77.0." + std::to_string(hub);
    return mesh
        .start(zelmor::mesh::testing::overlay(address), zelmor_mesh::HubKey::generate(), "hub " + std::to_string(hub),
               Timeline{}, 2, 48000, {})
        .has_value();
  });
}

Timeline band_line() {
  Segment first;
  first.time = HostTime::now();
  first.beat = 0;
  first.bpm = kBpm;
  first.playing = true;
  return Timeline(first, 4.0);
}

double at(std::vector<double>& sorted, double q) {
  if (sorted.empty()) return NAN;
  return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(q * static_cast<double>(sorted.size())))];
}

void BM_BeatAgreement(benchmark::State& state) {
  const bool impaired = state.range(0) != 0;
  const std::string net = "sh " + zelmor_bench::test_net::kSupport + "/test_net.sh ";
  const std::string wire = impaired ? "impair " + zelmor_bench::test_net::dir + " 20 5 2"
                                    : "clean " + zelmor_bench::test_net::dir;
  if (std::system((net + wire).c_str()) != 0) {
    state.SkipWithError("the wire could not be set");
    return;
  }
  // Within one join the distance barely moves (B keeps its placing while
  // it holds), so each iteration is a join of its own.
  std::vector<double> apart;
  std::uint64_t unfollowed = 0;
  for (auto _ : state) {
    Mesh a;
    Mesh b;
    if (!start(a, 1) || !start(b, 2)) {
      state.SkipWithError("a mesh did not start");
      return;
    }
    a.lead(band_line());
    const auto ticket = a.invite(std::nullopt, "jam");
    if (!ticket || !b.join(std::nullopt, ticket->ticket)) {
      state.SkipWithError("B did not join A");
      return;
    }
    std::this_thread::sleep_for(kSettle);
    const auto end = std::chrono::steady_clock::now() + kMeasure;
    while (std::chrono::steady_clock::now() < end) {
      const auto sa = a.status_of(std::nullopt);
      const auto sb = b.status_of(std::nullopt);
      if (!sa || !sb || !b.followed()) {
        ++unfollowed;
      } else {
        const HostTime now = HostTime::now();
        const auto delay = static_cast<std::uint64_t>(std::max<std::int64_t>(sb->delay.count(), 0));
        const double beats = sb->beat.beat_at(now) - sa->beat.beat_at(HostTime{now.nanos - delay});
        apart.push_back(std::abs(beats) * 60'000.0 / kBpm);
      }
      std::this_thread::sleep_for(20ms);
    }
    a.stop();
    b.stop();
  }
  std::sort(apart.begin(), apart.end());
  state.counters["median_ms"] = at(apart, 0.5);
  state.counters["p95_ms"] = at(apart, 0.95);
  state.counters["readings"] = static_cast<double>(apart.size());
  state.counters["unfollowed"] = static_cast<double>(unfollowed);
}
BENCHMARK(BM_BeatAgreement)->Arg(0)->Arg(1)->Iterations(8)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (!zelmor_bench::test_net::in_private_net("bench-mesh_beat", argc, argv)) return 1;
  if (auto quiet = zelmor::logger::Filter::parse("warn")) zelmor::logger::set_filter_for_tests(*quiet);
  return zelmor_bench::test_net::main("bench-mesh_beat", argc, argv);
}

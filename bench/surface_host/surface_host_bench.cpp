// The surface host, measured on the simulated MIDI port table:
// - a knob turned on a claimed Launch Control XL, from the port's input
//   callback to its signal at a UDP destination of a running router on
//   127.0.0.1: median and 99th percentile of 2,000 moves (targets: under
//   1 ms and 3 ms);
// - the host thread's CPU while four claimed surfaces each move 100
//   controls a second for 5 s, as a share of one core (target: under 1%).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "ovanti-base/thread_name.hpp"
#include "ovanti-zelmor/live/router/loop/hub.hpp"
#include "ovanti-zelmor/midi/surface/host.hpp"
#include "ovanti-zelmor/midi/surfaces/surfaces.hpp"
#include "platform/midi/simulated.hpp"
#include "tests/support/generated_hub.hpp"
#include "tests/support/thread_cpu.hpp"
#include "tests/support/udp.hpp"

namespace {

using zelmor_testing::thread_cpu_ns;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int run() {
  zelmor_testing::LoopbackUdp sink;
  auto [signals_tx, options] = zelmor_testing::generated_hub();
  zelmor::router::Hub hub = zelmor_testing::spawn_or_exit(
      zelmor_testing::one_destination("engine", sink.port, "/"), std::move(options));

  auto sim = ovanti_platform::midi::SimulatedMidi::make();
  std::vector<std::string> sources;
  for (int i = 0; i < 4; ++i) {
    sources.push_back(sim->add_source("Launch Control XL"));
    (void)sim->add_destination("Launch Control XL");
  }
  auto io = zelmor::shared_io::SharedIo::make();
  auto registry = zelmor::surfaces::Surfaces::make();
  auto backend = std::make_shared<zelmor::midi_io::SystemMidi>(sim, zelmor::real_io::Mode{});
  zelmor::surface::SurfaceGenerator generator(zelmor::config::SurfaceConfig{}, io, registry, backend);
  if (auto started = generator.start(signals_tx); !started) {
    std::fprintf(stderr, "surface: %s\n", started.error().to_string().c_str());
    return 1;
  }
  const auto until = Clock::now() + 10s;
  while (registry->list().size() < 4 && Clock::now() < until) std::this_thread::sleep_for(1ms);
  if (registry->list().size() < 4) {
    std::printf("move to destination: the surfaces were never claimed\n");
    return 1;
  }

  std::vector<double> us;
  for (int i = 0; i < 2000; ++i) {
    const std::uint8_t value = static_cast<std::uint8_t>(i % 128);
    const auto begin = Clock::now();
    sim->inject(sources[0], {0xB0, 0x0D, value}, ovanti_time::HostTime::now().nanos);
    if (!sink.recv(1000ms)) continue;
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
    std::this_thread::sleep_for(1ms);
  }
  std::sort(us.begin(), us.end());
  if (us.empty()) {
    std::printf("move to destination: nothing arrived\n");
    return 1;
  }
  std::printf("move to destination: %zu of 2000, median %.3f ms, p99 %.3f ms (targets 1 ms, 3 ms)\n",
              us.size(), us[us.size() / 2] / 1000, us[std::min(us.size() - 1, us.size() * 99 / 100)] / 1000);

  const std::string thread = ovanti_base::threads::kernel_name("ovanti-zelmor surfaces");
  const auto cpu_before = thread_cpu_ns(thread);
  const auto begin = Clock::now();
  // 100 moves a second on each surface: one knob each, every 10 ms, for 5 s.
  for (int i = 0; i < 500; ++i) {
    const std::uint8_t value = static_cast<std::uint8_t>(i % 128);
    for (const std::string& source : sources)
      sim->inject(source, {0xB0, static_cast<std::uint8_t>(13 + i % 8), value},
                  ovanti_time::HostTime::now().nanos);
    std::this_thread::sleep_until(begin + (i + 1) * 10ms);
    while (sink.recv(0ms)) {
    }
  }
  const auto cpu_after = thread_cpu_ns(thread);
  const double wall_ns = std::chrono::duration<double, std::nano>(Clock::now() - begin).count();
  if (!cpu_before || !cpu_after) {
    std::printf("surface host CPU: the thread was not found\n");
    return 1;
  }
  std::printf(
      "surface host CPU with four surfaces moving 100 controls a second each: %.3f%% of a core (target "
      "1%%)\n",
      100.0 * static_cast<double>(*cpu_after - *cpu_before) / wall_ns);
  // The router goes first; the host gives the surfaces back.
  (void)generator.stopping()->stop(2000ms);
  return 0;
}

}  // namespace

int main() {
  return run();
}

// MIDI input, measured on the simulated port table:
// - a note played into a port read by the hub's MIDI input, to its value at a UDP
//   destination of a running router on 127.0.0.1: median and 99th
//   percentile of 2,000 notes (targets: under 0.5 ms and 2 ms);
// - a listing of 64 ports answered from the cache against one read afresh.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "ovanti-time/host_time.hpp"
#include "ovanti-zelmor/live/router/loop/hub.hpp"
#include "ovanti-zelmor/midi/devices/input.hpp"
#include "ovanti-zelmor/osc/shared_io/generator.hpp"
#include "platform/midi/simulated.hpp"
#include "tests/support/generated_hub.hpp"
#include "tests/support/udp.hpp"

namespace {

using namespace std::chrono_literals;
using ovanti_platform::midi::SimulatedMidi;
using Clock = std::chrono::steady_clock;

void note_to_destination() {
  zelmor_testing::LoopbackUdp sink;
  auto [signals_tx, options] = zelmor_testing::generated_hub();
  zelmor::router::Hub hub =
      zelmor_testing::spawn_or_exit(zelmor_testing::one_destination("engine", sink.port, "/"), std::move(options));

  auto sim = SimulatedMidi::make();
  const std::string keys = sim->add_source("Keys");
  auto midi = std::make_shared<zelmor::midi_io::SystemMidi>(sim, std::nullopt);
  auto io = zelmor::shared_io::SharedIo::make();
  zelmor::config::MidiConfig midi_config;
  midi_config.inputs = {"*"};
  auto reader = std::make_shared<zelmor::midi::MidiGenerator>(midi_config, false, zelmor::midi::kFakeSeed, io, midi);
  auto started = reader->start(signals_tx);
  if (!started) {
    std::fprintf(stderr, "midi: %s\n", started.error().to_string().c_str());
    std::exit(1);
  }
  while (sim->readers(keys).empty()) std::this_thread::sleep_for(1ms);

  std::vector<double> us;
  for (int i = 0; i < 2000; ++i) {
    const auto begin = Clock::now();
    sim->inject(keys, {0x90, 0x3C, static_cast<std::uint8_t>(1 + i % 127)}, ovanti_time::HostTime::now().nanos);
    if (!sink.recv(1000ms)) continue;
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
    std::this_thread::sleep_for(1ms);
  }
  std::sort(us.begin(), us.end());
  if (us.empty()) {
    std::printf("note to destination: nothing arrived\n");
    return;
  }
  std::printf("note to destination: %zu of 2000, median %.3f ms, p99 %.3f ms\n", us.size(),
              us[us.size() / 2] / 1000, us[std::min(us.size() - 1, us.size() * 99 / 100)] / 1000);
}

void listing(benchmark::State& state, bool news) {
  auto sim = SimulatedMidi::make({.news = news});
  for (int i = 0; i < 64; ++i) sim->add_source("Port " + std::to_string(i));
  zelmor::midi_io::SystemMidi midi(sim, std::nullopt);
  for (auto _ : state) benchmark::DoNotOptimize(midi.input_ports());
}
BENCHMARK_CAPTURE(listing, cached, true);
BENCHMARK_CAPTURE(listing, fresh, false);

}  // namespace

int main(int argc, char** argv) {
  note_to_destination();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}

// MIDI output, measured on the simulated port table: a signal handed to a
// running router by a generator, routed to a MIDI destination and encoded
// by its output, to its bytes on the simulated port: median and 99th
// percentile of 2,000 control changes (targets: under 0.5 ms and 2 ms).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "ovanti-osc/types.hpp"
#include "ovanti-zelmor/live/router/loop/hub.hpp"
#include "platform/midi/simulated.hpp"
#include "ovanti-time/host_time.hpp"
#include "ovanti-zelmor/osc/shared_io/generator.hpp"
#include "tests/support/generated_hub.hpp"

namespace {

using namespace std::chrono_literals;
using ovanti_platform::midi::SimulatedMidi;
using Clock = std::chrono::steady_clock;

void signal_to_bytes() {
  auto sim = SimulatedMidi::make();
  const std::string synth = sim->add_destination("Synth");
  zelmor::config::Config config;
  config.osc.listen_port = 0;
  zelmor::config::DestConfig dest;
  dest.name = "synth";
  dest.midi = zelmor::config::MidiPort{"Synth", false, zelmor::config::MidiClock::off};
  dest.subscribe = {"/zelmor/local/midi"};
  config.dest.push_back(dest);
  auto [signals_tx, options] = zelmor_testing::generated_hub();
  options.midi_backend = std::make_shared<zelmor::midi_io::SystemMidi>(sim, std::nullopt);
  zelmor::router::Hub hub = zelmor_testing::spawn_or_exit(config, std::move(options));

  std::vector<double> us;
  std::size_t seen = 0;
  for (int i = 0; i < 2000; ++i) {
    // A new value each time, so that the output's change memory lets it through.
    const float value = static_cast<float>(1 + i % 126) / 127.0f;
    const auto begin = Clock::now();
    zelmor::shared_io::Stamped signal;
    signal.message = ovanti_osc::types::Message("/zelmor/local/midi/keys/1/cc/7").arg(value);
    signal.host_ns = ovanti_time::HostTime::now().nanos;
    if (signals_tx.send(std::move(signal)) != ovanti_rt::Sent::sent) continue;
    bool arrived = false;
    while (Clock::now() - begin < 1s) {
      if (sim->sent(synth).size() > seen) {
        arrived = true;
        break;
      }
      std::this_thread::yield();
    }
    if (!arrived) continue;
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
    seen = sim->sent(synth).size();
    std::this_thread::sleep_for(1ms);
  }
  std::sort(us.begin(), us.end());
  if (us.empty()) {
    std::printf("signal to MIDI bytes: nothing arrived\n");
    return;
  }
  std::printf("signal to MIDI bytes: %zu of 2000, median %.3f ms, p99 %.3f ms\n", us.size(),
              us[us.size() / 2] / 1000, us[std::min(us.size() - 1, us.size() * 99 / 100)] / 1000);
}

}  // namespace

int main() {
  signal_to_bytes();
  return 0;
}

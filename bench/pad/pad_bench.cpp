// Game pads, measured on the simulated pads:
// - a stick moved on a pad the pad thread reads, to its signal at a UDP
//   destination of a running router on 127.0.0.1: median and 99th
//   percentile of 2,000 moves (targets: under 1 ms and 3 ms);
// - the pad thread's CPU while one pad moves a stick 50 times a second for
//   5 s, as a share of one core (target: under 0.5%).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "ovanti-base/thread_name.hpp"
#include "ovanti-zelmor/live/router/loop/hub.hpp"
#include "ovanti-zelmor/midi/pad/pad.hpp"
#include "platform/pads/simulated.hpp"
#include "tests/support/generated_hub.hpp"
#include "tests/support/thread_cpu.hpp"
#include "tests/support/udp.hpp"

namespace {

using zelmor_testing::thread_cpu_ns;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace pads = ovanti_platform::pads;

bool has(const std::vector<std::uint8_t>& datagram, std::string_view text) {
  return std::string_view(reinterpret_cast<const char*>(datagram.data()), datagram.size()).find(text) !=
         std::string_view::npos;
}

int run() {
  zelmor_testing::LoopbackUdp sink;
  auto [signals_tx, options] = zelmor_testing::generated_hub();
  zelmor::router::Hub hub =
      zelmor_testing::spawn_or_exit(zelmor_testing::one_destination("engine", sink.port, "/"), std::move(options));

  auto sim = std::make_shared<pads::SimulatedPads>();
  zelmor::config::PadConfig pad_config;
  pad_config.controllers = {"*"};
  pad_config.refresh_ms = 60'000;  // no refresh in the middle of a measure
  zelmor::pad::PadGenerator generator(pad_config, false, 0, zelmor::shared_io::SharedIo::make(),
                                      [sim]() -> std::expected<std::shared_ptr<pads::System>, std::string> {
                                        return sim;
                                      });
  if (auto started = generator.start(signals_tx); !started) {
    std::fprintf(stderr, "pad: %s\n", started.error().to_string().c_str());
    return 1;
  }
  const std::uint64_t id = sim->connect("Bench Pad");
  if (!sink.recv(5000ms)) {  // active
    std::printf("stick to destination: the pad never came up\n");
    return 1;
  }

  std::vector<double> us;
  for (int i = 0; i < 2000; ++i) {
    const auto begin = Clock::now();
    sim->axis(id, pads::Axis::left_x, static_cast<float>(i % 200) / 100.0f - 0.995f);
    const auto got = sink.recv(1000ms);
    if (!got) continue;
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
    // Its 0..1 form comes in the same bundle or in the next datagram.
    if (!has(*got, "n/lx")) sink.recv(1000ms);
    std::this_thread::sleep_for(1ms);
  }
  std::sort(us.begin(), us.end());
  if (us.empty()) {
    std::printf("stick to destination: nothing arrived\n");
    return 1;
  }
  std::printf("stick to destination: %zu of 2000, median %.3f ms, p99 %.3f ms (targets 1 ms, 3 ms)\n", us.size(),
              us[us.size() / 2] / 1000, us[std::min(us.size() - 1, us.size() * 99 / 100)] / 1000);

  const std::string thread = ovanti_base::threads::kernel_name("ovanti-zelmor pad");
  const auto cpu_before = thread_cpu_ns(thread);
  const auto begin = Clock::now();
  for (int i = 0; i < 250; ++i) {
    sim->axis(id, pads::Axis::left_x, static_cast<float>(i % 200) / 100.0f - 0.995f);
    std::this_thread::sleep_for(20ms);
    while (sink.recv(0ms)) {
    }
  }
  const auto cpu_after = thread_cpu_ns(thread);
  const double wall_ns = std::chrono::duration<double, std::nano>(Clock::now() - begin).count();
  if (!cpu_before || !cpu_after) {
    std::printf("pad thread CPU: the thread was not found\n");
    return 1;
  }
  std::printf("pad thread CPU with one pad moving: %.3f%% of a core (target 0.5%%)\n",
              100.0 * static_cast<double>(*cpu_after - *cpu_before) / wall_ns);
  return 0;
}

}  // namespace

int main() { return run(); }

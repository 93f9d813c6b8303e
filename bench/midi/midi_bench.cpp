// The MIDI input's cost per unit, against its budget of 1 µs: the bytes of
// one 3-byte control change through the splitter, the device table and its
// change suppression into signals (the knob moves every time, as a turned
// knob does), and one Universal MIDI Packet translated up from MIDI 1.0 and
// back down. Prints each figure as a share of the budget.
#include <benchmark/benchmark.h>

#include <vector>

#include "ovanti-zelmor/midi/midi/input.hpp"
#include "ovanti-zelmor/midi/ump/translate.hpp"
#include "tests/support/budget.hpp"

namespace {

using namespace zelmor;

constexpr double kBudgetNs = 1000.0;

void BM_BytesToSignals(benchmark::State& state) {
  midi::Devices devices({}, 500'000);
  const std::size_t slot = devices.port("Keys", 0);
  midi::Streams streams;
  midi::Out out;
  out.reserve(16);
  std::uint8_t bytes[3] = {0xB0, 7, 0};
  std::uint8_t v = 0;
  for (auto _ : state) {
    bytes[2] = v = static_cast<std::uint8_t>((v + 1) & 0x7F);
    out.clear();
    streams.feed(slot, bytes, devices, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BytesToSignals);

void BM_UmpTranslation(benchmark::State& state) {
  ump::Up up;
  std::vector<std::uint8_t> down;
  down.reserve(16);
  std::uint8_t bytes[3] = {0xB0, 7, 0};
  std::uint8_t v = 0;
  for (auto _ : state) {
    bytes[2] = v = static_cast<std::uint8_t>((v + 1) & 0x7F);
    const auto m = up.translate(bytes);
    const ump::Ump packet = ump::encode(*m);
    const auto decoded = ump::decode(packet);
    down.clear();
    ump::down(*decoded, down);
    benchmark::DoNotOptimize(down.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UmpTranslation);

}  // namespace

int main(int argc, char** argv) {
  return zelmor_bench::run_with_budget(argc, argv, kBudgetNs, "unit");
}

// The MIDI input's cost per unit, against its budget of 1 µs: the bytes of
// one 3-byte control change through the splitter, the device table and its
// change suppression into signals (the knob moves every time, as a turned
// knob does), and one Universal MIDI Packet translated up from MIDI 1.0 and
// back down. The output's side: one signal encoded back to MIDI 1.0 bytes,
// a turned knob's controller value and a raw note (median of repetitions).
// Prints each figure as a share of the budget.
#include <benchmark/benchmark.h>

#include <vector>

#include "ovanti-zelmor/midi/devices/input.hpp"
#include "ovanti-zelmor/midi/midi_out/encode.hpp"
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

void BM_EncodeController(benchmark::State& state) {
  midi_out::Encoder encoder;
  ovanti_osc::types::Message message("/zelmor/local/midi/keys/1/cc/7", {ovanti_osc::types::Value(0.0f)});
  float& value = std::get<float>(message.args[0]);
  std::vector<std::uint8_t> out;
  out.reserve(16);
  std::uint32_t v = 0;
  for (auto _ : state) {
    v = (v + 1) & 0x7F;
    value = ump::unit32(ump::scale_up(v, 7, 32));
    out.clear();
    encoder.message(message, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeController)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_EncodeRawNote(benchmark::State& state) {
  midi_out::Encoder encoder;
  const ovanti_osc::types::Message message(
      "/zelmor/local/midi/keys/raw", {ovanti_osc::types::Value(ovanti_osc::types::Bytes{0x90, 0x3C, 0x7F})});
  std::vector<std::uint8_t> out;
  out.reserve(16);
  for (auto _ : state) {
    out.clear();
    encoder.message(message, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeRawNote)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  return zelmor_bench::run_with_budget(argc, argv, kBudgetNs, "unit");
}

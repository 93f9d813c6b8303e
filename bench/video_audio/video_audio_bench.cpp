// One render turn's audio textures on the CPU: two channels of the newest
// 512 frames through the FFT, the waveform and the spectrum converted to
// 16-bit floats and written into their textures on the CPU reference
// device. The aim: under 50 µs a turn.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "platform/gpu/cpu.hpp"
#include "video/audio.hpp"

namespace {

namespace audio = zelmor_video::audio;
namespace device = ovanti_platform::gpu;

// Sound that changes every turn, as a playing program does.
// (A second of sound made up front, so that the input itself costs only
// its copy.)
struct Playing : audio::AudioIn {
  std::vector<float> second;
  std::size_t at = 0;
  Playing() : second(2 * 48000) {
    for (std::size_t i = 0; i < second.size(); ++i) second[i] = std::sin(0.01f * float(i));
  }
  bool newest(std::span<float> out) override {
    at = (at + 2 * 800) % (second.size() - out.size());
    std::copy_n(second.begin() + static_cast<std::ptrdiff_t>(at), out.size(), out.begin());
    return true;
  }
};

void BM_AudioTurn(benchmark::State& state) {
  auto control = std::make_shared<device::CpuControl>();
  auto gpu = zelmor_video::gpu::Gpu::make(*device::cpu_instance(control));
  if (!gpu) {
    state.SkipWithError(gpu.error().c_str());
    return;
  }
  audio::Audio a(*gpu, std::make_shared<Playing>());
  std::int64_t stamp = 0;
  for (auto _ : state) a.update(*gpu, ++stamp);
}
BENCHMARK(BM_AudioTurn)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

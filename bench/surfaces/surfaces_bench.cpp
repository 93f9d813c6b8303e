// The surface drivers' costs against their budgets: decoding one chunk of
// 32 bytes (the most the host passes a call) into events, 2 µs; and a full
// render in which every light changed, 50 µs (renders come at most every
// 20 ms). Each driver is fed the messages its device sends most: turned
// knobs and encoders, struck pads.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "ovanti-surface-djtt/twister.hpp"
#include "ovanti-surface-generic/generic.hpp"
#include "ovanti-surface-novation/launch_control_xl.hpp"
#include "ovanti-surface-novation/launch_control_xl_3.hpp"
#include "ovanti-surface-novation/launchpad_x.hpp"
#include "tests/support/budget.hpp"

namespace {

using namespace ovanti_surface;

// Takes every send and keeps only the count of bytes.
class NullOut : public SurfaceOut {
 public:
  Result<void> send(std::size_t, std::span<const std::uint8_t> bytes) override {
    bytes_ += bytes.size();
    return {};
  }
  std::size_t bytes_ = 0;
};

std::unique_ptr<ActiveSurface> claim(const SurfaceDriver& driver, SurfaceCfg cfg = {"bench", {}}) {
  NullOut out;
  return std::move(*driver.claim(Match{"bench", {"bench"}, {"bench"}}, cfg, out));
}

// A status byte, then data pairs with running status to 32 bytes.
std::vector<std::uint8_t> chunk(std::uint8_t status, std::uint8_t first, std::uint8_t count) {
  std::vector<std::uint8_t> bytes{status};
  for (std::uint8_t i = 0; bytes.size() + 2 <= 32; ++i) {
    bytes.push_back(static_cast<std::uint8_t>(first + i % count));
    bytes.push_back(static_cast<std::uint8_t>(0x41 + i));
  }
  bytes.resize(32, 0xF8);
  return bytes;
}

void decode(benchmark::State& state, ActiveSurface& surface, const std::vector<std::uint8_t>& bytes) {
  std::size_t events = 0;
  const Emit emit = [&events](const SurfaceEvent&) { ++events; };
  for (auto _ : state) {
    surface.input(HostTime{1}, bytes, emit);
    benchmark::DoNotOptimize(events);
  }
  state.counters["events"] = static_cast<double>(events) / static_cast<double>(state.iterations());
}

// Two states in which every light differs, rendered in turn.
void render(benchmark::State& state, ActiveSurface& surface) {
  FeedbackState a = FeedbackState::for_layout(surface.layout());
  FeedbackState b = a;
  for (std::size_t i = 0; i < a.lights.size(); ++i) {
    a.lights[i] = Solid{Rgb{255, static_cast<std::uint8_t>(i), 0}};
    b.lights[i] = Level{0, 0.25f, Rgb{0, 0, 200}};
  }
  NullOut out;
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    auto sent = surface.render(flip ? a : b, out);
    benchmark::DoNotOptimize(sent);
  }
  state.counters["bytes"] = static_cast<double>(out.bytes_) / static_cast<double>(state.iterations());
}

std::string segment(std::string_view name) {
  return std::string(name);
}

void BM_Chunk_LaunchControlXl(benchmark::State& s) {
  auto surface = claim(ovanti_surface_novation::launch_control_xl::Driver());
  decode(s, *surface, chunk(0xB0, 13, 8));
}
void BM_Chunk_LaunchControlXl3(benchmark::State& s) {
  auto surface = claim(ovanti_surface_novation::launch_control_xl_3::Driver());
  decode(s, *surface, chunk(0xBF, 77, 24));
}
void BM_Chunk_LaunchpadX(benchmark::State& s) {
  auto surface = claim(ovanti_surface_novation::launchpad_x::Driver());
  decode(s, *surface, chunk(0xA0, 81, 8));
}
void BM_Chunk_Twister(benchmark::State& s) {
  auto surface = claim(ovanti_surface_djtt::twister::Driver());
  decode(s, *surface, chunk(0xB0, 0, 16));
}
void BM_Chunk_Generic(benchmark::State& s) {
  auto surface = claim(ovanti_surface_generic::GenericDriver(segment));
  decode(s, *surface, chunk(0x90, 36, 16));
}
BENCHMARK(BM_Chunk_LaunchControlXl);
BENCHMARK(BM_Chunk_LaunchControlXl3);
BENCHMARK(BM_Chunk_LaunchpadX);
BENCHMARK(BM_Chunk_Twister);
BENCHMARK(BM_Chunk_Generic);

void BM_Render_LaunchControlXl(benchmark::State& s) {
  auto surface = claim(ovanti_surface_novation::launch_control_xl::Driver());
  render(s, *surface);
}
void BM_Render_LaunchControlXl3(benchmark::State& s) {
  auto surface = claim(ovanti_surface_novation::launch_control_xl_3::Driver());
  render(s, *surface);
}
void BM_Render_LaunchpadX(benchmark::State& s) {
  auto surface = claim(ovanti_surface_novation::launchpad_x::Driver());
  render(s, *surface);
}
void BM_Render_Twister(benchmark::State& s) {
  auto surface = claim(ovanti_surface_djtt::twister::Driver());
  render(s, *surface);
}
void BM_Render_Generic(benchmark::State& s) {
  auto surface = claim(ovanti_surface_generic::GenericDriver(segment));
  render(s, *surface);
}
BENCHMARK(BM_Render_LaunchControlXl);
BENCHMARK(BM_Render_LaunchControlXl3);
BENCHMARK(BM_Render_LaunchpadX);
BENCHMARK(BM_Render_Twister);
BENCHMARK(BM_Render_Generic);

}  // namespace

int main(int argc, char** argv) {
  return zelmor_bench::run_with_budgets(argc, argv,
                                        {{"BM_Chunk", 2'000.0, "chunk"}, {"BM_Render", 50'000.0, "render"}});
}

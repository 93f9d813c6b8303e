// Tape and resampler costs. Before the Google Benchmark runs, a small driver
// converts the same sine with our converter and (when present) libsamplerate
// at its fastest and medium sinc settings, and prints throughput and
// signal-to-noise ratio side by side.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <vector>

#include "ovanti-tape/head.hpp"
#include "ovanti-tape/resample.hpp"
#include "ovanti-tape/tape.hpp"

#ifdef ZELMOR_HAVE_SAMPLERATE
#include <samplerate.h>
#endif

namespace {

using namespace ovanti_tape::audio;

constexpr std::uint32_t kChannels = 2;

std::vector<float> sine(std::uint32_t rate, double freq, double seconds) {
  const auto frames = static_cast<std::size_t>(rate * seconds);
  std::vector<float> v(frames * kChannels);
  for (std::size_t i = 0; i < frames; ++i) {
    for (std::uint32_t c = 0; c < kChannels; ++c) {
      v[i * kChannels + c] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * freq * i / rate + c));
    }
  }
  return v;
}

// Residual after a least-squares fit of a sine of the known frequency (with
// any phase, amplitude and offset), so that each converter's own latency
// does not count as noise.
double snr_db(const std::vector<float>& out, std::uint32_t rate, double freq) {
  const std::size_t frames = out.size() / kChannels;
  const std::size_t from = 2000, to = frames > 4000 ? frames - 2000 : frames;
  double total = 0;
  for (std::uint32_t c = 0; c < kChannels; ++c) {
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0, s1 = 0, c1 = 0, y1 = 0, n = 0;
    for (std::size_t i = from; i < to; ++i) {
      const double w = 2 * std::numbers::pi * freq * i / rate;
      const double s = std::sin(w), co = std::cos(w), y = out[i * kChannels + c];
      ss += s * s, sc += s * co, cc += co * co, ys += y * s, yc += y * co, s1 += s, c1 += co, y1 += y, n += 1;
    }
    // Solve the 3×3 normal equations for y ≈ a sin + b cos + d.
    double m[3][4] = {{ss, sc, s1, ys}, {sc, cc, c1, yc}, {s1, c1, n, y1}};
    for (int p = 0; p < 3; ++p) {
      for (int r = p + 1; r < 3; ++r) {
        const double f = m[r][p] / m[p][p];
        for (int k = p; k < 4; ++k) m[r][k] -= f * m[p][k];
      }
    }
    double x[3];
    for (int p = 2; p >= 0; --p) {
      double v = m[p][3];
      for (int k = p + 1; k < 3; ++k) v -= m[p][k] * x[k];
      x[p] = v / m[p][p];
    }
    double signal = 0, noise = 0;
    for (std::size_t i = from; i < to; ++i) {
      const double w = 2 * std::numbers::pi * freq * i / rate;
      const double fit = x[0] * std::sin(w) + x[1] * std::cos(w) + x[2];
      signal += fit * fit;
      noise += (out[i * kChannels + c] - fit) * (out[i * kChannels + c] - fit);
    }
    total += 10 * std::log10(signal / noise);
  }
  return total / kChannels;
}

std::vector<float> convert_ours(const std::vector<float>& in, std::uint32_t from, std::uint32_t to) {
  Converter conv(kChannels, 4096);
  conv.reset(from, to);
  std::vector<float> out;
  out.reserve(in.size() * to / from + 4096);
  std::vector<float> chunk(1024 * kChannels);
  const std::size_t frames = in.size() / kChannels;
  for (std::size_t at = 0; at < frames;) {
    const std::size_t n = std::min<std::size_t>(512, frames - at);
    at += conv.push(std::span<const float>(in).subspan(at * kChannels, n * kChannels));
    for (std::size_t got; (got = conv.pull(chunk)) > 0;)
      out.insert(out.end(), chunk.begin(), chunk.begin() + got * kChannels);
  }
  return out;
}

#ifdef ZELMOR_HAVE_SAMPLERATE
std::vector<float> convert_src(const std::vector<float>& in, std::uint32_t from, std::uint32_t to,
                               int quality) {
  int err = 0;
  SRC_STATE* st = src_new(quality, kChannels, &err);
  std::vector<float> out;
  out.reserve(in.size() * to / from + 4096);
  std::vector<float> chunk(1024 * kChannels);
  const std::size_t frames = in.size() / kChannels;
  for (std::size_t at = 0; at < frames;) {
    SRC_DATA d{};
    d.data_in = in.data() + at * kChannels;
    d.input_frames = static_cast<long>(std::min<std::size_t>(512, frames - at));
    d.data_out = chunk.data();
    d.output_frames = 1024;
    d.src_ratio = static_cast<double>(to) / from;
    src_process(st, &d);
    at += static_cast<std::size_t>(d.input_frames_used);
    out.insert(out.end(), chunk.begin(), chunk.begin() + d.output_frames_gen * kChannels);
  }
  src_delete(st);
  return out;
}
#endif

// Seconds of audio converted per second of work, best of five runs.
double speed(const std::function<std::vector<float>()>& run, double audio_seconds) {
  double best = 1e30;
  for (int i = 0; i < 5; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    auto out = run();
    benchmark::DoNotOptimize(out.data());
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return audio_seconds / best;
}

void compare() {
  constexpr double kSeconds = 10, kFreq = 997;
  for (auto [from, to] : {std::pair{44100u, 48000u}, std::pair{48000u, 44100u}}) {
    const auto in = sine(from, kFreq, kSeconds);
    std::printf("resampler %u → %u Hz, stereo, %g s of a %g Hz sine\n", from, to, kSeconds, kFreq);
    const double our_speed = speed([&] { return convert_ours(in, from, to); }, kSeconds);
    const double our_snr = snr_db(convert_ours(in, from, to), to, kFreq);
    Converter shape(kChannels, 1);
    shape.reset(from, to);
    std::printf("  %-28s %8.0f× real time   SNR %5.1f dB   (%d taps, cutoff %.3f of the input's Nyquist)\n",
                "ours (band-limited sinc)", our_speed, our_snr, 2 * shape.half(), shape.cutoff());
#ifdef ZELMOR_HAVE_SAMPLERATE
    for (auto [name, q] : {std::pair{"libsamplerate SINC_FASTEST", SRC_SINC_FASTEST},
                           std::pair{"libsamplerate SINC_MEDIUM", SRC_SINC_MEDIUM_QUALITY}}) {
      const double s = speed([&] { return convert_src(in, from, to, q); }, kSeconds);
      const double snr = snr_db(convert_src(in, from, to, q), to, kFreq);
      std::printf("  %-28s %8.0f× real time   SNR %5.1f dB   ours: %.2f× its speed, %+.1f dB\n", name, s, snr,
                  our_speed / s, our_snr - snr);
    }
#else
    std::printf("  (libsamplerate not found: no comparison)\n");
#endif
  }
  std::fflush(stdout);
}

// (a) A stereo block written, pumped and read back through a head, per frame.
void BM_TapeWriteRead(benchmark::State& state) {
  const std::size_t block = static_cast<std::size_t>(state.range(0));
  const bool direct = state.range(1) != 0;
  auto [writer, ring_end] = ring(block * 8, kChannels);
  AudioTape tape(std::move(ring_end), kChannels, 48000, 48000);
  AudioHead head(ovanti_tape::Read{}, block, kChannels, 1.01);
  std::vector<float> in(block * kChannels, 0.25f), out(block * kChannels);
  const PlaceLimits limits{96, 48000, 0.001};
  std::uint64_t time = 1'000'000'000;
  // Prime past the read lag so every read is complete.
  for (int i = 0; i < 8; ++i) {
    writer.push(in, time += 5'333'333);
    tape.pump();
  }
  double target = 0;
  for (auto _ : state) {
    writer.push(in, time += 5'333'333);
    tape.pump();
    const Placement p = head.place(limits, false, target, 1.0, 1.0);
    benchmark::DoNotOptimize(head.read_into(tape, p, direct, true, 0, out));
    target += static_cast<double>(block);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * block));
  state.SetLabel(direct ? "direct" : "resampled");
}
BENCHMARK(BM_TapeWriteRead)->Args({256, 0})->Args({256, 1})->Args({64, 0});

// (a2) One mixer block's read of a tape whose frames fall between the hub's:
// 128 stereo frames filtered at a fraction of a frame, the source on the
// hub's clock (step 1) or 20 ppm off it. The mixer does this once a block
// for every channel on a capture with a clock of its own.
void BM_ResampleBlock(benchmark::State& state) {
  constexpr std::size_t kFrames = 128;
  const double step = 1.0 + static_cast<double>(state.range(0)) * 1e-6;
  std::vector<float> src((kFrames + 48) * kChannels), out(kFrames * kChannels);
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = 0.3f * std::sin(0.01f * static_cast<float>(i));
  for (auto _ : state) {
    resample::read(src, kChannels, out, resample::kBefore + 0.37, step);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFrames));
}
BENCHMARK(BM_ResampleBlock)->Arg(0)->Arg(20);

// (b) The streaming converter alone, frames out per second.
void BM_Converter(benchmark::State& state) {
  const auto in = sine(44100, 997, 1);
  for (auto _ : state) benchmark::DoNotOptimize(convert_ours(in, 44100, 48000).data());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 48000));
}
BENCHMARK(BM_Converter)->Unit(benchmark::kMillisecond);

#ifdef ZELMOR_HAVE_SAMPLERATE
void BM_Samplerate(benchmark::State& state) {
  const auto in = sine(44100, 997, 1);
  const int q = static_cast<int>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(convert_src(in, 44100, 48000, q).data());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 48000));
  state.SetLabel(q == SRC_SINC_FASTEST ? "SINC_FASTEST" : "SINC_MEDIUM");
}
BENCHMARK(BM_Samplerate)->Arg(SRC_SINC_FASTEST)->Arg(SRC_SINC_MEDIUM_QUALITY)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

int main(int argc, char** argv) {
  compare();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

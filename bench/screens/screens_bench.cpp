// A 1920×1080 screen of a private Xvfb captured into a source's frame ring
// as fast as the capture goes (asked for 240 a second), in frames a second,
// next to FFmpeg's own X11 grabber on the same screen as the anchor.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "platform/video/tests/xserver.hpp"
#include "video-screens/screens.hpp"

namespace {

namespace vs = zelmor_video_screens;
namespace src = zelmor_video_in::source;
namespace health = zelmor_video_in::health;
namespace t = ovanti_platform::video::testing;

constexpr double kSeconds = 3;

// Ended with the program, so that no server outlives the run.
t::XServer* server() {
  static std::unique_ptr<t::XServer> s = [] {
    auto x = std::make_unique<t::XServer>();
    if (std::string why = x->start(1920, 1080); !why.empty()) {
      std::fprintf(stderr, "bench-screens: no X server: %s\n", why.c_str());
      return std::unique_ptr<t::XServer>();
    }
    t::run({"xsetroot", "-solid", "#336699"}, x->display());
    return x;
  }();
  return s.get();
}

void ScreenIntoRing(benchmark::State& state) {
  if (!server()) return state.SkipWithError("no X server");
  vs::Screens screens(ovanti_platform::video::x11_screens(server()->display()));
  const auto listed = screens.list();
  if (listed.empty()) return state.SkipWithError("no display listed");
  double fps = 0;
  for (auto _ : state) {
    health::FrameWriter writer{zelmor_video_in::ring::FrameRing()};
    src::OpenRequest request;
    request.want.fps = 240;
    auto opened = screens.open(listed[0].source, request, writer);
    if (!std::holds_alternative<std::unique_ptr<src::VideoSource>>(opened))
      return state.SkipWithError("the screen did not open");
    const auto waited = std::chrono::steady_clock::now();
    while (writer.edge()->health().frames == 0) {
      if (std::chrono::steady_clock::now() - waited > std::chrono::seconds(5))
        return state.SkipWithError("no frame within 5 s");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const std::uint64_t first = writer.edge()->health().frames;
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
    const std::uint64_t got = writer.edge()->health().frames - first;
    fps = double(got) / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["fps"] = fps;
}
BENCHMARK(ScreenIntoRing)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// FFmpeg's grabber into nothing: the frame count it reports after the run.
void FfmpegX11grab(benchmark::State& state) {
  if (!server()) return state.SkipWithError("no X server");
  if (!t::on_path("ffmpeg")) return state.SkipWithError("no ffmpeg");
  double fps = 0;
  for (auto _ : state) {
    const std::string command =
        "timeout 20 ffmpeg -nostdin -hide_banner -nostats -loglevel info -f x11grab -framerate 240 "
        "-video_size 1920x1080 -i " +
        server()->display() + " -t " + std::to_string(int(kSeconds)) + " -f null - 2>&1";
    FILE* p = popen(command.c_str(), "r");
    if (!p) return state.SkipWithError("ffmpeg did not start");
    std::string out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
    const std::size_t at = out.rfind("frame=");
    if (at == std::string::npos) return state.SkipWithError("ffmpeg reported no frames");
    fps = std::stod(out.substr(at + 6)) / kSeconds;
  }
  state.counters["fps"] = fps;
}
BENCHMARK(FfmpegX11grab)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// Decoding a 1920×1080 H.264 clip and making each picture rows of four bytes
// a pixel as the engine draws it (RGBA), frames a second, next to ffmpeg
// decoding the same file to BGRA on one thread (`ffmpeg -benchmark`);
// `ratio` is ours over ffmpeg's.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "video-cameras/clip.hpp"

namespace {

namespace fs = std::filesystem;
constexpr int kFrames = 125;

const fs::path& clip() {
  static const fs::path path = [] {
    fs::path p = fs::temp_directory_path() / ("bench-clip-" + std::to_string(::getpid()) + ".mp4");
    const std::string make =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 "
        "-frames:v " +
        std::to_string(kFrames) + " -c:v libx264 -pix_fmt yuv420p '" + p.string() + "'";
    if (std::system(make.c_str()) != 0) p.clear();
    return p;
  }();
  return path;
}

// ffmpeg's own frames a second decoding the clip to BGRA on one thread; 0
// when it cannot be run.
double anchor_fps() {
  const std::string command = "ffmpeg -nostdin -benchmark -threads 1 -i '" + clip().string() +
                              "' -filter_threads 1 -pix_fmt bgra -f null - 2>&1";
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  std::smatch m;
  if (!std::regex_search(out, m, std::regex(R"(rtime=([0-9.]+)s)"))) return 0;
  const double seconds = std::stod(m[1]);
  return seconds > 0 ? kFrames / seconds : 0;
}

void BM_DecodeToBgra(benchmark::State& state) {
  if (clip().empty()) return state.SkipWithError("ffmpeg could not make the clip");
  auto opened = zelmor_video_cameras::clip::open_clip(clip().string());
  if (auto* e = std::get_if<zelmor_video_cameras::clip::OpenError>(&opened))
    return state.SkipWithError(e->text.c_str());
  auto& decoder = std::get<std::unique_ptr<zelmor_video_cameras::clip::Decoder>>(opened);
  std::int64_t frames = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    (void)decoder->seek(0);
    while (auto f = decoder->next()) {
      const auto& image = std::get<zelmor_video_in::ring::Gpu>(f->second.image).image;
      auto rows = image.thumbnail(f->second.width, f->second.height);
      benchmark::DoNotOptimize(rows);
      ++frames;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double ours = seconds > 0 ? frames / seconds : 0;
  const double theirs = anchor_fps();
  state.counters["fps"] = ours;
  state.counters["ffmpeg_fps"] = theirs;
  state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
  state.SetItemsProcessed(frames);
}
BENCHMARK(BM_DecodeToBgra)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!clip().empty()) fs::remove(clip());
}

// The depth worker's map of one frame on ONNX Runtime, on the tests' tiny
// model (one 1×1 convolution, so the time is mostly ours: scaling the frame
// to the model's picture, the runtime's call and the map in half floats),
// with the frame at the model's input size: median milliseconds a map.
// ZELMOR_DEPTH_MODEL=<file.onnx> measures a real model the same way.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "video-depth/onnx.hpp"
#include "video-depth/service.hpp"

namespace {

namespace fs = std::filesystem;
namespace depth = zelmor_video_depth;
using zelmor_video_in::ring::Layout;
using zelmor_video_in::ring::Memory;
using zelmor_video_in::ring::VideoFrame;

const fs::path& folder() {
  static const fs::path dir = fs::temp_directory_path() / ("bench-depth-" + std::to_string(::getpid()));
  return dir;
}

std::string library() {
  const char* set = std::getenv("ZELMOR_ONNXRUNTIME");
  return set && *set ? set : ZELMOR_TEST_ONNXRUNTIME;
}

// The model file, below the models folder as the worker keeps it.
std::string model_file(std::int64_t width, std::int64_t height) {
  if (const char* real = std::getenv("ZELMOR_DEPTH_MODEL"); real && *real) return fs::absolute(real).string();
  const fs::path out =
      folder() / depth::PACKAGE / ("tiny-" + std::to_string(width) + "x" + std::to_string(height) + ".onnx");
  fs::create_directories(out.parent_path());
  const std::string command = std::string("python3 '") + ZELMOR_TINY_ONNX + "' '" + out.string() +
                              "' --size " + std::to_string(width) + "x" + std::to_string(height);
  if (std::system(command.c_str()) != 0) return {};
  return out.filename().string();
}

void BM_DepthMap(benchmark::State& state) {
  if (!fs::exists(library())) return state.SkipWithError("ONNX Runtime is not installed (scripts/setup)");
  const std::string model = model_file(state.range(0), state.range(1));
  if (model.empty()) return state.SkipWithError("python3 could not write the tiny model");
  auto loaded = depth::onnx::loader(library(), model)(folder());
  if (!loaded) return state.SkipWithError(loaded.error().c_str());
  auto& m = **loaded;
  const auto [width, height] = m.size();
  // A picture at the model's size, as a camera in memory gives it.
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::size_t{width} * height * 4);
  for (std::size_t i = 0; i < bytes->size(); ++i) (*bytes)[i] = static_cast<std::uint8_t>(i * 7);
  const VideoFrame frame{
      .image = Memory{bytes, std::size_t{width} * 4, Layout::rgba}, .width = width, .height = height};
  std::vector<double> ms;
  for (auto _ : state) {
    const auto began = std::chrono::steady_clock::now();
    auto map = m.predict(frame);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count());
    if (!map) return state.SkipWithError(map.error().c_str());
    benchmark::DoNotOptimize(map);
  }
  std::ranges::sort(ms);
  state.counters["median_ms"] = ms.empty() ? 0 : ms[ms.size() / 2];
  state.counters["width"] = width;
  state.counters["height"] = height;
}
// The tests' model, and one at the 518 × 518 a depth model of its kind takes.
BENCHMARK(BM_DepthMap)->Args({64, 48})->Args({518, 518})->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(folder(), ec);
}

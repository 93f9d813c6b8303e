// The depth model on ONNX Runtime: the runtime's library, which this
// program never carries, looked for where a setting names it and then in
// the system's library folders, opened with the dynamic loader on the depth
// worker's thread, and a model file run on the CPU on that one thread: the
// newest frame in, scaled to the model's picture, one map of half floats
// out.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-base/first_found.hpp"
#include "video-depth/model.hpp"

namespace zelmor_video_depth::onnx {

namespace fs = std::filesystem;

// The library's file name, as its packages install it.
inline constexpr std::string_view LIBRARY = "libonnxruntime.so.1";

// Where the runtime was found, or every place looked at, in search order.
using Search = ovanti_base::FirstFound;

// `lib` when not empty, then /usr/lib, /usr/local/lib and the multiarch
// folder under /usr/lib, each with the library's file name. The first whose
// metadata reads (links followed) wins.
std::vector<std::string> candidates(std::string_view lib);
Search find_runtime(std::string_view lib);
// "the depth model needs ONNX Runtime …, looked in …": a hub set up for
// depth says so while the runtime is missing.
std::string missing_words(const Search& search);

class Runtime;

// The loaded runtime; models keep it open.
std::expected<std::shared_ptr<const Runtime>, std::string> open(const std::string& path);

// Loads the model file `model` (an ONNX file) on `runtime`: its first
// input must be a picture of float values shaped (1, 3, height, width) with
// a fixed height and width, its first output one channel of float values.
std::expected<std::unique_ptr<Model>, std::string> load(std::shared_ptr<const Runtime> runtime,
                                                        const fs::path& model);

// The worker's loader: opens the runtime at `library` (once, on first
// use) and loads `model` below the models folder's depth package.
Loader loader(std::string library, fs::path model);

}  // namespace zelmor_video_depth::onnx

// The depth model on ONNX Runtime: the runtime's library, which this
// program never carries, looked for where a setting names it and then in
// the system's library folders, opened with the dynamic loader on the depth
// worker's thread, and a model file run on the CPU on that one thread: the
// newest frame in, scaled to the model's picture, one map of half floats
// out.
//
// `onnx` is the model on ONNX Runtime, loaded at run time: `find_runtime`
// (`[depth] lib`, then /usr/lib, /usr/local/lib and the multiarch folder, each
// `libonnxruntime.so.1`), `open` (dlopen, `OrtGetApiBase`, the C API's
// function table declared here with its offsets pinned), `load` (a session on
// one thread: the first input a float picture (1, 3, h, w) of fixed size, the
// first output one float channel) and `loader` for the worker; `predict`
// samples the frame to the model's size (RGB 0–1 planes into a tensor made
// once at load) and gives the output as half floats in memory, as the model
// gives them. Start-up (`cmd/run.cpp` `depth_model`) makes the service from
// `[depth]` (`lib`, `url`, `files`: path, size, sha256, the model first) and
// the models folder `$XDG_DATA_HOME/ovanti-zelmor/models`; without `url` it is
// `Service::unsupported("not set up on this hub")`, without the runtime
// unsupported with the places looked in.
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

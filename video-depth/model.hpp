// What the depth worker asks of a loaded depth model: the picture size it
// takes, and one depth map per frame. The platform's model runtime
// implements it; tests give their own.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "video-in/ring.hpp"
#include "video/depth.hpp"

namespace zelmor_video_depth {

using zelmor_video::depth::DepthMap;
using zelmor_video_in::ring::VideoFrame;

class Model {
 public:
  virtual ~Model() = default;
  // (width, height) in pixels of the picture the model takes.
  virtual std::pair<std::uint32_t, std::uint32_t> size() const = 0;
  virtual std::expected<DepthMap, std::string> predict(const VideoFrame& frame) = 0;
};

// Loads the model kept in a models folder.
using Loader =
    std::function<std::expected<std::unique_ptr<Model>, std::string>(const std::filesystem::path&)>;

}  // namespace zelmor_video_depth

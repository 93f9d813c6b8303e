#include "ovanti-zelmor/video/mixes/engine_seam.hpp"

namespace zelmor::video_mixes {

Device device_of(const zelmor_video::gpu::Gpu& gpu) { return Device{gpu->adapter, gpu, gpu->id.value}; }

std::shared_ptr<Engines> gpu_engines(std::function<std::expected<zelmor_video::gpu::Gpu, std::string>()>) {
  return nullptr;
}

}  // namespace zelmor::video_mixes

// The store's video-mix service: made with the store on the router's live
// cells and the depth model, polled at every plane turn, and the running
// video handed to it.
#include "ovanti-zelmor/api/plane/store.hpp"
#include "ovanti-zelmor/shell/real_io/real_io.hpp"

namespace zelmor::plane {

void Store::make_shaders(std::optional<std::expected<zelmor_video::gpu::Gpu, std::string>> gpu) {
  auto live = setup_.io ? setup_.io->video_live->live() : zelmor_video::live::Live::make();
  // Vulkan's validation layer checks the engine in tests, never in a hub.
  shaders_ = std::make_unique<video_mixes::Shaders>(std::move(live), video_mixes::Outs{}, depth_,
                                                    real_io::test_process());
  if (gpu) {
    if (*gpu)
      shaders_->adopt(video_mixes::device_of(**gpu));
    else
      shaders_->adopt(std::unexpected(gpu->error()));
  }
}

std::vector<zelmor_api::shaders::VideoOutput> Store::running_video_outputs() const {
  std::vector<zelmor_api::shaders::VideoOutput> out;
  out.reserve(video_outputs_.size());
  for (const zelmor_api::shaders::VideoOutput& o : video_outputs_) out.push_back(o.running());
  return out;
}

void Store::shaders_turn(Instant now) {
  static const retry::Asks none;
  const retry::Asks* asks = setup_.io ? setup_.io->board.asks().get() : &none;
  if (shaders_->poll(now, *asks)) apply_video();
}

}  // namespace zelmor::plane

// The store's video-mix service: made with the store on the router's live
// cells and the depth model, polled at every plane turn, and the running
// video handed to it.
#include "ovanti-zelmor/api/plane/store.hpp"

namespace zelmor::plane {

void Store::make_shaders() {
  auto live = setup_.io ? setup_.io->video_live->live() : zelmor_video::live::Live::make();
  shaders_ = std::make_unique<video_mixes::Shaders>(std::move(live), video_mixes::Outs{}, depth_);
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

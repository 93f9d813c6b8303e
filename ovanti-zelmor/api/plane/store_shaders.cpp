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

void Store::apply_shaders() {
  const std::vector<zelmor_api::shaders::VideoMix> mixes = running_mixes();
  const auto outputs = running_video_outputs();
  const Instant now = clock();
  video_mixes::Shaders& s = *shaders_;
  // The engine outlives its last reader by 2 s.
  if (s.readers(mixes, outputs, {}).picture) {
    s.picture = true;
    s.idle_since.reset();
  } else if (s.picture) {
    if (!s.idle_since) s.idle_since = now;
    if (now - *s.idle_since >= std::chrono::seconds(2)) s.picture = false;
  }
  std::vector<video_mixes::Channel> channels;
  for (const video::Open& open : videos_.opens())
    if (auto ring = videos_.ring(open.key())) channels.push_back({open.name(), open.key(), *ring});
  for (const video_mixes::Preview& p : s.apply(mixes, outputs, channels, shader_base())) videos_.show(p.key, p.ring);
}

void Store::shaders_turn(Instant now) {
  static const retry::Asks none;
  const retry::Asks* asks = setup_.io ? setup_.io->board.asks().get() : &none;
  if (shaders_->poll(now, *asks)) apply_shaders();
}

}  // namespace zelmor::plane

// The store's video-mix service: the one `Shaders` of the hub, which owns
// the GPU video engine. Made with the store, polled at every plane turn (an
// engine that stopped by itself is released there and the video applied
// again), and asked for the running status that `list_shaders` answers.
// Defined in store_shaders.cpp.
#ifndef ZELMOR_PLANE_STORE_BODY
#error "store_shaders.hpp declares members of Store: include store.hpp"
#endif

public:
// ---- the video-mix service (store_shaders.cpp) ----
video_mixes::Shaders& shaders() {
  return *shaders_;
}
// The video windows' reports; the window side holds a copy and registers
// its reporters in it.
const video_mixes::WindowReports& window_reports() const {
  return window_reports_;
}
// The video outputs as they run, for the service.
std::vector<zelmor_api::shaders::VideoOutput> running_video_outputs() const;

private:
// Made by `make` once the depth model and the live cells are there.
void make_shaders(std::optional<std::expected<zelmor_video::gpu::Gpu, std::string>> gpu);
// Polls the service; an engine released after a stop is started again.
void shaders_turn(Instant now);

std::unique_ptr<video_mixes::Shaders> shaders_;
video_mixes::WindowReports window_reports_;

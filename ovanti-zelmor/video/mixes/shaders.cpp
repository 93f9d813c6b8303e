#include "ovanti-zelmor/video/mixes/shaders.hpp"

namespace zelmor::video_mixes {

Shaders::Shaders(std::shared_ptr<zelmor_video::live::Live> live, Outs outs, DepthModel depth)
    : Shaders(std::move(live), std::move(outs), std::move(depth), nullptr) {}

Shaders::Shaders(std::shared_ptr<zelmor_video::live::Live> live, Outs outs, DepthModel depth,
                 std::shared_ptr<Engines> engines)
    : engines_(std::move(engines)),
      outs_(std::move(outs)),
      live_(std::move(live)),
      meters_(std::make_shared<worker::Meters>()),
      feeds_(std::make_shared<Feeds>()),
      depth_(std::move(depth)) {}

Shaders::~Shaders() = default;

std::vector<Preview> Shaders::apply(const std::vector<sh::VideoMix>&, const std::vector<sh::VideoOutput>&,
                                    const std::vector<Channel>& channels,
                                    const std::optional<std::filesystem::path>&) {
  std::vector<Preview> out;
  for (const Channel& c : channels) out.push_back({c.key, std::nullopt});
  return out;
}

bool Shaders::poll(Instant, const retry::Asks&) { return false; }

sh::ShaderList Shaders::status(const std::vector<sh::VideoMix>&, const std::vector<sh::VideoOutput>&,
                               const std::optional<std::filesystem::path>&, const std::optional<std::string>&) {
  return {};
}

Readers Shaders::readers(const std::vector<sh::VideoMix>& mixes, const std::vector<sh::VideoOutput>& outputs,
                         const SwapLists& swaps) {
  return readers_routed(mixes, outputs, {}, {}, swaps);
}

Readers Shaders::readers_routed(const std::vector<sh::VideoMix>&, const std::vector<sh::VideoOutput>&,
                                const std::vector<driver::SinkStatus>&,
                                const std::map<std::string, std::map<std::string, std::string>>&,
                                const SwapLists&) const {
  return {};
}

void Shaders::share(zelmor_video::gpu::Gpu gpu) { share(device_of(gpu)); }
void Shaders::share(Device device) {
  engine_error.reset();
  device_ = std::move(device);
}

void Shaders::rename_cells(std::string_view, const sh::VideoMix*, std::string_view, std::string_view) {}

void Shaders::set_feeds(std::vector<LevelFeed> feeds, double tempo, double quantum) {
  feeds_->set(std::move(feeds), tempo, quantum);
}

std::function<std::shared_ptr<zelmor_video::audio::AudioIn>()> Shaders::sound() {
  return [] { return std::make_shared<Silence>(); };
}

}  // namespace zelmor::video_mixes

#include "ovanti-zelmor/video/mixes/outs.hpp"

namespace zelmor::video_mixes {

SenderMaker runtime_senders() {
  return [](std::string_view) -> std::expected<std::unique_ptr<NdiSender>, std::string> {
    return std::unexpected(std::string("no NDI sender yet"));
  };
}

std::expected<void, std::string> Ndi::send(std::span<const std::uint8_t> bytes, std::uint32_t width,
                                           std::uint32_t height, engine::HostTime) {
  return sender_->send_rgba_async(bytes, width, height);
}
std::optional<std::uint32_t> Ndi::receivers() { return sender_->connections(); }
void Ndi::tuned(const driver::Tune& tune) { sender_->set_fps(tune.max_fps); }

NdiOut NdiOut::start(Running&, Outs&, std::string_view, std::string_view name, const FrameRing&,
                     std::optional<Previous>, Instant) {
  NdiOut out;
  out.name = std::string(name);
  return out;
}

}  // namespace zelmor::video_mixes

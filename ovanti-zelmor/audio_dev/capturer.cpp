/*
 * Opens a named device for the mix in a fixed order: refuse after quit, resolve the name, ask for
 * the buffer size, start the capture, then hand it to the registry, which may still refuse if quit
 * came in between.
 */
#include "ovanti-zelmor/audio_dev/capturer.hpp"

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/logger/logger.hpp"

namespace zelmor::audio_dev {

Result<DeviceCapture> start_at(pa::System& system, Captures& registry,
                               const std::shared_ptr<IoBuffers>& buffers, const std::string& name,
                               std::uint32_t rate, std::uint16_t channels, Sink sink, std::uint32_t frames) {
  if (registry.released()) return std::unexpected(Error{ErrorKind::Device, "the hub is shutting down"});
  auto source = resolve(list_devices(system), name);
  if (!source) return std::unexpected(source.error());
  std::optional<IoBuffers::Asked> asked;
  // Stays 0 until the capture has opened; `restamped` shifts nothing while it is 0, so blocks that
  // arrive before the store keep their stamps.
  auto device_rate = std::make_shared<std::atomic<std::uint32_t>>(0);
  if (buffers && source->kind == Source::Kind::Input) {
    asked = buffers->ask(name, frames);
    // The size in force now is the reference that later changes are measured against.
    sink = restamped(asked->applied(), device_rate, std::move(sink), asked->applied()->load());
  }
  auto capture = start(system, *source, rate, channels, std::move(sink));
  if (!capture) {
    Error e = capture.error();
    e.message = "mix input capture unavailable: " + e.message;
    return std::unexpected(std::move(e));
  }
  device_rate->store(capture->device_rate());
  zelmor::logger::info("zelmor_hub::generators::audio",
                       "audio: capturing {} ({} Hz on the device, {} Hz wanted)",
                       ovanti_base::text::quoted(capture->device()), capture->device_rate(), rate);
  auto held = registry.add(std::move(*capture));
  if (!held) return std::unexpected(held.error());
  return DeviceCapture{std::move(asked), std::move(*held)};
}

}  // namespace zelmor::audio_dev

/*
 * Keeps the running device captures in a list behind a mutex and opens a named device for the mix.
 * `start_at` starts the capture first and then hands it to `Captures::add`, which gives back a
 * ticket whose release takes it out again; `release_capture` empties the whole list at once and
 * turns later ones away. Both ways move captures out under the lock and stop them once it is free,
 * through `stopped`.
 */
#include "ovanti-zelmor/audio/capture/capturer.hpp"

#include <algorithm>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/audio/audio_dev/sinks.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/shell/quit/quit.hpp"

namespace zelmor::capture {

namespace {

constexpr std::string_view kTarget = "zelmor_hub::generators::audio";

// Stops a capture taken out of the registry, never under its lock: releasing
// it joins its thread. A tap says that it is gone.
void stopped(std::unique_ptr<Capture> capture) {
  if (!capture) return;
  const bool tap = capture->is_tap();
  // Read before the reset, while the tap is still there to say which device it runs on.
  const std::string device = tap ? capture->device() : std::string();
  capture.reset();
  if (tap)
    zelmor::logger::info(kTarget, "audio: tap of {} and its stream removed",
                         ovanti_base::text::quoted(device));
}

}  // namespace

Result<Captures::OpenCapture> Captures::add(Capture capture) {
  std::unique_lock lock(mutex_);
  if (released_) {
    lock.unlock();
    return std::unexpected(Error{ErrorKind::Device, "the hub is shutting down"});
  }
  const std::uint64_t id = next_++;
  active_.emplace_back(id, std::make_unique<Capture>(std::move(capture)));
  // The flag is flipped under the lock, so of several threads adding at once just one runs
  // `on_quit_`. It runs unlocked, because the `remove` after a failure takes the same mutex.
  const bool first = on_quit_ && !std::exchange(registered_, true);
  lock.unlock();
  if (first) {
    if (auto registered = on_quit_(); !registered) {
      remove(id);
      return std::unexpected(Error{ErrorKind::Device, registered.error().to_string()});
    }
  }
  return OpenCapture(Ticket{this, id});
}

void Captures::remove(std::uint64_t id) {
  std::unique_ptr<Capture> taken;
  {
    std::lock_guard lock(mutex_);
    auto it = std::ranges::find_if(active_, [id](const auto& e) { return e.first == id; });
    // Quit may have emptied the list before the ticket is let go; then there is nothing left to
    // stop.
    if (it == active_.end()) return;
    taken = std::move(it->second);
    *it = std::move(active_.back());
    active_.pop_back();
  }
  stopped(std::move(taken));
}

void Captures::release_capture() {
  std::vector<std::pair<std::uint64_t, std::unique_ptr<Capture>>> taken;
  {
    std::lock_guard lock(mutex_);
    // Set in the same locked step as the swap: an `add` comes either before it, and its capture is
    // in `taken`, or after it, and is refused.
    released_ = true;
    taken.swap(active_);
  }
  for (auto& [id, capture] : taken) stopped(std::move(capture));
}

bool Captures::released() const {
  std::lock_guard lock(mutex_);
  return released_;
}

std::size_t Captures::running() const {
  std::lock_guard lock(mutex_);
  return active_.size();
}

Captures& captures() {
  static Captures registry([] { return quit::on_signal([] { captures().release_capture(); }); });
  return registry;
}

Result<DeviceCapture> start_at(std::shared_ptr<pa::System> system, Captures& registry,
                               const std::shared_ptr<audio_dev::IoBuffers>& buffers, const std::string& name,
                               std::uint32_t rate, std::uint16_t channels, Sink sink, std::uint32_t frames) {
  // An early look that spares opening the device; quit can still come before `registry.add`, which
  // checks again under its lock.
  if (registry.released()) return std::unexpected(Error{ErrorKind::Device, "the hub is shutting down"});
  auto source = audio_dev::resolve(audio_dev::list_devices(*system), name);
  if (!source) return std::unexpected(source.error());
  std::optional<audio_dev::IoBuffers::Asked> asked;
  // Shared with the sink because the device's rate is known only once the capture has started; it
  // reads 0 until the store further down.
  auto device_rate = std::make_shared<std::atomic<std::uint32_t>>(0);
  if (buffers && source->kind == Source::Kind::Input) {
    asked = buffers->ask(source->name, frames);
    sink = audio_dev::restamped(asked->applied(), device_rate, std::move(sink), asked->applied()->load());
  }
  auto capture = start(std::move(system), *source, rate, channels, std::move(sink));
  if (!capture) {
    Error e = capture.error();
    e.message = "mix input capture unavailable: " + e.message;
    return std::unexpected(std::move(e));
  }
  device_rate->store(capture->device_rate());
  zelmor::logger::info(kTarget, "audio: mix input {} at {} Hz{}",
                       ovanti_base::text::quoted(capture->device()), capture->device_rate(),
                       asked ? fmt::format(", {}-frame buffers", frames) : std::string());
  auto held = registry.add(std::move(*capture));
  if (!held) return std::unexpected(held.error());
  return DeviceCapture{std::move(asked), std::move(*held)};
}

}  // namespace zelmor::capture

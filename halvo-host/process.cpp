#include "halvo-host/process.hpp"

#include <algorithm>

#include "halvo-host/log.hpp"

namespace halvo_host::process {

AudioBuffer::AudioBuffer(std::size_t channels, std::size_t capacity)
    : channels_(channels, std::vector<float>(capacity, 0.0f)), frames_(capacity) {}

void AudioBuffer::set_frames(std::size_t frames) {
  if (frames > capacity()) {
    // A caller's fault; a live mix goes on with what the buffer holds.
    log::write(log::Level::error, "halvo_host::process", "frames {} exceeds capacity {}", frames, capacity());
    frames = capacity();
  }
  frames_ = frames;
}

std::optional<std::span<const float>> AudioBuffer::channel(std::size_t index) const {
  if (index >= channels_.size()) return std::nullopt;
  return std::span<const float>(channels_[index].data(), std::min(frames_, channels_[index].size()));
}

std::optional<std::span<float>> AudioBuffer::channel_mut(std::size_t index) {
  if (index >= channels_.size()) return std::nullopt;
  return std::span<float>(channels_[index].data(), std::min(frames_, channels_[index].size()));
}

EventBuffer EventBuffer::with_capacity(std::size_t n) {
  EventBuffer b;
  b.events_.reserve(n);
  return b;
}

}  // namespace halvo_host::process

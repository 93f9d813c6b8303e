/*
 * Opens an output device at its own rate and channel count and plays a program tape on it as
 * destination 0, with further destinations added or removed through the stream's control end. The
 * render callback owns the mixing end, so the two sides meet only in the rings. A pacing device
 * claims the clock once its stream has opened and gives it up before the stream is stopped.
 */
#include "ovanti-zelmor/audio/worker/device_out.hpp"

#include <algorithm>
#include <atomic>
#include <new>
#include <utility>

namespace zelmor::worker {

namespace pa = ovanti_platform::audio;

namespace {

// Starts at 1, because owner 0 means that no device paces.
std::uint64_t next_owner() {
  static std::atomic<std::uint64_t> next{0};
  return next.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

DeviceOutput::DeviceOutput(DeviceOutput&& other) noexcept
    : shared_(std::move(other.shared_)),
      control_(std::move(other.control_)),
      playing_(std::move(other.playing_)),
      rate_(other.rate_),
      channels_(other.channels_),
      pacing_(std::exchange(other.pacing_, nullptr)),
      owner_(other.owner_) {
  // A moved-from optional still holds a value, so it is emptied explicitly.
  other.playing_.reset();
}

DeviceOutput& DeviceOutput::operator=(DeviceOutput&& other) noexcept {
  if (this != &other) {
    // Ends the old stream and its pacing before the new members move in; the move constructor is
    // noexcept, so the rebuild cannot stop halfway.
    this->~DeviceOutput();
    new (this) DeviceOutput(std::move(other));
  }
  return *this;
}

DeviceOutput::~DeviceOutput() {
  // Another device may have taken over the pacing since; its ownership is left alone.
  if (pacing_ && pacing_->owner() == owner_) pacing_->set_owner(0);
  playing_.reset();
}

std::expected<DeviceOutput, std::string> play_program(pa::System& system, const std::string& device,
                                                      ovanti_tape::audio::TapeReader program,
                                                      std::shared_ptr<OutputShared> shared,
                                                      DeviceClock* pace) {
  auto picked = audio_dev::pick(audio_dev::output_device_names(system), device);
  if (!picked) return std::unexpected(picked.error());
  auto info = audio_dev::select(system, pa::Direction::Output, *picked);
  if (!info) return std::unexpected(info.error());
  // The stream opens at the device's own rate and channel count.
  DeviceOutput out;
  out.rate_ = info->rate == 0 ? 48000 : info->rate;
  out.channels_ = std::max<std::uint32_t>(info->outputs, 1);
  auto reader = std::make_unique<OutputReader>(std::move(program), 2, out.rate_, out.channels_, shared);
  out.shared_ = std::move(shared);
  if (pace) {
    out.pacing_ = pace;
    out.owner_ = next_owner();
    // The clock ignores this owner's writes until `set_owner` below, so a failed opening leaves
    // the current pacing as it was.
    reader->pace(pace, out.owner_);
  }
  auto [control, feed] = device_stream();
  // Shared because the mix holds move-only readers: the callback stays copyable and keeps the mix
  // alive.
  auto mix = std::make_shared<DeviceMix>(feed.mix(out.rate_, out.channels_));
  // Queued before the stream opens, so the first callback already finds the program's reader.
  if (auto attached = control.attach(0, std::move(reader)); !attached)
    return std::unexpected(attached.error().to_string());
  out.control_.emplace(std::move(control));
  auto playing = audio_dev::play_mix(system, info->name, [mix](std::span<float> samples, pa::BlockTime time) {
    mix->render(samples, time.callback, presented_at(time.callback, time.first_frame));
  });
  if (!playing) return std::unexpected(playing.error());
  out.playing_.emplace(std::move(*playing));
  if (pace) pace->set_owner(out.owner_);
  return out;
}

ovanti_base::Result<void> DeviceOutput::play(std::uint64_t id, ovanti_tape::audio::TapeReader feed,
                                             std::shared_ptr<OutputShared> shared) {
  if (!control_) return ovanti_base::fail("the device does not play");
  // Id 0 is the program's own. An id attached twice plays twice, and each stop takes away one of
  // them.
  return control_->attach(
      id, std::make_unique<OutputReader>(std::move(feed), 2, rate_, channels_, std::move(shared)));
}

void DeviceOutput::stop_playing(std::uint64_t id) {
  if (control_) control_->detach(id);
}

}  // namespace zelmor::worker

/*
 * Picks an output device, opens a stream on it and has its callback render the program tape
 * through a reader that the callback keeps alive. When a clock is to be paced, reader and handle
 * carry the same owner number, by which the handle later tells whether the clock is still its own.
 * A failure to pick, select or start the device returns the error text.
 */
#include "ovanti-zelmor/worker/device_out.hpp"

#include <atomic>
#include <new>
#include <utility>

namespace zelmor::worker {

namespace pa = ovanti_platform::audio;

namespace {

std::uint64_t next_owner() {
  static std::atomic<std::uint64_t> next{0};
  // Numbers start at 1, since 0 is what the destructor sets to release the clock.
  return next.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

DeviceOutput::DeviceOutput(DeviceOutput&& other) noexcept
    : shared_(std::move(other.shared_)),
      playing_(std::move(other.playing_)),
      pacing_(std::exchange(other.pacing_, nullptr)),
      owner_(other.owner_) {
  // A moved-from optional still holds a value, so it is emptied here.
  other.playing_.reset();
}

DeviceOutput& DeviceOutput::operator=(DeviceOutput&& other) noexcept {
  if (this != &other) {
    this->~DeviceOutput();
    new (this) DeviceOutput(std::move(other));
  }
  return *this;
}

DeviceOutput::~DeviceOutput() {
  // A clock that another output has since taken over keeps its new owner.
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
  auto reader = std::make_shared<OutputReader>(std::move(program), 2, info->rate == 0 ? 48000 : info->rate,
                                               info->outputs, shared);
  DeviceOutput out;
  out.shared_ = std::move(shared);
  if (pace) {
    out.pacing_ = pace;
    out.owner_ = next_owner();
    reader->pace(pace, out.owner_);
  }
  auto playing =
      audio_dev::play_mix(system, info->name, [reader](std::span<float> samples, pa::BlockTime time) {
        reader->render(samples, time.callback, time.first_frame);
      });
  if (!playing) return std::unexpected(playing.error());
  out.playing_.emplace(std::move(*playing));
  // Set only after play_mix succeeds, so a failed start leaves the clock's current owner in place.
  if (pace) pace->set_owner(out.owner_);
  return out;
}

}  // namespace zelmor::worker

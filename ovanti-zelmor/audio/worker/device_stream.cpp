/*
 * Carries output readers between a control thread and a render callback through two rings.
 * `attach` and `detach` queue commands, `render` applies them at the start of a callback and then
 * sums the attached readers, and detached readers travel back to be destroyed by `free_retired`. A
 * reader thus has one owner at a time, and neither side takes a lock.
 */
#include "ovanti-zelmor/audio/worker/device_stream.hpp"

#include <algorithm>
#include <cmath>

#include "ovanti-zelmor/shell/logger/logger.hpp"

namespace zelmor::worker {

std::pair<DeviceControl, DeviceFeed> device_stream() {
  auto [commands_tx, commands_rx] = ovanti_rt::spsc<Command>(kDeviceOutputs);
  auto [retired_tx, retired_rx] = ovanti_rt::spsc<std::unique_ptr<OutputReader>>(kDeviceOutputs);
  return {DeviceControl(std::move(commands_tx), std::move(retired_rx)),
          DeviceFeed(std::move(commands_rx), std::move(retired_tx))};
}

DeviceMix DeviceFeed::mix(std::uint32_t rate, std::uint32_t channels) {
  return DeviceMix(std::move(*this), rate, channels);
}

void DeviceControl::free_retired() {
  // Each popped reader is destroyed here, on the control thread.
  while (retired_.pop()) {
  }
}

ovanti_base::Result<void> DeviceControl::attach(std::uint64_t id, std::unique_ptr<OutputReader> reader) {
  free_retired();
  const auto full = [] { return ovanti_base::fail("the device plays 32 outputs already"); };
  if (ids_.size() >= kDeviceOutputs) return full();
  // A refused push hands the command back, and the reader is destroyed with it on this thread; the
  // id is recorded only once the command is queued.
  if (commands_.push(Command{std::move(reader), id})) return full();
  ids_.push_back(id);
  return {};
}

void DeviceControl::detach(std::uint64_t id) {
  free_retired();
  auto it = std::ranges::find(ids_, id);
  // On refusal the id stays listed, so the destination still counts as attached and the detach can
  // be tried again.
  if (commands_.push(Command{nullptr, id})) {
    logger::warn("zelmor::worker",
                 "audio out: a device's stream takes no more changes (its callbacks stopped?)");
    return;
  }
  if (it != ids_.end()) ids_.erase(it);
}

DeviceMix::DeviceMix(DeviceFeed feed, std::uint32_t rate, std::uint32_t channels)
    : commands_(std::move(feed.commands_)),
      retired_(std::move(feed.retired_)),
      scratch_(static_cast<std::size_t>(std::max<std::uint32_t>(channels, 1)) * kPiece, 0.0f),
      channels_(std::max<std::uint32_t>(channels, 1)),
      ns_per_frame_(1e9 / std::max<std::uint32_t>(rate, 1)) {
  // Reserved up front so that the callback does not allocate while it stays within this room.
  attached_.reserve(kDeviceOutputs);
  spent_.reserve(kDeviceOutputs);
}

void DeviceMix::render(std::span<float> buffer, std::uint64_t callback, std::uint64_t presented) {
  // Readers wait on the spent list while the retired ring is full; only
  // past its room of 64 would the callback allocate.
  std::size_t handed = 0;
  // Earlier leftovers go first; the first refusal puts its reader back and ends the loop, as the
  // ring is full.
  for (; handed < spent_.size(); ++handed) {
    if (auto back = retired_.push(std::move(spent_[handed]))) {
      spent_[handed] = std::move(*back);
      break;
    }
  }
  spent_.erase(spent_.begin(), spent_.begin() + static_cast<std::ptrdiff_t>(handed));
  while (auto command = commands_.pop()) {
    if (command->reader) {
      attached_.push_back({command->id, std::move(command->reader)});
      continue;
    }
    auto it = std::ranges::find_if(attached_, [&](const Attached& a) { return a.id == command->id; });
    if (it == attached_.end()) continue;
    // Taken out before the last entry overwrites its place; the order of entries does not matter
    // to the sum.
    std::unique_ptr<OutputReader> gone = std::move(it->reader);
    *it = std::move(attached_.back());
    attached_.pop_back();
    if (auto back = retired_.push(std::move(gone))) spent_.push_back(std::move(*back));
  }

  // Also leaves silence when nothing is attached.
  std::ranges::fill(buffer, 0.0f);
  const std::size_t frames = buffer.size() / channels_;
  for (std::size_t done = 0; done < frames;) {
    const std::size_t n = std::min(kPiece, frames - done);
    // Computed from the buffer's start rather than added up per piece, so rounding does not build
    // up: at 48000 Hz the second piece is 85,333,333 ns later.
    const auto shift = static_cast<std::uint64_t>(std::llround(static_cast<double>(done) * ns_per_frame_));
    // An unknown time stays 0 in later pieces instead of turning into a small false one.
    const std::uint64_t t = callback == 0 ? 0 : callback + shift;
    const std::uint64_t p = presented == 0 ? 0 : presented + shift;
    std::span<float> out = buffer.subspan(done * channels_, n * channels_);
    std::span<float> piece(scratch_.data(), n * channels_);
    for (Attached& a : attached_) {
      // The scratch is shared and not cleared between readers, so each must fill the whole piece
      // or the previous one's samples would be added again.
      a.reader->render(piece, t, p);
      for (std::size_t i = 0; i < out.size(); ++i) out[i] += piece[i];
    }
    done += n;
  }
}

}  // namespace zelmor::worker

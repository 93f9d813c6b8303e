#include "video/timing.hpp"

#include <algorithm>
#include <cstring>

namespace zelmor_video::timing {

std::optional<Timing> Timing::make(std::shared_ptr<device::Device> dev) {
  if (!dev->timestamps()) return std::nullopt;
  Timing timing;
  timing.queries_ = dev->query_set("zelmor-video times", QUERIES);
  timing.resolved_ =
      dev->buffer("zelmor-video times", std::uint64_t{QUERIES} * 8, device::QUERY_RESOLVE | device::COPY_SRC);
  for (auto& slot : timing.slots_) {
    slot.readback = dev->buffer("zelmor-video times", SLOT_BYTES, device::MAP_READ | device::COPY_DST);
    slot.mapped = std::make_shared<std::atomic<std::uint8_t>>(0);
  }
  timing.period_ = dev->timestamp_period();
  timing.device_ = std::move(dev);
  return timing;
}

void Timing::free(Slot& slot) {
  slot.state = Slot::Free;
  slot.count = 0;
  slot.mapped->store(0);
}

void Timing::harvest(void* context, Report report) {
  for (auto& slot : slots_) {
    if (slot.state != Slot::Mapping) continue;
    auto status = slot.mapped->load();
    if (status == 0) continue;
    if (status == 1) {
      if (slot.epoch == epoch_) {
        auto bytes = device_->mapped(slot.readback);
        std::uint64_t latest_end = 0;
        for (std::uint32_t i = 0; i < slot.count && (i + 1) * 16 <= bytes.size(); ++i) {
          std::uint64_t start = 0, end = 0;
          std::memcpy(&start, bytes.data() + i * 16, 8);
          std::memcpy(&end, bytes.data() + i * 16 + 8, 8);
          std::uint64_t from = std::max(start, latest_end);
          if (end > from)
            report(context, slot.pairs[i].first, slot.pairs[i].second,
                   static_cast<double>(end - from) * period_ / 1'000'000.0);
          latest_end = std::max(latest_end, end);
        }
      }
      device_->unmap(slot.readback);
    }
    free(slot);
  }
}

void Timing::turn() {
  ++turns_;
  active_.reset();
  if (turns_ % EVERY != 0) return;
  for (std::size_t k = 0; k < slots_.size(); ++k) {
    if (slots_[k].state != Slot::Free) continue;
    slots_[k].state = Slot::Recording;
    slots_[k].count = 0;
    slots_[k].epoch = epoch_;
    active_ = k;
    return;
  }
}

std::optional<device::TimestampWrites> Timing::stamp(std::uint16_t mix, std::uint16_t node) {
  if (!active_) return std::nullopt;
  auto& slot = slots_[*active_];
  if (slot.count >= MAX_PASSES) return std::nullopt;
  auto first = static_cast<std::uint32_t>(SLOT_QUERIES * *active_ + 2 * slot.count);
  slot.pairs[slot.count] = {mix, node};
  ++slot.count;
  return device::TimestampWrites{queries_, first, first + 1};
}

void Timing::encode(device::Encoder& encoder) {
  for (std::size_t k = 0; k < slots_.size(); ++k) {
    auto& slot = slots_[k];
    if (slot.state != Slot::Submitted) continue;
    auto first = static_cast<std::uint32_t>(SLOT_QUERIES * k);
    std::uint64_t at = std::uint64_t{SLOT_BYTES} * k;
    encoder.resolve(queries_, first, 2 * slot.count, resolved_, at);
    encoder.copy_buffer(resolved_, at, slot.readback, 0, std::uint64_t{slot.count} * 16);
    slot.state = Slot::Copied;
  }
}

void Timing::submitted(bool ok) {
  if (active_) {
    auto& slot = slots_[*active_];
    if (ok && slot.count > 0)
      slot.state = Slot::Submitted;
    else
      free(slot);
    active_.reset();
  }
  for (auto& slot : slots_) {
    if (slot.state != Slot::Copied) continue;
    if (!ok) {
      free(slot);
      continue;
    }
    slot.state = Slot::Mapping;
    slot.mapped->store(0);
    auto mapped = slot.mapped;
    device_->map_read(slot.readback, 0, std::max<std::uint64_t>(std::uint64_t{slot.count} * 16, 16),
                      [mapped](bool done) { mapped->store(done ? 1 : 2); });
  }
}

void Timing::idle() {
  if (active_) free(slots_[*active_]);
  active_.reset();
}

void NodeTime::settle() {
  if (accumulator <= 0) return;
  smoothed = has ? smoothed + (accumulator - smoothed) * 0.2 : accumulator;
  has = true;
  accumulator = 0;
}

}  // namespace zelmor_video::timing

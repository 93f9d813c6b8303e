/*
 * Keeps a device at the smallest buffer size that its current holders wish for. A wish enters
 * through ask, may be altered through change, and is withdrawn when its Asked guard goes; these
 * paths end in apply, which calls the setter when the smallest wish differs from the recorded
 * size. Wishes for capture inputs are a separate table with its own mutex, and a generation
 * counter tells readers when it has been replaced.
 */
#include "ovanti-zelmor/audio/audio_dev/io_buffers.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/audio/audio_dev/system.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"

namespace zelmor::audio_dev {

std::optional<std::uint32_t> SystemBuffers::set(const std::string& device, std::uint32_t frames) {
  if (ask_switch_) {
    if (auto no =
            refused(fmt::format("setting {}'s buffer to {} frames", ovanti_base::text::quoted(device), frames))) {
      zelmor::logger::warn("zelmor_hub::generators::audio::coreaudio", "audio: {}", *no);
      return std::nullopt;
    }
  }
  for (const auto& d : system_->devices()) {
    if (d.name != device) continue;
    auto r = system_->set_buffer_frames(d.id, frames);
    if (!r) {
      zelmor::logger::warn("zelmor_hub::generators::audio::coreaudio",
                           "audio: {} refused {}-frame buffers ({})", ovanti_base::text::quoted(device),
                           frames, r.error().message);
      return std::nullopt;
    }
    return *r;
  }
  return std::nullopt;
}

IoBuffers::Asked IoBuffers::ask(const std::string& device, std::uint32_t frames) {
  const std::uint64_t id = next_id_.fetch_add(1);
  // Held through apply and so through the setter call, which keeps wishes and the applied size in
  // step. A setter must not call back into ask or change, because this mutex is not recursive.
  std::lock_guard lock(devices_mutex_);
  auto it = std::ranges::find_if(devices_, [&](const Entry& e) { return e.name == device; });
  if (it == devices_.end()) {
    devices_.push_back(Entry{device, {}, std::make_shared<std::atomic<std::uint32_t>>(0)});
    it = devices_.end() - 1;
  }
  it->wishes.emplace_back(id, frames);
  apply(*it);
  return Asked(device, shared_from_this(), it->applied, id);
}

void IoBuffers::change(const std::string& device, std::uint64_t id, bool set, std::uint32_t frames) {
  std::lock_guard lock(devices_mutex_);
  auto it = std::ranges::find_if(devices_, [&](const Entry& e) { return e.name == device; });
  if (it == devices_.end()) return;
  if (set) {
    for (auto& w : it->wishes) {
      if (w.first == id) w.second = frames;
    }
  } else {
    std::erase_if(it->wishes, [id](const auto& w) { return w.first == id; });
  }
  if (it->wishes.empty()) {
    // The device stays at its last size. A later ask starts a new entry with applied at 0 and
    // therefore sets the size again.
    devices_.erase(it);
  } else {
    apply(*it);
  }
}

void IoBuffers::apply(Entry& entry) {
  if (entry.wishes.empty()) return;
  const std::uint32_t smallest =
      std::ranges::min_element(entry.wishes, {}, &std::pair<std::uint64_t, std::uint32_t>::second)->second;
  // Compares with what the device reported, not with what was asked. If 64 was wished and the
  // device took 128, the next change that leaves 64 smallest asks again.
  if (smallest == entry.applied->load()) return;
  const auto runs = setter_->set(entry.name, smallest);
  // A device that did not answer keeps what it ran at; asking again later
  // (the next change) may find it.
  if (!runs) return;
  entry.applied->store(*runs);
  zelmor::logger::info("zelmor_hub::io_buffers", "audio: {} runs at {}-frame buffers",
                       ovanti_base::text::quoted(entry.name), *runs);
}

void IoBuffers::set_inputs(InputWishes wishes) {
  std::lock_guard lock(inputs_mutex_);
  if (inputs_ && *inputs_ == wishes) return;
  inputs_ = std::move(wishes);
  // Bumped after the table is replaced, so a reader that sees the new number also finds the new
  // wishes. Equal wishes return earlier and cause no bump.
  generation_.fetch_add(1, std::memory_order_acq_rel);
}

std::uint32_t IoBuffers::input_frames(const std::string& key, std::uint32_t fallback) const {
  std::lock_guard lock(inputs_mutex_);
  if (!inputs_) return fallback;
  for (const auto& [k, frames] : inputs_->wishes) {
    if (k == key) return frames;
  }
  return inputs_->fallback;
}

// Moving empties the source's owner, so its destructor withdraws nothing and the wish is dropped
// once.
IoBuffers::Asked::Asked(Asked&& o) noexcept
    : name_(std::move(o.name_)), owner_(std::move(o.owner_)), applied_(std::move(o.applied_)), id_(o.id_) {}
IoBuffers::Asked& IoBuffers::Asked::operator=(Asked&& o) noexcept {
  if (this != &o) {
    // The old wish goes first, while name and id still identify it.
    if (owner_) owner_->change(name_, id_, false, 0);
    name_ = std::move(o.name_);
    owner_ = std::move(o.owner_);
    applied_ = std::move(o.applied_);
    id_ = o.id_;
  }
  return *this;
}
IoBuffers::Asked::~Asked() {
  if (owner_) owner_->change(name_, id_, false, 0);
}

}  // namespace zelmor::audio_dev

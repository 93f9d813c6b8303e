/*
 * Wraps sinks around one another on the audio path and keeps the list of running captures that
 * quit empties. A capture enters through `Captures::add` and leaves when its `Held` goes or when
 * `release_capture` takes the whole list, whichever comes first. Captures are destroyed outside
 * the mutex because that joins their threads.
 */
#include "ovanti-zelmor/audio_dev/sinks.hpp"

#include <algorithm>
#include <utility>

#include "ovanti-zelmor/quit/quit.hpp"

namespace zelmor::audio_dev {

Sink ring_sink(ovanti_tape::audio::AudioWriter writer,
               std::shared_ptr<ovanti_tape::audio::CaptureFlags> flags) {
  // Held by shared pointer because a `std::function` needs a copyable target.
  auto sink = std::make_shared<ovanti_tape::audio::CaptureSink>(std::move(writer), std::move(flags));
  return [sink](std::span<const float> samples, std::uint64_t time) { sink->write(samples, time); };
}

Sink restamped(std::shared_ptr<const std::atomic<std::uint32_t>> applied,
               std::shared_ptr<const std::atomic<std::uint32_t>> device_rate, Sink inner,
               std::uint32_t opened) {
  return [applied = std::move(applied), device_rate = std::move(device_rate), inner = std::move(inner),
          opened](std::span<const float> samples, std::uint64_t stamp) {
    const std::uint32_t now = applied->load(std::memory_order_relaxed);
    const std::uint32_t rate = device_rate->load(std::memory_order_relaxed);
    std::int64_t shift = 0;
    if (now != 0 && now != opened && rate != 0) {
      // Opened at 256 frames and now at 128 on a 48000 Hz device, the shift is -128 frames, or
      // -2666666 ns, and subtracting it moves the stamp later.
      shift = (static_cast<std::int64_t>(now) - static_cast<std::int64_t>(opened)) * 1'000'000'000 / rate;
    }
    std::uint64_t out = 0;
    if (stamp != 0) {
      // 128 bits hold both a result below zero and one beyond 64 bits, which the next line clamps.
      const __int128 moved = static_cast<__int128>(stamp) - shift;
      out = moved >= 2 ? static_cast<std::uint64_t>(std::min<__int128>(moved, UINT64_MAX)) : 1;
    }
    inner(samples, out);
  };
}

Result<Captures::Held> Captures::add(Capture capture) {
  std::unique_lock lock(mutex_);
  if (released_) {
    lock.unlock();
    return std::unexpected(Error{ErrorKind::Device, "the hub is shutting down"});
  }
  const std::uint64_t id = next_++;
  active_.emplace_back(id, std::make_unique<Capture>(std::move(capture)));
  // The mark is set under the lock before the callback runs, so it runs at most once, even when it
  // fails.
  const bool first = on_quit_ && !std::exchange(registered_, true);
  lock.unlock();
  if (first) {
    if (auto registered = on_quit_(); !registered) {
      remove(id);
      return std::unexpected(Error{ErrorKind::Device, registered.error().to_string()});
    }
  }
  return Held(this, id);
}

void Captures::remove(std::uint64_t id) {
  std::unique_ptr<Capture> taken;
  {
    std::lock_guard lock(mutex_);
    auto it = std::ranges::find_if(active_, [id](const auto& e) { return e.first == id; });
    if (it == active_.end()) return;
    taken = std::move(it->second);
    *it = std::move(active_.back());
    active_.pop_back();
  }
  taken.reset();  // joins the capture thread: never under the lock
}

void Captures::release_capture() {
  std::vector<std::pair<std::uint64_t, std::unique_ptr<Capture>>> taken;
  {
    std::lock_guard lock(mutex_);
    // Set in the same locked step as the swap: an `add` either lands in the list taken here or is
    // refused.
    released_ = true;
    taken.swap(active_);
  }
  taken.clear();
}

bool Captures::released() const {
  std::lock_guard lock(mutex_);
  return released_;
}

std::size_t Captures::running() const {
  std::lock_guard lock(mutex_);
  return active_.size();
}

Captures::Held::Held(Held&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)), id_(o.id_) {}
Captures::Held& Captures::Held::operator=(Held&& o) noexcept {
  if (this != &o) {
    if (owner_) owner_->remove(id_);
    owner_ = std::exchange(o.owner_, nullptr);
    id_ = o.id_;
  }
  return *this;
}
Captures::Held::~Held() {
  // After `release_capture` the id is no longer listed and `remove` simply returns.
  if (owner_) owner_->remove(id_);
}

Captures& captures() {
  static Captures registry([] { return quit::on_signal([] { captures().release_capture(); }); });
  return registry;
}

}  // namespace zelmor::audio_dev

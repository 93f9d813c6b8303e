/*
 * Turns a set of takers into two shared flags and wakes sleepers when one of them turns on. The
 * flags are atomics read without a lock, while each ring is kept under the mutex of its own wake
 * until a wait takes it.
 */
#include "ovanti-zelmor/shell/steady/steady.hpp"

#include <algorithm>
#include <utility>

namespace zelmor::steady {

void Wake::ring() {
  {
    std::lock_guard lock(mutex_);
    rung_ = true;
  }
  cv_.notify_all();
}

bool Wake::wait_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  // A ring that came before the wait counts too, since the flag is tested before sleeping.
  cv_.wait_until(lock, deadline, [this] { return rung_; });
  return std::exchange(rung_, false);
}

void Wanted::wake() {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock) return;
  for (auto& w : wakes_)
    if (auto wake = w.lock()) wake->ring();
}

void Wanted::attach(std::shared_ptr<Wake> wake) {
  std::lock_guard lock(mutex_);
  std::erase_if(wakes_, [](const std::weak_ptr<Wake>& w) { return w.expired(); });
  wakes_.push_back(std::move(wake));
}

const std::shared_ptr<Wanted>& hub_wanted() {
  static const std::shared_ptr<Wanted> cell = std::make_shared<Wanted>();
  return cell;
}

Decision decide(const Takers& takers) {
  auto any = [&](const auto& addresses) {
    return std::ranges::any_of(addresses, [&](std::string_view a) { return takers.takes(a); });
  };
  return Decision{any(clock_addresses), any(audio_addresses)};
}

void publish(Wanted& wanted, Decision decision) {
  // The flag is already true when the rings go out, so a woken thread finds it set.
  if (decision.clock && !wanted.clock.exchange(true)) wanted.wake();
  wanted.clock.store(decision.clock);
  wanted.audio.store(decision.audio);
}

}  // namespace zelmor::steady

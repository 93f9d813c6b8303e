// The hub's ends of the live rings, given once after start: the threads
// that feed them read the cell on every turn without a lock, so rings
// attached late still reach them.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "zelmor-api-rings/rings.hpp"

namespace zelmor_api::ring {

class ProducersCell {
 public:
  // False, and `producers` dropped, when the cell was set before.
  bool set(Producers producers) {
    std::lock_guard lock(mutex_);
    if (owned_) return false;
    owned_ = std::make_unique<const Producers>(std::move(producers));
    set_.store(owned_.get(), std::memory_order_release);
    return true;
  }
  // None until set; then the same producers for as long as the cell lives.
  const Producers* get() const { return set_.load(std::memory_order_acquire); }

 private:
  std::mutex mutex_;
  std::unique_ptr<const Producers> owned_;
  std::atomic<const Producers*> set_{nullptr};
};

}  // namespace zelmor_api::ring

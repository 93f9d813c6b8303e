// Bounded queues from the hub's receive and control threads to the router
// thread. Senders never wait: a full queue hands the item back and the
// sender counts the drop. Every queue of one consumer shares that consumer's
// `Parker`, so the router waits on all its inputs with a single bounded park.
//
// The ring's lock is held only to move one item in or out. The consumer only
// tries it: a busy lock reads as "nothing yet", and the sender that holds it
// unparks the consumer once it has pushed, so nothing is missed.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "ovanti-rt/park.hpp"

namespace zelmor::osc_in {

enum class Sent : unsigned char { sent, full, closed };

template <typename T>
class QueueState {
 public:
  QueueState(std::size_t capacity, std::shared_ptr<ovanti_rt::Parker> wake)
      : slots_(capacity == 0 ? 1 : capacity), wake_(std::move(wake)) {}

  Sent push(T&& item) {
    if (closed_.load(std::memory_order_acquire)) return Sent::closed;
    {
      std::lock_guard lock(mutex_);
      if (count_ == slots_.size()) return Sent::full;
      slots_[(head_ + count_) % slots_.size()].emplace(std::move(item));
      ++count_;
    }
    if (wake_) wake_->unpark();
    return Sent::sent;
  }

  std::optional<T> try_pop() {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock() || count_ == 0) return std::nullopt;
    std::optional<T> out = std::move(slots_[head_]);
    slots_[head_].reset();
    head_ = (head_ + 1) % slots_.size();
    --count_;
    return out;
  }

  bool empty() {
    std::lock_guard lock(mutex_);
    return count_ == 0;
  }
  void close() { closed_.store(true, std::memory_order_release); }
  bool closed() const { return closed_.load(std::memory_order_acquire); }
  std::size_t capacity() const { return slots_.size(); }

 private:
  std::mutex mutex_;
  std::vector<std::optional<T>> slots_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  std::atomic<bool> closed_{false};
  std::shared_ptr<ovanti_rt::Parker> wake_;
};

template <typename T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<QueueState<T>> state) : state_(std::move(state)) {}
  // Never waits.
  Sent send(T item) const { return state_ ? state_->push(std::move(item)) : Sent::closed; }
  explicit operator bool() const { return static_cast<bool>(state_); }

 private:
  std::shared_ptr<QueueState<T>> state_;
};

// The one consumer's end; dropping it closes the queue, which ends the
// senders that check for it (the receive threads).
template <typename T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<QueueState<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      if (state_) state_->close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Receiver() {
    if (state_) state_->close();
  }

  std::optional<T> try_recv() { return state_ ? state_->try_pop() : std::nullopt; }
  // Waits for the queue's lock.
  bool empty() const { return !state_ || state_->empty(); }
  explicit operator bool() const { return static_cast<bool>(state_); }

 private:
  std::shared_ptr<QueueState<T>> state_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> queue(std::size_t capacity, std::shared_ptr<ovanti_rt::Parker> wake) {
  auto state = std::make_shared<QueueState<T>>(capacity, std::move(wake));
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace zelmor::osc_in

// A bounded queue of many senders and one consumer, behind a mutex: from the
// hub's receive and control threads to the router thread, and to the take
// recorder. Every queue of one consumer shares that consumer's `Parker`, so
// it waits on all its inputs with a single bounded park.
//
// Senders take the lock, so a sender can wait, but only while another thread
// moves one item, or one sender's batch, in or out: the lock is never held
// across a wait, a park or an unpark, and nothing is allocated or freed
// under it as long as moving a `T` allocates nothing and leaves nothing to
// free (the slots are made with the queue). A sender never waits for room: a
// full queue refuses the item (`Sent::full`), which is dropped, and the
// sender counts the drop. A batch (`send_some`) goes in under one lock and
// unparks the consumer once, so a receive thread that read several
// datagrams at once costs the consumer one wake-up at most. The
// consumer only tries the lock: a busy lock reads as "nothing yet", and the
// sender that holds it unparks the consumer once it has pushed, so nothing
// is missed. An empty queue reads as empty without the lock: the consumer
// of many queues asks each one every turn, and most are empty. Not for a
// real-time sender: `spsc` is.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <utility>

#include "ovanti-rt/park.hpp"

namespace ovanti_rt {

enum class Sent : unsigned char { sent, full, closed };

// What a batch send did: the first `sent` items went in, in order; the rest
// were refused, for a full queue, or all of them for a closed one.
struct SentSome {
  std::size_t sent = 0;
  bool closed = false;
};

template <typename T>
class LockedQueue {
 public:
  LockedQueue(std::size_t capacity, std::shared_ptr<Parker> wake)
      : capacity_(capacity == 0 ? 1 : capacity), slots_(new Slot[capacity_]), wake_(std::move(wake)) {}
  LockedQueue(const LockedQueue&) = delete;
  LockedQueue& operator=(const LockedQueue&) = delete;
  ~LockedQueue() {
    for (std::size_t i = 0; i < count_; ++i) slot((head_ + i) % capacity_)->~T();
  }

  Sent push(T&& item) {
    if (closed_.load(std::memory_order_acquire)) return Sent::closed;
    {
      std::lock_guard lock(mutex_);
      if (count_ == capacity_) return Sent::full;
      new (slot((head_ + count_) % capacity_)) T(std::move(item));
      ++count_;
      held_.store(count_, std::memory_order_relaxed);
    }
    if (wake_) wake_->unpark();
    return Sent::sent;
  }

  // Moves the items in, in order, while there is room; the items left are
  // untouched. One unpark for the lot.
  SentSome push_some(std::span<T> items) {
    if (closed_.load(std::memory_order_acquire)) return SentSome{0, true};
    std::size_t taken = 0;
    {
      std::lock_guard lock(mutex_);
      taken = std::min(items.size(), capacity_ - count_);
      for (std::size_t i = 0; i < taken; ++i) {
        new (slot((head_ + count_) % capacity_)) T(std::move(items[i]));
        ++count_;
      }
      held_.store(count_, std::memory_order_relaxed);
    }
    if (taken > 0 && wake_) wake_->unpark();
    return SentSome{taken, false};
  }

  std::optional<T> try_pop() {
    // A push this misses unparks the consumer after it, as a busy lock does;
    // what was pushed is read under the lock.
    if (held_.load(std::memory_order_relaxed) == 0) return std::nullopt;
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock() || count_ == 0) return std::nullopt;
    T* first = slot(head_);
    std::optional<T> out(std::move(*first));
    first->~T();
    // Emptied, it starts again at the first slot: a queue that never holds
    // many items only ever writes the pages of its first few.
    head_ = count_ == 1 ? 0 : (head_ + 1) % capacity_;
    --count_;
    held_.store(count_, std::memory_order_relaxed);
    return out;
  }

  bool watch(int fd) { return wake_ && wake_->watch(fd); }
  void unwatch(int fd) {
    if (wake_) wake_->unwatch(fd);
  }

  bool empty() {
    std::lock_guard lock(mutex_);
    return count_ == 0;
  }
  void close() { closed_.store(true, std::memory_order_release); }
  bool closed() const { return closed_.load(std::memory_order_acquire); }
  std::size_t capacity() const { return capacity_; }

 private:
  struct Slot {
    alignas(T) unsigned char bytes[sizeof(T)];
  };
  T* slot(std::size_t i) { return std::launder(reinterpret_cast<T*>(slots_[i].bytes)); }

  std::mutex mutex_;
  const std::size_t capacity_;
  // Made with the queue and left unwritten (default-initialised) until an
  // item goes in; the items are the `count_` from `head_` on.
  std::unique_ptr<Slot[]> slots_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  // `count_` as last written under the lock, for the look without it.
  std::atomic<std::size_t> held_{0};
  std::atomic<bool> closed_{false};
  std::shared_ptr<Parker> wake_;
};

template <typename T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<LockedQueue<T>> state) : state_(std::move(state)) {}
  // Never waits for room; waits for the lock only while another thread
  // moves one item.
  Sent send(T item) const { return state_ ? state_->push(std::move(item)) : Sent::closed; }
  // The items in order as far as there is room, moved out of `items`, with
  // one wake-up of the consumer; what did not fit stays in `items`.
  SentSome send_some(std::span<T> items) const {
    return state_ ? state_->push_some(items) : SentSome{0, true};
  }
  // The consumer's park also ends when new data arrives at the socket `fd`
  // this sender reads from (`Parker::watch`); undone before it is closed.
  bool watch(int fd) const { return state_ && state_->watch(fd); }
  void unwatch(int fd) const {
    if (state_) state_->unwatch(fd);
  }
  // Whether the consumer is gone, for a sender with nothing to send.
  bool closed() const { return !state_ || state_->closed(); }
  explicit operator bool() const { return static_cast<bool>(state_); }

 private:
  std::shared_ptr<LockedQueue<T>> state_;
};

// The one consumer's end; dropping it closes the queue, which ends the
// senders that check for it (the receive threads).
template <typename T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<LockedQueue<T>> state) : state_(std::move(state)) {}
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
  std::shared_ptr<LockedQueue<T>> state_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> locked_queue(std::size_t capacity, std::shared_ptr<Parker> wake) {
  auto state = std::make_shared<LockedQueue<T>>(capacity, std::move(wake));
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace ovanti_rt

// The plug-in threads' queues: an unbounded channel of many senders and one
// receiver, whose sends never wait, and which tells the receiver when every
// sender has gone (and a sender when the receiver has). A reply slot is the
// same channel carrying one answer: its sender travels in a command, and a
// sender dropped without answering wakes the waiter at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace zelmor::plugins {

namespace channel_detail {
template <typename T>
struct State {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> items;
  std::size_t senders = 0;
  bool receiver = true;
};
}  // namespace channel_detail

template <typename T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) { join(); }
  Sender(const Sender& other) : state_(other.state_) { join(); }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { leave(); }

  // False when the receiver has gone; the item is then released here.
  bool send(T item) {
    if (!state_) return false;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver) return false;
      state_->items.push_back(std::move(item));
    }
    state_->ready.notify_one();
    return true;
  }
  explicit operator bool() const { return state_ != nullptr; }

 private:
  void join() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void leave() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      --state_->senders;
    }
    state_->ready.notify_all();
    state_.reset();
  }
  std::shared_ptr<channel_detail::State<T>> state_;
};

// What a wait for the next item found.
enum class Got : unsigned char { item, timeout, disconnected };

template <typename T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    close();
    state_ = std::move(other.state_);
    return *this;
  }
  ~Receiver() { close(); }

  // The next item, waiting at most `timeout`. Items sent before the last
  // sender went are still handed out before `disconnected`.
  Got recv_for(std::chrono::nanoseconds timeout, std::optional<T>& out) {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait_for(lock, timeout, [&] { return !state_->items.empty() || state_->senders == 0; });
    if (!state_->items.empty()) {
      out.emplace(std::move(state_->items.front()));
      state_->items.pop_front();
      return Got::item;
    }
    return state_->senders == 0 ? Got::disconnected : Got::timeout;
  }
  // The next item if one is there.
  Got try_recv(std::optional<T>& out) { return recv_for(std::chrono::nanoseconds::zero(), out); }

 private:
  // Later sends are refused; what is queued is released with the receiver.
  void close() {
    if (!state_) return;
    std::deque<T> left;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver = false;
      left.swap(state_->items);
    }
    state_.reset();
  }
  std::shared_ptr<channel_detail::State<T>> state_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto state = std::make_shared<channel_detail::State<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace zelmor::plugins

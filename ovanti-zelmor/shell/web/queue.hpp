// What travels between a server's connection threads and the thread that
// answers them: whole texts out to one connection (`Outbox`, bounded, never
// waited on), and messages in from every connection (`Inbox`, unbounded).
// Client ids come from one counter for every server of the process.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zelmor::web {

// One complete message, built once and shared by every connection it goes to.
using Text = std::shared_ptr<const std::string>;

// The next client id: 1, 2, … for the life of the process.
std::uint64_t next_client_id();

// A connection's outgoing queue. Writers offer without waiting; the
// connection's thread waits on `fd()` (readable while texts wait) and takes
// them all at once.
class Outbox {
 public:
  explicit Outbox(std::size_t capacity);
  ~Outbox();
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  enum class Offer : unsigned char { sent, full, closed };
  Offer offer(Text text);

  struct Taken {
    std::vector<Text> texts;
    // The writing side let go: nothing more will come.
    bool writer_gone = false;
  };
  Taken take();
  int fd() const { return fd_; }

  // The connection ended: later offers are refused.
  void close_reader();
  // The writing side is done with this connection.
  void close_writer();

 private:
  void signal();
  std::mutex mutex_;
  std::deque<Text> texts_;
  std::size_t capacity_;
  bool reader_gone_ = false;
  bool writer_gone_ = false;
  int fd_ = -1;
};

// The writing end of one `Outbox`; releasing it tells the connection that
// nothing more will come.
class OutboxSender {
 public:
  OutboxSender() = default;
  explicit OutboxSender(std::shared_ptr<Outbox> box) : box_(std::move(box)) {}
  OutboxSender(OutboxSender&&) noexcept = default;
  OutboxSender& operator=(OutboxSender&& other) noexcept {
    if (this != &other) {
      release();
      box_ = std::move(other.box_);
    }
    return *this;
  }
  ~OutboxSender() { release(); }
  Outbox::Offer offer(Text text) const { return box_ ? box_->offer(std::move(text)) : Outbox::Offer::closed; }

 private:
  void release() {
    if (box_) box_->close_writer();
    box_.reset();
  }
  std::shared_ptr<Outbox> box_;
};

// Many senders, one receiver, unbounded; every send calls `wake` (set once,
// before the first send) so that the receiver can wait on other things too.
template <typename T>
class Inbox {
 public:
  explicit Inbox(std::function<void()> wake = {}) : wake_(std::move(wake)) {}

  // False when the receiver has gone (the item is dropped).
  bool send(T item) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      items_.push_back(std::move(item));
    }
    if (wake_) wake_();
    return true;
  }
  std::optional<T> try_recv() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }
  void close() {
    std::deque<T> left;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      left.swap(items_);
    }
  }
  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<T> items_;
  bool closed_ = false;
  std::function<void()> wake_;
};

}  // namespace zelmor::web

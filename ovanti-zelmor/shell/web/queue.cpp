/*
 * Passes shared texts from writing threads to one connection's thread, under a mutex, with an
 * eventfd that lets the reader wait in poll. The offer that makes the queue non-empty signals the
 * descriptor, and a take resets it and empties the queue. Either side can close its end, and later
 * offers are then refused.
 */
#include "ovanti-zelmor/shell/web/queue.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace zelmor::web {

std::uint64_t next_client_id() {
  static std::atomic<std::uint64_t> counter{1};
  return counter.fetch_add(1, std::memory_order_relaxed);
}

Outbox::Outbox(std::size_t capacity) : capacity_(capacity), fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Outbox::~Outbox() {
  if (fd_ >= 0) ::close(fd_);
}

void Outbox::signal() {
  const std::uint64_t one = 1;
  if (fd_ >= 0) (void)!::write(fd_, &one, sizeof one);
}

Outbox::Offer Outbox::offer(Text text) {
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    if (reader_gone_ || writer_gone_) return Offer::closed;
    if (texts_.size() >= capacity_) return Offer::full;
    first = texts_.empty();
    texts_.push_back(std::move(text));
  }
  // Only the first text of a batch wakes the reader, who takes them all.
  if (first) signal();
  return Offer::sent;
}

Outbox::Taken Outbox::take() {
  std::uint64_t count = 0;
  // Reset before the lock: a text offered in between is still taken here and leaves at worst one
  // empty wake-up. Reset after the queue was emptied, it could swallow the signal of a new text.
  if (fd_ >= 0) (void)!::read(fd_, &count, sizeof count);
  Taken taken;
  std::lock_guard lock(mutex_);
  taken.texts.assign(std::make_move_iterator(texts_.begin()), std::make_move_iterator(texts_.end()));
  texts_.clear();
  taken.writer_gone = writer_gone_;
  return taken;
}

void Outbox::close_reader() {
  std::lock_guard lock(mutex_);
  reader_gone_ = true;
  texts_.clear();
}

// Texts already queued stay for the next take, which hands them over together with `writer_gone`.
void Outbox::close_writer() {
  {
    std::lock_guard lock(mutex_);
    writer_gone_ = true;
  }
  signal();
}

}  // namespace zelmor::web

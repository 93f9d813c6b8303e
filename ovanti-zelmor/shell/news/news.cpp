#include "ovanti-zelmor/shell/news/news.hpp"

#include <algorithm>
#include <utility>

namespace zelmor::news {

std::pair<Wake::Sender, Wake::Receiver> Wake::channel() {
  auto shared = std::make_shared<Shared>();
  return {Sender(shared), Receiver(shared)};
}

std::pair<Wake::Sender, Wake::Receiver> Wake::channel(std::shared_ptr<ovanti_rt::Parker> also) {
  auto shared = std::make_shared<Shared>();
  shared->also = std::move(also);
  return {Sender(shared), Receiver(shared)};
}

Wake::Sent Wake::Sender::try_send() const {
  {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->receiver_alive) return Sent::Gone;
    if (shared_->pending) return Sent::Full;
    shared_->pending = true;
    shared_->cv.notify_one();
  }
  if (shared_->also) shared_->also->unpark();
  return Sent::Delivered;
}

Wake::Receiver::~Receiver() {
  if (!shared_) return;
  std::lock_guard lock(shared_->mutex);
  shared_->receiver_alive = false;
}

bool Wake::Receiver::wait_for(std::chrono::nanoseconds timeout) {
  std::unique_lock lock(shared_->mutex);
  shared_->cv.wait_for(lock, timeout, [&] { return shared_->pending; });
  return std::exchange(shared_->pending, false);
}

bool Wake::Receiver::try_take() {
  std::lock_guard lock(shared_->mutex);
  return std::exchange(shared_->pending, false);
}

void News::tell() {
  count_.fetch_add(1, std::memory_order_acq_rel);
  std::lock_guard lock(mutex_);
  std::erase_if(subscribers_, [](const Wake::Sender& s) { return s.try_send() == Wake::Sent::Gone; });
}

void News::subscribe(Wake::Sender sender) {
  std::lock_guard lock(mutex_);
  subscribers_.push_back(std::move(sender));
}

std::size_t News::subscribers() const {
  std::lock_guard lock(mutex_);
  return subscribers_.size();
}

}  // namespace zelmor::news

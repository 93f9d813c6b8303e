/*
 * Turns a request from another thread into a queued item that carries its own reply, and lets one
 * thread take the items in arrival order. Both `call` overloads go through `queued`, which does
 * nothing until the future is polled, then pushes through `send`; the taker drains with
 * `recv_for`. One mutex guards the queue and the closed flag, so a push either lands before
 * `close` or is refused.
 */
#include "ovanti-zelmor/control_plane/plane/calls.hpp"

namespace zelmor::plane {

std::optional<PlaneCall> PlaneChannel::send(PlaneCall call) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return call;
    queue_.push_back(std::move(call));
  }
  ready_.notify_one();
  return std::nullopt;
}

std::optional<PlaneCall> PlaneChannel::recv_for(std::chrono::nanoseconds timeout) {
  // Relaxed is enough: a thread compares this only with its own id, and it sees its own store.
  receiver_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  std::unique_lock lock(mutex_);
  ready_.wait_for(lock, timeout, [&] { return closed_ || !queue_.empty(); });
  // Empty means a timeout or a closed channel; the caller cannot tell which from the result.
  if (queue_.empty()) return std::nullopt;
  PlaneCall call = std::move(queue_.front());
  queue_.pop_front();
  return call;
}

void PlaneChannel::close() {
  std::deque<PlaneCall> left;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    left.swap(queue_);
  }
  ready_.notify_all();
  // Released outside the lock: each release wakes its caller.
  left.clear();
}

namespace {

// Queues the call that `make` builds around a fresh reply slot, at the
// future's first poll.
template <class T, class Make>
ovanti_api::ApiFuture<T> queued(std::shared_ptr<PlaneChannel> channel, Make make) {
  return ovanti_api::ApiFuture<T>::lazy([channel = std::move(channel), make = std::move(make)]() mutable {
    using Future = ovanti_api::ApiFuture<T>;
    if (channel->on_receiving_thread()) return Future::ready(std::unexpected(ApiError::failed(kOwnThread)));
    // Dropping the queued reply, as `close` does, completes `answer` with this error.
    auto [reply, answer] = ovanti_api::reply_slot<T>(ApiError::failed(kStoppedMidCall));
    // A call handed back was never queued: released here, unsent.
    if (channel->send(make(std::move(reply))))
      return Future::ready(std::unexpected(ApiError::failed(kStopped)));
    return std::move(answer);
  });
}

}  // namespace

// The captures are copies or moved in, so the future may outlive this object.
ovanti_api::ApiFuture<nlohmann::json> ToApiThread::call(std::string_view method, nlohmann::json params) {
  return queued<nlohmann::json>(
      channel_,
      [method = std::string(method), params = std::move(params),
       author = author_](Reply<nlohmann::json> reply) mutable -> PlaneCall {
        return call::Call{std::move(method), std::move(params), std::move(reply), author};
      });
}

ovanti_api::ApiFuture<ZelmorResponse> ToApiThread::call(ZelmorRequest request) {
  return queued<ZelmorResponse>(
      channel_,
      [request = std::move(request), author = author_](Reply<ZelmorResponse> reply) mutable -> PlaneCall {
        return call::Typed{std::move(request), std::move(reply), author};
      });
}

}  // namespace zelmor::plane

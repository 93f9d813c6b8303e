#include "ovanti-zelmor/plane/calls.hpp"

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
  std::unique_lock lock(mutex_);
  ready_.wait_for(lock, timeout, [&] { return closed_ || !queue_.empty(); });
  if (queue_.empty()) return std::nullopt;
  PlaneCall call = std::move(queue_.front());
  queue_.pop_front();
  return call;
}

std::optional<PlaneCall> PlaneChannel::try_recv() {
  return recv_for(std::chrono::nanoseconds(0));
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

bool PlaneChannel::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

namespace {

// The caller's future over a slot: the value, or "mid-call" when the plane
// let the call go unanswered.
template <class T>
ovanti_api::ApiFuture<typename T::value_type> answered(Answer<T> answer) {
  using V = typename T::value_type;
  return ovanti_api::ApiFuture<V>::from_poll(
      [answer = std::move(answer)](
          const ovanti_api::Waker& waker) mutable -> std::optional<std::expected<V, ApiError>> {
        auto got = answer.poll(waker);
        if (!got) return std::nullopt;
        if (!*got) return std::unexpected(ApiError::failed(kStoppedMidCall));
        return std::move(**got);
      });
}

template <class V>
ovanti_api::ApiFuture<V> stopped() {
  return ovanti_api::ApiFuture<V>::ready(std::unexpected(ApiError::failed(kStopped)));
}

}  // namespace

ovanti_api::ApiFuture<nlohmann::json> ToApiThread::call(std::string_view method, nlohmann::json params) {
  auto [reply, answer] = slot<JsonAnswer>();
  if (channel_->send(call::Call{std::string(method), std::move(params), std::move(reply), author_}))
    return stopped<nlohmann::json>();
  return answered(std::move(answer));
}

ovanti_api::ApiFuture<ZelmorResponse> ToApiThread::call(ZelmorRequest request) {
  auto [reply, answer] = slot<TypedAnswer>();
  if (channel_->send(call::Typed{std::move(request), std::move(reply), author_}))
    return stopped<ZelmorResponse>();
  return answered(std::move(answer));
}

}  // namespace zelmor::plane

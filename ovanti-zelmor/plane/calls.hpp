// What other threads ask of the control plane: one call at a time on the
// plane channel, each answered through a reply slot shared with its caller.
// The plane never waits for a caller; a caller waits on its own slot.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "ovanti-api/caller.hpp"
#include "ovanti-api/future.hpp"
#include "zelmor-api/history/history.hpp"
#include "zelmor-api/local.hpp"
#include "zelmor-api/request.hpp"
#include "zelmor-api/response.hpp"

namespace zelmor::plane {

class Store;

using ovanti_api::ApiError;
using zelmor_api::ZelmorRequest;
using zelmor_api::ZelmorResponse;
using zelmor_api::history::Author;
using zelmor_api::history::JournalEntry;

inline constexpr const char* kStopped = "the hub's control plane has stopped";
inline constexpr const char* kStoppedMidCall = "the hub's control plane stopped mid-call";

// One answer's meeting place: the plane's half fills it at most once; the
// caller's half takes the value, or learns that none will come.
template <class T>
struct Slot {
  std::mutex mutex;
  std::optional<T> value;
  ovanti_api::Waker waker;
  bool closed = false;
};

// The plane's half. Released answered or not, it closes the slot; an
// unanswered call is told apart only by the empty value.
template <class T>
class Reply {
 public:
  explicit Reply(std::shared_ptr<Slot<T>> slot) : slot_(std::move(slot)) {}
  Reply(Reply&&) noexcept = default;
  Reply& operator=(Reply&& other) noexcept {
    release();
    slot_ = std::move(other.slot_);
    return *this;
  }
  ~Reply() { release(); }

  void send(T value) && {
    if (!slot_) return;
    ovanti_api::Waker waker;
    {
      std::lock_guard lock(slot_->mutex);
      slot_->value = std::move(value);
      waker = std::exchange(slot_->waker, {});
    }
    waker.wake();
    release();
  }

 private:
  void release() {
    if (!slot_) return;
    ovanti_api::Waker waker;
    {
      std::lock_guard lock(slot_->mutex);
      slot_->closed = true;
      waker = std::exchange(slot_->waker, {});
    }
    slot_.reset();
    waker.wake();
  }
  std::shared_ptr<Slot<T>> slot_;
};

// The caller's half: one poll gives the value, "no answer" (an empty
// optional inside), or nothing yet.
template <class T>
class Answer {
 public:
  explicit Answer(std::shared_ptr<Slot<T>> slot) : slot_(std::move(slot)) {}
  std::optional<std::optional<T>> poll(const ovanti_api::Waker& waker) {
    std::lock_guard lock(slot_->mutex);
    if (slot_->value) return std::optional<T>(std::exchange(slot_->value, std::nullopt));
    if (slot_->closed) return std::optional<T>();
    slot_->waker = waker;
    return std::nullopt;
  }

 private:
  std::shared_ptr<Slot<T>> slot_;
};

// A fresh open slot's two halves.
template <class T>
std::pair<Reply<T>, Answer<T>> slot() {
  auto shared = std::make_shared<Slot<T>>();
  return {Reply<T>(shared), Answer<T>(shared)};
}

// Waits on the calling thread until `answer` completes.
template <class T>
std::optional<T> block_on(Answer<T>& answer);

// Waits on the calling thread until the future completes.
template <class T>
typename ovanti_api::ApiFuture<T>::Output block_on(ovanti_api::ApiFuture<T>& future);

using JsonAnswer = std::expected<nlohmann::json, ApiError>;
using TypedAnswer = std::expected<ZelmorResponse, ApiError>;
using CountAnswer = std::expected<std::uint64_t, ApiError>;

namespace call {
struct Call {
  std::string method;
  nlohmann::json params;
  Reply<JsonAnswer> reply;
  Author author = Author::hub;
};
struct Typed {
  ZelmorRequest request;
  Reply<TypedAnswer> reply;
  Author author = Author::hub;
};
struct Replay {
  std::vector<JournalEntry> entries;
  Reply<CountAnswer> reply;
};
struct Settle {
  Reply<std::monostate> reply;
};
// Runs with the store for the length of the call; a job that answers holds
// its own reply.
struct Job {
  std::function<void(Store&)> run;
};
// The plug-in host's news: a name and its items.
struct Heard {
  std::string name;
  nlohmann::json items;
};
}  // namespace call

using PlaneCall = std::variant<call::Call, call::Typed, call::Replay, call::Settle, call::Job, call::Heard>;

// The plane channel: unbounded, many senders, one receiver. A send never
// waits; once the receiver is gone it hands the call back. Calls still queued
// when the receiver goes are released unanswered.
class PlaneChannel {
 public:
  // Queues the call; the call back when the plane is gone.
  std::optional<PlaneCall> send(PlaneCall call);
  // The next call, waiting at most `timeout` for one.
  std::optional<PlaneCall> recv_for(std::chrono::nanoseconds timeout);
  std::optional<PlaneCall> try_recv();
  // The receiver is gone: later sends fail and queued calls are released.
  void close();
  bool closed() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<PlaneCall> queue_;
  bool closed_ = false;
};

// The in-process caller of the plane: every call carries its author and its
// own reply slot.
class ToApiThread : public ovanti_api::Caller, public zelmor_api::ZelmorApiTypedCaller {
 public:
  ToApiThread(std::shared_ptr<PlaneChannel> channel, Author author)
      : channel_(std::move(channel)), author_(author) {}

  ovanti_api::ApiFuture<nlohmann::json> call(std::string_view method, nlohmann::json params) override;
  ovanti_api::ApiFuture<ZelmorResponse> call(ZelmorRequest request) override;

 private:
  std::shared_ptr<PlaneChannel> channel_;
  Author author_;
};

// ---- templates ----

namespace detail {
struct Parked : ovanti_api::Waker::Target {
  std::mutex mutex;
  std::condition_variable cv;
  bool woken = false;
  void wake() override {
    {
      std::lock_guard lock(mutex);
      woken = true;
    }
    cv.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return woken; });
    woken = false;
  }
};
}  // namespace detail

template <class T>
std::optional<T> block_on(Answer<T>& answer) {
  auto parked = std::make_shared<detail::Parked>();
  ovanti_api::Waker waker(parked);
  for (;;) {
    if (auto done = answer.poll(waker)) return std::move(*done);
    parked->wait();
  }
}

template <class T>
typename ovanti_api::ApiFuture<T>::Output block_on(ovanti_api::ApiFuture<T>& future) {
  auto parked = std::make_shared<detail::Parked>();
  ovanti_api::Waker waker(parked);
  for (;;) {
    if (auto done = future.poll(waker)) return std::move(*done);
    parked->wait();
  }
}

}  // namespace zelmor::plane

// What other threads ask of the control plane: one call at a time on the
// plane channel, each answered through a reply slot shared with its caller.
// The plane never waits for a caller; a caller waits on its own slot.
#pragma once

#include <atomic>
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
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "ovanti-base/json.hpp"

#include "ovanti-api/caller.hpp"
#include "ovanti-api/future.hpp"
#include "zelmor-api/history/history.hpp"
#include "zelmor-api/local.hpp"
#include "zelmor-api/request.hpp"
#include "zelmor-api/response.hpp"

namespace zelmor::plane {

class Store;
// What the plug-ins answered for a request asked off the plane (exec.hpp).
struct AskedAnswer;

using ovanti_api::ApiError;
using zelmor_api::ZelmorRequest;
using zelmor_api::ZelmorResponse;
using zelmor_api::history::Author;
using zelmor_api::history::JournalEntry;

inline constexpr const char* kStopped = "the hub's control plane has stopped";
inline constexpr const char* kStoppedMidCall = "the hub's control plane stopped mid-call";
inline constexpr const char* kOwnThread =
    "the hub's control plane was called from its own thread, where the call would never be answered";

// A call's reply slot is the API's own: the plane answers through the
// `Reply` (a dropped one closes the slot), the caller waits on the future.
template <class T>
using Reply = ovanti_api::ApiReply<T>;
template <class T>
using Answer = ovanti_api::ApiFuture<T>;
// A slot whose reply, dropped unanswered, reads "stopped mid-call".
template <class T>
std::pair<Reply<T>, Answer<T>> slot() {
  return ovanti_api::reply_slot<T>(ovanti_api::ApiError::failed(kStoppedMidCall));
}

// Waits on the calling thread until the future completes.
template <class T>
typename ovanti_api::ApiFuture<T>::Output block_on(ovanti_api::ApiFuture<T>& future);

namespace call {
struct Call {
  std::string method;
  nlohmann::json params;
  Reply<nlohmann::json> reply;
  Author author = Author::hub;
};
struct Typed {
  ZelmorRequest request;
  Reply<ZelmorResponse> reply;
  Author author = Author::hub;
};
struct Replay {
  std::vector<JournalEntry> entries;
  Reply<std::uint64_t> reply;
};
struct Settle {
  Reply<std::monostate> reply;
};
// Runs with the store for the length of the call; a job that answers holds
// its own reply.
struct Job {
  std::function<void(Store&)> run;
};
// A request whose plug-in work was asked off the plane's thread: it runs
// now with what the plug-ins answered, and `done` takes what it gave.
struct Asked {
  ZelmorRequest request;
  Author author = Author::hub;
  std::shared_ptr<AskedAnswer> answer;
  std::function<void(std::expected<ZelmorResponse, ApiError>)> done;
};
// The plug-in host's news: a name and its items.
struct Heard {
  std::string name;
  nlohmann::json items;
};
}  // namespace call

using PlaneCall =
    std::variant<call::Call, call::Typed, call::Replay, call::Settle, call::Job, call::Heard, call::Asked>;

// The plane channel: unbounded, many senders, one receiver. A send never
// waits; once the receiver is gone it hands the call back. Calls still queued
// when the receiver goes are released unanswered.
class PlaneChannel {
 public:
  // Queues the call; the call back when the plane is gone.
  std::optional<PlaneCall> send(PlaneCall call);
  // The next call, waiting at most `timeout` for one.
  std::optional<PlaneCall> recv_for(std::chrono::nanoseconds timeout);
  // The receiver is gone: later sends fail and queued calls are released.
  void close();
  // Whether the calling thread is the one that takes the calls: a call it
  // queued and then waited for would wait behind itself.
  bool on_receiving_thread() const {
    return receiver_.load(std::memory_order_relaxed) == std::this_thread::get_id();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<PlaneCall> queue_;
  bool closed_ = false;
  std::atomic<std::thread::id> receiver_{};
};

// The in-process caller of the plane: every call carries its author and its
// own reply slot. A call does nothing until its first poll, which queues it
// (or answers at once that the plane has stopped, or that the plane's own
// thread may not wait for it); dropping it after that withdraws nothing.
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
typename ovanti_api::ApiFuture<T>::Output block_on(ovanti_api::ApiFuture<T>& future) {
  auto parked = std::make_shared<detail::Parked>();
  ovanti_api::Waker waker(parked);
  for (;;) {
    if (auto done = future.poll(waker)) return std::move(*done);
    parked->wait();
  }
}

}  // namespace zelmor::plane

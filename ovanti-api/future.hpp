// The pending result of an API call: polled by whoever waits for it, it
// completes once with a value or an `ApiError`.
//
// A future does nothing until it is first polled: a call made and dropped
// unpolled reaches nobody. Each poll passes the waker of the waiting thread;
// a future that is not finished keeps the latest waker and wakes it when
// there is news. A future may be moved to, polled on and dropped on any
// thread, one at a time.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "ovanti-api/error.hpp"

namespace ovanti_api {

// What a waiting thread hands to the futures it polls.
class Waker {
 public:
  struct Target {
    virtual ~Target() = default;
    virtual void wake() = 0;
  };

  // Wakes nobody: for a caller that polls again by itself.
  Waker() = default;
  explicit Waker(std::shared_ptr<Target> target) : target_(std::move(target)) {}

  void wake() const {
    if (target_) target_->wake();
  }
  bool same_as(const Waker& other) const { return target_ == other.target_; }

 private:
  std::shared_ptr<Target> target_;
};

// The untyped base of every future's state, so that a holder of futures of
// many result types (dispatch) can keep one pointer.
struct PollerBase {
  virtual ~PollerBase() = default;
};

template <class T>
class ApiFuture {
 public:
  using Output = std::expected<T, ApiError>;

  // One future's state: `poll` answers nullopt while pending, then the output
  // once; it is not polled after that.
  struct Poller : PollerBase {
    virtual std::optional<Output> poll(const Waker& waker) = 0;
  };

  explicit ApiFuture(std::unique_ptr<Poller> poller) : poller_(std::move(poller)) {}

  // Finished at its first poll.
  static ApiFuture ready(Output output) {
    return from_poll([out = std::optional<Output>(std::move(output))](const Waker&) mutable {
      return std::exchange(out, std::nullopt);
    });
  }

  // From a routine `std::optional<Output>(const Waker&)`, called at each poll.
  template <class F>
  static ApiFuture from_poll(F poll) {
    struct Impl : Poller {
      explicit Impl(F f) : f(std::move(f)) {}
      std::optional<Output> poll(const Waker& waker) override { return f(waker); }
      F f;
    };
    return ApiFuture(std::make_unique<Impl>(std::move(poll)));
  }

  // Starts the work at the first poll: `start()` gives the future that then
  // stands in this one's place. Dropped unpolled, `start` never runs.
  template <class F>
  static ApiFuture lazy(F start) {
    return from_poll([start = std::optional<F>(std::move(start)), inner = std::unique_ptr<Poller>()](
                         const Waker& waker) mutable -> std::optional<Output> {
      if (start) {
        inner = (*start)().release();
        start.reset();
      }
      return inner->poll(waker);
    });
  }

  // A future of `f(output)`, where `f` takes this one's output.
  template <class F>
  auto then(F f) && {
    using U = typename std::invoke_result_t<F, Output>::value_type;
    return ApiFuture<U>::from_poll(
        [inner = std::move(poller_),
         f = std::move(f)](const Waker& waker) mutable -> std::optional<std::expected<U, ApiError>> {
          auto out = inner->poll(waker);
          if (!out) return std::nullopt;
          inner.reset();
          return f(std::move(*out));
        });
  }

  // nullopt while pending, then the output. A finished future is not polled
  // again.
  std::optional<Output> poll(const Waker& waker) { return poller_->poll(waker); }

  std::unique_ptr<Poller> release() && { return std::move(poller_); }

 private:
  std::unique_ptr<Poller> poller_;
};

template <class T>
class ApiReply;

// A one-shot reply slot: the answering side sends into the `ApiReply`, the
// asking side waits on the future. A reply dropped unsent completes the
// future with `unanswered`, so that the asker learns that no answer will come
// rather than waiting for ever.
template <class T>
std::pair<ApiReply<T>, ApiFuture<T>> reply_slot(ApiError unanswered = ApiError::failed("no answer"));

template <class T>
class ApiReply {
 public:
  ApiReply(ApiReply&&) noexcept = default;
  ApiReply& operator=(ApiReply&& other) noexcept {
    close();
    shared_ = std::move(other.shared_);
    return *this;
  }
  ~ApiReply() { close(); }

  void send(typename ApiFuture<T>::Output output) && {
    auto shared = std::move(shared_);
    Waker waker;
    {
      std::lock_guard lock(shared->mutex);
      shared->value = std::move(output);
      waker = std::move(shared->waker);
    }
    waker.wake();
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::optional<typename ApiFuture<T>::Output> value;
    bool closed = false;
    Waker waker;
    ApiError unanswered;
  };
  friend std::pair<ApiReply<T>, ApiFuture<T>> reply_slot<T>(ApiError unanswered);

  explicit ApiReply(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  void close() {
    if (!shared_) return;
    Waker waker;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->closed = true;
      waker = std::move(shared_->waker);
    }
    shared_.reset();
    waker.wake();
  }

  std::shared_ptr<Shared> shared_;
};

template <class T>
std::pair<ApiReply<T>, ApiFuture<T>> reply_slot(ApiError unanswered) {
  using Shared = typename ApiReply<T>::Shared;
  auto shared = std::make_shared<Shared>();
  shared->unanswered = std::move(unanswered);
  auto future =
      ApiFuture<T>::from_poll([shared](const Waker& waker) -> std::optional<typename ApiFuture<T>::Output> {
        std::lock_guard lock(shared->mutex);
        if (shared->value) return std::exchange(shared->value, std::nullopt);
        if (shared->closed) return std::unexpected(shared->unanswered);
        shared->waker = waker;
        return std::nullopt;
      });
  return {ApiReply<T>(shared), std::move(future)};
}

}  // namespace ovanti_api

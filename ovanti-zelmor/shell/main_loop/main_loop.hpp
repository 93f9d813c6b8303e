// Work that must run on the process's main thread. Any thread hands a job to
// the main thread with `post` (at once) or `post_after` (after a delay); the
// main thread runs them from its run loop (`run_until`, `serve`), from
// `run_posted` in code that waits there, and from `block_on` while it waits
// for a future.
//
// The main thread's run loop is our own main dispatch queue (`dispatch`): a
// queue of jobs and timers that `run_until` services in slices of 0.1 s.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

#include "ovanti-api/future.hpp"
#include "ovanti-base/thread_name.hpp"

namespace zelmor::main_loop {

using Job = std::move_only_function<void()>;
using Clock = std::chrono::steady_clock;

// Queues a job for the main thread; never runs it inside the call, also on
// the main thread. Wakes a main thread that waits in `block_on`.
void post(Job job);
// Queues a job that becomes due after `delay`.
void post_after(std::chrono::nanoseconds delay, Job job);
// Main thread only (elsewhere: false, nothing runs). Moves the timed jobs due
// within 1 ms behind the posted ones and runs posted jobs until none is left;
// whether at least one ran.
bool run_posted();
// The time until the earliest timed job (zero when overdue), or none.
std::optional<std::chrono::nanoseconds> next_due();
// Whether the calling thread is the process's main thread.
bool is_main();
// Services the main dispatch queue in slices of 0.1 s until `stop` is set.
void run_until(const std::atomic<bool>& stop);

// The main dispatch queue: the run loop's own jobs. The window shell's
// main-thread work goes straight here; a main-thread `block_on` does not run it.
namespace dispatch {
// Runs `job` on the main thread at its next run-loop slice.
void run_job(Job job);
// Asks the run loop to call `run_posted` after `delay`.
void after(std::chrono::nanoseconds delay);
// Asks the run loop to call `run_posted`.
void run_posted();
// Runs every job of the dispatch queue that is due; main thread only. Waits
// at most `wait` for one to become due. Whether any ran.
bool service(std::chrono::nanoseconds wait);
// A loop that waits elsewhere than in `service` (the window's event wait)
// gives the call that ends its wait: called, on the thread that hands the
// queue a job or a timer, after each. Null: none.
void set_wake(void (*wake)());
}  // namespace dispatch

// Thread parking: every thread has one wake token. `unpark` sets it and wakes
// the thread; `park` returns at once (clearing it) when set, else sleeps until
// unparked or, for a timed park, the time-out. A wake between a poll and the
// next park is never lost.
class Parker {
 public:
  void unpark();
  void park();
  void park_for(std::chrono::nanoseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool token_ = false;
};

// The calling thread's parker.
std::shared_ptr<Parker> current_thread();

// What a future is given to wake its waiter: cloning takes a reference, and
// every `wake` unparks the waiting thread.
class Waker {
 public:
  explicit Waker(std::shared_ptr<Parker> thread) : thread_(std::move(thread)) {}
  void wake() const { thread_->unpark(); }

 private:
  std::shared_ptr<Parker> thread_;
};

namespace detail {
// The main thread's wait registration (`WAITING`): returns what it held.
std::shared_ptr<Parker> enter_wait(std::shared_ptr<Parker> self);
void leave_wait(std::shared_ptr<Parker> previous);

// An API call's waker that unparks the waiting thread.
struct Unpark : ovanti_api::Waker::Target {
  explicit Unpark(std::shared_ptr<Parker> thread) : thread(std::move(thread)) {}
  void wake() override { thread->unpark(); }
  std::shared_ptr<Parker> thread;
};

// The waker that `Future` takes: an API call's, or this loop's own.
template <typename Future>
auto waker_for(std::shared_ptr<Parker> self) {
  if constexpr (requires(Future & f, const ovanti_api::Waker& w) { f.poll(w); })
    return ovanti_api::Waker(std::make_shared<Unpark>(std::move(self)));
  else
    return Waker(std::move(self));
}
// Stops the process when the hub's own thread cannot be started: nothing of
// the hub could run. Says "spawn the hub's thread: {the system's error}".
[[noreturn]] void no_hub_thread(const std::system_error& error);

}  // namespace detail

// Waits for a future: any object with `poll(const Waker&)` returning an
// optional output (nullopt while pending), an API call's future among them.
// On the main thread it keeps running posted and due jobs and parks at most
// 5 ms at a time (never past the next timed job); elsewhere it parks until the
// future wakes it and runs nothing. A job that throws ends the wait and the
// exception reaches the caller.
template <typename Future>
auto block_on(Future future) {
  std::shared_ptr<Parker> self = current_thread();
  const auto waker = detail::waker_for<Future>(self);
  if (!is_main()) {
    for (;;) {
      if (auto output = future.poll(waker)) return std::move(*output);
      self->park();
    }
  }
  struct Restore {
    std::shared_ptr<Parker> previous;
    ~Restore() { detail::leave_wait(std::move(previous)); }
  } restore{detail::enter_wait(self)};
  for (;;) {
    if (auto output = future.poll(waker)) return std::move(*output);
    if (run_posted()) continue;
    auto due = next_due();
    constexpr std::chrono::nanoseconds most = std::chrono::milliseconds(5);
    self->park_for(due && *due <= most ? *due : most);
  }
}

// A one-shot reply: the sending end (`Reply`) is handed to the thread that
// answers, the `Answer` is the future its asker waits on. An answer whose
// reply was dropped unsent completes with no value.
template <typename T>
class Reply;

template <typename T>
class Answer {
 public:
  // nullopt while pending; then the value, or an empty optional when the
  // reply was dropped unanswered.
  std::optional<std::optional<T>> poll(const Waker& waker) {
    std::lock_guard lock(shared_->mutex);
    if (shared_->value) return std::optional<T>(std::move(*shared_->value));
    if (shared_->closed) return std::optional<T>();
    shared_->waker = waker;
    return std::nullopt;
  }

 private:
  template <typename U>
  friend std::pair<Reply<U>, Answer<U>> reply_slot();
  struct Shared {
    std::mutex mutex;
    std::optional<T> value;
    bool closed = false;
    std::optional<Waker> waker;
  };
  explicit Answer(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
  friend class Reply<T>;
};

template <typename T>
class Reply {
 public:
  Reply(Reply&&) = default;
  Reply& operator=(Reply&&) = default;
  ~Reply() { finish(std::nullopt); }
  void send(T value) { finish(std::move(value)); }

 private:
  template <typename U>
  friend std::pair<Reply<U>, Answer<U>> reply_slot();
  using Shared = typename Answer<T>::Shared;
  explicit Reply(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  void finish(std::optional<T> value) {
    if (!shared_) return;
    std::optional<Waker> waker;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->value = std::move(value);
      shared_->closed = true;
      waker = std::move(shared_->waker);
    }
    shared_.reset();
    if (waker) waker->wake();
  }
  std::shared_ptr<Shared> shared_;
};

template <typename T>
std::pair<Reply<T>, Answer<T>> reply_slot() {
  auto shared = std::make_shared<typename Answer<T>::Shared>();
  return {Reply<T>(shared), Answer<T>(shared)};
}

// Runs `job` on a thread named "hub" while the calling (main) thread services
// its run loop; returns the job's value once it has returned (seen within
// about 0.1 s). A job that throws rethrows here; a thread that cannot be
// started stops the process.
template <typename F>
auto serve(F job) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  std::atomic<bool> stop{false};
  std::exception_ptr failure;
  std::conditional_t<std::is_void_v<R>, std::monostate, std::optional<R>> value;
  std::thread hub;
  try {
    hub = std::thread([&] {
      ovanti_base::threads::set_name("hub");
      try {
        if constexpr (std::is_void_v<R>) {
          job();
        } else {
          value.emplace(job());
        }
      } catch (...) {
        failure = std::current_exception();
      }
      stop.store(true);
      dispatch::run_job([] {});  // ends the current slice at once
    });
  } catch (const std::system_error& e) {
    detail::no_hub_thread(e);
  }
  run_until(stop);
  hub.join();
  if (failure) std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<R>) return std::move(*value);
}

}  // namespace zelmor::main_loop

/*
 * Gets jobs onto the main thread through two layers: the posted and timed lists that `run_posted`
 * empties, and the dispatch queue that `service` empties. Posting stores the job in the first
 * layer and puts a small call to `run_posted` in the second, so either a waiting `block_on` or the
 * run loop reaches it, whichever comes first. Each shared cell has its own mutex, and jobs are
 * moved out before they run, so a running job may post more or wait again.
 */
#include "ovanti-zelmor/shell/main_loop/main_loop.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <vector>

namespace zelmor::main_loop {

namespace {

// Each cell is made on first use and never torn down: jobs may be posted
// while the process exits. A job that throws never holds one of these locks
// (jobs run with no lock held), so a failure leaves no mark on a cell.
struct Posted {
  std::mutex mutex;
  std::deque<Job> jobs;
};
struct Timed {
  std::mutex mutex;
  std::vector<std::pair<Clock::time_point, Job>> jobs;  // in the order added
};
struct Waiting {
  std::mutex mutex;
  // Null while the main thread is not inside `block_on`.
  std::shared_ptr<Parker> thread;
};

Posted& posted() {
  static auto* cell = new Posted();
  return *cell;
}
Timed& timed() {
  static auto* cell = new Timed();
  return *cell;
}
Waiting& waiting() {
  static auto* cell = new Waiting();
  return *cell;
}

// The main dispatch queue: jobs that run at the next slice, and timers.
struct DispatchQueue {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<Job> ready;
  // Not sorted by time; `service` scans all of it for due entries and for the next wake-up.
  std::vector<std::pair<Clock::time_point, Job>> later;
};
DispatchQueue& queue() {
  static auto* cell = new DispatchQueue();
  return *cell;
}

// Atomic because any thread that queues work reads it.
std::atomic<void (*)()> outside_wake{nullptr};

void wake_outside() {
  if (auto* wake = outside_wake.load()) wake();
}

}  // namespace

void Parker::unpark() {
  {
    // Setting the token under the mutex means a thread that has just checked it and is about to
    // sleep cannot miss the wake.
    std::lock_guard lock(mutex_);
    token_ = true;
  }
  cv_.notify_one();
}

void Parker::park() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return token_; });
  // Several unparks before this point count as one.
  token_ = false;
}

void Parker::park_for(std::chrono::nanoseconds timeout) {
  std::unique_lock lock(mutex_);
  cv_.wait_for(lock, timeout, [&] { return token_; });
  token_ = false;
}

std::shared_ptr<Parker> current_thread() {
  // Shared ownership lets a waker outlive the thread it would wake.
  thread_local std::shared_ptr<Parker> self = std::make_shared<Parker>();
  return self;
}

// On Linux the main thread's thread id equals the process id.
bool is_main() { return ::syscall(SYS_gettid) == ::getpid(); }

void post(Job job) {
  {
    std::lock_guard lock(posted().mutex);
    posted().jobs.push_back(std::move(job));
  }
  {
    // The job is already queued here, so a woken `block_on` finds it.
    std::lock_guard lock(waiting().mutex);
    if (waiting().thread) waiting().thread->unpark();
  }
  // Covers a main thread that sits in its run loop. If `block_on` has run the job by then, this
  // call finds an empty list and does nothing.
  dispatch::run_posted();
}

void post_after(std::chrono::nanoseconds delay, Job job) {
  Clock::time_point deadline = Clock::now() + delay;
  {
    std::lock_guard lock(timed().mutex);
    timed().jobs.emplace_back(deadline, std::move(job));
  }
  // Reads the clock again, later than the deadline above, so the job is already due when this
  // timer fires. A parked `block_on` is not woken; it looks again within 5 ms.
  dispatch::after(delay);
}

bool run_posted() {
  if (!is_main()) return false;
  // Read once: timed jobs that come due while jobs run wait for the next call.
  Clock::time_point limit = Clock::now() + std::chrono::milliseconds(1);
  std::vector<std::pair<Clock::time_point, Job>> due;
  {
    std::lock_guard lock(timed().mutex);
    auto& jobs = timed().jobs;
    if (std::ranges::any_of(jobs, [&](const auto& pair) { return pair.first <= limit; })) {
      std::vector<std::pair<Clock::time_point, Job>> rest;
      for (auto& pair : jobs) (pair.first <= limit ? due : rest).push_back(std::move(pair));
      jobs = std::move(rest);
    }
  }
  if (!due.empty()) {
    // Earliest deadline first; the stable sort keeps equal deadlines in the order they were added.
    std::ranges::stable_sort(due, {}, &std::pair<Clock::time_point, Job>::first);
    std::lock_guard lock(posted().mutex);
    for (auto& pair : due) posted().jobs.push_back(std::move(pair.second));
  }
  bool ran = false;
  for (;;) {
    Job job;
    {
      std::lock_guard lock(posted().mutex);
      if (posted().jobs.empty()) return ran;
      job = std::move(posted().jobs.front());
      // Removed before it runs, so a job that throws is not run again and those behind it stay
      // queued.
      posted().jobs.pop_front();
    }
    ran = true;
    job();
  }
}

std::optional<std::chrono::nanoseconds> next_due() {
  std::lock_guard lock(timed().mutex);
  const auto& jobs = timed().jobs;
  if (jobs.empty()) return std::nullopt;
  auto earliest = std::ranges::min_element(jobs, {}, &std::pair<Clock::time_point, Job>::first)->first;
  // An overdue job would give a negative time; it is reported as zero.
  return std::max(std::chrono::nanoseconds(0), std::chrono::nanoseconds(earliest - Clock::now()));
}

void run_until(const std::atomic<bool>& stop) {
  while (!stop.load()) dispatch::service(std::chrono::milliseconds(100));
}

namespace dispatch {

void run_job(Job job) {
  {
    std::lock_guard lock(queue().mutex);
    queue().ready.push_back(std::move(job));
  }
  queue().cv.notify_all();
  wake_outside();
}

void after(std::chrono::nanoseconds delay) {
  Clock::time_point at = Clock::now() + delay;
  {
    std::lock_guard lock(queue().mutex);
    queue().later.emplace_back(at, [] { main_loop::run_posted(); });
  }
  queue().cv.notify_all();
  wake_outside();
}

void set_wake(void (*wake)()) { outside_wake.store(wake); }

void run_posted() {
  run_job([] { main_loop::run_posted(); });
}

bool service(std::chrono::nanoseconds wait) {
  std::deque<Job> jobs;
  {
    std::unique_lock lock(queue().mutex);
    auto& q = queue();
    Clock::time_point until = Clock::now() + wait;
    // Moves due timers behind the ready jobs, in the order they were added rather than by
    // deadline, and keeps the others in place.
    auto take_due = [&] {
      Clock::time_point now = Clock::now();
      auto split =
          std::stable_partition(q.later.begin(), q.later.end(), [&](const auto& pair) { return pair.first > now; });
      for (auto it = split; it != q.later.end(); ++it) q.ready.push_back(std::move(it->second));
      q.later.erase(split, q.later.end());
      return !q.ready.empty();
    };
    // Due work is taken before the time limit is checked, so even a zero `wait` runs what is
    // ready.
    while (!take_due()) {
      Clock::time_point wake = until;
      // With a `wait` of 100 ms and a timer 30 ms away, the sleep ends after 30 ms. A new job or
      // timer ends it sooner and the loop looks again.
      for (const auto& pair : q.later) wake = std::min(wake, pair.first);
      if (Clock::now() >= until) return false;
      q.cv.wait_until(lock, wake);
    }
    // Takes the whole batch, so jobs queued by these jobs run in the next call.
    jobs.swap(q.ready);
  }
  // A job that fails on the run loop may not unwind through it.
  for (auto& job : jobs) {
    try {
      job();
    } catch (...) {
      std::terminate();
    }
  }
  return true;
}

}  // namespace dispatch

namespace detail {

std::shared_ptr<Parker> enter_wait(std::shared_ptr<Parker> self) {
  std::lock_guard lock(waiting().mutex);
  // The caller keeps the previous entry and gives it back to `leave_wait`, which lets waits nest.
  return std::exchange(waiting().thread, std::move(self));
}

void leave_wait(std::shared_ptr<Parker> previous) {
  std::lock_guard lock(waiting().mutex);
  waiting().thread = std::move(previous);
}

}  // namespace detail

}  // namespace zelmor::main_loop

namespace zelmor::main_loop::detail {

void no_hub_thread(const std::system_error& error) {
  std::fprintf(stderr, "spawn the hub's thread: %s\n", error.code().message().c_str());
  // `abort` need not flush streams, so the message is pushed out first.
  std::fflush(stderr);
  std::abort();
}

}  // namespace zelmor::main_loop::detail

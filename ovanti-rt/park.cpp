#include "ovanti-rt/park.hpp"

#include <linux/futex.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace ovanti_rt {
namespace {

void futex_wait(std::atomic<std::int32_t>* addr, std::int32_t expected, std::chrono::nanoseconds timeout) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(timeout.count() / 1'000'000'000);
  ts.tv_nsec = static_cast<long>(timeout.count() % 1'000'000'000);
  syscall(SYS_futex, reinterpret_cast<std::int32_t*>(addr), FUTEX_WAIT_PRIVATE, expected, &ts, nullptr, 0);
}

void futex_wake_one(std::atomic<std::int32_t>* addr) {
  syscall(SYS_futex, reinterpret_cast<std::int32_t*>(addr), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// Waits on the epoll set; whether a watched socket (not the wake-up) had
// new data. The wake-up is edge triggered: each unpark's write is one
// event, and its count is never read back, which would cost the woken
// consumer a system call on its way to the item it was woken for. The
// count, one an unpark, cannot fill in any life of a process.
bool poll_wait(int poll_fd, int wake_fd, std::chrono::nanoseconds timeout) {
  epoll_event events[8];
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(timeout.count() / 1'000'000'000);
  ts.tv_nsec = static_cast<long>(timeout.count() % 1'000'000'000);
  int n = ::epoll_pwait2(poll_fd, events, 8, &ts, nullptr);
  if (n < 0 && errno == ENOSYS) {
    // Before Linux 5.11: whole milliseconds, rounded up, never early.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
    n = ::epoll_wait(poll_fd, events, 8, static_cast<int>(ms));
  }
  bool data = false;
  for (int i = 0; i < n; ++i) data = data || events[i].data.fd != wake_fd;
  return data;
}

}  // namespace

Parker::~Parker() {
  if (poll_fd_.load(std::memory_order_relaxed) >= 0) ::close(poll_fd_.load(std::memory_order_relaxed));
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

bool Parker::park_for(std::chrono::nanoseconds timeout) {
  const int poll_fd = poll_fd_.load(std::memory_order_acquire);
  const std::int32_t parked = poll_fd >= 0 ? kPolling : kParked;
  // Acquire on every path that consumes a token: whatever the unparker wrote
  // before its release (a pushed item) is visible when park returns.
  if (state_.exchange(parked, std::memory_order_acq_rel) == kNotified) {
    state_.store(kEmpty, std::memory_order_relaxed);
    return false;
  }
  bool data = false;
  if (timeout.count() > 0) {
    if (poll_fd >= 0)
      data = poll_wait(poll_fd, wake_fd_, timeout);
    else
      futex_wait(&state_, kParked, timeout);
  }
  // Whether woken, timed out or spurious: take whatever token is there.
  state_.exchange(kEmpty, std::memory_order_acquire);
  return data;
}

void Parker::unpark() {
  // Release pairs with park's acquire; acquire sees the wake-up of a set the
  // consumer parked on. Only a parked consumer needs the system call, the
  // one of the way it parked.
  const std::int32_t was = state_.exchange(kNotified, std::memory_order_acq_rel);
  if (was == kParked) {
    futex_wake_one(&state_);
  } else if (was == kPolling) {
    const std::uint64_t one = 1;
    (void)::write(wake_fd_, &one, sizeof one);
  }
}

bool Parker::watch(int fd) {
  std::lock_guard lock(making_);
  int poll_fd = poll_fd_.load(std::memory_order_relaxed);
  if (poll_fd < 0) {
    const int made = ::epoll_create1(EPOLL_CLOEXEC);
    if (made < 0) return false;
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event on_wake{};
    on_wake.events = EPOLLIN | EPOLLET;
    on_wake.data.fd = wake;
    if (wake < 0 || ::epoll_ctl(made, EPOLL_CTL_ADD, wake, &on_wake) != 0) {
      if (wake >= 0) ::close(wake);
      ::close(made);
      return false;
    }
    wake_fd_ = wake;
    // Published after the wake-up it needs: a park that sees the set sees it.
    poll_fd_.store(made, std::memory_order_release);
    poll_fd = made;
  }
  epoll_event on_data{};
  on_data.events = EPOLLIN | EPOLLET;
  on_data.data.fd = fd;
  return ::epoll_ctl(poll_fd, EPOLL_CTL_ADD, fd, &on_data) == 0;
}

void Parker::unwatch(int fd) {
  std::lock_guard lock(making_);
  const int poll_fd = poll_fd_.load(std::memory_order_relaxed);
  if (poll_fd >= 0) (void)::epoll_ctl(poll_fd, EPOLL_CTL_DEL, fd, nullptr);
}

}  // namespace ovanti_rt

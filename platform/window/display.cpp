/*
 * Lets a thread sleep until window events, a descriptor or another thread needs it. wait() polls
 * an eventfd beside the connection, and wake() ends that sleep by writing to it. repaint_after()
 * keeps one due time under a mutex and wakes the sleeper when that time moves earlier.
 */
#include "platform/window/window.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace ovanti_platform::window {

Display::Display() : wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Display::~Display() {
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void Display::wake() {
  const std::uint64_t one = 1;
  // A full counter is a wake already pending.
  [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
}

void Display::wait(std::chrono::nanoseconds timeout, std::span<const int> also) {
  if (pump()) return;
  std::vector<pollfd> fds;
  fds.push_back({wake_fd_, POLLIN, 0});
  if (int fd = connection(); fd >= 0) fds.push_back({fd, POLLIN, 0});
  for (int fd : also) fds.push_back({fd, POLLIN, 0});
  // Rounded up, so that 1.2 ms sleeps 2 and does not end early. A sleep lasts at most a minute, so
  // callers must check their own deadline again.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::max(timeout, std::chrono::nanoseconds(0)));
  const int rc = ::poll(fds.data(), fds.size(), static_cast<int>(std::min<std::int64_t>(ms.count(), 60'000)));
  if (rc > 0 && (fds[0].revents & POLLIN) != 0) {
    std::uint64_t count = 0;
    [[maybe_unused]] ssize_t n = ::read(wake_fd_, &count, sizeof count);
  }
  pump();
}

void Display::repaint_after(std::chrono::nanoseconds delay) {
  const Clock::time_point at = Clock::now() + std::max(delay, std::chrono::nanoseconds(0));
  bool earlier = false;
  {
    std::lock_guard lock(repaint_mutex_);
    // Only the earliest time is kept: with a repaint due in 50 ms, asking for 80 changes nothing.
    if (!repaint_ || at < *repaint_) {
      repaint_ = at;
      earlier = true;
    }
  }
  // The wait may sleep past the new time: end it so it sleeps again shorter.
  if (earlier) wake();
}

std::optional<Clock::time_point> Display::repaint_due() const {
  std::lock_guard lock(repaint_mutex_);
  return repaint_;
}

void Display::clear_repaint() {
  std::lock_guard lock(repaint_mutex_);
  repaint_.reset();
}

}  // namespace ovanti_platform::window

// A one-token parking spot for one consumer thread, woken by any thread
// without a lock. An unpark before the park is not lost: the next park
// returns at once.
//
// A consumer that takes what other threads read from sockets can also be
// woken by the sockets themselves (`watch`): a datagram's arrival then wakes
// the reading thread and the consumer together, and the consumer looks for
// the reader's hand-over briefly instead of sleeping until the reader's
// unpark reaches it; the reader's unpark then finds it awake and costs no
// system call.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace ovanti_rt {

class Parker {
 public:
  Parker() = default;
  Parker(const Parker&) = delete;
  Parker& operator=(const Parker&) = delete;
  ~Parker();

  // Waits until unparked, until new data arrives at a watched socket, or
  // until `timeout` passes (spurious wake-ups allowed). True when new data
  // at a watched socket ended the wait.
  bool park_for(std::chrono::nanoseconds timeout);
  // Cheap when the consumer is not parked: one atomic exchange, no system call.
  void unpark();

  // From any thread: parks end also when new data arrives at `fd` (once per
  // arrival, not for as long as data waits unread). False when the system
  // refuses; parks then end on unpark and time alone, as before. A park
  // already under way waits on as it began.
  bool watch(int fd);
  // Before `fd` is closed by a thread that watched it.
  void unwatch(int fd);

 private:
  static constexpr std::int32_t kEmpty = 0, kNotified = 1, kParked = -1, kPolling = -2;
  std::atomic<std::int32_t> state_{kEmpty};
  // Made by the first watch: an epoll set of the watched sockets (edge
  // triggered) and of `wake_fd_`, an eventfd that unpark writes to a
  // consumer parked on the set.
  std::mutex making_;
  std::atomic<int> poll_fd_{-1};
  int wake_fd_ = -1;
};

}  // namespace ovanti_rt

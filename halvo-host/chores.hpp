// The timers and descriptors an editor asks its host to look after on the
// editor's own thread: Linux toolkits draw from them. Each is run from the
// instance's upkeep (every 10 ms on the main thread), never waited on.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace halvo_host::chores {

class Chores {
 public:
  using Clock = std::chrono::steady_clock;
  using Id = std::uint32_t;

  // A timer run every `period` (at least each upkeep); its id.
  Id add_timer(std::chrono::milliseconds period, const void* owner, std::function<void(Id)> run);
  bool remove_timer(Id id);
  // Watches `fd` for `events` (poll's flags); one watch per descriptor.
  bool watch(int fd, short events, const void* owner, std::function<void(int, short)> ready);
  bool modify(int fd, short events);
  bool unwatch(int fd);
  // Drops every timer and watch of `owner`.
  void forget(const void* owner);
  // Runs the timers that are due and the handlers of ready descriptors.
  void run();
  bool empty() const { return timers_.empty() && watches_.empty(); }

 private:
  struct Timer {
    Id id = 0;
    std::chrono::milliseconds period{};
    Clock::time_point due;
    const void* owner = nullptr;
    std::function<void(Id)> run;
  };
  struct Watch {
    int fd = -1;
    short events = 0;
    const void* owner = nullptr;
    std::function<void(int, short)> ready;
  };
  std::vector<Timer> timers_;
  std::vector<Watch> watches_;
  Id next_ = 1;
};

}  // namespace halvo_host::chores

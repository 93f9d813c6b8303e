#include "ovanti-rt/realtime.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "ovanti-rt/log.hpp"

namespace ovanti_rt {
namespace {

constinit thread_local bool t_realtime = false;

// The kernel's scheduling attributes (sched_setattr(2)); glibc has no
// wrapper, and the fields up to the period are all this asks of them.
struct SchedAttr {
  std::uint32_t size = 0;
  std::uint32_t sched_policy = 0;
  std::uint64_t sched_flags = 0;
  std::int32_t sched_nice = 0;
  std::uint32_t sched_priority = 0;
  std::uint64_t sched_runtime = 0;
  std::uint64_t sched_deadline = 0;
  std::uint64_t sched_period = 0;
  std::uint32_t sched_util_min = 0;
  std::uint32_t sched_util_max = 0;
};

// Acquire/release: a setter installed by a test is called with whatever state
// the test prepared before installing it.
std::atomic<PolicySetter> g_setter{nullptr};

// Nanoseconds per tick on Linux: the monotonic clock counts nanoseconds.
constexpr std::uint64_t kNumer = 1, kDenom = 1;

// Above SCHED_OTHER and the usual desktop threads, below the kernel's own
// high-priority threads (which sit at 50 and up).
constexpr int kFifoPriority = 10;

}  // namespace

TimeConstraint time_constraint(std::uint64_t numer, std::uint64_t denom) {
  auto ticks = [&](std::uint64_t ns) { return static_cast<std::uint32_t>(ns * denom / numer); };
  return {ticks(1'000'000), ticks(100'000), ticks(1'000'000), true};
}

namespace {

bool short_slice(std::uint64_t ns) {
  SchedAttr attr{};
  if (syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) != 0 || attr.sched_policy != SCHED_OTHER) return false;
  attr.size = sizeof attr;
  attr.sched_runtime = ns;
  return syscall(SYS_sched_setattr, 0, &attr, 0) == 0;
}

}  // namespace

bool apply_fifo(const TimeConstraint& request) {
  // SCHED_FIFO has no period or budget: the request's timing is kept for
  // platforms that can use it, and Linux only learns that the thread matters.
  sched_param param{};
  param.sched_priority = kFifoPriority;
  if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) return true;
  // Refused: the default policy with the request's computation as the
  // thread's time slice. A thread that wakes with a short slice takes the CPU
  // from a busy one at once, where the default slice (about 3 ms) lets a
  // compiler or a link run on first; a kernel that knows no such slice
  // ignores it.
  (void)short_slice(static_cast<std::uint64_t>(request.computation) * kNumer / kDenom);
  return false;
}

void set_policy_setter(PolicySetter setter) {
  g_setter.store(setter, std::memory_order_release);
}

bool realtime() {
  t_realtime = true;
  if (kNumer == 0) return false;
  const TimeConstraint request = time_constraint(kNumer, kDenom);
  PolicySetter setter = g_setter.load(std::memory_order_acquire);
  return (setter != nullptr ? setter : apply_fifo)(request);
}

bool realtime_or_warn(std::string_view who) {
  if (realtime()) return true;
  std::string line(who);
  line += ": real-time scheduling refused, running with the default policy";
  log::write(log::Level::warn, "ovanti_rt::realtime", line);
  return false;
}

bool is_realtime() {
  return t_realtime;
}

}  // namespace ovanti_rt

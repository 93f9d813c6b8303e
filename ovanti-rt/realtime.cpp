#include "ovanti-rt/realtime.hpp"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <string>

#include "ovanti-rt/log.hpp"

namespace ovanti_rt {
namespace {

constinit thread_local bool t_realtime = false;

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

bool apply_fifo(const TimeConstraint&) {
  // SCHED_FIFO has no period or budget: the request's timing is kept for
  // platforms that can use it, and Linux only learns that the thread matters.
  sched_param param{};
  param.sched_priority = kFifoPriority;
  return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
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

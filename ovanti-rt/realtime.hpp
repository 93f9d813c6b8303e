// The real-time scheduling of the hub's time-critical threads (router, mix
// worker, device pacing, network receivers) and the per-thread mark that the
// logger reads to decide whether a line may be written directly.
#pragma once

#include <cstdint>
#include <string_view>

namespace ovanti_rt {

// The time-constraint request in host clock ticks: a 1 ms period with 0.1 ms
// of computation, due within the period, preemptible.
struct TimeConstraint {
  std::uint32_t period = 0;
  std::uint32_t computation = 0;
  std::uint32_t constraint = 0;
  bool preemptible = true;
  bool operator==(const TimeConstraint&) const = default;
};

// The request for a clock of `numer`/`denom` nanoseconds per tick
// (ns × denom ÷ numer in 64 bits, truncated, low 32 bits kept).
TimeConstraint time_constraint(std::uint64_t numer, std::uint64_t denom);

// Applies a request to the calling thread; true when the system granted it.
using PolicySetter = bool (*)(const TimeConstraint&);

// The Linux setter: SCHED_FIFO at a modest priority. Refused without
// CAP_SYS_NICE or an rtprio limit, which is the normal case on a desktop.
bool apply_fifo(const TimeConstraint&);

// Replaces the setter `realtime` uses (nullptr restores `apply_fifo`); for
// tests and for platforms with another policy.
void set_policy_setter(PolicySetter setter);

// Marks the calling thread real-time (first, so the mark holds even when the
// rest fails) and requests the time-constraint policy. Returns whether the
// system granted it; nothing is logged here.
bool realtime();

// `realtime`, with a warning through the log sink naming `who` when the
// policy was refused; the thread runs on under the default policy.
bool realtime_or_warn(std::string_view who);

// The calling thread's mark: false on a fresh thread, set by `realtime`, never cleared.
bool is_realtime();

}  // namespace ovanti_rt

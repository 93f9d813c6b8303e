/*
 * Measures the offset between mesh time and this hub's host time, and converts between them.
 * `ClockFeed::sample` turns each answered ping into an offset and a round trip, and publishes the
 * best one held to the shared `ClockSync`, where the conversions read it. Samples are ignored
 * until the clock is on, which `restart` sees to.
 */
#include "zelmor-mesh/clock.hpp"

#include <algorithm>
#include <limits>

#include "zelmor-mesh/session_wire.hpp"

namespace zelmor_mesh::clock {

namespace {

using Wide = __int128;
using session::clamp_i64;
using session::clamp_u64;


Wide distance(std::int64_t a, std::int64_t b) {
  const Wide d = static_cast<Wide>(a) - b;
  return d < 0 ? -d : d;
}

}  // namespace

std::int64_t ClockSync::to_mesh(std::uint64_t host) const {
  return session::mesh_time(host, offset.load(std::memory_order_relaxed));
}

std::uint64_t ClockSync::to_host(std::int64_t mesh) const {
  return clamp_u64(static_cast<Wide>(mesh) - offset.load(std::memory_order_relaxed));
}

std::chrono::nanoseconds ClockSync::error() const {
  if (!on.load(std::memory_order_acquire)) return std::chrono::nanoseconds(0);
  if (!synced.load(std::memory_order_acquire)) return std::chrono::nanoseconds::max();
  return std::chrono::nanoseconds(
      static_cast<std::int64_t>(std::min<std::uint64_t>(error_ns.load(std::memory_order_relaxed),
                                                        std::numeric_limits<std::int64_t>::max())));
}

void ClockFeed::restart() {
  slots_.fill(std::nullopt);
  taken_ = 0;
  // Cleared before `on` is set, so a reader that sees the clock come on does not take an old sync
  // for a current one.
  sync_->synced.store(false, std::memory_order_release);
  sync_->on.store(true, std::memory_order_release);
  sync_->restarts.fetch_add(1, std::memory_order_acq_rel);
}

void ClockFeed::sample(std::uint64_t t1, std::int64_t t2, std::int64_t t3, std::uint64_t t4) {
  if (!sync_->on.load(std::memory_order_acquire)) return;
  // With t1 = 100, t2 = 1110, t3 = 1120 and t4 = 130 the round trip is 20 and the offset (2230 -
  // 230) / 2 = 1000.
  const Wide there = static_cast<Wide>(t2) + t3;
  const Wide here = static_cast<Wide>(t1) + t4;
  const std::uint64_t trip = clamp_u64(static_cast<Wide>(t2) + t4 - (static_cast<Wide>(t1) + t3));
  // Division of the wide type rounds toward zero.
  const std::int64_t offset = clamp_i64((there - here) / 2);

  bool any = false;
  bool agrees = false;
  for (const auto& slot : slots_) {
    if (!slot) continue;
    any = true;
    // An offset can be off by half its round trip, so trips of 4 ms and 6 ms allow 5 ms, plus the
    // fixed 1 ms.
    const Wide slack = ((static_cast<Wide>(trip) + slot->second) >> 1) + kAgreeNs;
    if (distance(slot->first, offset) <= slack) agrees = true;
  }
  if (any && !agrees) {
    // The clock moved under us: the old samples describe another offset.
    slots_.fill(std::nullopt);
    sync_->restarts.fetch_add(1, std::memory_order_acq_rel);
  }
  slots_[taken_ % kSlots] = Sample{offset, trip};
  ++taken_;

  const std::optional<Sample>* best = nullptr;
  for (const auto& slot : slots_) {
    if (slot && (!best || slot->second < (*best)->second)) best = &slot;
  }
  // `best` is set here, since the new sample was just stored.
  sync_->offset.store((*best)->first, std::memory_order_relaxed);
  sync_->round_trip.store((*best)->second, std::memory_order_relaxed);
  sync_->error_ns.store((*best)->second / 2, std::memory_order_relaxed);
  // Stored last, so a reader that sees it also sees the values above.
  sync_->synced.store(true, std::memory_order_release);
}

}  // namespace zelmor_mesh::clock

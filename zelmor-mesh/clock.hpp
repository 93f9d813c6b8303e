// The mesh clock: the leading hub's host time, which a following hub reaches
// by an offset it measures from answered pings. The shared `ClockSync` is
// written by the mesh thread and read by the audio side, each field an atomic
// of its own with no lock; an offset may be seen beside the previous error
// for a moment, which no reader relies on.
//
// The `MeshClock` interface, `ClockSync` (one atomic a field, read without a
// lock by the audio side; its restart count) and `ClockFeed` (eight answered
// pings, the shortest round trip published, all dropped when a new one agrees
// with none).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace zelmor_mesh::clock {

// How every reader converts between this hub's host time and mesh time.
class MeshClock {
 public:
  virtual ~MeshClock() = default;
  // host + offset, saturating.
  virtual std::int64_t to_mesh(std::uint64_t host) const = 0;
  // mesh − offset, saturating; 0 when it would not be positive.
  virtual std::uint64_t to_host(std::int64_t mesh) const = 0;
  // Zero while not on (the host time is the mesh time), the largest
  // duration while on but not yet synced, else half the round trip in use.
  virtual std::chrono::nanoseconds error() const = 0;
};

struct ClockSync final : MeshClock {
  // mesh − host.
  std::atomic<std::int64_t> offset{0};
  std::atomic<std::uint64_t> error_ns{0};
  std::atomic<std::uint64_t> round_trip{0};
  std::atomic<std::uint64_t> restarts{0};
  // While this hub follows another hub's clock.
  std::atomic<bool> on{false};
  // A sample was taken since following began.
  std::atomic<bool> synced{false};

  std::int64_t to_mesh(std::uint64_t host) const override;
  std::uint64_t to_host(std::int64_t mesh) const override;
  std::chrono::nanoseconds error() const override;
};

// The filter in front of the shared clock: the last eight answered pings,
// of which the one with the shortest round trip is published.
class ClockFeed {
 public:
  static constexpr std::size_t kSlots = 8;
  // Slack beyond the two round trips within which samples agree.
  static constexpr std::int64_t kAgreeNs = 1'000'000;
  using Sample = std::pair<std::int64_t, std::uint64_t>;  // offset, round trip

  explicit ClockFeed(std::shared_ptr<ClockSync> sync) : sync_(std::move(sync)) {}

  // t1 the host time the ping left, t2 the mesh time it was received, t3 the
  // mesh time the answer left, t4 the host time the answer arrived.
  void sample(std::uint64_t t1, std::int64_t t2, std::int64_t t3, std::uint64_t t4);
  // Following begins: the slots emptied, the clock on and not synced, one
  // more restart.
  void restart();

  const std::array<std::optional<Sample>, kSlots>& slots() const { return slots_; }
  std::uint64_t taken() const { return taken_; }

 private:
  std::array<std::optional<Sample>, kSlots> slots_{};
  std::shared_ptr<ClockSync> sync_;
  std::uint64_t taken_ = 0;
};

}  // namespace zelmor_mesh::clock

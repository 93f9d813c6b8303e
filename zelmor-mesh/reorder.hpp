// Puts the numbered units of a peer's audio stream back in order, waiting a
// bounded time for a missing one. Sixteen slots, each made once with room
// for one datagram, so pushing and flushing allocate nothing.
//
// `Reorder`, 16 slots of one datagram each that put a stream's units back in
// number order, a gap waiting `hold_for` the stream's spread (10 ms
// unmeasured, at most 50 ms), late and repeated units dropped, a jump past
// 4095 or a unit of another codec (another numbering) draining the window.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "zelmor-mesh/session_wire.hpp"

namespace zelmor_mesh::reorder {

using Duration = std::chrono::nanoseconds;
using session::UnitHeader;

inline constexpr std::size_t kSlots = 16;
inline constexpr Duration kDefaultHold = std::chrono::milliseconds(10);
inline constexpr Duration kLongestHold = std::chrono::milliseconds(50);

// A unit as it is released; the body is valid only during the call.
struct Released {
  const UnitHeader& header;
  std::uint64_t arrival;
  std::span<const std::uint8_t> body;
};

// A borrowed callable for the released units: no copy, no allocation.
class Sink {
 public:
  template <class F>
  Sink(F& f)  // NOLINT(google-explicit-constructor)
      : object_(&f), call_([](void* object, const Released& unit) { (*static_cast<F*>(object))(unit); }) {}
  void operator()(const Released& unit) const { call_(object_, unit); }

 private:
  void* object_;
  void (*call_)(void*, const Released&);
};

class Reorder {
 public:
  struct Slot {
    std::vector<std::uint8_t> bytes;
    UnitHeader header;
    std::uint64_t arrival = 0;
    std::size_t length = 0;
    bool occupied = false;
  };

  explicit Reorder(std::size_t slot_bytes);

  // Releases, in number order, what this unit lets go of: a late or
  // repeated unit is dropped, one more than 4095 away from the number
  // expected or of another codec than the last means the sender started
  // over, and a gap waits its hold.
  void push(const UnitHeader& header, std::uint64_t arrival, std::span<const std::uint8_t> body, Sink sink);
  // Gives up on the gaps before units that have waited their hold.
  void flush(std::uint64_t now, Sink sink);
  // Everything held, in order, without waiting.
  void drain(Sink sink);
  // The held unit with the lowest number at or after the one expected.
  const Slot* oldest() const;
  // Gives up the numbers before n.
  void skip_to(std::uint32_t n, Sink sink);

  // How long a gap waits: the stream's lag spread, at most 50 ms.
  static Duration hold_for(std::optional<Duration> spread);
  void set_hold(Duration hold) { hold_ = hold; }

  Duration hold() const { return hold_; }
  std::optional<std::uint32_t> next() const { return next_; }
  std::size_t held() const { return held_; }
  std::uint64_t dropped() const { return dropped_; }
  std::uint64_t skipped() const { return skipped_; }

 private:
  Slot& slot(std::uint32_t n) { return slots_[n % kSlots]; }
  bool holds(std::uint32_t n) const;
  void release(Slot& slot, Sink sink);
  // `next` and every held unit that follows it.
  void release_run(Sink sink);
  void release_now(const UnitHeader& header, std::uint64_t arrival, std::span<const std::uint8_t> body,
                   Sink sink);

  std::optional<std::uint32_t> next_;
  std::uint8_t kind_ = 0;
  Duration hold_ = kDefaultHold;
  std::array<Slot, kSlots> slots_;
  std::size_t held_ = 0;
  std::uint64_t dropped_ = 0;
  std::uint64_t skipped_ = 0;
};

}  // namespace zelmor_mesh::reorder

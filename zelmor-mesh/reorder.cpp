/*
 * Restores number order with a ring of slots indexed by unit number, where `next_` is the number
 * expected next. push either passes a unit straight to the sink, drops it or copies it into a
 * slot, and each release moves `next_` on and lets the run behind it follow. flush and drain end
 * gaps through skip_to, which stops just before the unit it is given, so release_run must come
 * after it.
 */
#include "zelmor-mesh/reorder.hpp"

#include <algorithm>

namespace zelmor_mesh::reorder {

namespace {

constexpr std::int32_t kFarthest = 4095;

// Unsigned subtraction keeps the order across the wrap: from 0xFFFFFFFF to 1 is 2, and the reverse
// is -2.
std::int32_t distance(std::uint32_t from, std::uint32_t to) {
  return static_cast<std::int32_t>(to - from);
}

}  // namespace

Reorder::Reorder(std::size_t slot_bytes) {
  for (Slot& slot : slots_) slot.bytes.assign(slot_bytes, 0);
}

bool Reorder::holds(std::uint32_t n) const {
  const Slot& slot = slots_[n % kSlots];
  // Numbers 16 apart share a slot, such as 3 and 19, so the stored count must match too.
  return slot.occupied && slot.header.count == n;
}

void Reorder::release(Slot& slot, Sink sink) {
  // Freed before the call, so the sink may push again.
  slot.occupied = false;
  --held_;
  sink(Released{slot.header, slot.arrival, std::span<const std::uint8_t>(slot.bytes.data(), slot.length)});
}

void Reorder::release_run(Sink sink) {
  while (next_ && holds(*next_)) {
    Slot& held = slot(*next_);
    next_ = *next_ + 1;
    release(held, sink);
  }
}

void Reorder::release_now(const UnitHeader& header, std::uint64_t arrival, std::span<const std::uint8_t> body,
                          Sink sink) {
  next_ = header.count + 1;
  sink(Released{header, arrival, body});
  release_run(sink);
}

void Reorder::push(const UnitHeader& header, std::uint64_t arrival, std::span<const std::uint8_t> body,
                   Sink sink) {
  // Overdue gaps end first, so a unit arriving for one of them counts as late below.
  flush(arrival, sink);
  const std::uint32_t number = header.count;
  // Each codec numbers its own units: a unit of another codec is no
  // neighbour of the ones held, which go first.
  if (next_ && header.kind != kind_) {
    drain(sink);
    // drain leaves `next_` set, and the new codec's number must not be measured against it.
    next_.reset();
  }
  kind_ = header.kind;
  if (!next_) {
    release_now(header, arrival, body, sink);
  } else if (const std::int32_t d = distance(*next_, number); d < 0 && d >= -kFarthest) {
    ++dropped_;
  } else if (d < -kFarthest || d > kFarthest) {
    // Numbers jumped over after the last held unit are not added to `skipped_`.
    drain(sink);
    release_now(header, arrival, body, sink);
  } else if (holds(number)) {
    ++dropped_;
  } else if (d == 0) {
    release_now(header, arrival, body, sink);
  } else if (body.size() > slots_[0].bytes.size()) {
    // Too big for a slot, so it cannot wait: the gap before it is given up.
    skip_to(number, sink);
    release_now(header, arrival, body, sink);
  } else {
    // Keeps the window at 16 numbers: expecting 10, unit 30 moves `next_` to 15, so 15 to 30 each
    // have their own slot.
    if (d >= static_cast<std::int32_t>(kSlots)) skip_to(number - (kSlots - 1), sink);
    Slot& free = slot(number);
    std::copy(body.begin(), body.end(), free.bytes.begin());
    free.header = header;
    free.arrival = arrival;
    free.length = body.size();
    free.occupied = true;
    ++held_;
  }
  flush(arrival, sink);
}

void Reorder::flush(std::uint64_t now, Sink sink) {
  while (held_ > 0) {
    const Slot* first = oldest();
    // The lowest held number sets the wait, even if a higher one arrived earlier.
    if (first == nullptr || session::age(now, first->arrival) < static_cast<std::uint64_t>(hold_.count()))
      return;
    skip_to(first->header.count, sink);
    release_run(sink);
  }
}

void Reorder::drain(Sink sink) {
  while (const Slot* first = oldest()) {
    skip_to(first->header.count, sink);
    release_run(sink);
  }
}

const Reorder::Slot* Reorder::oldest() const {
  if (!next_) return nullptr;
  for (std::uint32_t d = 0; d < kSlots; ++d) {
    if (holds(*next_ + d)) return &slots_[(*next_ + d) % kSlots];
  }
  return nullptr;
}

void Reorder::skip_to(std::uint32_t n, Sink sink) {
  // Without this check, a number already passed would send the loop almost all the way round the
  // 32-bit range.
  if (!next_ || distance(*next_, n) <= 0) return;
  while (*next_ != n) {
    const std::uint32_t number = *next_;
    next_ = number + 1;
    if (holds(number)) {
      release(slot(number), sink);
    } else {
      ++skipped_;
    }
  }
}

Duration Reorder::hold_for(std::optional<Duration> spread) {
  return spread ? std::min(*spread, kLongestHold) : kDefaultHold;
}

}  // namespace zelmor_mesh::reorder

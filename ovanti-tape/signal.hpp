// A tape of timed control events (OSC messages and the like) read by several
// readers, each taking events in the order written once they fall due after
// its own wait. Slots are reused in place, so steady writing keeps the
// storage of earlier events (strings, lists) instead of freeing it.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "ovanti-tape/read.hpp"

namespace ovanti_tape::signal {

template <typename T>
struct Slot {
  T event{};
  std::uint64_t stamp = 0;  // host ns
  std::uint64_t seq = 0;    // the writer's arrival number, orders equal due times across tapes
};

template <typename T>
class SignalTape {
 public:
  struct Cursor {
    Read spec;
    std::uint64_t pos = 0;  // number of the reader's next event
  };

  // Capacity: the next power of two of `initial` (1 for 0 or 1); it doubles
  // while a reader lags a full capacity, up to the next power of two of
  // max(largest, initial).
  SignalTape(std::span<const Read> readers, std::size_t initial, std::size_t largest)
      : capacity_(pow2(initial)),
        max_(pow2(std::max(largest, initial))),
        slots_(std::make_unique<Slot<T>[]>(capacity_)) {
    for (const Read& r : readers) readers_.push_back(Cursor{r, 0});
  }

  // Writes one event: `fill(T&)` overwrites the slot's previous event in
  // place. Returns true when the event was dropped (full at the largest
  // capacity); the held events and every reader stay as they were.
  template <typename Fill>
  bool write(std::uint64_t stamp, Fill&& fill) {
    return write(stamp, 0, std::forward<Fill>(fill));
  }
  // As above, numbering the event with the writer's arrival sequence `seq`.
  template <typename Fill>
  bool write(std::uint64_t stamp, std::uint64_t seq, Fill&& fill) {
    if (end_ - oldest() == capacity_ && !grow()) {
      ++dropped_;
      return true;
    }
    Slot<T>& s = slots_[end_ & (capacity_ - 1)];
    s.stamp = stamp;
    s.seq = seq;
    std::forward<Fill>(fill)(s.event);
    ++end_;
    return false;
  }

  // Doubles the capacity when below the largest, keeping every live event at its number.
  bool grow() {
    if (capacity_ >= max_) return false;
    const std::size_t bigger = capacity_ * 2;
    auto fresh = std::make_unique<Slot<T>[]>(bigger);
    const std::uint64_t from = oldest();
    for (std::uint64_t n = from; n < from + capacity_; ++n) {
      fresh[n & (bigger - 1)] = std::move(slots_[n & (capacity_ - 1)]);
    }
    slots_ = std::move(fresh);
    capacity_ = bigger;
    return true;
  }

  // Delivers, in order, every event of `reader` that is due at `now`, by
  // reference: `deliver(const T&, std::uint64_t stamp)`. Stops at the first
  // event not yet due. Returns the count.
  template <typename Deliver>
  std::size_t read_due(std::size_t reader, std::uint64_t now, Deliver&& deliver) {
    Cursor& c = readers_.at(reader);
    const Duration up = upstream_.get();
    std::size_t count = 0;
    while (c.pos != end_) {
      const Slot<T>& s = slots_[c.pos & (capacity_ - 1)];
      if (now < c.spec.due(s.stamp, up)) break;
      deliver(static_cast<const T&>(s.event), s.stamp);
      ++c.pos;
      ++count;
    }
    return count;
  }

  // Delivers the reader's next event whether due or not (for callers that
  // order events across tapes); false when it has read all.
  template <typename Deliver>
  bool read_one(std::size_t reader, Deliver&& deliver) {
    Cursor& c = readers_.at(reader);
    if (c.pos == end_) return false;
    const Slot<T>& s = slots_[c.pos & (capacity_ - 1)];
    deliver(static_cast<const T&>(s.event), s.stamp);
    ++c.pos;
    return true;
  }

  // When the reader's next event falls due, or nothing when it has read all.
  std::optional<std::uint64_t> next_due(std::size_t reader) const {
    const Cursor& c = readers_.at(reader);
    if (c.pos == end_) return std::nullopt;
    return c.spec.due(slots_[c.pos & (capacity_ - 1)].stamp, upstream_.get());
  }
  // The reader's next unread event, for callers that order events across tapes.
  const Slot<T>* next_slot(std::size_t reader) const {
    const Cursor& c = readers_.at(reader);
    return c.pos == end_ ? nullptr : &slots_[c.pos & (capacity_ - 1)];
  }
  // The earliest due time over every reader.
  std::optional<std::uint64_t> next_due() const {
    std::optional<std::uint64_t> best;
    for (std::size_t r = 0; r < readers_.size(); ++r) {
      if (auto d = next_due(r); d && (!best || *d < *best)) best = d;
    }
    return best;
  }

  // Replaces the readers' specs (their positions stay); extra specs are ignored.
  void set_specs(std::span<const Read> specs) {
    for (std::size_t i = 0; i < std::min(specs.size(), readers_.size()); ++i) readers_[i].spec = specs[i];
  }
  // Every reader has read everything.
  bool drained() const { return oldest() == end_; }

  Upstream& upstream() { return upstream_; }
  const Upstream& upstream() const { return upstream_; }
  std::size_t capacity() const { return capacity_; }
  std::size_t max() const { return max_; }
  std::uint64_t end() const { return end_; }
  std::uint64_t dropped() const { return dropped_; }
  std::span<const Cursor> readers() const { return readers_; }

 private:
  static std::size_t pow2(std::size_t n) { return n < 2 ? 1 : std::bit_ceil(n); }
  // Without readers the tape keeps no history for anyone and overwrites its oldest slots.
  std::uint64_t oldest() const {
    if (readers_.empty()) return end_;
    std::uint64_t m = end_;
    for (const Cursor& c : readers_) m = std::min(m, c.pos);
    return m;
  }

  std::size_t capacity_;
  std::size_t max_;
  std::unique_ptr<Slot<T>[]> slots_;
  std::vector<Cursor> readers_;
  std::uint64_t end_ = 0;
  Upstream upstream_;
  std::uint64_t dropped_ = 0;
};

// ---- Sets of tapes keyed by channel (any map of key → SignalTape<T>).

// The earliest due time over every tape and reader, no later than `bound`.
template <typename Map>
std::uint64_t next_due(const Map& tapes, std::uint64_t bound) {
  for (const auto& [key, tape] : tapes) {
    if (auto d = tape.next_due(); d && *d < bound) bound = *d;
  }
  return bound;
}

// For one reader, the key of the tape whose next event is due first: equal
// due times go to the smaller arrival number, then to the smaller key.
// Nothing when no tape has an unread event for the reader.
template <typename Map>
std::optional<typename Map::key_type> first_due(const Map& tapes, std::size_t reader) {
  std::optional<typename Map::key_type> best;
  std::uint64_t best_due = 0, best_seq = 0;
  for (const auto& [key, tape] : tapes) {
    const auto due = tape.next_due(reader);
    if (!due) continue;
    const std::uint64_t seq = tape.next_slot(reader)->seq;
    if (!best || *due < best_due ||
        (*due == best_due && (seq < best_seq || (seq == best_seq && key < *best)))) {
      best = key;
      best_due = *due;
      best_seq = seq;
    }
  }
  return best;
}

}  // namespace ovanti_tape::signal

/*
 * Keeps accounts of a queue that it does not touch itself. Admitting adds a packet's weight to its
 * sender and the total and notes it in a ring; the router only raises a counter. The other calls,
 * except the one that takes back unsent packets, first settle that counter against the ring's
 * oldest entries.
 */
#include "ovanti-zelmor/osc/osc_in/backlog.hpp"

namespace zelmor::osc_in {

Backlog::Backlog(std::size_t slots) : ring_(slots == 0 ? 1 : slots) {}

// The caller holds the mutex. With 5 settled and 7 counted taken, the two oldest notes are
// dropped.
void Backlog::settle() {
  const std::uint64_t taken = taken_.load(std::memory_order_acquire);
  while (settled_ < taken && count_ > 0) {
    drop(ring_[head_]);
    head_ = (head_ + 1) % ring_.size();
    --count_;
    ++settled_;
  }
  // Taken more than was noted: packets put in by other hands (never in the
  // hub); nothing of ours to let go.
  settled_ = taken;
}

void Backlog::drop(const Noted& noted) {
  total_.messages -= noted.weight.messages;
  total_.bytes -= noted.weight.bytes;
  auto found = senders_.find(noted.from);
  if (found == senders_.end()) return;
  found->second.messages -= noted.weight.messages;
  found->second.bytes -= noted.weight.bytes;
  // Senders that hold nothing leave the map, so it does not grow with every address ever seen.
  if (found->second.messages == 0 && found->second.bytes == 0) senders_.erase(found);
}

bool Backlog::may_read(const SockAddr& from) {
  std::lock_guard lock(mutex_);
  settle();
  if (count_ == ring_.size()) return false;
  if (total_.messages >= queue_bound.messages || total_.bytes >= queue_bound.bytes) return count_ == 0;
  auto found = senders_.find(from);
  return found == senders_.end() ||
         (found->second.messages < sender_share.messages && found->second.bytes < sender_share.bytes);
}

bool Backlog::admit(const SockAddr& from, Weight weight) {
  std::lock_guard lock(mutex_);
  settle();
  if (count_ == ring_.size()) return false;
  // An empty queue takes a packet of any weight, else one above the bound could never pass.
  const bool queue_room = count_ == 0 || (total_.messages + weight.messages <= queue_bound.messages &&
                                          total_.bytes + weight.bytes <= queue_bound.bytes);
  if (!queue_room) return false;
  auto found = senders_.find(from);
  // A sender not in the map skips the share test: its first packet may hold 2000 messages, and it
  // is then refused until that one is taken.
  if (found != senders_.end() && (found->second.messages + weight.messages > sender_share.messages ||
                                  found->second.bytes + weight.bytes > sender_share.bytes))
    return false;
  Weight& mine = found != senders_.end() ? found->second : senders_[from];
  mine.messages += weight.messages;
  mine.bytes += weight.bytes;
  total_.messages += weight.messages;
  total_.bytes += weight.bytes;
  ring_[(head_ + count_) % ring_.size()] = Noted{from, weight};
  ++count_;
  return true;
}

void Backlog::unsent(std::size_t count) {
  std::lock_guard lock(mutex_);
  for (; count > 0 && count_ > 0; --count) {
    --count_;
    // Takes back from the newest end: with 8 slots, head 6 and 3 noted, the last is in slot (6 +
    // 2) % 8 = 0.
    drop(ring_[(head_ + count_) % ring_.size()]);
  }
}

Weight Backlog::held() {
  std::lock_guard lock(mutex_);
  settle();
  return total_;
}

Weight Backlog::held_by(const SockAddr& from) {
  std::lock_guard lock(mutex_);
  settle();
  auto found = senders_.find(from);
  return found == senders_.end() ? Weight{} : found->second;
}

}  // namespace zelmor::osc_in

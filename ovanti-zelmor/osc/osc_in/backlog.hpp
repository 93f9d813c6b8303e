// What the router's queue of the shared port holds, and whose. A bundle
// counts as its messages and its bytes: each sender (address and port) may
// hold a share of the queue, the queue a bound in all, so that a sender of
// great bundles at a great rate holds its share and not the hub's memory,
// and every other sender keeps its room. A sender that holds nothing may
// always put one packet in while the queue has room at all, so that the
// largest bundle a datagram can carry still goes through.
//
// The receive threads admit packets and note each in order; the router
// only counts what it takes (one atomic add). The queue being first in,
// first out, the receive thread learns from that count whose packets left.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "platform/host/sock_addr.hpp"

namespace zelmor::osc_in {

using ovanti_platform::host::SockAddr;

// A packet's weight.
struct Weight {
  std::size_t messages = 0;
  std::size_t bytes = 0;
};

// One sender's share, and the queue's whole bound. At about 150 bytes a
// message read, the queue holds a few MB at most.
inline constexpr Weight sender_share{1024, 512 << 10};
inline constexpr Weight queue_bound{8192, 4 << 20};

class Backlog {
 public:
  // `slots`: how many packets the queue holds at most.
  explicit Backlog(std::size_t slots);

  // Receive threads. Whether a packet from `from` may be read at all: false
  // while its sender holds its share or the queue is full, so that a
  // datagram refused costs no reading.
  bool may_read(const SockAddr& from);
  // Whether the packet read goes in; noted as queued when it does.
  bool admit(const SockAddr& from, Weight weight);
  // The last `count` admitted did not go into the queue after all.
  void unsent(std::size_t count);

  // The router: one packet taken off the queue.
  void taken() { taken_.fetch_add(1, std::memory_order_release); }

  // What the queue holds now, by what the router has counted taken.
  Weight held();
  Weight held_by(const SockAddr& from);

 private:
  struct Noted {
    SockAddr from;
    Weight weight;
  };
  void settle();
  void drop(const Noted& noted);

  std::mutex mutex_;  // the receive threads'; never the router's
  std::atomic<std::uint64_t> taken_{0};
  std::uint64_t settled_ = 0;
  // The admitted packets still queued, oldest first: a ring of `slots`.
  std::vector<Noted> ring_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  Weight total_{};
  std::map<SockAddr, Weight> senders_;
};

}  // namespace zelmor::osc_in

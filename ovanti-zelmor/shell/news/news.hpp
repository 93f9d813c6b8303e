// Device-change news: whoever sees a change tells the `News`, and every
// follower that subscribed a wake-up channel wakes. A `News` carries no
// content and counts the changes told, so a follower with a cached listing
// can tell with one atomic read whether it is stale.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "ovanti-rt/park.hpp"

namespace zelmor::news {

// A wake-up channel of capacity one: sending never blocks, and a send to a
// full channel is a wake-up already pending.
class Wake {
 public:
  class Sender;
  class Receiver;
  // A channel; its sender goes to `News::subscribe`, the follower keeps the receiver.
  static std::pair<Sender, Receiver> channel();
  // A channel whose sends also unpark `also`, for a follower that waits on
  // several queues at one parking spot.
  static std::pair<Sender, Receiver> channel(std::shared_ptr<ovanti_rt::Parker> also);

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    bool pending = false;
    bool receiver_alive = true;
    std::shared_ptr<ovanti_rt::Parker> also;
  };

 public:
  enum class Sent { Delivered, Full, Gone };

  class Sender {
   public:
    Sent try_send() const;

   private:
    friend class Wake;
    explicit Sender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<Shared> shared_;
  };

  class Receiver {
   public:
    Receiver(Receiver&&) = default;
    Receiver& operator=(Receiver&&) = default;
    ~Receiver();
    // Takes a pending wake-up, waiting at most `timeout`; whether one came.
    bool wait_for(std::chrono::nanoseconds timeout);
    // Takes a pending wake-up without waiting.
    bool try_take();

   private:
    friend class Wake;
    explicit Receiver(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<Shared> shared_;
  };
};

class News {
 public:
  // Raises the count and wakes every follower without waiting; followers
  // whose receiver is gone are dropped.
  void tell();
  void subscribe(Wake::Sender sender);
  // The number of tells so far.
  std::uint64_t count() const { return count_.load(std::memory_order_acquire); }
  std::size_t subscribers() const;

 private:
  std::atomic<std::uint64_t> count_{0};
  mutable std::mutex mutex_;
  std::vector<Wake::Sender> subscribers_;
};

}  // namespace zelmor::news

// A bounded queue drained by a named thread of its own. The producer (often a
// real-time thread) never waits: a full queue drops the item. Dropping the
// outbox hands every queued item to the handler, then runs the stop handler
// once, then joins the thread.
#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "ovanti-base/error.hpp"
#include "ovanti-base/thread_name.hpp"
#include "ovanti-rt/park.hpp"
#include "ovanti-rt/spsc.hpp"

namespace ovanti_rt::outbox {

template <typename T>
class Outbox {
 public:
  // Starts the consumer thread under `name`. `on_item(State&, T&&)` runs for
  // every item, `on_stop(State&)` once at the end. The error is the system's
  // when the thread cannot be started; nothing is left behind then.
  template <typename State, typename OnItem, typename OnStop>
  static ovanti_base::Result<Outbox> spawn(std::string name, std::size_t capacity, State state,
                                           OnItem on_item, OnStop on_stop) {
    auto [producer, consumer] = spsc<T>(capacity);
    auto shared = std::make_shared<Shared>();
    std::thread thread;
    try {
      thread = std::thread([shared, consumer = std::move(consumer), state = std::move(state),
                            on_item = std::move(on_item), on_stop = std::move(on_stop), name]() mutable {
        ovanti_base::threads::set_name(name);
        try {
          for (;;) {
            // Read before draining: every item pushed before the stop was
            // asked for is handled before the stop handler runs. Acquire pairs
            // with the dropping thread's release.
            const bool stopping = shared->stop.load(std::memory_order_acquire);
            while (auto item = consumer.pop()) on_item(state, std::move(*item));
            if (stopping) {
              on_stop(state);
              return;
            }
            // An idle producer still sees its consumer wake once a second.
            shared->parker.park_for(std::chrono::seconds(1));
          }
        } catch (...) {
          // A handler that throws ends the thread; the drop still succeeds.
        }
      });
    } catch (const std::system_error& e) {
      return std::unexpected(ovanti_base::Error::system(e.code()).context("cannot start thread " + name));
    }
    return Outbox(std::move(producer), std::move(shared), std::move(thread));
  }

  Outbox(Outbox&&) noexcept = default;
  Outbox& operator=(Outbox&& o) noexcept {
    if (this != &o) {
      stop();
      producer_ = std::move(o.producer_);
      shared_ = std::move(o.shared_);
      thread_ = std::move(o.thread_);
    }
    return *this;
  }
  ~Outbox() { stop(); }

  // Never waits. False when the queue was full and the item dropped.
  bool push(T item) {
    if (producer_.push(std::move(item)).has_value()) return false;
    shared_->parker.unpark();
    return true;
  }

  std::size_t capacity() const { return producer_.capacity(); }

 private:
  struct Shared {
    // Written once by the dropping thread.
    std::atomic<bool> stop{false};
    Parker parker;
  };

  Outbox(Producer<T> producer, std::shared_ptr<Shared> shared, std::thread thread)
      : producer_(std::move(producer)), shared_(std::move(shared)), thread_(std::move(thread)) {}

  void stop() {
    if (!thread_.joinable()) return;
    shared_->stop.store(true, std::memory_order_release);
    shared_->parker.unpark();
    thread_.join();
  }

  Producer<T> producer_;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace ovanti_rt::outbox

namespace ovanti_rt {
using outbox::Outbox;
}  // namespace ovanti_rt

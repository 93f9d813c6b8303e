// What a clip's decode thread shares with its reader besides the decoded
// data: its counts, the last problem it met, and the stop flag with the
// wake-up that cuts its sleep short.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace ovanti_clip {

struct DecodeState {
  std::atomic<std::uint64_t> decoded{0}, seeks{0};
  std::atomic<bool> stop{false};

  // Wakes the thread early.
  void ring() {
    {
      std::lock_guard lock(wake_mutex_);
      woken_ = true;
    }
    wake_.notify_one();
  }
  void stop_and_wake() {
    stop.store(true, std::memory_order_release);
    ring();
  }
  // Sleeps at most `most`, less when rung or stopped.
  void sleep(std::chrono::milliseconds most) {
    std::unique_lock lock(wake_mutex_);
    wake_.wait_for(lock, most, [&] { return woken_ || stop.load(std::memory_order_acquire); });
    woken_ = false;
  }
  void say(std::string text) {
    std::lock_guard lock(problem_mutex_);
    problem_ = std::move(text);
  }
  // The trouble is over (a frame decoded again).
  void clear() {
    std::lock_guard lock(problem_mutex_);
    problem_.reset();
  }
  std::optional<std::string> problem() const {
    std::lock_guard lock(problem_mutex_);
    return problem_;
  }

 private:
  mutable std::mutex problem_mutex_;
  std::optional<std::string> problem_;
  std::mutex wake_mutex_;
  std::condition_variable wake_;
  bool woken_ = false;
};

}  // namespace ovanti_clip

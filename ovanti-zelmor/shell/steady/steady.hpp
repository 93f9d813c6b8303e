// Whether anything takes the hub's steady signals: the beat clock's
// "/zelmor/local/clock/…" and the main mix's "/zelmor/local/audio/main/…"
// levels flow whether or not anything happens, so their publishers ask this
// cell first and skip a group nobody takes. The router decides; the beat
// clock's thread and the mix's listener read.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace zelmor::steady {

// A wake-up that holds at most one ring: rings while one is pending merge.
class Wake {
 public:
  void ring();
  // True when rung before `deadline` (the ring is taken).
  bool wait_until(std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool rung_ = false;
};

// One per hub. Both flags start true, so both groups are published until
// the router's first decision.
class Wanted {
 public:
  std::atomic<bool> clock{true};
  std::atomic<bool> audio{true};

  // Rings every attached wake-up, so that a thread sleeping at its slow
  // pace looks at `clock` at once. Never waits on a busy attach: a wake
  // lost to one is made up by the sleeper's next slow tick.
  void wake();
  // `wake` is rung by every later `wake()`; forgotten once its owner drops it.
  void attach(std::shared_ptr<Wake> wake);

 private:
  std::mutex mutex_;
  std::vector<std::weak_ptr<Wake>> wakes_;
};

// The process's cell, shared by the beat clock (one per process), the mix's
// listener and the router that start-up spawns.
const std::shared_ptr<Wanted>& hub_wanted();

// Whether anything takes a signal at an address.
class Takers {
 public:
  virtual ~Takers() = default;
  virtual bool takes(std::string_view address) const = 0;
};

inline constexpr std::array<std::string_view, 4> clock_addresses{
    "/zelmor/local/clock/bpm", "/zelmor/local/clock/beat", "/zelmor/local/clock/phase",
    "/zelmor/local/clock/running"};
inline constexpr std::array<std::string_view, 3> audio_addresses{
    "/zelmor/local/audio/main/level", "/zelmor/local/audio/main/peak", "/zelmor/local/audio/main/onset"};

struct Decision {
  bool clock = false;
  bool audio = false;
  bool operator==(const Decision&) const = default;
};

// Asks the addresses of each group in order, stopping at the first taker.
Decision decide(const Takers& takers);
// Writes a decision into the cell; when the clock turns wanted, wakes its
// thread once.
void publish(Wanted& wanted, Decision decision);

}  // namespace zelmor::steady

// Watcher threads: a named thread that looks once before its starter goes
// on, then again whenever the sound system tells it something changed or a
// period passes without news. `Wake` is the cell the system's news pokes
// and the thread waits on.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "ovanti-zelmor/audio/audio_dev/capture.hpp"

namespace zelmor::apps {

using Clock = std::chrono::steady_clock;

class Wake {
 public:
  Wake(Clock::duration period, Clock::duration settle) : period_(period), settle_(settle) {}

  // News; with `stop` the watcher must end (never cleared).
  void poke(bool stop = false);
  // A listener heard something: a program changed (its object), or the
  // program list (none); pokes without stop.
  void heard(std::optional<std::uint32_t> object);
  // What was heard since the last take: changed objects, and whether the
  // list changed.
  std::pair<std::set<std::uint32_t>, bool> take();
  // Waits for news or the period; after news, gathers more for the settle
  // time. True: the watcher must end.
  bool wait();
  // A listener that should poke this cell could not be installed.
  bool unheard() const { return unheard_.load(); }
  void set_unheard() { unheard_.store(true); }

 private:
  Clock::duration period_, settle_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::set<std::uint32_t> seen_;
  bool list_ = false, poked_ = false, stop_ = false;
  std::atomic<bool> unheard_{false};
};

using Tick = std::function<audio_dev::Result<void>(Clock::time_point now)>;

// Starts the thread `name`, which ticks once and reports; a failed first
// tick ends it and is the error. Later failures are the tick's to show.
audio_dev::Result<std::thread> spawn(const std::string& name, std::shared_ptr<Wake> wake, Tick tick);

}  // namespace zelmor::apps

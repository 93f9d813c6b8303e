/*
 * Joins the sound system's news to a watcher thread: news is stored under the cell's mutex and
 * wakes the thread, which ticks until told to stop. The starter gets the thread back only after
 * the first tick's result has come through a promise.
 */
#include "ovanti-zelmor/audio/apps/watch.hpp"

#include <future>
#include <system_error>

#include <fmt/format.h>

#include "ovanti-base/thread_name.hpp"

namespace zelmor::apps {

void Wake::poke(bool stop) {
  {
    std::lock_guard lock(mutex_);
    poked_ = true;
    stop_ = stop_ || stop;
  }
  cv_.notify_all();
}

void Wake::heard(std::optional<std::uint32_t> object) {
  {
    std::lock_guard lock(mutex_);
    if (object) {
      seen_.insert(*object);
    } else {
      list_ = true;
    }
  }
  // Called with the mutex released, because poke locks it again and it is not recursive.
  poke(false);
}

std::pair<std::set<std::uint32_t>, bool> Wake::take() {
  std::lock_guard lock(mutex_);
  auto out = std::pair(std::move(seen_), list_);
  // A moved-from set has unspecified contents, so it is emptied explicitly.
  seen_.clear();
  list_ = false;
  return out;
}

bool Wake::wait() {
  std::unique_lock lock(mutex_);
  // News that came during a tick has left poked_ set, so it is not slept through.
  if (!poked_) cv_.wait_for(lock, period_);
  if (poked_ && settle_ != Clock::duration::zero()) {
    // Fixed once, so a steady stream of news cannot put the tick off beyond settle_.
    const auto deadline = Clock::now() + settle_;
    while (!stop_ && cv_.wait_until(lock, deadline) != std::cv_status::timeout) {
    }
  }
  poked_ = false;
  return stop_;
}

audio_dev::Result<std::thread> spawn(const std::string& name, std::shared_ptr<Wake> wake, Tick tick) {
  auto ready = std::make_shared<std::promise<audio_dev::Result<void>>>();
  auto reported = ready->get_future();
  std::thread thread;
  try {
    thread = std::thread([name, wake, ready, tick = std::move(tick)]() mutable {
      ovanti_base::threads::set_name(name);
      auto first = tick(Clock::now());
      const bool ok = first.has_value();
      ready->set_value(std::move(first));
      ready.reset();
      if (!ok) return;
      while (!wake->wait()) (void)tick(Clock::now());
    });
  } catch (const std::system_error& e) {
    return std::unexpected(audio_dev::Error{audio_dev::ErrorKind::Device,
                                            fmt::format("cannot start the {} thread: {}", name, e.what())});
  }
  audio_dev::Result<void> result = [&]() -> audio_dev::Result<void> {
    try {
      return reported.get();
    } catch (const std::future_error&) {
      return std::unexpected(audio_dev::Error{audio_dev::ErrorKind::Device,
                                              fmt::format("the {} thread died before reporting", name)});
    }
  }();
  if (!result) {
    // After a failed first tick the thread returns by itself; destroying it unjoined would
    // terminate the process.
    thread.join();
    return std::unexpected(result.error());
  }
  return thread;
}

}  // namespace zelmor::apps

#include "ovanti-zelmor/shell/retry/retry.hpp"

#include <algorithm>

namespace zelmor::retry {

using namespace std::chrono_literals;

void Backoff::failed(Clock::time_point now) {
  if (!first_failure) {
    first_failure = now;
    next = now + base;
    interval = 2 * base;  // the first doubling is not capped
    paused = false;
    return;
  }
  next = now + interval;
  interval = std::min<Duration>(2 * interval, 60s);
  paused = pauses && now - *first_failure >= 600s;
}

void Backoff::revive(Clock::time_point now) {
  first_failure = now;
  next = now;
  interval = base;
  paused = false;
}

bool Backoff::heed(Since answer, Clock::time_point now) {
  bool wanted =
      (answer == Since::ByName && failing()) || (answer == Since::Everything && failing() && paused);
  if (wanted) revive(now);
  return wanted;
}

void Asks::ask(std::optional<std::vector<Of>> what) {
  {
    std::lock_guard lock(mutex_);
    std::uint64_t sequence = count_.load(std::memory_order_relaxed) + 1;
    list_.emplace_back(sequence, std::move(what));
    while (list_.size() > kept) list_.pop_front();
    count_.store(sequence, std::memory_order_release);
  }
  news_.tell();
}

Since Asks::since(Cursor& cursor, const Of& of) const {
  std::uint64_t count = count_.load(std::memory_order_acquire);
  if (!cursor.seen || cursor.last == count) {
    cursor = {true, count};
    return Since::Nothing;
  }
  std::uint64_t last = cursor.last;
  cursor = {true, count};
  std::lock_guard lock(mutex_);
  // Asks this back-off never saw were pushed out: it may have been named.
  if (list_.empty() || list_.front().first > last + 1) return Since::ByName;
  Since answer = Since::Nothing;
  for (const auto& [sequence, what] : list_) {
    if (sequence <= last) continue;
    if (!what) {
      if (answer != Since::ByName) answer = Since::Everything;
    } else if (std::ranges::find(*what, of) != what->end()) {
      answer = Since::ByName;
    }
  }
  return answer;
}

std::string said(std::string_view text, bool paused) {
  if (!paused) return std::string(text);
  if (text.ends_with("; trying again") || text.ends_with(", trying again")) {
    text.remove_suffix(14);
  } else if (text.ends_with(" trying again")) {
    text.remove_suffix(13);
  }
  return std::string(text) + "; paused after 10 min: Retry";
}

}  // namespace zelmor::retry

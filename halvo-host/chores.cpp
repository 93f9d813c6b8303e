/*
 * Keeps two lists, timers and descriptor watches, and tags each entry with the owner that asked
 * for it, so that one call can drop both kinds together. A pass fires the due timers first, then
 * polls the watched descriptors with a zero timeout, so the poll never waits. The lists take no
 * lock, so their calls belong on one thread.
 */
#include "halvo-host/chores.hpp"

#include <algorithm>

namespace halvo_host::chores {

Chores::Id Chores::add_timer(std::chrono::milliseconds period, const void* owner, std::function<void(Id)> run) {
  const Id id = next_++;
  timers_.push_back(Timer{id, period, Clock::now() + period, owner, std::move(run)});
  return id;
}

bool Chores::remove_timer(Id id) {
  return std::erase_if(timers_, [&](const Timer& t) { return t.id == id; }) > 0;
}

bool Chores::watch(int fd, short events, const void* owner, std::function<void(int, short)> ready) {
  if (fd < 0 || std::ranges::any_of(watches_, [&](const Watch& w) { return w.fd == fd; })) return false;
  watches_.push_back(Watch{fd, events, owner, std::move(ready)});
  return true;
}

bool Chores::modify(int fd, short events) {
  for (Watch& w : watches_) {
    if (w.fd != fd) continue;
    w.events = events;
    return true;
  }
  return false;
}

bool Chores::unwatch(int fd) {
  return std::erase_if(watches_, [&](const Watch& w) { return w.fd == fd; }) > 0;
}

void Chores::forget(const void* owner) {
  std::erase_if(timers_, [&](const Timer& t) { return t.owner == owner; });
  std::erase_if(watches_, [&](const Watch& w) { return w.owner == owner; });
}

void Chores::run() {
  // A handler may add or remove timers and watches: each is looked up again
  // before it runs.
  const auto now = Clock::now();
  std::vector<Id> due;
  for (const Timer& t : timers_)
    if (t.due <= now) due.push_back(t.id);
  for (Id id : due) {
    auto at = std::ranges::find_if(timers_, [&](const Timer& t) { return t.id == id; });
    if (at == timers_.end()) continue;
    // Counted from now, not from the old due time, so missed periods collapse: a 10 ms timer
    // reached 35 ms late runs once.
    at->due = now + at->period;
    // A copy, because the handler may remove its own timer or grow the vector, destroying the
    // stored function while it runs.
    auto run = at->run;
    run(id);
  }
  if (watches_.empty()) return;
  std::vector<pollfd> fds;
  for (const Watch& w : watches_) fds.push_back(pollfd{w.fd, w.events, 0});
  if (::poll(fds.data(), fds.size(), 0) <= 0) return;
  for (const pollfd& p : fds) {
    if (p.revents == 0) continue;
    auto at = std::ranges::find_if(watches_, [&](const Watch& w) { return w.fd == p.fd; });
    if (at == watches_.end()) continue;
    auto ready = at->ready;
    ready(p.fd, p.revents);
  }
}

}  // namespace halvo_host::chores

// What the process-wide registries of inputs share.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

namespace zelmor::sources {

// A process-wide list of inputs by name under one lock, with the ids of
// the running ones drawn from 1.
template <typename Entry>
struct Registry {
  std::mutex mutex;
  std::vector<Entry> list;
  std::atomic<std::uint64_t> next{1};
};

// Removes the entry with `id`, the last entry taking its place; whether it
// was there.
template <typename Entry>
bool take_out(std::vector<Entry>& list, std::uint64_t id) {
  auto it = std::ranges::find_if(list, [&](const Entry& e) { return e.id == id; });
  if (it == list.end()) return false;
  *it = std::move(list.back());
  list.pop_back();
  return true;
}

// Host time: nanoseconds of the monotonic clock.
inline std::uint64_t host_now() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

}  // namespace zelmor::sources

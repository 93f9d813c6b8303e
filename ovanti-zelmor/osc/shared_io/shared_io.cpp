#include "ovanti-zelmor/osc/shared_io/shared_io.hpp"

#include <algorithm>

namespace zelmor::shared_io {

void Wanted::set(std::vector<std::string> names) {
  std::ranges::stable_sort(names);
  auto repeats = std::ranges::unique(names);
  names.erase(repeats.begin(), repeats.end());
  {
    auto guard = names_.lock();
    if (*guard == names) return;
    *guard = std::move(names);
    generation_.fetch_add(1, std::memory_order_acq_rel);
  }
  news_.tell();
}

std::vector<std::string> Wanted::get() {
  return *names_.lock();
}

void Present::set(List list) {
  auto guard = list_.lock();
  *guard = std::move(list);
  // Raised under the lock, so a reader that sees the new generation and
  // then takes the lock reads this list or a later one.
  generation_.fetch_add(1, std::memory_order_acq_rel);
}

Present::List Present::get() {
  return *list_.lock();
}

std::optional<std::pair<std::uint64_t, Present::List>> Present::try_get() {
  auto guard = list_.try_lock();
  if (!guard) return std::nullopt;
  return std::pair{generation_.load(std::memory_order_acquire), **guard};
}

}  // namespace zelmor::shared_io

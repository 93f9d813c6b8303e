#include "ovanti-zelmor/generators/opened.hpp"

namespace zelmor::generators {

void Wanted::set(std::vector<std::string> names) {
  *names_.lock() = std::move(names);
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

std::optional<std::pair<std::uint64_t, Present::List>> Present::try_get() {
  auto guard = list_.try_lock();
  if (!guard) return std::nullopt;
  return std::pair{generation_.load(std::memory_order_acquire), **guard};
}

}  // namespace zelmor::generators

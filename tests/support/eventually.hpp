// Waiting in a test for what another thread does: the condition is asked
// again every few milliseconds until it holds or the limit passes. Limits
// are generous, for sanitized builds on a loaded machine; a test that passes
// never waits for them.
#pragma once

#include <chrono>
#include <thread>

namespace zelmor_testing {

template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10),
                std::chrono::milliseconds step = std::chrono::milliseconds(5)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(step);
  }
  return pred();
}

}  // namespace zelmor_testing

// What the benchmarks of a mesh session's poll share: a handler counting
// the units handed out, and a thousand timed polls.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include "zelmor-mesh/session.hpp"

namespace zelmor_bench {

inline zelmor_mesh::session::Session::OnUnit counting(std::uint64_t& units) {
  return [&units](const zelmor_mesh::session::ReceivedUnit& unit) {
    benchmark::DoNotOptimize(unit.payload.data());
    ++units;
  };
}

// A thousand polls, `before(turn)` ahead of each; the time spent in the
// polls alone, which over a second of traffic is their share of a core.
template <typename Before>
std::chrono::nanoseconds thousand_polls(zelmor_mesh::session::Session& session,
                                        const zelmor_mesh::session::Session::OnUnit& on_unit, Before before) {
  std::chrono::nanoseconds spent{0};
  for (int turn = 0; turn < 1000; ++turn) {
    before(turn);
    const auto start = std::chrono::steady_clock::now();
    session.poll(on_unit);
    spent += std::chrono::steady_clock::now() - start;
  }
  return spent;
}

}  // namespace zelmor_bench

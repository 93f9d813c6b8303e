// Each round trip's own time, for the median and the tenth slowest
// round trip beside Google Benchmark's mean: under a loaded machine a few
// slow wakes move the mean far more than the typical round trip.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace zelmor_bench {

class RoundTrips {
 public:
  RoundTrips() { times_.reserve(1 << 20); }
  void begin() { start_ = std::chrono::steady_clock::now(); }
  void end() { times_.push_back(std::chrono::steady_clock::now() - start_); }
  // Sets the "p50_us" and "p90_us" counters of the run.
  void report(benchmark::State& state) {
    if (times_.empty()) return;
    auto at = [&](double share) {
      auto nth = times_.begin() + static_cast<std::ptrdiff_t>(share * static_cast<double>(times_.size() - 1));
      std::nth_element(times_.begin(), nth, times_.end());
      return std::chrono::duration<double, std::micro>(*nth).count();
    };
    state.counters["p50_us"] = at(0.5);
    state.counters["p90_us"] = at(0.9);
  }

 private:
  std::chrono::steady_clock::time_point start_;
  std::vector<std::chrono::steady_clock::duration> times_;
};

}  // namespace zelmor_bench

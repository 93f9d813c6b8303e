// For benchmarks held to a time budget: the console's report, then each
// run's time as a share of the budget, from its own run or the median and
// minimum of its repetitions.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace zelmor_bench {

class BudgetReporter : public benchmark::ConsoleReporter {
 public:
  // `per`: what one iteration is ("block", "unit").
  BudgetReporter(double budget_ns, std::string per) : budget_ns_(budget_ns), per_(std::move(per)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median" && r.aggregate_name != "min") continue;
      const double ns = r.GetAdjustedRealTime();
      std::printf("   %s: %.2f us per %s = %.3f %% of the %.0f us budget\n", r.benchmark_name().c_str(), ns / 1e3,
                  per_.c_str(), 100.0 * ns / budget_ns_, budget_ns_ / 1e3);
    }
  }

 private:
  double budget_ns_;
  std::string per_;
};

// The benchmarks' main, reporting against the budget.
inline int run_with_budget(int argc, char** argv, double budget_ns, std::string per) {
  benchmark::Initialize(&argc, argv);
  BudgetReporter reporter(budget_ns, std::move(per));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace zelmor_bench

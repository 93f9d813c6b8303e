// For benchmarks held to a time budget: the console's report, then each
// run's time as a share of the budget, from its own run or the median and
// minimum of its repetitions.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace zelmor_bench {

// One budget: for the runs whose names start with `prefix` ("" for all),
// `ns` nanoseconds per `per` ("block", "unit").
struct Budget {
  std::string prefix;
  double ns;
  std::string per;
};

class BudgetReporter : public benchmark::ConsoleReporter {
 public:
  BudgetReporter(double budget_ns, std::string per) : budgets_{Budget{"", budget_ns, std::move(per)}} {}
  // Each run is held to the first budget whose prefix its name starts with.
  explicit BudgetReporter(std::vector<Budget> budgets) : budgets_(std::move(budgets)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median" && r.aggregate_name != "min")
        continue;
      const std::string name = r.benchmark_name();
      for (const Budget& b : budgets_) {
        if (name.rfind(b.prefix, 0) != 0) continue;
        const double ns = r.GetAdjustedRealTime();
        std::printf("   %s: %.2f us per %s = %.3f %% of the %.0f us budget\n", name.c_str(), ns / 1e3,
                    b.per.c_str(), 100.0 * ns / b.ns, b.ns / 1e3);
        break;
      }
    }
  }

 private:
  std::vector<Budget> budgets_;
};

// The benchmarks' main, reporting each run against its budget.
inline int run_with_budgets(int argc, char** argv, std::vector<Budget> budgets) {
  benchmark::Initialize(&argc, argv);
  BudgetReporter reporter(std::move(budgets));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

// The benchmarks' main, reporting against the budget.
inline int run_with_budget(int argc, char** argv, double budget_ns, std::string per) {
  return run_with_budgets(argc, argv, {Budget{"", budget_ns, std::move(per)}});
}

}  // namespace zelmor_bench

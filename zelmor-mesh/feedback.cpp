/*
 * Turns each loss report into at most one move along the rate table, using the times of the last
 * step down and of the start of the clean run.
 */
#include "zelmor-mesh/feedback.hpp"

#include <algorithm>
#include <limits>

namespace zelmor_mesh::feedback {

namespace {

constexpr std::uint32_t kLeastUnits = 20;
constexpr double kMostBad = 0.02;
constexpr std::uint64_t kStepDownNs = 2'000'000'000;
constexpr std::uint64_t kClimbNs = 10'000'000'000;
constexpr std::uint64_t kLowestStep = kStepRates.size() - 1;

}  // namespace

bool Ladder::report(const session::Report& report, std::uint64_t now) {
  // Too small a sample changes nothing, and a zero count never reaches the division.
  if (report.units < kLeastUnits) return false;
  const std::uint64_t wide = std::uint64_t{report.lost} + report.late;
  const auto bad =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(wide, std::numeric_limits<std::uint32_t>::max()));
  // Strictly above: 1 bad of 50 holds the step, 2 of 50 lowers it.
  if (static_cast<double>(bad) / static_cast<double>(report.units) > kMostBad) {
    clean_since.reset();
    if (last_step_down && session::age(now, *last_step_down) < kStepDownNs) return false;
    if (step == kLowestStep) return false;
    ++step;
    last_step_down = now;
    return true;
  }
  if (bad != 0) {
    clean_since.reset();
    return false;
  }
  if (!clean_since) clean_since = now;
  if (step == 0) return false;
  if (session::age(now, *clean_since) < kClimbNs) return false;
  --step;
  // Each climb needs its own 10 s, so step 3 to 0 takes at least 30 s.
  clean_since = now;
  return true;
}

}  // namespace zelmor_mesh::feedback

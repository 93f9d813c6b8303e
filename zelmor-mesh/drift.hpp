// The rate between two clocks, fitted from long runs of (expected time,
// arrival time) pairs: a decayed least-squares line over about two minutes,
// checked against the earliest arrival of each half second so that a burst
// of late units cannot pass for drift. It starts over by itself when its
// residuals wander off the line.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

namespace zelmor_mesh::drift {

class RateFit {
 public:
  static constexpr std::int64_t kBucketNs = 500'000'000;
  static constexpr std::size_t kRing = 64;
  static constexpr double kTimeConstantNs = 120'000'000'000.0;

  // x the expected time, y the arrival.
  void add(std::int64_t x, std::uint64_t y);
  // dy/dx, when the samples say it clearly enough.
  std::optional<double> rate() const;

  std::uint64_t restarts() const { return restarts_; }
  double weight() const { return weight_; }

 private:
  struct Bucket {
    std::int64_t index = 0;
    double x = 0;
    double lead = 0;  // y − x
  };

  std::optional<std::pair<std::int64_t, std::uint64_t>> origin_;
  std::optional<Bucket> current_;
  std::array<std::pair<double, double>, kRing> ring_{};
  std::uint64_t finished_ = 0;
  double weight_ = 0;
  double mean_x_ = 0;
  double mean_y_ = 0;
  double sxx_ = 0;
  double sxy_ = 0;
  double syy_ = 0;
  double newest_ = 0;
  double trend_ = 0;
  std::uint64_t restarts_ = 0;
};

}  // namespace zelmor_mesh::drift

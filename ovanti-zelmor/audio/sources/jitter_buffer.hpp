// The play delay of a network input: the least arrival delay (the floor)
// plus an adaptive buffer that follows how late packets arrive. Times and
// values are host nanoseconds.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "zelmor-mesh/lag.hpp"

namespace zelmor::sources {

// The least arrival delay over the last one to two seconds, which steps up
// when the delay stays above it by more than the buffer for 200 ms. Times
// and values are host nanoseconds.
class Floor {
 public:
  // Whether the floor stepped up.
  bool sample(double now, double value, double margin);
  std::optional<double> value() const;
  // (bucket start, bucket least) of the closed one-second buckets, oldest first.
  const std::vector<std::pair<double, double>>& history() const { return history_; }

 private:
  struct Window {
    double least = 0;
    double start = 0;
  };
  std::optional<Window> window_;
  std::optional<double> previous_;
  std::optional<Window> above_;
  std::optional<Window> bucket_;
  std::vector<std::pair<double, double>> history_;
  bool first_closed_ = false;
};

class JitterBuffer {
 public:
  // Where one block plays.
  struct Placed {
    double play = 0;
    bool moved = false;    // the buffer was retuned by 0.5 ms or more
    bool stepped = false;  // the floor stepped up
    bool late = false;
  };

  // Forgets the floor and the lags; the buffer starts at `buffer`.
  void restart(double buffer);
  // Places a block that would have arrived at `base` without delay; `at` is
  // its place in the stream.
  Placed place(double arrival, double base, double at);
  // Where the block at `at` in the stream plays; none while no floor is known.
  std::optional<double> play_at(double at) const;
  // Notes the lag of a block without placing it.
  bool note(double base);
  // After a floor step: the lags start over from the current buffer.
  void stepped();
  void retune(double now, bool late, double least);

  double buffer() const { return buffer_; }
  const Floor& floor() const { return floor_; }
  double spread_ms() const;

 private:
  Floor floor_;
  zelmor_mesh::lag::LagMeter meter_;
  // Made anew at each restart: until it is steered, the buffer stays where
  // the restart put it.
  zelmor_mesh::lag::Hold hold_;
  double buffer_ = 0;
  double announced_ = 0;
};

std::int64_t saturate(double value);

}  // namespace zelmor::sources

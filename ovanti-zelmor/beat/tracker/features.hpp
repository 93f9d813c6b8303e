// What the program mix sounds like, as control signals for visuals and
// lights: /zelmor/local/audio/<mix>/level, …/peak and …/onset. The mix
// worker measures each block and queues the measurement; `Features` runs on
// the queue's consumer thread and publishes what falls due.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ovanti-osc/types.hpp"
#include "ovanti-rt/outbox.hpp"

namespace zelmor::beat::features {

// One block's measurements; the stamp (host ns) passes through to the messages.
struct FeatureIn {
  std::uint64_t stamp = 0;
  float peak = 0;   // largest magnitude, at most 1
  float level = 0;  // RMS
};

// Sends one generated signal without waiting; false when it was dropped.
using Send = std::function<bool(std::uint64_t stamp, ovanti_osc::types::Message message)>;

class Features {
 public:
  Features(const std::string& name, std::uint32_t rate, std::uint32_t block);

  void packet(const Send& send, const FeatureIn& item);
  // The closing values: level and peak back to 0 when any were published.
  void stop(const Send& send);

  std::uint32_t window() const { return window_; }

 private:
  std::string level_address_, peak_address_, onset_address_;
  double block_us_ = 0;
  std::uint32_t window_ = 1;
  std::uint64_t blocks_ = 0;
  std::array<float, 8> history_{};
  std::size_t stored_ = 0;
  std::optional<double> last_onset_;
  std::uint32_t in_window_ = 0;
  double sum_squares_ = 0;
  float window_peak_ = 0;
  bool published_ = false;
};

// The consumer thread "ovanti-zelmor audio features" with its queue of 256
// items; dropping it publishes what is queued, then the closing values.
class Publisher {
 public:
  static ovanti_base::Result<std::shared_ptr<Publisher>> start(const std::string& name, std::uint32_t rate,
                                                               std::uint32_t block, Send send);
  // Never waits; a full queue drops the item.
  bool push(const FeatureIn& item) { return outbox_.push(item); }

 private:
  explicit Publisher(ovanti_rt::Outbox<FeatureIn> outbox) : outbox_(std::move(outbox)) {}
  ovanti_rt::Outbox<FeatureIn> outbox_;
};

}  // namespace zelmor::beat::features

/*
 * Turns a stream of per-block audio levels and peaks into level, peak and onset messages.
 * Publisher::start hands a Features and the send function to an outbox, whose handlers call packet
 * for an item and stop for the ending. Each packet is first tested for an onset, then added to a
 * window that sends its level and peak when full.
 */
#include "ovanti-zelmor/beat/tracker/features.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zelmor::beat::features {

using ovanti_osc::types::Message;

Features::Features(const std::string& name, std::uint32_t rate, std::uint32_t block)
    : level_address_("/zelmor/local/audio/" + name + "/level"),
      peak_address_("/zelmor/local/audio/" + name + "/peak"),
      onset_address_("/zelmor/local/audio/" + name + "/onset") {
  // Rate and block are raised to at least 1, so nothing divides by zero. With 48000 and 256, a
  // block lasts 5333.3 µs and 768 / 256 gives a window of 3 blocks, about 16 ms. Longer blocks
  // still get a window of 1.
  const double frames = std::max<std::uint32_t>(block, 1);
  const double hz = std::max<std::uint32_t>(rate, 1);
  block_us_ = frames * 1'000'000.0 / hz;
  window_ = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::round(hz * 0.016 / frames)));
}

void Features::packet(const Send& send, const FeatureIn& item) {
  // Time is counted in blocks and not read from the stamp, so the gap between onsets follows the
  // number of packets handled.
  const double t = std::min(static_cast<double>(blocks_) * block_us_,
                            static_cast<double>(std::numeric_limits<std::uint64_t>::max()));
  ++blocks_;

  const float x = item.level;
  bool onset = false;
  // No onset is possible until the history has filled once, as the mean would otherwise include
  // slots not yet written.
  if (x > 0.05f && stored_ >= history_.size()) {
    float sum = 0;
    for (float h : history_) sum += h;
    const float mean = sum / static_cast<float>(history_.size());
    // With a mean of 0.1 the level must pass 0.27. A second onset must come more than 100 ms after
    // the last.
    onset = x > 2.5f * mean + 0.02f && (!last_onset_ || t - *last_onset_ > 100'000.0);
  }
  // Stored after the test, so a block is not weighed against itself. The index wraps and
  // overwrites the oldest level.
  history_[stored_ % history_.size()] = x;
  ++stored_;
  if (onset) {
    last_onset_ = t;
    (void)send(item.stamp, Message(onset_address_).arg(item.peak));
  }

  sum_squares_ += static_cast<double>(x) * x;
  // std::max keeps its first argument when the second is NaN, so a NaN peak does not replace the
  // window's peak.
  window_peak_ = std::isnan(window_peak_) ? item.peak : std::max(window_peak_, item.peak);
  if (++in_window_ >= window_) {
    (void)send(item.stamp,
               Message(level_address_).arg(static_cast<float>(std::sqrt(sum_squares_ / in_window_))));
    (void)send(item.stamp, Message(peak_address_).arg(window_peak_));
    in_window_ = 0;
    window_peak_ = 0.0f;
    sum_squares_ = 0;
    published_ = true;
  }
}

// Sends zeros only if a window was published since the last stop, so a second stop sends nothing.
// The half-filled window is dropped, but the onset history and block count are kept.
void Features::stop(const Send& send) {
  if (published_) {
    published_ = false;
    (void)send(0, Message(level_address_).arg(0.0f));
    (void)send(0, Message(peak_address_).arg(0.0f));
  }
  in_window_ = 0;
  window_peak_ = 0.0f;
  sum_squares_ = 0;
}

ovanti_base::Result<std::shared_ptr<Publisher>> Publisher::start(const std::string& name, std::uint32_t rate,
                                                                 std::uint32_t block, Send send) {
  struct State {
    Features features;
    Send send;
  };
  auto outbox = ovanti_rt::Outbox<FeatureIn>::spawn(
      "ovanti-zelmor audio features", 256, State{Features(name, rate, block), std::move(send)},
      [](State& s, FeatureIn&& item) { s.features.packet(s.send, item); },
      [](State& s) { s.features.stop(s.send); });
  // If the outbox cannot be spawned, its error goes to the caller and no Publisher is made.
  if (!outbox) return std::unexpected(outbox.error());
  return std::shared_ptr<Publisher>(new Publisher(std::move(*outbox)));
}

}  // namespace zelmor::beat::features

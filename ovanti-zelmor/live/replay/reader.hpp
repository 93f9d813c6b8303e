// The take's audio as the mix worker pulls it: each block is looked up in
// the reader's own copy of the plan, so that audio lands on the same grid as
// the signals. A new pass starts with a sine fade-in while the old head
// fades out; a drift of more than 5 ms is re-placed with a 10 ms linear
// crossfade; stopping fades out over 10 ms. It never resamples: the take's
// rate is the hub's.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "ovanti-tape/pull.hpp"
#include "ovanti-zelmor/takes/record/events.hpp"
#include "ovanti-zelmor/takes/record/plan.hpp"

namespace zelmor::replay::reader {

class Reader final : public ovanti_tape::audio::PullSource {
 public:
  // `clock_offset_us`: host-time microseconds minus the replay clock's, so
  // that a block's host time finds its place in the plan.
  Reader(takes::Plan plan, std::shared_ptr<const takes::Take> take,
         std::shared_ptr<const std::vector<std::int16_t>> samples, std::uint32_t out_channels,
         std::int64_t audio_offset_us, std::int64_t clock_offset_us);

  bool render(std::span<float> out, double first, double period) override;
  void stop() override { stopping_ = true; }
  bool done() const override { return done_; }

 private:
  enum class Fade : std::uint8_t { idle, linear, sine };
  enum class Head : std::uint8_t { steady, sine_in, silent };
  struct Tail {
    std::int64_t pos = 0;
    float gain = 0;
    Fade kind = Fade::idle;
  };
  static constexpr std::int64_t kNowhere = INT64_MIN;

  std::int64_t frame_for(std::uint64_t position) const;
  void hand_to_tail(Fade kind);
  float sample(std::int64_t frame, std::size_t channel) const;

  takes::Plan plan_;
  std::shared_ptr<const takes::Take> take_;
  std::shared_ptr<const std::vector<std::int16_t>> samples_;
  std::size_t take_channels_;
  std::size_t out_channels_;
  std::int64_t frames_;
  std::int64_t offset_us_;
  std::int64_t clock_offset_us_;
  std::int64_t replace_threshold_;
  float step_;
  Tail tails_[2];
  std::uint64_t pass_ = 0;
  std::int64_t head_pos_ = kNowhere;
  float head_gain_ = 0;
  Head head_ = Head::silent;
  float stop_gain_ = 1.0f;
  bool stopping_ = false;
  bool done_ = false;
};

}  // namespace zelmor::replay::reader

/*
 * Mixes a block by asking the plan where each output frame's time falls, then summing one playing
 * head with up to two fading tails. Between placements the head advances by itself, one frame per
 * output frame; the plan moves it only on a new pass or on drift. Positions and gains live in
 * members, so a fade can run on into the next block. stop() only raises a flag: render() does the
 * fading and reports the end.
 */
#include "ovanti-zelmor/live/replay/reader.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <variant>

namespace zelmor::replay::reader {
namespace {

float shaped(float gain, bool sine) {
  // Halfway through a fade the sine shape gives sin(pi/4), about 0.707, where the linear one gives
  // 0.5.
  const float g = std::clamp(gain, 0.0f, 1.0f);
  return sine ? std::sin(g * std::numbers::pi_v<float> / 2) : g;
}

}  // namespace

Reader::Reader(takes::Plan plan, std::shared_ptr<const takes::Take> take,
               std::shared_ptr<const std::vector<std::int16_t>> samples, std::uint32_t out_channels,
               std::int64_t audio_offset_us, std::int64_t clock_offset_us)
    : plan_(std::move(plan)),
      take_(std::move(take)),
      samples_(std::move(samples)),
      take_channels_(std::max<std::size_t>(take_->meta.channels, 1)),
      out_channels_(std::max<std::uint32_t>(out_channels, 1)),
      frames_(static_cast<std::int64_t>(samples_->size() / take_channels_)),
      offset_us_(audio_offset_us),
      clock_offset_us_(clock_offset_us) {
  const double rate = std::max<double>(take_->meta.sample_rate, 1.0);
  // At 48000 Hz the threshold is 240 frames and the gain step 1/480, so a full fade takes 480
  // frames.
  replace_threshold_ = std::llround(5 * rate / 1000);
  step_ = static_cast<float>(1000.0 / (rate * 10));
}

std::int64_t Reader::frame_for(std::uint64_t position) const {
  // A sum at or below zero looks up position 0, because the cast to unsigned would turn a negative
  // time into a huge one.
  const std::int64_t t = static_cast<std::int64_t>(position) + offset_us_;
  auto frame = take_->frame_at_signed(t <= 0 ? 0 : static_cast<std::uint64_t>(t));
  return frame ? *frame : kNowhere;
}

void Reader::hand_to_tail(Fade kind) {
  // Call this before head_pos_ changes, since the tail plays on from there. With both tails busy,
  // the first is replaced.
  Tail* tail = tails_[0].kind == Fade::idle ? &tails_[0] : tails_[1].kind == Fade::idle ? &tails_[1] : &tails_[0];
  *tail = Tail{head_pos_, 1.0f, kind};
}

float Reader::sample(std::int64_t frame, std::size_t channel) const {
  if (frame < 0 || frame >= frames_) return 0.0f;
  return static_cast<float>((*samples_)[static_cast<std::size_t>(frame) * take_channels_ + channel]) / 32767.0f;
}

bool Reader::render(std::span<float> out, double first, double period) {
  std::fill(out.begin(), out.end(), 0.0f);
  const std::size_t n = out.size() / out_channels_;
  const double t0 = first / 1000.0 - static_cast<double>(clock_offset_us_);
  for (std::size_t i = 0; i < n; ++i) {
    const auto now = static_cast<std::int64_t>(std::llround(t0 + static_cast<double>(i) * period / 1000.0));
    const takes::Location where = plan_.locate(now);
    if (std::holds_alternative<takes::Waiting>(where)) {
      if (head_ != Head::silent) hand_to_tail(Fade::sine);
      head_ = Head::silent;
    } else {
      const auto& running = std::get<takes::Running>(where);
      if (head_ == Head::silent || running.pass.number != pass_) {
        if (head_ != Head::silent) hand_to_tail(Fade::sine);
        head_pos_ = frame_for(running.position);
        pass_ = running.pass.number;
        head_gain_ = 0;
        head_ = Head::sine_in;
      } else if (i == 0 && head_gain_ >= 1.0f && tails_[0].kind != Fade::linear &&
                 tails_[1].kind != Fade::linear) {
        // Reached only on a block's first frame, with the head at full gain and no linear tail, so
        // one crossfade ends before another starts.
        const std::int64_t wanted = frame_for(running.position);
        // kNowhere is INT64_MIN and would overflow the subtraction, so it is compared by equality.
        const bool drifted = wanted == kNowhere || head_pos_ == kNowhere
                                 ? wanted != head_pos_
                                 : std::llabs(wanted - head_pos_) > replace_threshold_;
        if (drifted) {
          hand_to_tail(Fade::linear);
          head_pos_ = wanted;
          head_gain_ = 0;
          head_ = Head::steady;
        }
      }
    }
    for (std::size_t j = 0; j < out_channels_; ++j) {
      // Output channels wrap around the take's: a mono take feeds every output.
      const std::size_t source = j % take_channels_;
      float sum = 0;
      if (head_ != Head::silent && head_pos_ != kNowhere)
        sum += sample(head_pos_, source) * shaped(head_gain_, head_ == Head::sine_in);
      for (const Tail& tail : tails_)
        if (tail.kind != Fade::idle && tail.pos != kNowhere)
          sum += sample(tail.pos, source) * shaped(tail.gain, tail.kind == Fade::sine);
      out[i * out_channels_ + j] = sum * stop_gain_;
    }
    if (head_ != Head::silent) {
      if (head_pos_ != kNowhere) ++head_pos_;
      head_gain_ = std::min(1.0f, head_gain_ + step_);
    }
    for (Tail& tail : tails_) {
      if (tail.kind == Fade::idle) continue;
      if (tail.pos != kNowhere) ++tail.pos;
      tail.gain -= step_;
      if (tail.gain <= 0) tail.kind = Fade::idle;
    }
    if (stopping_ && !done_) {
      stop_gain_ = std::max(0.0f, stop_gain_ - step_);
      if (stop_gain_ <= 0) done_ = true;
    }
  }
  return done_;
}

}  // namespace zelmor::replay::reader

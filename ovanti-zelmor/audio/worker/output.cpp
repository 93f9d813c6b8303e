#include "ovanti-zelmor/audio/worker/output.hpp"

#include <algorithm>
#include <cmath>

#include "ovanti-tape/resample.hpp"
#include "ovanti-time/host_time.hpp"

namespace zelmor::worker {

namespace {

constexpr std::uint64_t kRaiseStep = 10'000'000;
constexpr std::uint64_t kRaiseEvery = 250'000'000;
constexpr std::uint64_t kLowerStep = 1'000'000;
constexpr std::uint64_t kLowerEvery = 2'000'000'000;
constexpr std::uint64_t kQuietAfterShort = 20'000'000'000;
constexpr std::uint64_t kWindow = 60'000'000'000;
constexpr std::uint64_t kFlowing = 500'000'000;
// Feed frames read per device frame at most (a 48 kHz feed on an 8 kHz device is 6).
constexpr double kMaxStep = 8;

std::uint64_t since(std::uint64_t now, std::uint64_t then) {
  return now > then ? now - then : then - now;
}

}  // namespace

void route_frame(std::span<const float> src, std::span<float> dst, std::uint32_t route) {
  auto mean = [&] {
    float sum = 0;
    for (float s : src) sum += s;
    return src.empty() ? 0.0f : sum / static_cast<float>(src.size());
  };
  if (route == 0) {
    if (src.size() == 1) {
      std::fill(dst.begin(), dst.end(), src[0]);
    } else if (dst.size() == 1) {
      dst[0] = mean();
    } else {
      for (std::size_t i = 0; i < dst.size(); ++i) dst[i] = i < src.size() ? src[i] : 0.0f;
    }
    return;
  }
  std::fill(dst.begin(), dst.end(), 0.0f);
  const std::uint32_t first = route & 0xFFFF, second = route >> 16;
  if (second == 0) {
    if (first >= 1 && first <= dst.size()) dst[first - 1] = mean();
    return;
  }
  if (first >= 1 && first <= dst.size()) dst[first - 1] = src.empty() ? 0.0f : src[0];
  if (second <= dst.size()) dst[second - 1] = src.size() >= 2 ? src[1] : src.size() == 1 ? src[0] : 0.0f;
}

Lead::Lead(std::uint64_t min, std::uint64_t max)
    : lead_(std::clamp(kStart, min, std::max(min, max))), min_(min), max_(std::max(min, max)) {}

bool Lead::claim(std::uint64_t now, std::uint64_t every) {
  std::uint64_t last = last_change_.load(std::memory_order_acquire);
  if (last != 0 && since(now, last) < every) return false;
  return last_change_.compare_exchange_strong(last, now, std::memory_order_acq_rel);
}

void Lead::set(std::uint64_t now, std::uint64_t value) {
  const std::uint64_t lead = std::clamp(value, min_.load(), max_.load());
  lead_.store(lead, std::memory_order_release);
  status_.store(((now / 1000) << 16) | std::min<std::uint64_t>(lead / 10000, 0xFFFF),
                std::memory_order_release);
}

void Lead::short_at(std::uint64_t now) {
  last_short_.store(now);
  worst_.store(0);
  previous_worst_.store(0);
  window_start_.store(now);
  if (claim(now, kRaiseEvery)) set(now, lead() + kRaiseStep);
}

void Lead::raise_to(std::uint64_t now, std::uint64_t at_least) {
  if (lead() >= at_least) return;
  if (claim(now, kRaiseEvery)) set(now, at_least + kRaiseStep);
}

void Lead::whole(std::uint64_t now, std::uint64_t need) {
  std::uint64_t start = window_start_.load();
  if (now >= start + kWindow && window_start_.compare_exchange_strong(start, now)) {
    previous_worst_.store(worst_.exchange(0));
  }
  std::uint64_t worst = worst_.load();
  while (need > worst && !worst_.compare_exchange_weak(worst, need)) {
  }
  std::uint64_t last_short = last_short_.load();
  if (last_short == 0) {
    last_short_.compare_exchange_strong(last_short, now);
    return;
  }
  if (now < last_short + kQuietAfterShort) return;
  const std::uint64_t target =
      std::max(min_.load(), std::max(worst_.load(), previous_worst_.load()) + kRaiseStep);
  const std::uint64_t lead = this->lead();
  if (lead <= target) return;
  if (!claim(now, kLowerEvery)) return;
  set(now, std::max(lead > kLowerStep ? lead - kLowerStep : 0, target));
}

OutputReader::OutputReader(ovanti_tape::audio::TapeReader feed, std::uint32_t feed_channels,
                           std::uint32_t device_rate, std::uint32_t device_channels,
                           std::shared_ptr<OutputShared> shared, float gain, std::uint32_t feed_rate,
                           std::shared_ptr<const std::atomic<float>> level, bool fade_in)
    : feed_(std::move(feed)),
      feed_channels_(std::max<std::uint32_t>(feed_channels, 1)),
      device_rate_(std::max<std::uint32_t>(device_rate, 1)),
      device_channels_(std::max<std::uint32_t>(device_channels, 1)),
      shared_(std::move(shared)),
      scratch_(static_cast<std::size_t>(kPiece * kMaxStep + 2 + ovanti_tape::audio::resample::kBefore +
                                        ovanti_tape::audio::resample::kAfter) *
               feed_channels_),
      fresh_(static_cast<std::size_t>(kPiece) * feed_channels_),
      old_(static_cast<std::size_t>(kPiece) * feed_channels_),
      short_ramp_(std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(device_rate_ / 100.0)))),
      long_ramp_(device_rate_),
      device_clock_(ovanti_tape::audio::Dll::at_rate(device_rate_)),
      nominal_ratio_(static_cast<double>(feed_rate == 0 ? device_rate_ : feed_rate) / device_rate_),
      splice_frames_(static_cast<double>(feed_rate == 0 ? device_rate_ : feed_rate) * 2 / 1000),
      settle_(static_cast<std::uint64_t>(device_rate_) * 3) {
  set_ = static_cast<std::uint16_t>(shared_->hand_over.load(std::memory_order_acquire));
  gain_ = std::isfinite(gain) ? std::max(gain, 0.0f) : 0.0f;
  level_ = std::move(level);
  target_ = start_ = target_gain();
  if (fade_in) {
    start_ = 0;
    ramp_total_ = ramp_left_ = short_ramp_;
  }
}

float OutputReader::target_gain() const {
  const std::uint8_t follow = shared_->follow.load(std::memory_order_relaxed);
  if (follow == 2 || (follow == 0 && shared_->muted.load(std::memory_order_relaxed))) return 0;
  if (!level_) return gain_;
  const float level = level_->load(std::memory_order_relaxed);
  return std::isfinite(level) ? std::max(level, 0.0f) : 0.0f;
}

void OutputReader::render(std::span<float> out, std::uint64_t callback, std::uint64_t presented) {
  const std::uint32_t frames = static_cast<std::uint32_t>(out.size() / device_channels_);
  shared_->renders.fetch_add(1, std::memory_order_relaxed);
  if (frames < shared_->buffer_min.load(std::memory_order_relaxed))
    shared_->buffer_min.store(frames, std::memory_order_relaxed);
  if (frames > shared_->buffer_max.load(std::memory_order_relaxed))
    shared_->buffer_max.store(frames, std::memory_order_relaxed);
  if (clock_) {
    clock_->write(owner_, {played_, played_ + frames, ovanti_time::HostTime::now().nanos, device_rate_});
  }
  if (callback != 0 && presented > callback)
    shared_->output_latency.store(presented - callback, std::memory_order_relaxed);
  Lead& lead = shared_->lead_in_use();
  const double frame_ns = 1e9 / device_rate_;
  if (callback != 0) {
    bool stamped = false;
    // A device that skipped or repeated a cycle stamps its callback a
    // buffer's worth off its own clock; jitter stays well inside a quarter.
    if (device_clock_.locked && played_ > settle_) {
      const double miss =
          std::abs(static_cast<double>(callback) - device_clock_.time_of(static_cast<double>(played_)));
      if (miss > 0.25 * frames * frame_ns) {
        shared_->timing_jumps.fetch_add(1, std::memory_order_relaxed);
        const auto ns = static_cast<std::uint64_t>(miss);
        std::uint64_t largest = shared_->largest_timing_jump.load(std::memory_order_relaxed);
        while (ns > largest && !shared_->largest_timing_jump.compare_exchange_weak(largest, ns)) {
        }
        // The device's cycle moved for good: the clock starts again from
        // here rather than steering towards it over seconds, which would
        // count the one slip again on every callback until it caught up.
        device_clock_.restart(played_, static_cast<double>(callback));
        stamped = true;
      }
    }
    if (!stamped) device_clock_.update(played_, static_cast<double>(callback));
  }
  // The device's frame as its own clock measures it, once that is locked.
  const double device_frame_ns = device_clock_.locked ? device_clock_.period : frame_ns;
  // Aligned with the slowest output of its group: read that much later.
  const double behind = static_cast<double>(shared_->added_delay.load(std::memory_order_relaxed) +
                                            shared_->extra_delay.load(std::memory_order_relaxed));
  // How far this callback's time lies ahead of the moment it runs: a
  // callback stamped ahead leaves the device that much less time.
  if (callback != 0) {
    shared_->callback_lead.store(
        static_cast<std::int64_t>(callback) - static_cast<std::int64_t>(ovanti_time::HostTime::now().nanos),
        std::memory_order_relaxed);
  }
  if (presented != 0) {
    const std::int64_t ahead =
        std::max<std::int64_t>(shared_->callback_lead.load(std::memory_order_relaxed), 0);
    lead.raise_to(presented, static_cast<std::uint64_t>(static_cast<double>(frames) * frame_ns) +
                                 static_cast<std::uint64_t>(ahead));
  }

  // A reader whose gain stands at nothing (a mix its output stopped playing,
  // faded out and waiting to be let go; a muted output) reads nothing: the
  // mix's tape stops once no output plays it, and reads that found it short
  // would raise the destination's lead and move the read of every output
  // that plays. When its gain rises again it reads on from where the tape's
  // clock puts it, ramping up from nothing.
  const bool stopped = shared_->stopped.load(std::memory_order_relaxed);
  if (target_ == 0.0f && ramp_left_ == 0 && (stopped || target_gain() == 0.0f)) {
    std::ranges::fill(out, 0.0f);
    next_.reset();
    splicing_ = false;
    played_ += frames;
    click(out, frames, presented);
    shared_->frames_played.fetch_add(frames, std::memory_order_relaxed);
    return;
  }

  const std::optional<ovanti_tape::audio::TapeClock> clock = feed_.clock();
  const std::uint64_t written = feed_.written();
  std::uint32_t done = 0;
  while (done < frames) {
    std::uint32_t n = std::min(frames - done, kPiece);
    std::span<float> part = out.subspan(static_cast<std::size_t>(done) * device_channels_,
                                        static_cast<std::size_t>(n) * device_channels_);
    if (!clock || presented == 0 || clock->period <= 0) {
      std::fill(part.begin(), part.end(), 0.0f);
      next_.reset();
      splicing_ = false;
      done += n;
      continue;
    }
    // A new lead or delay waits for a running splice to end: moving the read
    // again mid-splice would step from the crossfade to the new place. A new
    // lead is taken up at the frame whose tape time reaches the time of the
    // change, so that every output of the destination moves at the same
    // place in the audio: the piece is cut there.
    const std::uint64_t lead_now = lead.lead();
    bool forced = false;
    if (!next_) {
      read_from_ = &lead;
      read_lead_ = lead_now;
      read_behind_ = behind;
    } else if (!splicing_) {
      if (&lead != read_from_) {
        // The output went live or back: the other lead's read, at once.
        read_from_ = &lead;
        read_lead_ = lead_now;
        forced = true;
      } else if (lead_now != read_lead_) {
        const double reading =
            static_cast<double>(presented) + done * frame_ns - static_cast<double>(read_lead_) - read_behind_;
        const std::uint32_t before = before_switch(lead, n, reading, frame_ns);
        if (before == 0) {
          read_lead_ = lead_now;
          forced = true;
        } else {
          n = before;
        }
      }
      if (behind != read_behind_) {
        read_behind_ = behind;
        forced = true;
      }
    }
    const double t =
        static_cast<double>(presented) + done * frame_ns - static_cast<double>(read_lead_) - read_behind_;
    double start = clock->frame_at(t);
    const double step = std::min(device_frame_ns / clock->period, kMaxStep);
    shared_->rate_deviation.store(static_cast<float>((step / nominal_ratio_ - 1) * 1e6),
                                  std::memory_order_relaxed);
    // The read runs on from where it left off while its delays hold and it
    // stays within 2 ms of where the stamps put it; otherwise it moves,
    // crossfading from where it would have run on. A splice is never
    // interrupted by a second move: the read runs on until it ends.
    if (next_) {
      if (splicing_ || (!forced && std::abs(start - *next_) <= splice_frames_)) {
        start = *next_;
      } else {
        shared_->splices.fetch_add(1, std::memory_order_relaxed);
        shared_->splice_frames.fetch_add(std::llround(start - *next_), std::memory_order_relaxed);
        splice_ = ovanti_tape::audio::Splice{*next_, step};
        splicing_ = true;
      }
    }
    next_ = start + step * n;
    const std::span<float> fresh =
        std::span<float>(fresh_).first(static_cast<std::size_t>(n) * feed_channels_);
    pick(start, step, n, fresh);
    if (splicing_) {
      const std::uint32_t k = std::min(n, splice_.wait + splice_.remaining);
      const std::span<float> old = std::span<float>(old_).first(static_cast<std::size_t>(k) * feed_channels_);
      pick(splice_.pos, splice_.step, k, old);
      splice_.blend(fresh, old, feed_channels_);
      splice_.pos += splice_.step * n;
      if (!splice_.advance(n)) splicing_ = false;
    }
    const std::uint32_t route = shared_->route.load(std::memory_order_relaxed);
    for (std::uint32_t i = 0; i < n; ++i) {
      route_frame(fresh.subspan(static_cast<std::size_t>(i) * feed_channels_, feed_channels_),
                  part.subspan(static_cast<std::size_t>(i) * device_channels_, device_channels_), route);
    }
    // Whole when every frame the interpolator touches was written; a read
    // from before the tape's first frame is not late, only early.
    constexpr double kLookAhead = ovanti_tape::audio::resample::kAfter + 1;
    const double held = static_cast<double>(written) - kLookAhead;
    const double end = start + step * n;
    const std::uint64_t when = presented + static_cast<std::uint64_t>(done * frame_ns);
    if (std::floor(start + step * (n - 1)) <= held) {
      const double spare = std::max(held - end, 0.0) * clock->period;
      const double need = static_cast<double>(read_lead_) - spare;
      lead.whole(when, need > 0 ? static_cast<std::uint64_t>(need) : 0);
    } else {
      const double available = std::clamp(std::floor((held - start) / step) + 1, 0.0, static_cast<double>(n));
      shared_->short_frames.fetch_add(n - static_cast<std::uint64_t>(available), std::memory_order_relaxed);
      shared_->short_reads.fetch_add(1, std::memory_order_relaxed);
      // Only a feed that still flows raises the lead: a stopped one is not late.
      const double newest =
          clock->t + (static_cast<double>(written) - static_cast<double>(clock->last)) * clock->period;
      if (static_cast<double>(when) - static_cast<double>(lead.lead()) < newest + kFlowing)
        lead.short_at(when);
    }
    done += n;
  }
  played_ += frames;
  apply_gain(out, frames);
  hand_over(out, frames, presented);
  click(out, frames, presented);
  shared_->frames_played.fetch_add(frames, std::memory_order_relaxed);
}

std::uint32_t OutputReader::before_switch(const Lead& lead, std::uint32_t frames, double reading,
                                          double frame_ns) const {
  const std::uint64_t status = lead.status();
  // The status is written after the lead: until it names this lead, the
  // change's time is not known yet and the lead in use stays a while longer.
  if (frames == 0 || (status & 0xFFFF) != std::min<std::uint64_t>(lead.lead() / 10000, 0xFFFF)) return frames;
  const double change = static_cast<double>(status >> 16) * 1000.0;
  if (reading >= change - 1) return 0;
  const double ahead = std::ceil((change - reading) / std::max(frame_ns, 1.0));
  return static_cast<std::uint32_t>(std::clamp(ahead, 1.0, static_cast<double>(frames)));
}

void OutputReader::pick(double start, double step, std::uint32_t n, std::span<float> dst) {
  namespace rs = ovanti_tape::audio::resample;
  if (n == 0) return;
  // The interpolator wants 15 frames before each point and 16 after; frames
  // before the tape's first are silence, and the tape zeroes those it does
  // not hold (yet or any more).
  const double first_frame = std::floor(start);
  const double last_frame = std::floor(start + step * (n - 1));
  const double from = first_frame - rs::kBefore;
  const std::size_t room = scratch_.size() / feed_channels_;
  const double want = last_frame - first_frame + rs::kBefore + rs::kAfter + 1;
  if (!(want > 0) || want > static_cast<double>(room)) {
    std::fill(dst.begin(), dst.end(), 0.0f);
    return;
  }
  const auto frames = static_cast<std::size_t>(want);
  const std::span<float> window = std::span<float>(scratch_).first(frames * feed_channels_);
  const std::size_t before = from < 0 ? static_cast<std::size_t>(std::min(-from, want)) : 0;
  std::fill(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(before * feed_channels_), 0.0f);
  if (before < frames)
    feed_.read(static_cast<std::uint64_t>(from + static_cast<double>(before)),
               window.subspan(before * feed_channels_));
  rs::read(window, feed_channels_, dst.first(static_cast<std::size_t>(n) * feed_channels_), start - from,
           step);
}

void OutputReader::apply_gain(std::span<float> out, std::uint32_t frames) {
  const bool stopped = shared_->stopped.load(std::memory_order_relaxed);
  const float target = stopped ? 0.0f : target_gain();
  if (target != target_) {
    float now = target_;
    if (ramp_left_ > 0) {
      const double phi = static_cast<double>(ramp_total_ - ramp_left_) / ramp_total_ * M_PI / 2;
      now = static_cast<float>(std::sqrt(start_ * start_ * std::cos(phi) * std::cos(phi) +
                                         target_ * target_ * std::sin(phi) * std::sin(phi)));
    }
    start_ = now;
    target_ = target;
    ramp_total_ = ramp_left_ = stopped ? long_ramp_ : short_ramp_;
  }
  for (std::uint32_t f = 0; f < frames; ++f) {
    float gain = target_;
    if (ramp_left_ > 0) {
      const double phi = static_cast<double>(ramp_total_ - ramp_left_) / ramp_total_ * M_PI / 2;
      gain = static_cast<float>(std::sqrt(start_ * start_ * std::cos(phi) * std::cos(phi) +
                                          target_ * target_ * std::sin(phi) * std::sin(phi)));
      if (--ramp_left_ == 0) start_ = target_;
    }
    if (gain == 1.0f) continue;
    for (std::uint32_t c = 0; c < device_channels_; ++c)
      out[static_cast<std::size_t>(f) * device_channels_ + c] *= gain;
  }
}

void OutputReader::hand_over(std::span<float> out, std::uint32_t frames, std::uint64_t presented) {
  const std::uint64_t word = shared_->hand_over.load(std::memory_order_acquire);
  const auto behind = static_cast<std::uint16_t>(static_cast<std::uint16_t>(word) - set_);
  if (behind > 1) {
    std::fill(out.begin(), out.end(), 0.0f);
    return;
  }
  // Every reader of the device stream is given the same times, so the two
  // sets' gains sum to 1 at every frame.
  const double at = static_cast<double>(word >> 16) * 1000.0;
  const double frame_ns = 1e9 / device_rate_;
  const auto ramp = static_cast<double>(OutputShared::kHandOver);
  if (presented == 0 || (behind == 0 && static_cast<double>(presented) >= at + ramp)) return;
  for (std::uint32_t f = 0; f < frames; ++f) {
    const double in = std::clamp((static_cast<double>(presented) + f * frame_ns - at) / ramp, 0.0, 1.0);
    const auto gain = static_cast<float>(behind == 0 ? in : 1.0 - in);
    if (gain == 1.0f) continue;
    for (std::uint32_t c = 0; c < device_channels_; ++c)
      out[static_cast<std::size_t>(f) * device_channels_ + c] *= gain;
  }
}

void OutputReader::click(std::span<float> out, std::uint32_t frames, std::uint64_t time) {
  const std::uint64_t at = shared_->click_at.load(std::memory_order_acquire);
  if (at == 0 || time == 0 || time < at) return;
  const std::uint32_t route = shared_->route.load(std::memory_order_relaxed);
  std::uint32_t channels[2] = {1, device_channels_ >= 2 ? 2u : 0u};
  if (route != 0) channels[0] = route & 0xFFFF, channels[1] = route >> 16;
  for (std::uint32_t f = 0; f < std::min<std::uint32_t>(frames, 48); ++f) {
    const float v = f < 24 ? 0.7f : -0.7f;
    for (std::uint32_t c : channels) {
      if (c == 0 || c > device_channels_ || c > 64) continue;
      float& s = out[static_cast<std::size_t>(f) * device_channels_ + c - 1];
      s = std::clamp(s + v, -1.0f, 1.0f);
    }
  }
  shared_->click_played_at.store(time, std::memory_order_relaxed);
  shared_->click_at.store(0, std::memory_order_release);
}

// ---- the open outputs on the worker's link ----

void OutputTargets::replace(std::vector<OutputTarget> targets) {
  std::lock_guard lock(mu_);
  targets_ = std::move(targets);
  apply_follow();
  apply_delays();
}

bool OutputTargets::try_follow(const Held& held) {
  std::unique_lock lock(mu_, std::try_to_lock);
  if (!lock) return false;
  held_ = held;
  apply_follow();
  return true;
}

bool OutputTargets::try_delays(const Follow& follow, std::uint32_t delay_ms) {
  std::unique_lock lock(mu_, std::try_to_lock);
  if (!lock) return false;
  follow_ = follow;
  delay_ms_ = delay_ms;
  apply_delays();
  return true;
}

std::vector<OutputTarget> OutputTargets::targets() const {
  std::lock_guard lock(mu_);
  return targets_;
}

void OutputTargets::apply_follow() {
  for (const OutputTarget& t : targets_) {
    std::uint8_t byte = 0;
    for (const auto& [name, muted] : held_) {
      if (name == t.name) byte = static_cast<std::uint8_t>(muted) + 1;
    }
    t.shared->follow.store(byte, std::memory_order_relaxed);
  }
}

void OutputTargets::apply_delays() {
  for (const OutputTarget& t : targets_) {
    const auto marked = follow_.find(t.name);
    const bool keeps = t.kind == config::DestKind::device &&
                       (marked == follow_.end() || marked->second != config::DeviceFollow::music);
    t.shared->extra_delay.store(keeps ? std::uint64_t{delay_ms_} * 1'000'000 : 0, std::memory_order_relaxed);
  }
}

}  // namespace zelmor::worker

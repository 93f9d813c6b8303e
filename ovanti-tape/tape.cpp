#include "ovanti-tape/tape.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "ovanti-base/saturate.hpp"
#include "ovanti-tape/resample.hpp"

namespace ovanti_tape::audio {
namespace {

constexpr double kJumpNanos = 10'000'000.0;  // a stamp further off than 10 ms relocks
constexpr double kStartBandwidth = 4.0;      // Hz, while settling after a lock
constexpr double kMaxOmega = 0.7;
constexpr double kPeriodSwing = 0.001;  // ±0.1 % of the nominal period

}  // namespace

// ---- Dll

Dll Dll::at_rate(std::uint32_t rate) {
  Dll d;
  d.rate = rate == 0 ? 1.0 : static_cast<double>(rate);
  d.period = 1e9 / d.rate;
  return d;
}

void Dll::update(std::uint64_t frame, double host) {
  auto lock_here = [&] {
    locked = true;
    t = host;
    last = frame;
    since = 0;
  };
  if (!locked || frame < last) return lock_here();
  if (frame == last) return;
  const std::uint64_t n = frame - last;
  const double nf = static_cast<double>(n);
  const double expected = t + period * nf;
  const double err = host - expected;
  if (std::abs(err) > kJumpNanos) {
    ++jumps;
    return lock_here();
  }
  double b = bandwidth;
  if (static_cast<double>(since) < 2.0 * rate) b = std::max(b, kStartBandwidth);
  const double omega = std::min(2.0 * std::numbers::pi * b * nf / rate, kMaxOmega);
  t = expected + std::numbers::sqrt2 * omega * err;
  const double nominal = 1e9 / rate;
  period = std::clamp(period + err * omega * omega / nf, nominal - nominal * kPeriodSwing,
                      nominal + nominal * kPeriodSwing);
  last = frame;
  since += n;
}

void Dll::restart(std::uint64_t frame, double host) {
  if (locked && frame >= last) {
    since += frame - last;
  } else {
    locked = true;
    since = 0;
  }
  t = host;
  last = frame;
}

// ---- Shared

Shared::Shared(std::uint32_t channels, std::size_t frames)
    : channels_(channels),
      frames_(frames),
      buffer_(std::make_unique<std::atomic<float>[]>(frames * channels)) {
  for (std::size_t i = 0; i < frames * channels; ++i) buffer_[i].store(0.0f, std::memory_order_relaxed);
}

void Shared::publish(const TapeClock& c) {
  const std::uint64_t s = seq_.load(std::memory_order_relaxed);
  seq_.store(s + 1, std::memory_order_relaxed);
  // The odd count is ordered before the fields: a reader that sees a new
  // field sees the counter moved.
  std::atomic_thread_fence(std::memory_order_release);
  clock_t_.store(c.t, std::memory_order_relaxed);
  clock_period_.store(c.period, std::memory_order_relaxed);
  clock_last_.store(c.last, std::memory_order_relaxed);
  // Release: the fields are complete before the count turns even.
  seq_.store(s + 2, std::memory_order_release);
}

std::optional<TapeClock> Shared::clock() const {
  // A publish takes three stores; a reader that keeps losing to them gives up
  // rather than spin on a real-time thread.
  for (int attempt = 0; attempt < 64; ++attempt) {
    const std::uint64_t before = seq_.load(std::memory_order_acquire);
    if (before == 0) return std::nullopt;
    if (before & 1) continue;
    TapeClock c{clock_t_.load(std::memory_order_relaxed), clock_period_.load(std::memory_order_relaxed),
                clock_last_.load(std::memory_order_relaxed)};
    std::atomic_thread_fence(std::memory_order_acquire);
    if (seq_.load(std::memory_order_relaxed) == before) return c;
  }
  return std::nullopt;
}

std::size_t Shared::copy_out(std::uint64_t from, std::uint64_t to, float* dst) const {
  // One division per read, not per frame: the frames run on from `from`'s
  // place and wrap once at the buffer's end.
  std::size_t at = static_cast<std::size_t>(from % frames_) * channels_;
  const std::size_t end = frames_ * channels_;
  const std::atomic<float>* const buffer = buffer_.get();
  for (std::size_t left = static_cast<std::size_t>(to - from) * channels_; left > 0;) {
    const std::size_t n = std::min(left, end - at);
    for (std::size_t k = 0; k < n; ++k) dst[k] = buffer[at + k].load(std::memory_order_relaxed);
    dst += n;
    left -= n;
    at += n;
    if (at == end) at = 0;
  }
  return static_cast<std::size_t>(to - from);
}

// ---- ClipWatch

void ClipWatch::see(std::span<const float> samples, std::uint32_t channels, std::uint64_t first_frame) {
  if (channels == 0) return;
  const std::size_t frames = samples.size() / channels;
  if (frames == 0) return;
  // Nearly every run holds no loud sample: one pass that vectorises finds
  // that out, and every counter the run touches starts again. A NaN counts
  // as loud, as in the frame loop.
  const std::size_t n = frames * channels;
  const float* x = samples.data();
  std::uint32_t loud = 0;
  for (std::size_t i = 0; i < n; ++i) loud |= static_cast<std::uint32_t>(!(std::abs(x[i]) < 0.9999f));
  if (loud == 0) {
    std::fill_n(run.begin(), std::min<std::size_t>(channels, kCounters), std::uint16_t{0});
    return;
  }
  for (std::size_t i = 0; i < frames; ++i) {
    for (std::uint32_t c = 0; c < channels; ++c) {
      std::uint16_t& r = run[c % kCounters];
      if (std::abs(samples[i * channels + c]) < 0.9999f) {
        r = 0;
        continue;
      }
      if (r < 65535) ++r;
      if (r < 3) continue;
      const std::uint64_t frame = first_frame + i;
      if (count > 0 && (count == kMaxSpans || frame <= spans[count - 1].last + 1024)) {
        spans[count - 1].last = std::max(spans[count - 1].last, frame);
      } else {
        spans[count++] = {frame, frame};
      }
    }
  }
}

// ---- AudioTape

AudioTape::AudioTape(AudioRing ring, std::uint32_t channels, std::uint32_t rate, std::size_t capacity)
    : ring_(std::move(ring)),
      dll_(Dll::at_rate(rate)),
      shared_(std::make_shared<Shared>(channels == 0 ? 1 : channels, capacity == 0 ? 1 : capacity)) {
  resample::table();
}

AudioTape AudioTape::of(AudioRing ring, std::uint32_t channels, std::uint32_t rate,
                        ovanti_base::Duration length) {
  const unsigned __int128 frames = static_cast<unsigned __int128>(rate) * length.secs +
                                   static_cast<std::uint64_t>(rate) * length.nanos / 1'000'000'000u;
  const auto top = static_cast<unsigned __int128>(std::numeric_limits<std::size_t>::max());
  return AudioTape(std::move(ring), channels, rate, static_cast<std::size_t>(frames > top ? top : frames));
}

void AudioTape::pump_impl(VisitFn visit, void* ctx) {
  while (auto stamp = ring_.stamps.pop()) {
    if (stamp->kind == StampKind::moved) {
      dll_.restart(stamp->frame, static_cast<double>(stamp->time));
      shared_->moves_.fetch_add(1, std::memory_order_relaxed);
    } else {
      dll_.update(stamp->frame, static_cast<double>(stamp->time));
    }
  }

  const std::uint32_t ch = shared_->channels_;
  const std::size_t n = ring_.samples.available() / ch;
  if (n > 0) {
    Shared& s = *shared_;
    s.writing_.store(total_ + n, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    auto [r1, r2] = ring_.samples.runs(n * ch);
    // Only the newest `frames` of a burst can stay on the tape.
    const std::size_t skip = n > s.frames_ ? n - s.frames_ : 0;
    // The kept frames run on from their place and wrap once at the buffer's
    // end: one division per pump, not one per frame.
    std::size_t skipped = skip * ch;
    std::size_t at = static_cast<std::size_t>((total_ + skip) % s.frames_) * ch;
    const std::size_t end = s.frames_ * ch;
    std::atomic<float>* const buffer = s.buffer_.get();
    for (std::span<const float> run : {r1, r2}) {
      const std::size_t dropped = std::min(skipped, run.size());
      skipped -= dropped;
      // Straight stretches up to the buffer's end, then on from its start.
      for (std::size_t i = dropped; i < run.size();) {
        const std::size_t n = std::min(run.size() - i, end - at);
        for (std::size_t k = 0; k < n; ++k) buffer[at + k].store(run[i + k], std::memory_order_relaxed);
        i += n;
        at += n;
        if (at == end) at = 0;
      }
    }
    if (visit != nullptr) {
      if (!r1.empty()) visit(ctx, r1, total_);
      if (!r2.empty()) visit(ctx, r2, total_ + r1.size() / ch);
    }
    ring_.samples.advance(n * ch);
    total_ += n;
    s.written_.store(total_, std::memory_order_release);
  }

  if (dll_.locked) {
    const TapeClock c{dll_.t, dll_.period, dll_.last};
    if (published_ != c) {
      shared_->publish(c);
      published_ = c;
    }
  }
}

bool AudioTape::holds(std::size_t n, double pos, double step) const {
  if (n == 0) return true;
  const std::int64_t last =
      ovanti_base::saturate_floor<std::int64_t>(pos + step * static_cast<double>(n - 1));
  const std::int64_t need = last > std::numeric_limits<std::int64_t>::max() - 17 ? last : last + 17;
  return need <= 0 || total_ >= static_cast<std::uint64_t>(need);
}

namespace {
// The held range of a read of `n` frames from `pos`, given the newest frame count.
struct Range {
  std::uint64_t lo, hi;
};
Range held_range(std::uint64_t pos, std::size_t n, std::uint64_t newest, std::size_t frames) {
  const std::uint64_t oldest = newest > frames ? newest - frames : 0;
  const std::uint64_t end = ovanti_base::saturating_add(pos, n);
  const std::uint64_t lo = std::min(std::max(pos, oldest), end);
  const std::uint64_t hi = std::min(newest, end);
  return {lo, std::max(lo, hi)};
}
void zero_outside(std::span<float> out, std::uint64_t pos, Range r, std::uint32_t ch) {
  const std::size_t n = out.size() / ch;
  const auto a = static_cast<std::size_t>(std::min<std::uint64_t>(r.lo - pos, n));
  const auto b = static_cast<std::size_t>(std::min<std::uint64_t>(r.hi - pos, n));
  std::fill(out.begin(), out.begin() + a * ch, 0.0f);
  std::fill(out.begin() + b * ch, out.begin() + n * ch, 0.0f);
}
}  // namespace

std::size_t AudioTape::read(std::uint64_t pos, std::span<float> out) const {
  const std::uint32_t ch = shared_->channels_;
  const Range r = held_range(pos, out.size() / ch, total_, shared_->frames_);
  zero_outside(out, pos, r, ch);
  return shared_->copy_out(r.lo, r.hi, out.data() + (r.lo - pos) * ch);
}

std::size_t TapeReader::read(std::uint64_t pos, std::span<float> out) const {
  const Shared& s = *shared_;
  const std::uint32_t ch = s.channels_;
  const Range r = held_range(pos, out.size() / ch, s.written_.load(std::memory_order_acquire), s.frames_);
  zero_outside(out, pos, r, ch);
  s.copy_out(r.lo, r.hi, out.data() + (r.lo - pos) * ch);
  // Pairs with the pump's release fence: if the copy saw any sample of a
  // copy in progress, this load sees that copy's `writing`.
  std::atomic_thread_fence(std::memory_order_acquire);
  const std::uint64_t writing = s.writing_.load(std::memory_order_relaxed);
  const std::uint64_t unsafe = std::clamp(writing > s.frames_ ? writing - s.frames_ : 0, r.lo, r.hi);
  std::fill(out.begin() + (r.lo - pos) * ch, out.begin() + (unsafe - pos) * ch, 0.0f);
  return static_cast<std::size_t>(r.hi - unsafe);
}

}  // namespace ovanti_tape::audio

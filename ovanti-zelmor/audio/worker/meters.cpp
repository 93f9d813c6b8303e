#include "ovanti-zelmor/audio/worker/meters.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace zelmor::worker {

SmoothedTime::SmoothedTime(double block_us) : block_us_(block_us) {
  const double per_second = block_us > 0 ? std::nearbyint(1e6 / block_us) : 1.0;
  window_ =
      static_cast<std::uint64_t>(std::clamp(std::isfinite(per_second) ? per_second : 1.0, 1.0, 4294967295.0));
}

std::uint64_t SmoothedTime::next(double now_us) {
  const double b = block_us_;
  const double m = now_us - b;
  double t;
  if (last_ && std::abs(m - (*last_ + b)) <= 250'000) {
    const double s = std::abs(pending_) < std::abs(step_) ? pending_ : step_;
    pending_ -= s;
    t = *last_ + b + s;
    if (t > m + 100'000) {
      t = m + 100'000;
      if (pending_ > 0) pending_ = step_ = 0;
    }
  } else {
    t = m;
    pending_ = step_ = 0;
    least_ = std::numeric_limits<double>::infinity();
    count_ = 0;
  }
  const double r = m - t - pending_;
  least_ = std::isnan(least_) ? r : std::min(least_, r);
  if (++count_ >= window_) {
    pending_ += least_;
    step_ = pending_ / static_cast<double>(window_);
    least_ = std::numeric_limits<double>::infinity();
    count_ = 0;
  }
  last_ = t;
  return t > 0 ? static_cast<std::uint64_t>(std::llround(t)) : 0;
}

namespace {

// One pass over the block; `range` also keeps the smallest and largest
// sample, which only the level batches ask for. Eight lanes as two vectors
// of four (which the compiler would not make of eight scalars, and takes
// apart again when they are one vector of eight without AVX): each lane
// compares and sums exactly as a lone float would.
using V4 = float __attribute__((vector_size(16)));
using V4i = std::int32_t __attribute__((vector_size(16)));

// `yes` where `mask` is set, else `no`, in bit operations.
inline V4 pick(V4i mask, V4 yes, V4 no) {
  return reinterpret_cast<V4>((reinterpret_cast<V4i>(yes) & mask) | (reinterpret_cast<V4i>(no) & ~mask));
}

template <bool range>
inline BlockStats block_stats(std::span<const float> samples) {
  BlockStats out;
  if (samples.empty()) return out;
  constexpr std::size_t kLanes = 8;
  // Lanes sum in single precision over at most this many samples each, then
  // hand over to the double total: a block of any length keeps its precision.
  constexpr std::size_t kChunk = kLanes * 64;
  V4 lo[2] = {V4{} + samples[0], V4{} + samples[0]}, hi[2] = {lo[0], lo[1]}, mag[2] = {};
  const float* x = samples.data();
  const std::size_t n = samples.size(), wide = n / kLanes * kLanes;
  for (std::size_t start = 0; start < wide; start += kChunk) {
    const std::size_t end = std::min(wide, start + kChunk);
    V4 sq[2] = {};
    for (std::size_t i = start; i < end; i += kLanes) {
      for (int h = 0; h < 2; ++h) {
        V4 v;
        std::memcpy(&v, x + i + 4 * h, sizeof v);
        if constexpr (range) {
          lo[h] = pick(v < lo[h], v, lo[h]);
          hi[h] = pick(hi[h] < v, v, hi[h]);
        }
        const V4 a = reinterpret_cast<V4>(reinterpret_cast<V4i>(v) & 0x7fffffff);  // |v|
        mag[h] = pick(mag[h] < a, a, mag[h]);
        sq[h] += v * v;
      }
    }
    for (std::size_t k = 0; k < kLanes; ++k) out.squares += sq[k / 4][k % 4];
  }
  float lane_lo[kLanes], lane_hi[kLanes], lane_mag[kLanes];
  for (std::size_t k = 0; k < kLanes; ++k) {
    lane_lo[k] = lo[k / 4][k % 4];
    lane_hi[k] = hi[k / 4][k % 4];
    lane_mag[k] = mag[k / 4][k % 4];
  }
  for (std::size_t i = wide; i < n; ++i) {
    const float v = x[i];
    lane_lo[0] = v < lane_lo[0] ? v : lane_lo[0];
    lane_hi[0] = lane_hi[0] < v ? v : lane_hi[0];
    lane_mag[0] = lane_mag[0] < std::abs(v) ? std::abs(v) : lane_mag[0];
    out.squares += static_cast<double>(v) * v;
  }
  if constexpr (range) {
    out.min = lane_lo[0];
    out.max = lane_hi[0];
  }
  out.peak = lane_mag[0];
  for (std::size_t k = 1; k < kLanes; ++k) {
    if constexpr (range) {
      out.min = std::min(out.min, lane_lo[k]);
      out.max = std::max(out.max, lane_hi[k]);
    }
    out.peak = std::max(out.peak, lane_mag[k]);
  }
  return out;
}

}  // namespace

// Every channel and mix goes through here once a block: where the machine
// has them, eight lanes go in one instruction rather than two, with the
// same roundings (no fused multiply-adds: every machine meters alike). The
// clones are picked by a resolver that runs before a sanitizer's runtime is
// up, which crashes it at load: sanitized builds take the plain path.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__) && \
    !defined(__SANITIZE_ADDRESS__)
#define ZELMOR_METER_CLONES __attribute__((target_clones("arch=x86-64-v3", "default"), optimize("fp-contract=off")))
#else
#define ZELMOR_METER_CLONES
#endif

ZELMOR_METER_CLONES BlockStats stats_of(std::span<const float> samples) {
  return block_stats<true>(samples);
}

ZELMOR_METER_CLONES BlockStats level_stats_of(std::span<const float> samples) {
  return block_stats<false>(samples);
}

float BlockStats::rms(std::size_t samples) const {
  return samples == 0 ? 0.0f : static_cast<float>(std::sqrt(squares / static_cast<double>(samples)));
}

std::optional<Levels> LevelBatch::add(std::span<const float> main, std::uint64_t t_us, std::uint64_t now_ns) {
  LevelSlot slot;
  if (!main.empty()) {
    const BlockStats stats = stats_of(main);
    slot.min = stats.min;
    slot.max = stats.max;
    slot.rms = stats.rms(main.size());
  }
  if (batch_.filled == 0) {
    batch_.t_us = t_us;
    first_ns_ = now_ns;
  }
  batch_.slots[batch_.filled++] = slot;
  if (batch_.filled < batch_.slots.size() && now_ns - first_ns_ < kLongestNs) return std::nullopt;
  Levels out = batch_;
  batch_ = Levels{};
  return out;
}

zelmor_api::frames::AudioFrame audio_frame(std::span<const float> samples, std::uint32_t channels,
                                           std::uint64_t t_us, Onset& onset) {
  zelmor_api::frames::AudioFrame frame;
  const BlockStats stats = level_stats_of(samples);
  frame.peak = std::min(stats.peak, 1.0f);
  frame.rms = stats.rms(samples.size());

  if (onset.blocks >= onset.rms.size()) {
    float mean = 0;
    for (float r : onset.rms) mean += r;
    mean /= static_cast<float>(onset.rms.size());
    if (frame.rms > 0.05f && frame.rms > 2.5f * mean + 0.02f) {
      if (!(onset.reported && t_us - onset.at_us <= 100'000)) {
        frame.onset = true;
        onset.reported = true;
        onset.at_us = t_us;
      }
    }
  }
  onset.rms[onset.blocks % onset.rms.size()] = frame.rms;
  ++onset.blocks;

  const std::size_t width = std::max<std::uint32_t>(channels, 1);
  const std::size_t frames = samples.size() / width;
  const std::size_t second = width > 1 ? 1 : 0;
  for (std::size_t k = 0; k < frame.wave.size(); ++k) {
    const std::size_t from = k * frames / 8, to = (k + 1) * frames / 8;
    const auto span = [&](std::size_t channel) {
      zelmor_api::frames::WaveSpan out;
      if (from == to) return out;
      out.min = out.max = samples[from * width + channel];
      double squares = 0;
      for (std::size_t i = from; i < to; ++i) {
        const float s = samples[i * width + channel];
        out.min = std::min(out.min, s);
        out.max = std::max(out.max, s);
        squares += static_cast<double>(s) * s;
      }
      out.rms = static_cast<float>(std::sqrt(squares / static_cast<double>(to - from)));
      return out;
    };
    frame.wave[k].first = span(0);
    frame.wave[k].second = second == 0 ? frame.wave[k].first : span(second);
  }
  frame.t_us = t_us;
  return frame;
}

void Meters::One::feed(std::uint64_t t, bool clipped, float block_peak, float rms,
                       zelmor_api::frames::MeterDecay& decay) {
  clip.feed(clipped, t);
  meter.packet(t, block_peak, rms, decay);
  peak.store(meter.peak, std::memory_order_relaxed);
  mean_square.store(meter.ms, std::memory_order_relaxed);
  last.store(static_cast<std::int64_t>(t), std::memory_order_release);
  if (clip.last) clip_at.store(static_cast<std::int64_t>(*clip.last), std::memory_order_relaxed);
}

MeterReading Meters::One::read() const {
  return {peak.load(std::memory_order_relaxed), mean_square.load(std::memory_order_relaxed),
          last.load(std::memory_order_acquire), clip_at.load(std::memory_order_relaxed)};
}

void Meters::One::reset() {
  meter = {};
  clip = {};
  peak.store(0, std::memory_order_relaxed);
  mean_square.store(0, std::memory_order_relaxed);
  last.store(-1, std::memory_order_relaxed);
  clip_at.store(-1, std::memory_order_relaxed);
}

void Meters::packet(std::uint32_t key, std::uint64_t t_us, bool clipped, float peak, float rms) {
  // A channel past the places (more than kSlots at once) goes unmetered.
  const auto at = places_.place(key, [this](std::size_t i) { slots_[i].reset(); });
  if (at) slots_[*at].feed(t_us, clipped, peak, rms, decay_);
}

MeterReading Meters::slot(std::uint32_t key) const {
  return places_.read(key, [this](std::size_t i) { return slots_[i].read(); }).value_or(MeterReading{});
}

void Meters::mix(std::size_t index, std::uint64_t t_us, float peak, float rms, float reduction) {
  if (index >= kMixes) return;
  mixes_[index].feed(t_us, false, peak, rms, decay_);
  reductions_[index].feed(t_us, false, reduction, 0.0f, decay_);
}

}  // namespace zelmor::worker

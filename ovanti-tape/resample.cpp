#include "ovanti-tape/resample.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "ovanti-base/saturate.hpp"

namespace ovanti_tape::audio::resample {
namespace {

double bessel_i0(double y) {
  double sum = 1.0, term = 1.0;
  for (int k = 1;; ++k) {
    const double r = y / (2.0 * k);
    term *= r * r;
    if (!(term > 1e-17 * sum)) break;
    sum += term;
  }
  return sum;
}

Table* build() {
  auto* t = new Table;
  const double i0_beta = bessel_i0(8.0);
  for (int p = 0; p <= kPhases; ++p) {
    double taps[kTaps];
    double sum = 0.0;
    for (int i = 0; i < kTaps; ++i) {
      const double x = i - kBefore - static_cast<double>(p) / kPhases;
      const double q = x / 16.0;
      const double window = std::abs(q) < 1.0 ? bessel_i0(8.0 * std::sqrt(1.0 - q * q)) / i0_beta : 0.0;
      double sinc;
      if (x == 0.0) {
        sinc = 1.0;
      } else if (x == std::floor(x)) {
        sinc = 0.0;
      } else {
        sinc = std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
      }
      taps[i] = window * sinc;
      sum += taps[i];
    }
    for (int i = 0; i < kTaps; ++i) t->rows[p][i] = static_cast<float>(taps[i] / sum);
  }
  return t;
}

// How far (in frames) a read may be from its exact position when the
// fraction moved less than this since the coefficients were made: at
// 10 kHz an error of 1/4096 frame is 70 dB below the signal.
constexpr double kHeld = 1.0 / 4096;

// The blended coefficients for fraction m (0 < m < 1), and their sum.
// Every loop here works on independent lanes: a single running sum would
// make each tap wait for the one before it, which cost more than the
// multiplications themselves.
inline float coefficients(const Table& t, double m, float* c) {
  const double u = m * kPhases;
  const int n = std::min(ovanti_base::saturate_cast<int>(u), kPhases - 1);
  const float f = static_cast<float>(u - n);
  const float* a = t.rows[n];
  const float* b = t.rows[n + 1];
  for (int j = 0; j < kTaps; ++j) c[j] = a[j] + (b[j] - a[j]) * f;
  float lanes[8] = {};
  for (int j = 0; j < kTaps; j += 8) {
    for (int k = 0; k < 8; ++k) lanes[k] += c[j + k];
  }
  return ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
}

// out = v + Σ (s_j − v) c_j, rearranged as Σ s_j c_j + v (1 − Σ c_j) so that
// the blended coefficients serve every channel.
template <int Ch>
inline void filter_frame(const float* base, std::uint32_t channels, const float* c, float csum, bool upper,
                         float* out) {
  const std::uint32_t chs = Ch > 0 ? Ch : channels;
  if constexpr (Ch == 2) {
    // Both channels in one pass over the 64 contiguous samples; `c` holds
    // each coefficient twice, so lane k sums channel k mod 2. Sixteen lanes
    // keep four vector sums apart: each waits on three others, not seven.
    const float* c2 = c;
    float lanes[16] = {};
    for (int j = 0; j < kTaps * 2; j += 16) {
      for (int k = 0; k < 16; ++k) lanes[k] += base[j + k] * c2[j + k];
    }
    float even = 0.0f, odd = 0.0f;
    for (int k = 0; k < 16; k += 4) {
      even += lanes[k] + lanes[k + 2];
      odd += lanes[k + 1] + lanes[k + 3];
    }
    const float* v = base + (kBefore + (upper ? 1 : 0)) * 2;
    out[0] = even + v[0] * (1.0f - csum);
    out[1] = odd + v[1] * (1.0f - csum);
  } else {
    for (std::uint32_t ch = 0; ch < chs; ++ch) {
      const float* s = base + ch;
      float lanes[4] = {};
      for (int j = 0; j < kTaps; j += 4) {
        for (int k = 0; k < 4; ++k) lanes[k] += s[(j + k) * chs] * c[j + k];
      }
      const float v = s[(kBefore + (upper ? 1 : 0)) * chs];
      out[ch] = ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + v * (1.0f - csum);
    }
  }
}

// A run of output frames that step one source frame each and share one set
// of coefficients is a plain convolution: tap by tap, every output sample
// takes the coefficient times the source sample that tap lands on. Summed
// that way the vector lanes run along the output, with no per-frame
// reduction. `c` holds tap j at c[j * cstride].
using V8 = float __attribute__((vector_size(32)));
// Eight floats read in place from any float address.
using V8u = float __attribute__((vector_size(32), aligned(4), may_alias));

inline const V8u* at8(const float* p) {
  return reinterpret_cast<const V8u*>(p);
}

// The 32 coefficients laid twice each (c0 c0 c1 c1 …) for the stereo filter,
// eight at a time through the vector unit rather than one by one.
inline void twice_each(const float* one, float* two) {
  using V8i = std::int32_t __attribute__((vector_size(32)));
  for (int q = 0; q < kTaps; q += 8) {
    V8 x;
    std::memcpy(&x, one + q, sizeof x);
    const V8 lo = __builtin_shuffle(x, V8i{0, 0, 1, 1, 2, 2, 3, 3});
    const V8 hi = __builtin_shuffle(x, V8i{4, 4, 5, 5, 6, 6, 7, 7});
    std::memcpy(two + 2 * q, &lo, sizeof lo);
    std::memcpy(two + 2 * q + 8, &hi, sizeof hi);
  }
}

// Eight output samples from sample `i` of a run, summed as each lane of the
// wide loop below sums: the even taps onto the held value, the odd taps
// apart, then the two together.
inline void filter_eight(const float* base, std::size_t chs, const float* c, int cstride, const float* v,
                         float rest, std::size_t i, float* out) {
  V8 a = *at8(v + i) * rest, b{};
  for (int j = 0; j < kTaps; j += 2) {
    a += *at8(base + static_cast<std::size_t>(j) * chs + i) * c[j * cstride];
    b += *at8(base + static_cast<std::size_t>(j + 1) * chs + i) * c[(j + 1) * cstride];
  }
  a += b;
  std::memcpy(out + i, &a, sizeof a);
}

inline void filter_run(const float* base, std::size_t chs, const float* c, int cstride, float csum,
                       bool upper, std::size_t frames, float* out) {
  const std::size_t n = frames * chs;
  const float* v = base + static_cast<std::size_t>(kBefore + (upper ? 1 : 0)) * chs;
  const float rest = 1.0f - csum;
  std::size_t i = 0;
  // Eight chains of sums (even and odd taps apart) keep both multiply-add
  // units busy: one chain would wait on each sum before the next.
  for (; i + 32 <= n; i += 32) {
    V8 a0 = *at8(v + i) * rest, a1 = *at8(v + i + 8) * rest, a2 = *at8(v + i + 16) * rest,
       a3 = *at8(v + i + 24) * rest;
    V8 b0{}, b1{}, b2{}, b3{};
    for (int j = 0; j < kTaps; j += 2) {
      const float cj = c[j * cstride], ck = c[(j + 1) * cstride];
      const float* s = base + static_cast<std::size_t>(j) * chs + i;
      const float* t = s + chs;
      a0 += *at8(s) * cj;
      a1 += *at8(s + 8) * cj;
      a2 += *at8(s + 16) * cj;
      a3 += *at8(s + 24) * cj;
      b0 += *at8(t) * ck;
      b1 += *at8(t + 8) * ck;
      b2 += *at8(t + 16) * ck;
      b3 += *at8(t + 24) * ck;
    }
    a0 += b0;
    a1 += b1;
    a2 += b2;
    a3 += b3;
    std::memcpy(out + i, &a0, sizeof a0);
    std::memcpy(out + i + 8, &a1, sizeof a1);
    std::memcpy(out + i + 16, &a2, sizeof a2);
    std::memcpy(out + i + 24, &a3, sizeof a3);
  }
  for (; i + 8 <= n; i += 8) filter_eight(base, chs, c, cstride, v, rest, i, out);
  // The last few samples: the eight that end the run (it holds at least
  // 16 frames), those before them made again to the very value they have,
  // so that every sample of a run is summed alike and none one tap at a time.
  if (i < n) filter_eight(base, chs, c, cstride, v, rest, n - 8, out);
}

// How many frames from frame `h` (fraction m, coefficients held for
// fraction `held`) read one source frame further each, stay within kHeld of
// `held`, on the same side of one half and away from a whole frame. Worked
// out from the step with a small margin, so that no frame of the run wraps
// to the next source frame through rounding; the frames past it take the
// frame-by-frame path.
inline std::size_t run_length(double m, double held, double step, std::size_t left, std::int64_t room) {
  if (room <= 0) return 0;
  std::size_t most = std::min<std::size_t>(left, static_cast<std::size_t>(room));
  const double d = step - 1.0;
  if (d == 0.0) return most;
  constexpr double kMargin = 1e-9;
  const bool upper = m >= 0.5;
  double span;  // how far the fraction may move
  if (d > 0) {
    span = std::min(kHeld - (m - held), (upper ? 1.0 : 0.5) - m);
  } else {
    span = std::min(kHeld - (held - m), upper ? m - 0.5 : m);
  }
  span -= kMargin;
  if (!(span > 0)) return 1;
  const double k = std::floor(span / std::abs(d)) + 1;  // frame 0 plus the whole steps that fit
  if (k < static_cast<double>(most)) most = static_cast<std::size_t>(k);
  return std::max<std::size_t>(most, 1);
}

template <int Ch>
void read_impl(std::span<const float> src, std::uint32_t channels, std::span<float> out, double start,
               double step) {
  const Table& t = table();
  const std::size_t chs = Ch > 0 ? Ch : channels;
  const std::size_t frames = out.size() / chs;
  const auto src_frames = static_cast<std::int64_t>(src.size() / chs);
  // The coefficients, laid twice for stereo (see filter_frame), and the
  // fraction they were made for: a source only slightly off the hub's clock
  // moves its fraction so little within a block that one set serves many
  // frames, each read within kHeld of its exact position.
  alignas(64) float c[kTaps * 2];
  float csum = 1.0f;
  double held = -1.0;
  float padded[kTaps * 8];  // one frame's neighbourhood, zero-padded, for points near the edges
  // How far the fraction moves from one frame to the next, when it creeps.
  // A set of coefficients is then made for a fraction a little ahead of
  // the frame's, so that it serves the frames on both sides of its own:
  // twice as many, each still within kHeld.
  const double drift = step - 1.0;
  const bool creeps = drift != 0.0 && std::abs(drift) < kHeld;
  // Runs long enough to sum tap by tap come only from a step this close to one frame.
  const bool runs = std::abs(drift) * 16 < 2 * kHeld;
  std::size_t short_until = 0;
  for (std::size_t h = 0; h < frames; ++h) {
    const double x = start + static_cast<double>(h) * step;
    const double fl = std::floor(x);
    const auto l = ovanti_base::saturate_cast<std::int64_t>(fl);
    const double m = x - fl;
    float* o = &out[h * chs];
    if (m == 0.0) {
      if (l >= 0 && l < src_frames) {
        std::memcpy(o, &src[static_cast<std::size_t>(l) * chs], chs * sizeof(float));
      } else {
        std::fill(o, o + chs, 0.0f);
      }
      continue;
    }
    if (!(std::abs(m - held) <= kHeld)) {
      held = m;
      if (creeps) {
        const double ahead = m + std::copysign(kHeld * 0.999, drift);
        if (ahead > 0.0 && ahead < 1.0) held = ahead;
      }
      if constexpr (Ch == 2) {
        alignas(32) float one[kTaps];
        csum = coefficients(t, held, one);
        twice_each(one, c);
      } else {
        csum = coefficients(t, held, c);
      }
    }
    if (l - kBefore >= 0 && l + kAfter < src_frames) {
      const bool upper = m >= 0.5;
      const float* base = &src[static_cast<std::size_t>(l - kBefore) * chs];
      // A run found too short ends where it ends for every frame inside it
      // as well: those go frame by frame without asking again.
      if (runs && h >= short_until) {
        const std::size_t run = run_length(m, held, step, frames - h, src_frames - kAfter - l);
        if (run >= 16) {
          filter_run(base, chs, c, Ch == 2 ? 2 : 1, csum, upper, run, o);
          h += run - 1;
          continue;
        }
        short_until = h + run;
      }
      filter_frame<Ch>(base, channels, c, csum, upper, o);
    } else if (chs <= 8) {
      for (int j = 0; j < kTaps; ++j) {
        const std::int64_t f = l - kBefore + j;
        for (std::size_t ch = 0; ch < chs; ++ch) {
          padded[j * chs + ch] =
              (f >= 0 && f < src_frames) ? src[static_cast<std::size_t>(f) * chs + ch] : 0.0f;
        }
      }
      filter_frame<Ch>(padded, channels, c, csum, m >= 0.5, o);
    } else {
      // Wide frames near an edge: the plain filter sum, one tap at a time.
      for (std::size_t ch = 0; ch < chs; ++ch) {
        float acc = 0.0f;
        for (int j = 0; j < kTaps; ++j) {
          const std::int64_t f = l - kBefore + j;
          if (f >= 0 && f < src_frames) acc += src[static_cast<std::size_t>(f) * chs + ch] * c[j];
        }
        o[ch] = acc;
      }
    }
  }
}

}  // namespace

const Table& table() {
  static const Table* t = build();
  return *t;
}

// The filter is most of a mixer block's work: where the machine has them,
// wider vectors, fused multiply-adds and a one-instruction floor do it in
// about half the time. The fused path rounds a hair differently; one
// machine always takes the same path. The clones are picked by a resolver
// that runs before a sanitizer's runtime is up, which crashes it at load:
// sanitized builds take the plain path.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__) && \
    !defined(__SANITIZE_ADDRESS__)
__attribute__((target_clones("arch=x86-64-v3", "default"), flatten))
#endif
void read(std::span<const float> src, std::uint32_t channels, std::span<float> out, double start,
          double step) {
  if (channels == 0) channels = 1;
  switch (channels) {
    case 1:
      return read_impl<1>(src, channels, out, start, step);
    case 2:
      return read_impl<2>(src, channels, out, start, step);
    default:
      return read_impl<0>(src, channels, out, start, step);
  }
}

Converter::Converter(std::uint32_t channels, std::size_t capacity)
    : channels_(channels == 0 ? 1 : channels), capacity_(capacity == 0 ? 1 : capacity) {
  reset(1, 1);
}

// The Kaiser-windowed sinc at cutoff 0.92 of the lower Nyquist frequency,
// `half` frames a side, for phases p/256 between frame `half − 1` and
// `half`; each row sums to one.
void Converter::build(double ratio) {
  const double scale = std::min(1.0, 1.0 / ratio);
  cutoff_ = 0.92 * scale;
  // The small allowance keeps an exact quotient (a ratio of two) from
  // rounding up a whole frame.
  // Past kWidestHalf (a ratio of 32, 384 kHz to 12 kHz) the width stays:
  // a rate of 1 Hz from 48 kHz would ask 768,000 frames a side.
  half_ = static_cast<int>(std::min<double>(std::ceil(16.0 / scale - 1e-9), kWidestHalf));
  taps_ = 2 * half_;
  rows_.resize(static_cast<std::size_t>(kPhases + 1) * taps_);
  weights_.resize(static_cast<std::size_t>(taps_));
  const double i0_beta = bessel_i0(8.0);
  std::vector<double> row(static_cast<std::size_t>(taps_));
  for (int p = 0; p <= kPhases; ++p) {
    double sum = 0.0;
    for (int k = 0; k < taps_; ++k) {
      const double x = k - (half_ - 1) - static_cast<double>(p) / kPhases;
      const double q = x / half_;
      const double window = std::abs(q) < 1.0 ? bessel_i0(8.0 * std::sqrt(1.0 - q * q)) / i0_beta : 0.0;
      const double arg = std::numbers::pi * x * cutoff_;
      const double sinc = arg == 0.0 ? 1.0 : std::sin(arg) / arg;
      row[k] = window * sinc * cutoff_;
      sum += row[k];
    }
    for (int k = 0; k < taps_; ++k)
      rows_[static_cast<std::size_t>(p) * taps_ + k] = static_cast<float>(row[k] / sum);
  }
  built_ = ratio;
}

void Converter::reset(std::uint32_t input_rate, std::uint32_t output_rate) {
  step_ =
      static_cast<double>(std::max<std::uint32_t>(input_rate, 1)) / std::max<std::uint32_t>(output_rate, 1);
  if (step_ == 1.0) {
    // Equal rates pass every frame as it is, after the same look-ahead.
    half_ = kAfter;
    taps_ = kTaps;
    cutoff_ = 1.0;
    built_ = 0.0;
  } else if (step_ != built_) {
    build(step_);
  }
  frames_ = capacity_ + static_cast<std::size_t>(taps_) + 2;
  if (buffer_.size() < frames_ * channels_) buffer_.resize(frames_ * channels_);
  // The frames before the first, filled with it once it comes.
  held_ = static_cast<std::size_t>(half_ - 1);
  first_ = -(half_ - 1);
  pos_ = 0.0;
  started_ = false;
}

std::size_t Converter::push(std::span<const float> input) {
  const std::size_t n = std::min(frames_ - held_, input.size() / channels_);
  if (n == 0) return 0;
  float* at = buffer_.data() + held_ * channels_;
  std::memcpy(at, input.data(), n * channels_ * sizeof(float));
  if (!started_) {
    for (std::size_t f = 0; f < held_; ++f)
      std::memcpy(buffer_.data() + f * channels_, at, channels_ * sizeof(float));
    started_ = true;
  }
  held_ += n;
  return n;
}

// One output frame from the `taps` frames at `base`: the weights blended
// between the two nearest phases, summed as Σ w·s + v·(1 − Σ w) around the
// frame nearest the point, so that the rounding of the weights' sum does not
// show as a level.
void Converter::filter(const float* base, float fraction, float* out) const {
  const float k = fraction * kPhases;
  const int row = std::min(static_cast<int>(k), kPhases - 1);
  const float w = k - static_cast<float>(row);
  const float* a = rows_.data() + static_cast<std::size_t>(row) * taps_;
  const float* b = a + taps_;
  float* c = weights_.data();
  float sum = 0.0f;
  for (int j = 0; j < taps_; ++j) {
    c[j] = a[j] + (b[j] - a[j]) * w;
    sum += c[j];
  }
  const std::size_t chs = channels_;
  const float* v = base + static_cast<std::size_t>(half_ - 1 + (fraction < 0.5f ? 0 : 1)) * chs;
  const float rest = 1.0f - sum;
  if (chs == 2) {
    float l0 = 0.0f, l1 = 0.0f, r0 = 0.0f, r1 = 0.0f;
    for (int j = 0; j < taps_; j += 2) {
      const float* s = base + static_cast<std::size_t>(j) * 2;
      l0 += c[j] * s[0];
      r0 += c[j] * s[1];
      l1 += c[j + 1] * s[2];
      r1 += c[j + 1] * s[3];
    }
    out[0] = (l0 + l1) + v[0] * rest;
    out[1] = (r0 + r1) + v[1] * rest;
    return;
  }
  for (std::size_t ch = 0; ch < chs; ++ch) {
    float acc0 = 0.0f, acc1 = 0.0f;
    for (int j = 0; j < taps_; j += 2) {
      acc0 += c[j] * base[static_cast<std::size_t>(j) * chs + ch];
      acc1 += c[j + 1] * base[static_cast<std::size_t>(j + 1) * chs + ch];
    }
    out[ch] = (acc0 + acc1) + v[ch] * rest;
  }
}

std::size_t Converter::pull(std::span<float> output) {
  // A frame at position x needs the frames up to floor(x) + half.
  const double e = static_cast<double>(first_ + static_cast<std::int64_t>(held_) - half_);
  std::size_t k = output.size() / channels_;
  if (pos_ < e) {
    k = std::min(k, ovanti_base::saturate_cast<std::size_t>(std::ceil((e - pos_) / step_)));
  } else {
    k = 0;
  }
  while (k > 0 && pos_ + static_cast<double>(k - 1) * step_ >= e) --k;
  if (k == 0) return 0;
  const std::size_t chs = channels_;
  for (std::size_t i = 0; i < k; ++i) {
    const double x = pos_ + static_cast<double>(i) * step_ - static_cast<double>(first_);
    const double whole = std::floor(x);
    const auto l = static_cast<std::size_t>(whole);
    float* out = output.data() + i * chs;
    const double fraction = x - whole;
    if (fraction == 0.0 && step_ == 1.0) {
      std::memcpy(out, buffer_.data() + l * chs, chs * sizeof(float));
    } else {
      filter(buffer_.data() + (l - static_cast<std::size_t>(half_ - 1)) * chs, static_cast<float>(fraction),
             out);
    }
  }
  pos_ += static_cast<double>(k) * step_;
  // The frames no later output reaches go.
  const std::int64_t d =
      std::clamp<std::int64_t>(ovanti_base::saturate_floor<std::int64_t>(pos_) - first_ - (half_ - 1), 0,
                               static_cast<std::int64_t>(held_));
  if (d > 0) {
    std::memmove(buffer_.data(), buffer_.data() + d * chs, (held_ - d) * chs * sizeof(float));
    held_ -= static_cast<std::size_t>(d);
    first_ += d;
  }
  return k;
}

}  // namespace ovanti_tape::audio::resample

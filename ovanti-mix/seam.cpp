#include "ovanti-mix/seam.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace ovanti_mix {
namespace {

constexpr double kQuarter = std::numbers::pi / 2.0;

float curve(float from, float target, double theta) {
  const double s = std::sin(theta), c = std::cos(theta);
  return static_cast<float>(std::sqrt(target * target * s * s + from * from * c * c));
}

std::size_t frames_of(std::size_t samples, std::uint32_t channels) {
  return (samples + channels - 1) / channels;
}

// Sums one frame, overwriting when `write` is set. Straight loops over the
// interleaved block: the compiler vectorises the whole-block case.
void scale_block(float* dst, const float* src, std::size_t n, float g, bool write) {
  if (write) {
    for (std::size_t i = 0; i < n; ++i) dst[i] = src[i] * g;
  } else {
    for (std::size_t i = 0; i < n; ++i) dst[i] += src[i] * g;
  }
}

}  // namespace

// Every channel goes through these into every mix it is heard in, once a
// block: where the machine has them, eight lanes go in one instruction
// rather than four, with the same roundings (no fused multiply-adds: every
// machine sums alike). The clones are picked by a resolver that runs before
// a sanitizer's runtime is up, which crashes it at load: sanitized builds
// take the plain path.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__) && \
    !defined(__SANITIZE_ADDRESS__)
#define OVANTI_MIX_SUMS __attribute__((target_clones("arch=x86-64-v3", "default"), optimize("fp-contract=off")))
// Inlined into each clone, and summed with its roundings.
#define OVANTI_MIX_SUMS_INLINE __attribute__((always_inline, optimize("fp-contract=off"))) inline
#else
#define OVANTI_MIX_SUMS
#define OVANTI_MIX_SUMS_INLINE inline
#endif

Pan pan_weights(float pan) {
  if (pan == 0.0f || std::isnan(pan)) return {};
  const double p = std::clamp(static_cast<double>(pan), -1.0, 1.0);
  const double a = (p + 1.0) * std::numbers::pi / 4.0;
  return {static_cast<float>(std::numbers::sqrt2 * std::cos(a)),
          static_cast<float>(std::numbers::sqrt2 * std::sin(a))};
}

float Level::at(std::uint32_t i) const {
  if (remaining == 0) return target;
  if (i < wait) return from;
  if (i - wait >= remaining) return target;
  const double theta = static_cast<double>(i - wait + length - remaining) / length * kQuarter;
  return curve(from, target, theta);
}

float Level::current() const {
  if (remaining == 0) return target;
  if (wait > 0) return from;
  return curve(from, target, static_cast<double>(length - remaining) / length * kQuarter);
}

void Level::set(float new_target, std::uint32_t ramp, std::uint32_t wait_frames) {
  if (new_target == target) return;
  if (ramp == 0) {
    target = from = new_target;
    length = remaining = wait = 0;
    return;
  }
  from = current();
  target = new_target;
  length = remaining = ramp;
  wait = wait_frames;
}

void Level::advance(std::uint32_t frames) {
  const std::uint32_t waited = std::min(wait, frames);
  wait -= waited;
  const std::uint32_t played = frames - waited;
  if (played >= remaining) {
    remaining = 0;
    from = target;
  } else {
    remaining -= played;
  }
}

OVANTI_MIX_SUMS void Level::add(std::span<float> dst, std::span<const float> src, std::uint32_t channels, bool& first) const {
  if (channels == 0) channels = 1;
  const bool write = first;
  first = false;
  if (remaining == 0) {
    scale_block(dst.data(), src.data(), std::min(dst.size(), src.size()), target, write);
    return;
  }
  const std::size_t frames = std::min(frames_of(dst.size(), channels), frames_of(src.size(), channels));
  for (std::size_t f = 0; f < frames; ++f) {
    const std::size_t base = f * channels;
    const std::size_t n = std::min<std::size_t>({channels, dst.size() - base, src.size() - base});
    scale_block(dst.data() + base, src.data() + base, n, at(static_cast<std::uint32_t>(f)), write);
  }
}

OVANTI_MIX_SUMS void Level::add_weighted(std::span<float> dst, std::span<const float> src, std::uint32_t channels,
                         bool& first, Pan start, Pan now) const {
  if (channels != 2 || (start.unity() && now.unity())) return add(dst, src, channels, first);
  const bool write = first;
  first = false;
  const std::size_t frames = std::min((src.size() + 1) / 2, (dst.size() + 1) / 2);
  // The whole frames both hold; an odd trailing sample is the left one only.
  const std::size_t whole = std::min(src.size(), dst.size()) / 2;
  if (remaining == 0 && start == now) {
    // Steady: two constant weights over the block, which the compiler vectorises.
    const float lw = now.left * target, rw = now.right * target;
    float* d = dst.data();
    const float* x = src.data();
    // Eight samples (four frames) at a time against a repeating weight pattern.
    const float w[8] = {lw, rw, lw, rw, lw, rw, lw, rw};
    const std::size_t n = whole * 2, wide = n / 8 * 8;
    if (write) {
      for (std::size_t i = 0; i < wide; i += 8)
        for (std::size_t k = 0; k < 8; ++k) d[i + k] = x[i + k] * w[k];
      for (std::size_t i = wide; i < n; ++i) d[i] = x[i] * w[i & 1];
    } else {
      for (std::size_t i = 0; i < wide; i += 8)
        for (std::size_t k = 0; k < 8; ++k) d[i + k] += x[i + k] * w[k];
      for (std::size_t i = wide; i < n; ++i) d[i] += x[i] * w[i & 1];
    }
    if (frames > whole) d[2 * whole] = (write ? 0.0f : d[2 * whole]) + x[2 * whole] * lw;
    return;
  }
  const float m = src.size() < 2 ? 1.0f : static_cast<float>(src.size() / 2);
  const float dl = now.left - start.left, dr = now.right - start.right;
  for (std::size_t u = 0; u < frames; ++u) {
    const float g = remaining > 0 ? at(static_cast<std::uint32_t>(u)) : target;
    const float x = static_cast<float>(u) / m;
    const float lw = (start.left + dl * x) * g, rw = (start.right + dr * x) * g;
    const std::size_t i = 2 * u;
    dst[i] = (write ? 0.0f : dst[i]) + src[i] * lw;
    if (u < whole) dst[i + 1] = (write ? 0.0f : dst[i + 1]) + src[i + 1] * rw;
  }
}

std::optional<Pan> Level::steady(std::uint32_t channels, Pan start, Pan now) const {
  if (remaining != 0) return std::nullopt;
  if (channels != 2 || (start.unity() && now.unity())) return Pan{target, target};
  if (start != now) return std::nullopt;
  return Pan{now.left * target, now.right * target};
}

namespace {

using V8 = float __attribute__((vector_size(32)));

// `Count` sums at a time: each eight samples of the source are loaded once
// and go into every one of them. A count fixed at compile time keeps every
// sum's weights in registers and its loop unrolled.
template <std::size_t Count>
OVANTI_MIX_SUMS_INLINE void add_into_n(const float* x, std::size_t n, const SumInto* into) {
  V8 w[Count];
  float* d[Count];
  bool write[Count];
  for (std::size_t t = 0; t < Count; ++t) {
    const float l = into[t].left, r = into[t].right;
    w[t] = V8{l, r, l, r, l, r, l, r};
    d[t] = into[t].dst;
    write[t] = into[t].write;
  }
  const std::size_t wide = n / 8 * 8;
  for (std::size_t i = 0; i < wide; i += 8) {
    V8 v;
    std::memcpy(&v, x + i, sizeof v);
    for (std::size_t t = 0; t < Count; ++t) {
      V8 out = v * w[t];
      if (!write[t]) {
        V8 was;
        std::memcpy(&was, d[t] + i, sizeof was);
        out = was + out;
      }
      std::memcpy(d[t] + i, &out, sizeof out);
    }
  }
  for (std::size_t t = 0; t < Count; ++t) {
    const float lr[2] = {into[t].left, into[t].right};
    for (std::size_t i = wide; i < n; ++i) {
      const float out = x[i] * lr[i & 1];
      d[t][i] = write[t] ? out : d[t][i] + out;
    }
  }
}

// Up to four sums at a time.
OVANTI_MIX_SUMS void add_into_few(const float* x, std::size_t n, const SumInto* into, std::size_t count) {
  switch (count) {
    case 1:
      return add_into_n<1>(x, n, into);
    case 2:
      return add_into_n<2>(x, n, into);
    case 3:
      return add_into_n<3>(x, n, into);
    default:
      return add_into_n<4>(x, n, into);
  }
}

}  // namespace

void add_into(std::span<const float> src, std::span<const SumInto> into) {
  for (std::size_t t = 0; t < into.size(); t += 4)
    add_into_few(src.data(), src.size(), into.data() + t, std::min<std::size_t>(4, into.size() - t));
}

void Switch::blend(std::span<float> out, std::span<const float> old, std::span<const float> fresh,
                   std::uint32_t channels) const {
  if (channels == 0) channels = 1;
  const std::size_t frames = std::min(
      {frames_of(out.size(), channels), frames_of(old.size(), channels), frames_of(fresh.size(), channels)});
  const std::size_t limit = std::min({out.size(), old.size(), fresh.size()});
  for (std::size_t f = 0; f < frames; ++f) {
    const float x = at(static_cast<std::uint32_t>(f));
    const float y = std::sqrt(std::max(0.0f, 1.0f - x * x));
    for (std::size_t i = f * channels; i < std::min(limit, (f + 1) * channels); ++i)
      out[i] = fresh[i] * x + old[i] * y;
  }
}

}  // namespace ovanti_mix

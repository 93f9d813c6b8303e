#include "zelmor-api/frames/meters.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zelmor_api::frames {
namespace {

// Time from `last` to t; a time before `last` counts as none elapsed.
double elapsed(std::optional<std::uint64_t> last, std::uint64_t t) {
  if (!last) return 18446744073709551616.0;  // 2^64 µs: everything held decays away
  return t > *last ? static_cast<double>(t - *last) : 0.0;
}

std::uint64_t later(std::optional<std::uint64_t> last, std::uint64_t t) {
  return last ? std::max(*last, t) : t;
}

}  // namespace

const MeterDecay& MeterDecay::over(double span) {
  if (span != dt) {
    dt = span;
    hold = std::exp(-span / PEAK_HOLD_US);
    mean = std::exp(-span / MEAN_SQUARE_US);
  }
  return *this;
}

void AudioMeter::packet(std::uint64_t t, float block_peak, float rms) {
  MeterDecay decay;
  packet(t, block_peak, rms, decay);
}

void AudioMeter::packet(std::uint64_t t, float block_peak, float rms, MeterDecay& decay) {
  const MeterDecay& d = decay.over(elapsed(last, t));
  const double hold = static_cast<double>(peak) * d.hold;
  // A peak that is not finite leaves the hold, as the meter must stay a
  // number for every later packet.
  peak = static_cast<float>(std::isfinite(block_peak) && block_peak > hold ? static_cast<double>(block_peak)
                                                                           : hold);
  const double a = d.mean;
  // A level that is not finite counts as silence; otherwise one NaN block
  // would keep the mean square NaN for good.
  const double r = std::isfinite(rms) ? static_cast<double>(rms) : 0.0;
  const double mean = static_cast<double>(ms) * a + (1.0 - a) * r * r;
  ms = std::isfinite(mean) ? static_cast<float>(mean) : 0.0f;
  last = later(last, t);
}

void Clipping::feed(bool clipped, std::uint64_t t) {
  if (clipped) last = later(last, t);
}

void Activity::note(std::uint64_t t) {
  count = last ? static_cast<float>(
                     static_cast<double>(count) * std::exp(-elapsed(last, t) / MESSAGE_COUNT_US) + 1.0)
               : 1.0f;
  last = later(last, t);
}

float Activity::rate_at(std::uint64_t t) const {
  if (!last) return 0;
  return static_cast<float>(static_cast<double>(count) * std::exp(-elapsed(last, t) / MESSAGE_COUNT_US));
}

std::pair<float, float> Activity::level(std::uint64_t t) const {
  if (!last) return {0.0f, 0.0f};
  const float flash = static_cast<float>(std::exp(-elapsed(last, t) / MESSAGE_FLASH_US));
  const float level = static_cast<float>(1.0 - std::exp(-static_cast<double>(rate_at(t)) / 20.0));
  if (std::isnan(level)) return {flash, flash};
  return {flash, std::min(flash, level)};
}

}  // namespace zelmor_api::frames

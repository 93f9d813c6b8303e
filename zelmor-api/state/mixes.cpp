#include "zelmor-api/state/mixes.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ovanti-base/text.hpp"

namespace zelmor_api::state {
namespace {

// Rounds half away from zero into the unsigned 32-bit range.
std::uint32_t round_u32(double value) {
  if (!(value > 0)) return 0;
  const double rounded = std::round(value);
  constexpr double kMax = std::numeric_limits<std::uint32_t>::max();
  return rounded >= kMax ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(rounded);
}

}  // namespace

bool is_hub_rate(std::uint32_t rate) { return std::ranges::find(HUB_RATES, rate) != std::end(HUB_RATES); }

std::optional<std::string> gain_problem(float gain) {
  if (std::isfinite(gain) && gain >= 0.0f && gain <= MAX_GAIN) return std::nullopt;
  return "gain " + ovanti_base::text::number(gain) + " is not in 0..=" + ovanti_base::text::number(MAX_GAIN);
}

std::optional<std::string> ceiling_problem(float ceiling_db) {
  if (std::isfinite(ceiling_db) && ceiling_db >= MIN_CEILING_DB && ceiling_db <= 0.0f) return std::nullopt;
  return "ceiling " + ovanti_base::text::number(ceiling_db) + " dB is not in " +
         ovanti_base::text::number(MIN_CEILING_DB) + "..=0 dBFS";
}

float sane_gain(float gain) {
  if (std::isnan(gain)) return 0.0f;
  return std::clamp(gain, 0.0f, MAX_GAIN);
}

MixLimiter MixLimiter::at(bool on, float ceiling_db, std::uint32_t rate) {
  MixLimiter limiter;
  limiter.on = on;
  limiter.ceiling_db = std::isnan(ceiling_db) ? DEFAULT_CEILING_DB
                       : std::isinf(ceiling_db) ? (ceiling_db < 0 ? MIN_CEILING_DB : 0.0f)
                                                : ceiling_db;
  if (!on) return limiter;
  limiter.latency_samples = std::max<std::uint32_t>(1, round_u32(rate * LIMITER_LOOKAHEAD_MS / 1000.0));
  const double per_second = rate == 0 ? 1.0 : static_cast<double>(rate);
  limiter.latency_ms = round_u32(limiter.latency_samples * 1000.0 / per_second);
  return limiter;
}

}  // namespace zelmor_api::state

/*
 * Checks and repairs mix settings, works out a limiter's latency, and describes the mix types for
 * serialisation. The two problem functions report a bad value as text and change nothing, while
 * sane_gain and finite_ceiling turn a bad value into a usable one without reporting it.
 * MixLimiter::at builds on finite_ceiling and round_u32. The descriptions follow in a second
 * namespace block, after the include that they need.
 */
#include "zelmor-api/state/mixes.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ovanti-base/text.hpp"

namespace zelmor_api::state {
namespace {

// Rounds half away from zero into the unsigned 32-bit range.
std::uint32_t round_u32(double value) {
  // Written as a negation so that NaN, which fails every ordered comparison, returns 0 along with
  // zero and negative values.
  if (!(value > 0)) return 0;
  const double rounded = std::round(value);
  // A double holds 4294967295 exactly, so the comparison below has no rounding error.
  constexpr double kMax = std::numeric_limits<std::uint32_t>::max();
  // The limit is tested before the cast, because converting a double outside the target's range is
  // undefined behaviour. Infinity ends at the maximum too.
  return rounded >= kMax ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(rounded);
}

}  // namespace

// Needs an exact match with a listed rate; a nearby rate isn't rounded to one.
bool is_hub_rate(std::uint32_t rate) {
  return std::ranges::find(HUB_RATES, rate) != std::end(HUB_RATES);
}

// An empty result means that the gain is fine; otherwise the text says why not. Both ends of the
// range are allowed, and NaN and the infinities are turned down.
std::optional<std::string> gain_problem(float gain) {
  if (std::isfinite(gain) && gain >= 0.0f && gain <= MAX_GAIN) return std::nullopt;
  return "gain " + ovanti_base::text::number(gain) + " is not in 0..=" + ovanti_base::text::number(MAX_GAIN);
}

// Follows the same contract as gain_problem. The ceiling is in dBFS, where 0 is full scale, so 0
// passes and 0.5 is a problem.
std::optional<std::string> ceiling_problem(float ceiling_db) {
  if (std::isfinite(ceiling_db) && ceiling_db >= MIN_CEILING_DB && ceiling_db <= 0.0f) return std::nullopt;
  return "ceiling " + ovanti_base::text::number(ceiling_db) + " dB is not in " +
         ovanti_base::text::number(MIN_CEILING_DB) + "..=0 dBFS";
}

float sane_gain(float gain) {
  // NaN has to be caught first, since it compares false with both bounds and clamp can't bring it
  // into range. It becomes silence; infinity needs no case of its own, as clamp takes it to
  // MAX_GAIN or 0.
  if (std::isnan(gain)) return 0.0f;
  return std::clamp(gain, 0.0f, MAX_GAIN);
}

// Guarantees a finite result, not one in range: 3 dB comes back as 3 dB, and ceiling_problem is
// what tests the range. Negative infinity becomes the lowest ceiling and positive infinity becomes
// 0.
float finite_ceiling(float ceiling_db) {
  if (std::isnan(ceiling_db)) return DEFAULT_CEILING_DB;
  if (std::isinf(ceiling_db)) return ceiling_db < 0 ? MIN_CEILING_DB : 0.0f;
  return ceiling_db;
}

MixLimiter MixLimiter::at(bool on, float ceiling_db, std::uint32_t rate) {
  MixLimiter limiter;
  limiter.on = on;
  // Cleaned even when the limiter is off, so the stored ceiling is a number that JSON can hold,
  // which NaN and infinity are not.
  limiter.ceiling_db = finite_ceiling(ceiling_db);
  if (!on) return limiter;
  // At least one sample while on, however low the rate. With a 2 ms lookahead, say, 44100 Hz gives
  // 88.2, so 88 samples.
  limiter.latency_samples = std::max<std::uint32_t>(1, round_u32(rate * LIMITER_LOOKAHEAD_MS / 1000.0));
  // A rate of 0 counts as 1 here, so that the next line doesn't divide by zero.
  const double per_second = rate == 0 ? 1.0 : static_cast<double>(rate);
  // Worked out from the rounded sample count, not from the lookahead constant: 88 samples at 44100
  // Hz is 1.995 ms, stored as 2. A very short latency can round to 0 ms, so use latency_samples
  // for exact compensation.
  limiter.latency_ms = round_u32(limiter.latency_samples * 1000.0 / per_second);
  return limiter;
}

}  // namespace zelmor_api::state

// The descriptions from which JSON, TOML and the schema come.
#include "ovanti-serial/define.hpp"

namespace zelmor_api::state {
using namespace ovanti_serial::declare;

constexpr auto describe(type<MixGain>) {
  // Mute is kept apart from gain so that unmuting brings the old level back; setting the gain to 0
  // would lose it.
  return record<MixGain>(
      "MixGain", "One crossing of the mix matrix.",
      field("channel", &MixGain::channel, "The audio channel, `hub·channel`."),
      field("gain", &MixGain::gain, "Linear gain; 1.0 is unity."),
      field("mute", &MixGain::mute, "Muted in this mix only (`set_mix_mute`): it keeps its gain.")
          .defaulted()
          .omit_if_false());
}
OVANTI_DEFINE(MixGain)

constexpr auto describe(type<MixLimiter>) {
  using L = MixLimiter;
  // The first two fields are settings and the last two are what MixLimiter::at derives from them
  // and the rate. Changing the settings or the rate means calling it again, or the latencies go
  // stale.
  return record<L>(
      "MixLimiter",
      "A mix's built-in safety limiter: a brickwall on its sample peaks, after\nevery plugin on the mix, so "
      "nothing it "
      "plays goes above `ceiling_db`.\nOn `main` by default at [`DEFAULT_CEILING_DB`]; off on the others.",
      field("on", &L::on, ""),
      field("ceiling_db", &L::ceiling_db, "Its ceiling, dBFS: [`MIN_CEILING_DB`]`..=0`."),
      field("latency_samples", &L::latency_samples,
            "Its lookahead while on, in samples (0 while off): counted in its\noutputs' compensation, as a "
            "plugin's is, "
            "but never in OSC's\nalignment (below what anyone hears, it never moves a sync point).")
          .defaulted(),
      field("latency_ms", &L::latency_ms, "The same, in whole ms (rounded).").defaulted());
}
OVANTI_DEFINE(MixLimiter)

constexpr auto describe(type<Mix>) {
  // The matrix is sparse: a channel missing from gains isn't in the mix, while a listed one that
  // is muted still has its crossing and its gain.
  return record<Mix>(
      "Mix", "One audio mix: a column of the inputs × mixes matrix.",
      field("name", &Mix::name, "`main`, `replays`, `local`, or one the user made (`add_mix`)."),
      field("internal", &Mix::internal, "Made by the hub for its own use (`local`); not a user mix."),
      field("gains", &Mix::gains,
            "The crossings: a gain per audio channel in this mix. A channel not\nlisted is not in it."),
      field("limiter", &Mix::limiter, "Its safety limiter, last in its chain (`set_mix_limiter`).")
          .defaulted(),
      field("timing", &Mix::timing,
            "When it plays what it holds in a jam (`set_mix_timing`): in time\nwith the room (the default) "
            "or live.")
          .defaulted()
          .omit_if_default());
}
OVANTI_DEFINE(Mix)

constexpr auto describe(type<Sends>) {
  // One value out of three, not a set of flags: sending OSC and audio together is its own value,
  // both.
  return enumeration<Sends>("Sends", "What a destination is sent.", value(Sends::osc, "osc", "OSC only."),
                            value(Sends::audio, "audio", "Audio only."),
                            value(Sends::both, "both", "OSC and audio."));
}
OVANTI_DEFINE(Sends)

constexpr auto describe(type<Delays>) {
  // The two waits start from different points, the OSC channel and the audio capture, so their
  // difference alone doesn't say how far apart the two are heard.
  return record<Delays>("Delays",
                        "What a destination's timing comes to, in ms, from a channel at offset 0\n(OSC) and "
                        "from the capture (audio).",
                        field("osc_ms", &Delays::osc_ms, "How long OSC waits."),
                        field("audio_ms", &Delays::audio_ms, "How long its audio waits."));
}
OVANTI_DEFINE(Delays)

}  // namespace zelmor_api::state

/*
 * Turns the stored feeds, the meter readings and the host time into one engine::Clock per call of
 * the function that clock_of returns. With the lock held, that call takes the current tempo and
 * quantum and writes a level to live for each feed; when the lock is busy it takes the published
 * pair and writes no levels. Beats come from the time since the start, unless a Link reading
 * replaces them.
 */
#include "ovanti-zelmor/video/feeds/feeds.hpp"

#include <cmath>


namespace zelmor::video_mixes {

namespace {

constexpr std::int64_t kFreshUs = 50'000;
constexpr double kDecayUs = 150'000.0;

// A meter's level decayed by its age; none when never updated.
std::optional<float> decayed(const zelmor_api::frames::MeterReading& r, std::int64_t now_us) {
  if (r.last_us < 0) return std::nullopt;
  // A reading stamped after now counts as age 0, so the factor never exceeds 1; at 150 ms it is
  // about 0.37.
  const std::int64_t age = std::max<std::int64_t>(0, now_us - r.last_us);
  return static_cast<float>(std::exp(-static_cast<double>(age) / kDecayUs)) * r.peak;
}

float level_of(const LevelFeed& feed, const LevelMeters& meters, std::int64_t now_us) {
  if (feed.kind == 1) {
    const zelmor_api::frames::MeterReading slot = meters.mix(feed.index % 17);
    if (slot.last_us >= 0 && std::max<std::int64_t>(0, now_us - slot.last_us) <= kFreshUs)
      return *decayed(slot, now_us);
  }
  float level = 0;
  for (const FeedMeter& m : feed.meters) {
    const float value = decayed(meters.channel(m.meter), now_us).value_or(0.0F);
    const float weighted = m.weight * value;
    level = std::isnan(level) ? weighted : std::max(level, weighted);
  }
  return level;
}

}  // namespace

void Feeds::set(std::vector<LevelFeed> list, double t, double q) {
  std::lock_guard held(lock);
  tempo = t;
  quantum = q;
  feeds = std::move(list);
  // Written while the lock is held, so concurrent writers publish their pairs in the same order as
  // they set the fields.
  latest.write(TempoQuantum{t, q});
}

engine::ClockFn clock_of(std::shared_ptr<Feeds> feeds, std::shared_ptr<zelmor_video::live::Live> live,
                         std::shared_ptr<const LevelMeters> meters, LinkClock link, engine::HostTime start) {
  return [feeds = std::move(feeds), live = std::move(live), meters = std::move(meters), link = std::move(link),
          start](engine::HostTime now) {
    double tempo = 120;
    double quantum = 4;
    const auto now_us = static_cast<std::int64_t>(now.nanos / 1000);
    if (std::unique_lock held(feeds->lock, std::try_to_lock); held.owns_lock()) {
      tempo = feeds->tempo;
      quantum = feeds->quantum;
      for (const LevelFeed& feed : feeds->feeds) live->level(feed.key, level_of(feed, *meters, now_us));
    } else if (auto last = feeds->latest.read()) {
      tempo = last->tempo;
      quantum = last->quantum;
    }
    const double time = now.nanos > start.nanos ? static_cast<double>(now.nanos - start.nanos) / 1e9 : 0.0;
    const auto delay = live->aligned();
    const double delay_s = static_cast<double>(delay.seconds) + delay.nanos / 1e9;
    // Floors only the rate of the beat: at tempo 0, 5 seconds give 5/60 of a beat while the clock
    // still reports 0.
    const double rate = std::max(tempo, 1.0);
    // At tempo 120, 5 s after the start and with a delay of 0.2 s, the beat is 10 and the aligned
    // beat 9.6.
    engine::Clock clock{now, time, rate * time / 60.0, tempo, quantum, (time - delay_s) * rate / 60.0};
    const std::uint64_t delay_ns = delay.seconds * 1'000'000'000ULL + delay.nanos;
    // With an empty link, or one that has no reading, the values computed above stay; the quantum
    // is kept either way.
    if (link)
      if (auto beats = link(now.nanos, now.nanos > delay_ns ? now.nanos - delay_ns : 0)) {
        clock.beat = beats->beat;
        clock.tempo = beats->tempo;
        clock.aligned = beats->aligned;
      }
    return clock;
  };
}

}  // namespace zelmor::video_mixes

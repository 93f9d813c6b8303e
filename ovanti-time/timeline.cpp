#include "ovanti-time/timeline.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ovanti_time::timeline {

namespace {
constexpr double kNanosPerMinute = 60'000'000'000.0;
constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();
}  // namespace

double clamp_bpm(double bpm) {
  if (std::isnan(bpm)) return kDefaultBpm;
  return std::clamp(bpm, kMinBpm, kMaxBpm);
}

HostTime host_time_of(double nanos) {
  if (std::isnan(nanos)) return {0};
  const double r = std::round(nanos);
  if (r <= 0.0) return {0};
  // 2^64 is the first double above the range.
  if (r >= 18446744073709551616.0) return {kTop};
  return {static_cast<std::uint64_t>(r)};
}

const Segment& Timeline::in_force_at(HostTime t) const {
  auto it = std::upper_bound(segments.begin(), segments.end(), t,
                             [](HostTime v, const Segment& s) { return v < s.time; });
  return it == segments.begin() ? segments.front() : *(it - 1);
}

const Segment& Timeline::in_force_at_beat(double beat) const {
  auto it = std::upper_bound(segments.begin(), segments.end(), beat,
                             [](double v, const Segment& s) { return v < s.beat; });
  return it == segments.begin() ? segments.front() : *(it - 1);
}

double Timeline::beat_at(HostTime t) const {
  const Segment& s = in_force_at(t);
  const auto diff = static_cast<std::int64_t>(t.nanos - s.time.nanos);
  return s.beat + static_cast<double>(diff) * s.bpm / kNanosPerMinute;
}

HostTime Timeline::time_at(double beat) const {
  const Segment& s = in_force_at_beat(beat);
  const double nanos = static_cast<double>(s.time.nanos) + (beat - s.beat) * kNanosPerMinute / s.bpm;
  if (std::isnan(nanos)) return s.time;
  return host_time_of(nanos);
}

bool Timeline::playing_at(HostTime t) const { return in_force_at(t).playing; }

double Timeline::bar() const { return quantum > 0.0 ? quantum : 4.0; }

double Timeline::step(Unit unit) const {
  switch (unit.kind) {
    case Unit::Kind::Beat:
      return 1.0;
    case Unit::Kind::Bar:
      return bar();
    case Unit::Kind::Bars:
      return bar() * static_cast<double>(std::max<std::uint32_t>(unit.bars, 1));
    case Unit::Kind::Beats:
      // max() would pass a NaN through; the step must stay positive.
      return unit.beats > 0.000001 ? unit.beats : 0.000001;
  }
  return 1.0;
}

double Timeline::next(HostTime t, Unit unit) const {
  const double s = step(unit);
  return (std::floor(beat_at(t) / s) + 1.0) * s;
}

Timeline Timeline::shifted(std::int64_t nanos) const {
  Timeline out = *this;
  for (Segment& s : out.segments) {
    if (nanos < 0) {
      const std::uint64_t back = nanos == std::numeric_limits<std::int64_t>::min()
                                     ? std::uint64_t{1} << 63
                                     : static_cast<std::uint64_t>(-nanos);
      s.time.nanos = s.time.nanos > back ? s.time.nanos - back : 0;
    } else {
      const auto ahead = static_cast<std::uint64_t>(nanos);
      s.time.nanos = kTop - s.time.nanos < ahead ? kTop : s.time.nanos + ahead;
    }
  }
  out.revision = revision + 1;
  return out;
}

Timeline Timeline::with_change(HostTime t, Change change) const {
  Timeline out = *this;
  out.revision = revision + 1;
  if (change.kind == Change::Kind::Quantum) {
    out.quantum = change.value;
    return out;
  }
  const Segment& now = in_force_at(t);
  double beat = beat_at(t);
  double bpm = now.bpm;
  bool playing = now.playing;
  switch (change.kind) {
    case Change::Kind::Tempo:
      bpm = clamp_bpm(change.value);
      break;
    case Change::Kind::Start:
      playing = true;
      break;
    case Change::Kind::Stop:
      playing = false;
      break;
    case Change::Kind::Beat:
      beat = change.value;
      break;
    case Change::Kind::Quantum:
      break;
  }
  std::erase_if(out.segments, [t](const Segment& s) { return s.time >= t; });
  out.segments.push_back(Segment{t, beat, bpm, playing});
  return out;
}

}  // namespace ovanti_time::timeline

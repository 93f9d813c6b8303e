/*
 * Maps local time to upstream time through a piecewise linear curve of delay over local time, and
 * bakes the result into a second timeline. delay() and slope() read the curve, here() inverts it,
 * and rebuild() merges curve points and upstream segments into delayed_. Whatever changes the
 * curve or the upstream must end in rebuild(), or delayed_ goes stale. The lookups rely on a curve
 * that is non-empty and sorted by time.
 */
#include "ovanti-time/follow.hpp"

#include <algorithm>
#include <cmath>

namespace ovanti_time::follow {

namespace {

// The negated test sends NaN to zero along with negatives, and the cap lies just under the int64
// maximum, so the cast stays defined.
std::chrono::nanoseconds whole(double nanos) {
  if (!(nanos > 0.0)) return std::chrono::nanoseconds{0};
  return std::chrono::nanoseconds{static_cast<std::int64_t>(std::min(std::round(nanos), 9.2e18))};
}

// In floating point a time minus a delay can fall below zero, where the unsigned count would wrap.
double as_double(HostTime t) { return static_cast<double>(t.nanos); }

}  // namespace

Follow::Follow(timeline::Timeline upstream, std::chrono::nanoseconds delay)
    : upstream_(std::move(upstream)),
      curve_{Point{{0}, static_cast<double>(delay.count())}},
      delayed_(upstream_) {
  rebuild();
}

void Follow::set(std::chrono::nanoseconds delay) {
  curve_ = {Point{{0}, static_cast<double>(delay.count())}};
  rebuild();
}

void Follow::set_upstream(timeline::Timeline upstream) {
  upstream_ = std::move(upstream);
  rebuild();
}

double Follow::delay(double t) const {
  if (t < as_double(curve_.front().time)) return curve_.front().delay;
  // Strictly after t, so of two points at one time the later wins.
  auto it = std::upper_bound(curve_.begin(), curve_.end(), t,
                             [](double v, const Point& p) { return v < as_double(p.time); });
  const Point& a = *(it - 1);
  if (it == curve_.end()) return a.delay;
  const Point& b = *it;
  const double span = as_double(b.time) - as_double(a.time);
  if (span <= 0.0) return b.delay;
  return a.delay + (b.delay - a.delay) * (t - as_double(a.time)) / span;
}

double Follow::slope(double t) const {
  if (t < as_double(curve_.front().time)) return 0.0;
  auto it = std::upper_bound(curve_.begin(), curve_.end(), t,
                             [](double v, const Point& p) { return v < as_double(p.time); });
  if (it == curve_.end()) return 0.0;
  const Point& a = *(it - 1);
  const Point& b = *it;
  const double span = as_double(b.time) - as_double(a.time);
  return span > 0.0 ? (b.delay - a.delay) / span : 0.0;
}

std::chrono::nanoseconds Follow::delay_at(HostTime t) const { return whole(delay(as_double(t))); }

std::chrono::nanoseconds Follow::target() const { return whole(curve_.back().delay); }

bool Follow::slewing(HostTime t) const {
  if (t < curve_.front().time || t >= curve_.back().time) return false;
  auto it = std::upper_bound(curve_.begin(), curve_.end(), t, [](HostTime v, const Point& p) { return v < p.time; });
  if (it == curve_.end()) return false;
  return (it - 1)->delay != it->delay;
}

HostTime Follow::here(HostTime u) const {
  const double ud = as_double(u);
  const Point* found = nullptr;
  std::size_t index = 0;
  // Ends on the last point whose upstream moment, its time minus its delay, is not past u.
  for (std::size_t i = 0; i < curve_.size(); ++i) {
    if (as_double(curve_[i].time) - curve_[i].delay <= ud) {
      found = &curve_[i];
      index = i;
    }
  }
  if (found == nullptr) return timeline::host_time_of(ud + curve_.front().delay);
  double s = 0.0;
  if (index + 1 < curve_.size()) {
    const Point& next = curve_[index + 1];
    const double span = as_double(next.time) - as_double(found->time);
    if (span > 0.0) s = (next.delay - found->delay) / span;
  }
  const double l = as_double(found->time);
  // Solves t - delay(t) = u on that piece; slew() keeps s within 0.01, so the divisor stays near
  // one.
  return timeline::host_time_of(l + (ud + found->delay - l) / (1.0 - s));
}

void Follow::rebuild() {
  const HostTime t0 = here(upstream_.segments.front().time);
  std::vector<HostTime> times;
  times.reserve(upstream_.segments.size() + curve_.size());
  for (const auto& s : upstream_.segments) times.push_back(here(s.time));
  for (const auto& p : curve_) times.push_back(p.time);
  // Nothing upstream exists before its first segment, so earlier curve points get no segment.
  std::erase_if(times, [t0](HostTime t) { return t < t0; });
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());

  std::vector<timeline::Segment> segments;
  segments.reserve(times.size());
  for (HostTime t : times) {
    const double td = as_double(t);
    const HostTime u = timeline::host_time_of(td - delay(td));
    const timeline::Segment& up = upstream_.in_force_at(u);
    // Read as signed, so a u rounded to just before the segment gives a small step back, not a
    // huge leap.
    const auto diff = static_cast<std::int64_t>(u.nanos - up.time.nanos);
    const double beat = up.beat + static_cast<double>(diff) * up.bpm / 60'000'000'000.0;
    segments.push_back({t, beat, (1.0 - slope(td)) * up.bpm, up.playing});
  }
  delayed_.segments = std::move(segments);
  delayed_.quantum = upstream_.quantum;
  // Counts on from its own value, not from the revision of a new upstream.
  delayed_.revision += 1;
}

void Follow::slew(HostTime at, std::chrono::nanoseconds to) {
  const double m = static_cast<double>(to.count());
  double t = as_double(at);
  // Read before any points are dropped, since they define it.
  const double c = delay(t);
  auto drop_from = [this](HostTime from) {
    std::erase_if(curve_, [from](const Point& p) { return p.time >= from; });
  };
  if (std::abs(m - c) < 1.0) {
    drop_from(at);
    if (curve_.empty()) curve_.push_back({{0}, c});
    curve_.push_back({at, m});
    rebuild();
    return;
  }
  HostTime start = at;
  // A growing delay starts at once.
  if (m <= c) start = std::max(at, delayed_.time_at(delayed_.next_bar(at)));
  t = as_double(start);
  const double u = delay(t);
  const double tempo = std::max(delayed_.in_force_at(start).bpm, 1.0);
  double bars = delayed_.quantum > 0.0 ? 8.0 * delayed_.quantum * 60'000'000'000.0 / tempo : 1'920'000'000'000.0 / tempo;
  const double least = std::abs(m - u) / 0.01;
  // The NaN check comes first because std::max would return a NaN first argument. A 1 s change
  // needs 100 s, more than the 16 s of eight four-beat bars at 120 BPM.
  const double length = std::isnan(bars) ? least : std::max(bars, least);
  drop_from(start);
  if (curve_.empty()) curve_.push_back({{0}, u});
  // Pins the delay already reached, so a ramp cut short keeps its slope up to here.
  curve_.push_back({start, u});
  curve_.push_back({timeline::host_time_of(t + length), m});
  // Times before the oldest point kept then read that point's delay.
  if (curve_.size() > kMaxPoints) curve_.erase(curve_.begin(), curve_.end() - kMaxPoints);
  rebuild();
}

}  // namespace ovanti_time::follow

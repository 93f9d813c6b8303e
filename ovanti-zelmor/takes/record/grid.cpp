/*
 * Lays a take's clock segments out as bar lines, answers beat and bar questions on them, and sorts
 * recorded addresses into held values, one-shot events and those a replay drops. Grid::make fills
 * `segments` and `lines`; the lookups after it are binary searches, so both lists must be in
 * rising time. snapshot_at uses is_skipped and is_event to keep held values alone.
 */
#include "ovanti-zelmor/takes/record/grid.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "ovanti-zelmor/takes/record/recorder.hpp"

namespace zelmor::takes {
namespace {

// The negated test sends NaN to 0 along with the negatives; 1.8e19 lies just under 2^64, so the
// cast stays in range.
std::uint64_t rounded_time(double t) {
  const double r = std::round(t);  // halves away from zero
  if (!(r > 0)) return 0;
  if (r >= 1.8e19) return UINT64_MAX;
  return static_cast<std::uint64_t>(r);
}

bool ends_with_any(std::string_view s, std::initializer_list<std::string_view> ends) {
  return std::any_of(ends.begin(), ends.end(), [&](std::string_view e) { return s.ends_with(e); });
}

}  // namespace

// Both times become double before the subtraction, since an unsigned one would wrap for a time
// before the segment. Beat 8 at 2 s and tempo 120 give beat 7 at 1.5 s.
double beat_in(const ClockSegment& s, std::uint64_t t_us) {
  return s.beat + (static_cast<double>(t_us) - static_cast<double>(s.t_us)) * s.tempo / kMicrosPerMinute;
}

Grid Grid::make(const std::vector<ClockSegment>& take_segments, std::uint64_t end, double default_quantum) {
  Grid g;
  // A tempo or beat off the scale (infinite, not a number) counts as none:
  // nothing could be placed on it.
  for (const ClockSegment& s : take_segments)
    if (s.tempo > 0 && std::isfinite(s.tempo) && std::isfinite(s.beat)) g.segments.push_back(s);
  if (g.segments.empty())
    g.segments.push_back(ClockSegment{
        .t_us = 0, .tempo = 120.0, .beat = 0.0, .quantum = default_quantum, .mode = 0, .playing = true});
  g.quantum = std::max(g.segments.back().quantum, 1.0);
  // std::max hands back a NaN given as its first argument, and infinity too, so both are caught
  // here.
  if (!std::isfinite(g.quantum)) g.quantum = std::max(default_quantum, 1.0);
  for (std::size_t i = 0; i < g.segments.size(); ++i) {
    const ClockSegment& s = g.segments[i];
    // The first segment is stretched back to take time 0, so the time before it has bar lines too.
    const std::uint64_t h = i == 0 ? 0 : s.t_us;
    const std::uint64_t e_time = i + 1 < g.segments.size() ? g.segments[i + 1].t_us : end;
    if (h >= e_time) continue;
    const double top = beat_in(s, e_time) - 1e-9;
    // The 1e-9 margins absorb rounding at both ends: with quantum 4, a segment from beat 8 to 16
    // gets lines at 8 and 12, and the line at 16 is left to the next segment.
    double e = std::ceil(beat_in(s, h) / g.quantum - 1e-9);
    while (g.quantum * e < top) {
      const double u = g.quantum * e;
      std::uint64_t t = rounded_time((u - s.beat) * kMicrosPerMinute / s.tempo + static_cast<double>(s.t_us));
      // Rounding must not push a line out of its stretch, or the times would stop rising.
      t = std::clamp(t, h, e_time);
      g.lines.emplace_back(t, u);
      // Bars so far out that one more is the same number end the stretch.
      if (e + 1 == e) break;
      e += 1;
    }
  }
  return g;
}

const ClockSegment& Grid::in_force(std::uint64_t t_us) const {
  // Of segments that begin at the same time the last one wins; make leaves at least one, so
  // front() exists.
  auto after = std::upper_bound(segments.begin(), segments.end(), t_us,
                                [](std::uint64_t t, const ClockSegment& s) { return t < s.t_us; });
  return after == segments.begin() ? segments.front() : *(after - 1);
}

double Grid::beat_at(std::uint64_t t_us) const {
  return beat_in(in_force(t_us), t_us);
}

// k counts the lines at or before the time: with lines at beats 0, 4 and 8, beat 6 gives k = 2 and
// bar 2.5. Before a first line at beat 4, beat 3 gives 0.75.
double Grid::bar_at(std::uint64_t t_us) const {
  const double b = beat_at(t_us);
  if (lines.empty()) return 1.0 + b / quantum;
  const auto k = static_cast<std::size_t>(
      std::upper_bound(
          lines.begin(), lines.end(), t_us,
          [](std::uint64_t t, const std::pair<std::uint64_t, double>& l) { return t < l.first; }) -
      lines.begin());
  if (k == 0) return 1.0 - (lines.front().second - b) / quantum;
  return static_cast<double>(k) + std::clamp((b - lines[k - 1].second) / quantum, 0.0, 0.999);
}

bool is_event(std::string_view a) {
  if (a == "/zelmor/local/clock/onbeat") return true;
  if (ends_with_any(a, {"/press", "/tap", "/recenter", "/onset", "/raw", "/ump", "/step"})) return true;
  if (a.find("/midi/") != std::string_view::npos)
    return ends_with_any(a, {"/release", "/detach", "/reset"}) ||
           a.find("/release/attr/") != std::string_view::npos;
  return false;
}

bool is_skipped(std::string_view a) {
  if (a.size() < 12) return false;
  if (a.starts_with("/zelmor/hub/") || a.starts_with("/zelmor/local/clock/")) return true;
  constexpr std::string_view action = "/zelmor/action/";
  if (!a.starts_with(action)) return false;
  const std::string_view rest = a.substr(action.size());
  const std::size_t slash = rest.find('/');
  // Something must follow the layer: "/zelmor/action/vibe/x" is skipped, "/zelmor/action/vibe/" is
  // not.
  if (slash == std::string_view::npos || slash + 1 == rest.size()) return false;
  const std::string_view layer = rest.substr(0, slash);
  return layer == "inputs" || layer == "outputs" || layer == "routing" || layer == "vibe" ||
         layer == "mappings";
}

std::vector<Event> snapshot_at(const Take& take, std::uint64_t t_us) {
  std::vector<std::string> order;
  std::map<std::string, std::size_t, std::less<>> latest;
  // Stops at the first event at or after `t_us`, which relies on the events being in time order.
  for (std::size_t i = 0; i < take.events.size() && take.events[i].t_us < t_us; ++i) {
    const std::string& address = take.events[i].message.address;
    if (is_skipped(address) || is_event(address)) continue;
    // The map is sorted by address, so `order` keeps the first appearances while the map holds the
    // index of the latest event.
    auto [at, fresh] = latest.try_emplace(address, i);
    if (fresh)
      order.push_back(address);
    else
      at->second = i;
  }
  std::vector<Event> out;
  out.reserve(order.size());
  for (const std::string& address : order) out.push_back(take.events[latest.find(address)->second]);
  return out;
}

std::pair<std::string, zelmor_api::state::InputKind> recorded_channel(const Take& take, const Event& event) {
  using zelmor_api::state::InputKind;
  if (auto origin = take.origins.find(event.origin); origin != take.origins.end()) {
    if (auto channel = Origin::channel_of(origin->second)) {
      const bool midi = std::string_view(event.message.address).starts_with("/zelmor/local/midi/");
      return {*channel, midi ? InputKind::midi : InputKind::osc};
    }
  }
  return {"osc", InputKind::osc};
}

}  // namespace zelmor::takes

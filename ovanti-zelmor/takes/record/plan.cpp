/*
 * Turns the bars a replay asks for into take times, then follows the replay as a chain of passes
 * over the take. bounds settles where the first pass starts and where the loop lies; locate finds
 * the place for a moment and steps the plan forward, asking seam for the pass after the current
 * one; clock reads tempo, beat and phase from that place. Since locate and clock move the plan,
 * times should be asked in rising order; it remembers just one pass back.
 */
#include "ovanti-zelmor/takes/record/plan.hpp"

#include <fmt/format.h>

#include <cmath>

namespace zelmor::takes {
namespace {

std::int64_t round_i64(double v) {
  return static_cast<std::int64_t>(std::llround(v));
}

}  // namespace

// Holds the checks that need no grid. For the loop 3 to 5, a start at bar 1 or 4 passes and one at
// 5 is refused; a start at bar 0 is left for bounds to refuse.
std::optional<std::string> impossible_bars(const ReplayBars& bars, const BarNames& names) {
  if (bars.loop_bars) {
    const auto [a, z] = *bars.loop_bars;
    if (a == 0 || a >= z)
      return fmt::format("{} wants {}, first < second, from 1", names.loop, names.loop_form);
  }
  if (bars.loop_bars && bars.from_bar && *bars.from_bar >= bars.loop_bars->second)
    return fmt::format("{} must lie before the loop's end", names.from);
  return std::nullopt;
}

std::expected<Bounds, std::string> bounds(const Grid& grid, const ReplayBars& bars, std::uint64_t end) {
  const std::size_t lines = grid.lines.size();
  auto no_bar = [&](std::uint32_t bar) {
    return std::unexpected(fmt::format("the take has {} bar line(s); there is no bar {}", lines, bar));
  };
  if (auto why = impossible_bars(bars, kFlagBars)) return std::unexpected(std::move(*why));
  Bounds b;
  if (bars.loop_bars) {
    const auto [a, z] = *bars.loop_bars;
    if (a > lines) return no_bar(a);
    if (z > lines) return no_bar(z);
    // Bar n begins at lines[n - 1]. The loop ends where its second bar begins, so 2 to 4 plays
    // bars 2 and 3.
    b.loop_start = grid.lines[a - 1].first;
    b.loop_end = grid.lines[z - 1].first;
  } else {
    b.loop_start = 0;
    b.loop_end = end;
  }
  if (bars.from_bar) {
    const std::uint32_t f = *bars.from_bar;
    if (f == 0 || f > lines) return no_bar(f);
    b.start = grid.lines[f - 1].first;
  } else {
    b.start = b.loop_start;
  }
  // Compared again as times, since a bar line can lie at the very end of the take and would leave
  // a pass without length.
  if (b.start >= b.loop_end) return std::unexpected(std::string("--from must lie before the loop's end"));
  return b;
}

std::pair<double, double> Plan::end_beat(const Grid& grid, std::uint64_t end, double beat_offset) {
  // The end is exclusive: a segment that begins right at it has no part in the pass, so the one in
  // force 1 µs earlier is carried on to the end.
  const ClockSegment& s = grid.in_force(end == 0 ? 0 : end - 1);
  return {beat_offset + beat_in(s, end), s.tempo};
}

Pass Plan::seam(std::int64_t h) {
  auto [c, tempo] = end_beat(*grid, current.take_end, current.beat_offset);
  std::optional<ovanti_link::session::SessionState> session;
  if (link) {
    session = link();
    if (!session->joined) session.reset();
  }
  if (session) {
    const auto& tl = session->timeline;
    // With a joined session its beat at `h` replaces the take's own. At 500000 µs a beat and a
    // beat origin of 2000000, 1 s after the time origin is beat 4.
    c = static_cast<double>(h + session->offset - tl.time_origin) / static_cast<double>(tl.micros_per_beat) +
        static_cast<double>(tl.beat_origin) / 1'000'000.0;
  }
  const double q = grid->quantum;
  const double head = grid->beat_at(loop_start);
  // The wait until the beat stands at the same place in the bar as the loop's head. With q 4, head
  // 0 and c 6.5, fmod gives -2.5, lifted to 1.5, so the pass starts on beat 8.
  double wait = std::fmod(head - c, q);
  if (wait < 0) wait += q;
  // A wait within rounding of 0 or of a whole bar counts as none; otherwise noise could add a
  // silent bar.
  if (wait < 1e-6 || wait > q - 1e-6) wait = 0;
  std::int64_t start = 0;
  if (session && wait > 0) {
    const auto& tl = session->timeline;
    // The beat conversion above turned round, so that the start follows the session's tempo, not
    // the take's.
    start = tl.time_origin +
            round_i64(static_cast<double>(tl.micros_per_beat) *
                      (c + wait - static_cast<double>(tl.beat_origin) / 1'000'000.0)) -
            session->offset;
  } else {
    start = h + round_i64(wait * kMicrosPerMinute / tempo);
  }
  // Rounding must not start a pass before the last one has ended.
  start = std::max(start, h);
  // The last value is the beat offset: added to the take's beat at the loop's head it gives c +
  // wait, so the beat count runs on across the seam.
  return Pass{current.number + 1, start, loop_start, loop_end, c + wait - head};
}

Location Plan::locate(std::int64_t now) {
  for (;;) {
    if (now < current.start) {
      if (previous && previous->start <= now && now < previous->end())
        return Running{*previous, static_cast<std::uint64_t>(now - previous->start) + previous->take_from};
      // Before the very first pass there is no previous one, so `current` stands in; clock knows
      // this case by `now` lying before that pass's start.
      return Waiting{previous ? *previous : current, current.start};
    }
    if (now < current.end())
      return Running{current, static_cast<std::uint64_t>(now - current.start) + current.take_from};
    // Worked out once and kept, so a session that changes during the wait does not move the start.
    // The loop lets a late call step over several passes.
    if (!next) next = seam(current.end());
    if (now < next->start) return Waiting{current, next->start};
    previous = current;
    current = *next;
    next.reset();
  }
}

Sample Plan::clock(std::int64_t now) {
  const Location where = locate(now);
  Sample s;
  if (const auto* r = std::get_if<Running>(&where)) {
    const ClockSegment& seg = grid->in_force(r->position);
    s.tempo = seg.tempo;
    s.running = seg.playing;
    s.beat = r->pass.beat_offset + grid->beat_at(r->position);
  } else {
    const auto& w = std::get<Waiting>(where);
    if (now < w.pass.start) {
      const ClockSegment& seg = grid->in_force(w.pass.take_from);
      s.tempo = seg.tempo;
      s.running = seg.playing;
      // Counts in to the first pass: at tempo 120, 1 s before the start reads 2 beats below its
      // first beat.
      s.beat = w.pass.beat_offset + grid->beat_at(w.pass.take_from) -
               static_cast<double>(w.resume - now) * seg.tempo / kMicrosPerMinute;
    } else {
      const auto [beat, tempo] = end_beat(*grid, w.pass.take_end, w.pass.beat_offset);
      s.tempo = tempo;
      s.running = grid->in_force(w.pass.take_end == 0 ? 0 : w.pass.take_end - 1).playing;
      // The time since the pass ran out: one playing 0 to 8 s of the take and started at 10 s is
      // 0.5 s past its end at 18.5 s, which adds 1 beat at tempo 120.
      const double past = static_cast<double>(now - w.pass.start) + static_cast<double>(w.pass.take_from) -
                          static_cast<double>(w.pass.take_end);
      s.beat = beat + past * tempo / kMicrosPerMinute;
    }
  }
  // Rounding down keeps the phase from 0 up to 1 for negative beats too: -0.25 gives 0.75.
  s.phase = s.beat - std::floor(s.beat);
  return s;
}

}  // namespace zelmor::takes

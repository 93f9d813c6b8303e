#include "ovanti-zelmor/beat/link/local.hpp"

#include <cmath>

namespace zelmor::link {

using ovanti_link::round_i64;

double LocalLine::tempo() const {
  const double mpb = micros_per_beat < 2 ? 1.0 : static_cast<double>(micros_per_beat);
  return 60'000'000.0 / mpb;
}

double LocalLine::beat() const { return static_cast<double>(beat_origin) / 1'000'000.0 + extra_beats; }

std::int64_t link_micros(const ovanti_link::clock::HostClock& clock, ovanti_time::HostTime t) {
  return clock.micros(t.instant());
}

std::optional<LocalLine> Own::line() const {
  if (own_.status != ovanti_link::session::Status::Joined || own_.timeline.micros_per_beat <= 0) return std::nullopt;
  LocalLine l;
  l.micros_per_beat = own_.timeline.micros_per_beat;
  l.beat_origin = own_.timeline.beat_origin;
  l.time_origin = own_.timeline.time_origin;
  l.origin_host = host_time(clock_, own_.timeline.time_origin - own_.offset);
  l.peers = own_.peers;
  if (own_.start_stop) l.playing = own_.start_stop->playing;
  return l;
}

void Own::commit(ovanti_time::HostTime t, double tempo, double beat, double) {
  if (!std::isfinite(tempo) || !std::isfinite(beat)) return;
  own_.timeline = ovanti_link::timeline::Timeline::at(tempo, beat, link_micros(clock_, t) + own_.offset);
}

void Own::set_playing(bool playing, ovanti_time::HostTime t) {
  const std::int64_t at = link_micros(clock_, t) + own_.offset;
  own_.start_stop = ovanti_link::wire::StartStop{playing, round_i64(own_.timeline.beat_at(at) * 1'000'000.0), at};
}

std::optional<LocalLine> Bridged::line() const {
  const ovanti_link::session::LocalState s = session_.local();
  if (!s.joined) return std::nullopt;
  LocalLine l;
  l.micros_per_beat = s.timeline.micros_per_beat;
  l.beat_origin = s.timeline.beat_origin;
  l.time_origin = s.timeline.time_origin;
  l.origin_host = host_time(session_.clock(), s.timeline.time_origin - s.offset);
  l.peers = s.peers;
  l.extra_beats = s.beat_offset;
  if (s.start_stop) l.playing = s.start_stop->playing;
  return l;
}

void Bridged::commit(ovanti_time::HostTime t, double tempo, double beat, double quantum) {
  session_.propose_timeline(link_micros(session_.clock(), t), tempo, beat, quantum);
}

void Bridged::set_playing(bool playing, ovanti_time::HostTime t) {
  session_.propose_start_stop(playing, link_micros(session_.clock(), t));
}

}  // namespace zelmor::link

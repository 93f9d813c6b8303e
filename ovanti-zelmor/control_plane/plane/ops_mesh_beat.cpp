// The mesh part's side of the band's beat: the hub's own beat, as Link last
// reported it, led into the band, and what `mesh_peers` says of the beat the
// mesh plays, how late it plays it, the bridge steering the local Link
// session and the clock the hub follows.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "ovanti-mix/link.hpp"
#include "ovanti-time/host_time.hpp"
#include "ovanti-zelmor/beat/link/generator.hpp"
#include "ovanti-zelmor/control_plane/plane/store_mesh.hpp"
#include "ovanti-zelmor/mesh/service/mesh.hpp"

namespace zelmor::plane::parts {

namespace {

using ovanti_time::HostTime;
using ovanti_time::timeline::Segment;
using ovanti_time::timeline::Timeline;

// Below this the band's line is the one already led: Link's reports jitter
// by far less, and the mesh is not asked to re-send its map for noise.
constexpr double kLeadTolerance = 0.001;
// How far ahead of its bar line a tempo set on the band's leader is laid.
constexpr std::chrono::nanoseconds kTempoAhead = std::chrono::milliseconds(250);

// A report's hub-clock microseconds as host time, saturating at the top.
HostTime host_of_micros(std::uint64_t micros) {
  const std::uint64_t base = ovanti_time::epoch().nanos;
  constexpr std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
  if (micros > (top - base) / 1000) return HostTime{top};
  return HostTime{micros * 1000 + base};
}

Timeline line_of(const zelmor_api::state::LinkStatus& heard) {
  Segment first;
  first.time = host_of_micros(heard.ts);
  first.beat = heard.beat;
  first.bpm = heard.bpm;
  first.playing = heard.playing;
  return Timeline(first, heard.quantum > 0 ? heard.quantum : 4.0);
}

bool same_line(const Timeline& held, const Timeline& next, HostTime now) {
  if (held.segments.empty() || next.segments.empty()) return false;
  const Segment& a = held.segments.back();
  const Segment& b = next.segments.back();
  return a.bpm == b.bpm && a.playing == b.playing && held.quantum == next.quantum &&
         std::abs(held.beat_at(now) - next.beat_at(now)) < kLeadTolerance;
}

std::optional<zelmor_api::mesh::ClockSource> clock_words(std::optional<std::uint8_t> source) {
  using zelmor_api::mesh::ClockSource;
  if (!source) return std::nullopt;
  switch (static_cast<link::Source>(*source)) {
    case link::Source::Own:
      return ClockSource::own;
    case link::Source::Session:
      return ClockSource::link;
    case link::Source::Mesh:
      return ClockSource::mesh;
  }
  return std::nullopt;
}

double millis(std::chrono::nanoseconds span) { return std::chrono::duration<double, std::milli>(span).count(); }

}  // namespace

void Mesh::lead_from(const std::optional<zelmor_api::state::LinkStatus>& snapshot, HostTime now) {
  if (!snapshot) return;
  // The first report since Link was told to move the beat: the line it
  // brings was made when it was told, though reported later.
  std::optional<HostTime> made;
  if (told_ && snapshot->ts >= ovanti_time::micros_since_epoch(*told_)) {
    made = told_;
    told_.reset();
  }
  if (adopted_at_ && host_of_micros(snapshot->ts) < *adopted_at_) return;
  adopted_at_.reset();
  Timeline next = line_of(*snapshot);
  const HostTime at{now.nanos / 1000 * 1000};
  if (lead_ && same_line(*lead_, next, at)) return;
  handle()->lead(next, made);
  handed_ = next.segments.back().time;
  lead_ = std::move(next);
}

std::vector<link::LinkCmd> Mesh::adopt(HostTime now) {
  // A change handed ahead waits for Link to report from after its moment.
  if (!lead_ || lead_->segments.empty() || (adopted_at_ && *adopted_at_ <= now) || told_ || handle()->followed())
    return {};
  const std::optional<mesh::Status> status = handle()->status_of(std::nullopt);
  if (!status || status->beat.segments.empty() || status->led != handed_) return {};
  // Only a segment that begins after the line led is a peer's: a status
  // older than the last lead still shows the line before it.
  const Segment& band = status->beat.in_force_at(now);
  std::vector<link::LinkCmd> out;
  if (band.time <= lead_->segments.back().time) {
    // A tempo laid on a coming bar line (a peer's, or this hub's own): the
    // hub's beat (its own, or the Link session it plays) is handed it ahead
    // and takes it at that moment, where the band's other hubs play it too.
    // One the band then lays otherwise is handed again.
    const auto coming = std::find_if(status->beat.segments.begin(), status->beat.segments.end(),
                                     [&](const Segment& s) { return s.time > now; });
    if (coming == status->beat.segments.end() || coming->bpm == band.bpm) return {};
    if (coming_ && coming_->time == coming->time && coming_->bpm == coming->bpm && coming_->beat == coming->beat)
      return {};
    out.emplace_back(link::cmd::Line{coming->time.nanos, coming->beat, coming->bpm});
    coming_ = *coming;
    lead_ = status->beat;
    adopted_at_ = coming->time;
    return out;
  }
  const Segment& led = lead_->in_force_at(now);
  // The tempo from where the band took it, not from now: the leader hears
  // of it a turn or more late, and a change made now would move its beat
  // off the band's line by that lateness times the change of tempo.
  if (band.bpm != led.bpm) out.emplace_back(link::cmd::Line{band.time.nanos, band.beat, band.bpm});
  if (band.playing != led.playing) out.emplace_back(link::cmd::Playing{band.playing});
  if (out.empty()) return out;
  lead_ = status->beat;
  adopted_at_ = now;
  coming_.reset();
  return out;
}

bool Mesh::ask_tempo(double bpm) {
  mesh::Mesh& h = *handle();
  if (!runs() || h.followed() || h.clock_source() != static_cast<std::uint8_t>(link::Source::Own)) return false;
  const std::optional<mesh::Status> status = h.status_of(std::nullopt);
  if (!status || status->peers.empty() || status->beat.segments.empty()) return false;
  // Far enough ahead that every hub of the band has the change before it
  // plays it.
  const HostTime ahead{HostTime::now().nanos + kTempoAhead.count()};
  zelmor_mesh::bridge::Step step;
  step.tempo_proposal = true;
  step.tempo = bpm;
  step.tempo_beat = status->beat.next(ahead, ovanti_time::timeline::Unit::bar());
  h.ask(step);
  return true;
}

void Mesh::show_beat(zelmor_api::mesh::MeshPeers& out, const mesh::Status* status) {
  if (status) {
    const HostTime now = HostTime::now();
    const Timeline& line = status->beat;
    zelmor_api::mesh::MeshBeat beat;
    beat.at_us = ovanti_time::micros_since_epoch(now);
    beat.beat = line.beat_at(now);
    beat.bpm = line.in_force_at(now).bpm;
    beat.quantum = line.quantum;
    beat.playing = line.playing_at(now);
    out.beat = beat;
    out.delay_ms = millis(status->delay);
    // What the program plays at, once an engine plays it: the hold the mesh
    // asks for is taken only once `main`'s line holds that much sound (a
    // lag that spikes while a session settles may fall again first).
    out.program_delay_ms = audio_ ? audio_->status().program_delay_ms() : millis(status->hold);
    if (status->link) out.link = zelmor_api::mesh::MeshLink{status->link->slewing, status->link->commits,
                                                            status->link->requests};
  }
  out.clock = clock_words(handle()->clock_source());
}

}  // namespace zelmor::plane::parts

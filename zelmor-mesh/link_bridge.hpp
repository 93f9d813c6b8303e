// Couples a hub's local beat session (its own beat or a Link session) to the
// band's timeline. On the hub that leads, what changes locally becomes the
// band's timeline; on a hub that follows, the band's timeline steers the
// local session smoothly, and a local change is proposed up instead of
// taking effect. The bridge keeps no lock: its caller holds the local
// session's lock across every call.
//
// `LinkLine`, the `LocalLink` interface the beat clock implements, `Step`
// (`changes`), `LinkBridge` (`poll`, `lead`, `step`, `engage`, `slewing`,
// `next`: the local session follows the band's timeline shifted 60 s earlier
// at a delay that slews back to 60 s, so its phase glides instead of jumping)
// and `request_lead`. Bands come later. The fuzz target `mesh-session` reads
// control messages and datagram headers; `mesh-wire` also decodes L16 units
// and encodes them back.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "ovanti-time/follow.hpp"
#include "ovanti-time/timeline.hpp"

namespace zelmor_mesh::clock {
struct ClockSync;
}
namespace zelmor_mesh::session {
class Session;
using clock::ClockSync;
}

namespace zelmor_mesh::bridge {

using Timeline = ovanti_time::timeline::Timeline;

// Playing states as a local session states them.
inline constexpr std::uint8_t kStopped = 0;
inline constexpr std::uint8_t kPlaying = 1;
inline constexpr std::uint8_t kUnstated = 2;
// A local playing state not read since the bridge last reset.
inline constexpr std::uint8_t kUnseen = 3;
// The proposal kind of a change a step does not make.
inline constexpr std::uint8_t kNoChange = 5;

// The raw numbers that tell one local line from another.
struct LineId {
  std::int64_t micros_per_beat = 0;
  std::int64_t beat_micros = 0;
  std::uint64_t origin = 0;
  bool operator==(const LineId&) const = default;
};

// One reading of the local session.
struct LinkLine {
  double tempo = 120;
  std::uint64_t host = 0;
  double beat = 0;
  double quantum = 4;
  std::int64_t micros_per_beat = 500'000;
  std::int64_t beat_micros = 0;
  std::uint64_t origin = 0;
  std::uint8_t playing = kUnstated;

  // A divisor below 2 counts as 1.
  static LinkLine of(std::int64_t micros_per_beat, std::int64_t beat_micros, std::uint64_t origin,
                     std::uint64_t host, double quantum, double beat_offset, std::uint8_t playing);
  LineId id() const { return {micros_per_beat, beat_micros, origin}; }
  // The local beat at a host time, on this line.
  double beat_at(std::uint64_t t) const;
  bool operator==(const LinkLine&) const = default;
};

class LocalLink {
 public:
  virtual ~LocalLink() = default;
  // None while the session has no timeline yet.
  virtual std::optional<LinkLine> line() const = 0;
  // The session's timeline passes through `beat` at `host` with `tempo`.
  virtual void commit(std::uint64_t host, double tempo, double beat, double bar) = 0;
  virtual void set_playing(bool playing, std::uint64_t host) = 0;
};

struct Step {
  bool tempo_proposal = false;
  double tempo_beat = 0;
  double tempo = 0;
  double play_beat = 0;
  std::uint8_t play_change = kUnstated;  // 0 stop, 1 start, 2 none
  bool committed = false;

  // As proposal kinds: tempo 0 or 5 (none), play 1 start, 2 stop or 5.
  struct Changes {
    std::uint8_t tempo_kind = kNoChange;
    std::uint8_t play_kind = kNoChange;
    double tempo = 0;
    double tempo_beat = 0;
    double play_beat = 0;
    bool operator==(const Changes&) const = default;
  };
  Changes changes() const;
  bool operator==(const Step&) const = default;
};

// The followed timeline's segment last committed to the local session.
struct Committed {
  std::uint64_t time = 0;
  double beat = 0;
  double tempo = 0;  // 0: nothing committed yet
  std::uint8_t playing = kUnstated;
  bool operator==(const Committed&) const = default;
};

class LinkBridge {
 public:
  // The follower plays the band's timeline moved this much earlier, late by
  // this much: a delay either side of it shifts the local phase both ways.
  static constexpr std::chrono::nanoseconds kShift = std::chrono::seconds(60);

  Step poll(std::uint64_t now, session::Session& session, LocalLink& local);
  Step lead(std::uint64_t now, session::Session& session, LocalLink& local);
  Step step(std::uint64_t now, const Timeline& band, std::chrono::nanoseconds lead, LocalLink& local);
  void engage(std::uint64_t now, const Timeline& band, const LinkLine& line);
  bool slewing(std::uint64_t now) const;
  // The first segment of the followed timeline after `time`.
  std::optional<std::uint64_t> next(std::uint64_t time) const;

  const std::optional<ovanti_time::follow::Follow>& follower() const { return follow_; }
  std::optional<double> pending_tempo() const { return pending_tempo_; }
  std::uint64_t commits() const { return commits_; }

 private:
  void reset();
  void follow(std::uint64_t now, const Timeline& band, std::chrono::nanoseconds delay);
  // The local phase against the follower's at now, in nanoseconds.
  double phase_gap(std::uint64_t now, const LinkLine& line, double bar) const;

  std::optional<LineId> own_line_;
  std::optional<double> pending_tempo_;
  std::optional<ovanti_time::follow::Follow> follow_;
  Committed committed_;
  std::uint64_t band_revision_ = 0;
  std::uint64_t commits_ = 0;
  std::uint8_t band_playing_ = kUnstated;
  std::uint8_t local_playing_ = kUnseen;
};

// How far ahead a following hub times its proposals: its follow delay, the
// mesh clock's error once synced, and a quarter second.
std::chrono::nanoseconds request_lead(const session::Session& session, std::uint64_t now);
// The same from the follow target (none while nothing is followed) and the
// mesh clock.
std::chrono::nanoseconds request_lead(std::optional<std::chrono::nanoseconds> target,
                                      const session::ClockSync& clock);

}  // namespace zelmor_mesh::bridge

// The two local beat sessions a mesh timeline bridge can drive, the hub's
// own beat and the joined Link session, and the turn's choice of which
// clock the hub follows while the band has a timeline. Both sessions speak
// host time outside and Link microseconds inside, meeting through the
// monotonic instant.
//
// The beat-clock generator over Link, the hub's clock signals and the local
// links for the mesh bridge (`link`: `local.hpp`'s `Own` and `Bridged`, the
// mesh library's `LocalLink` over the own beat and over the Link session,
// whose handle the link thread shares with the mesh thread; `OnMesh::step`,
// each turn's choice of the own beat, the Link session or the band's timeline,
// which steers the own beat through a `LinkBridge` until a joined session
// agrees with it to 100 µs or either stands stopped; `band.hpp`'s `Band`, what
// the clock needs of the hub's meshes, `bridge_link`, `followed`, `ask` and
// the clock source, which the mesh handle implements so that the clock stays
// below the mesh wing; the `bridging` builder hands the `Bridged` session
// behind its `LockedLink` to the band at the start, and the turns run at 16
// 667 µs while the band has a timeline and wake for the bridge's next segment.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "ovanti-link/clock.hpp"
#include "ovanti-time/host_time.hpp"
#include "ovanti-zelmor/beat/link/band.hpp"
#include "ovanti-zelmor/beat/link/generator.hpp"
#include "zelmor-mesh/link_bridge.hpp"

namespace zelmor::link {

using zelmor_mesh::bridge::LinkLine;

// Link microseconds of a host time on `clock`.
std::int64_t link_micros(const ovanti_link::clock::HostClock& clock, ovanti_time::HostTime t);

// The own beat (a clock record of the link thread) for the length of a call.
class Own final : public zelmor_mesh::bridge::LocalLink {
 public:
  Own(SessionState& own, const ovanti_link::clock::HostClock& clock, double quantum)
      : own_(own), clock_(clock), quantum_(quantum) {}
  std::optional<LinkLine> line() const override;
  // Tempo held to 20 ..= 999 BPM; the bar plays no part for the own beat.
  void commit(std::uint64_t host, double tempo, double beat, double bar) override;
  void set_playing(bool playing, std::uint64_t host) override;

 private:
  SessionState& own_;
  const ovanti_link::clock::HostClock& clock_;
  double quantum_;
};

// The joined Link session, read and changed through the link thread's
// handle, which the mesh thread steers. The link thread alone keeps the
// handle alive, so the session's goodbye goes out when that thread ends;
// from then on there is no line and nothing to change.
class Bridged final : public zelmor_mesh::bridge::LocalLink {
 public:
  Bridged(std::weak_ptr<Session> session, double quantum) : session_(std::move(session)), quantum_(quantum) {}
  std::optional<LinkLine> line() const override;
  void commit(std::uint64_t host, double tempo, double beat, double bar) override;
  void set_playing(bool playing, std::uint64_t host) override;

 private:
  std::weak_ptr<Session> session_;
  double quantum_;
};

// Which clock a turn of the link thread follows while the band may have a
// timeline: the band's steers the own beat, until a joined Link session
// agrees with it (or either stands stopped) and is taken instead.
class OnMesh {
 public:
  struct Turn {
    Source source = Source::Own;
    // What the own beat's bridge did, for the band to hear of.
    std::optional<zelmor_mesh::bridge::Step> report;
  };
  // `now` in Link microseconds; `session` the turn's view, `own` the own beat.
  Turn step(std::int64_t now, const ovanti_link::clock::HostClock& clock, const SessionState& session,
            SessionState& own, const std::optional<Followed>& band, double quantum);

  const zelmor_mesh::bridge::LinkBridge& bridge() const { return bridge_; }
  bool decided() const { return decided_; }

 private:
  Turn take_session();
  Turn follow(std::int64_t now, const ovanti_link::clock::HostClock& clock, SessionState& own,
              const Followed& band, double quantum);

  zelmor_mesh::bridge::LinkBridge bridge_;
  bool decided_ = false;
  bool engaged_ = false;
};

}  // namespace zelmor::link

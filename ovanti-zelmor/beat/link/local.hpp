// The two local beat sessions a mesh timeline bridge can drive: the hub's
// own beat, and the joined Link session. Both speak host time outside and
// Link microseconds inside, meeting through the monotonic instant.
#pragma once

#include <cstdint>
#include <optional>

#include "ovanti-link/clock.hpp"
#include "ovanti-time/host_time.hpp"
#include "ovanti-zelmor/beat/link/generator.hpp"

namespace zelmor::link {

// A local session's line as the bridge reads it.
struct LocalLine {
  std::int64_t micros_per_beat = 500'000;
  std::int64_t beat_origin = 0;  // micro-beats
  std::int64_t time_origin = 0;  // session microseconds
  ovanti_time::HostTime origin_host;  // the host time of the time origin
  std::size_t peers = 0;
  double extra_beats = 0.0;  // added to the beat at the origin
  std::optional<bool> playing;

  // 60 000 000 ÷ microseconds per beat, a value below 2 counting as 1.
  double tempo() const;
  double beat() const;
  bool operator==(const LocalLine&) const = default;
};

class LocalLink {
 public:
  virtual ~LocalLink() = default;
  virtual std::optional<LocalLine> line() const = 0;
  virtual void commit(ovanti_time::HostTime t, double tempo, double beat, double quantum) = 0;
  virtual void set_playing(bool playing, ovanti_time::HostTime t) = 0;
};

// Link microseconds of a host time on `clock`.
std::int64_t link_micros(const ovanti_link::clock::HostClock& clock, ovanti_time::HostTime t);

// The own beat (a clock record of the link thread) for the length of a call.
class Own final : public LocalLink {
 public:
  Own(SessionState& own, const ovanti_link::clock::HostClock& clock) : own_(own), clock_(clock) {}
  std::optional<LocalLine> line() const override;
  // Tempo held to 20 ..= 999 BPM; the quantum plays no part for the own beat.
  void commit(ovanti_time::HostTime t, double tempo, double beat, double quantum) override;
  void set_playing(bool playing, ovanti_time::HostTime t) override;

 private:
  SessionState& own_;
  const ovanti_link::clock::HostClock& clock_;
};

// The joined Link session, read and changed through its handle.
class Bridged final : public LocalLink {
 public:
  explicit Bridged(Session& session) : session_(session) {}
  std::optional<LocalLine> line() const override;
  void commit(ovanti_time::HostTime t, double tempo, double beat, double quantum) override;
  void set_playing(bool playing, ovanti_time::HostTime t) override;

 private:
  Session& session_;
};

}  // namespace zelmor::link

// The hub's beat clock at run time: a beat of its own until a Link session
// is heard, then the session's; the clock published to every reader of
// `now_cell`, sent as /zelmor/local/clock/… signals, and reported as a
// status to the control plane.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ovanti-base/error.hpp"
#include "ovanti-link/net.hpp"
#include "ovanti-link/session.hpp"
#include "ovanti-rt/latest.hpp"
#include "ovanti-rt/locked_queue.hpp"
#include "ovanti-zelmor/beat/follow/follow.hpp"
#include "ovanti-zelmor/beat/link/band.hpp"
#include "ovanti-zelmor/beat/link/commands.hpp"
#include "ovanti-zelmor/beat/link/link_config.hpp"
#include "ovanti-zelmor/beat/link/signals.hpp"
#include "ovanti-zelmor/shell/rdns/rdns.hpp"
#include "zelmor-api/state/link.hpp"

namespace zelmor::link {

using ovanti_link::session::SessionState;
class OnMesh;

enum class Mode : std::uint8_t { Waiting, Joined, Started };
std::string_view text(Mode mode);  // "Waiting", "Joined", "Started"
zelmor_api::state::LinkMode json_mode(Mode mode);

enum class Source : std::uint8_t { Own, Session, Mesh };
std::string_view words(Source source);  // "its own beat", "the Link session", "the mesh"

// A clock record (the own beat or the session view) read at a Link time.
double beat_at(const SessionState& record, std::int64_t link_micros);
double tempo_of(const SessionState& record);
bool playing(const SessionState& record);
// The Link time at which `beat` falls.
std::int64_t time_of(const SessionState& record, double beat);

// The process-wide latest reading of the clock: the Link clock's origin and
// the record in force. Written only by the link thread.
struct Now {
  ovanti_link::clock::Instant origin{};
  SessionState record;
};
ovanti_rt::latest::Latest<Now>& now_cell();

// What the generator needs of a Link handle (the real one, or a test's).
class Session {
 public:
  virtual ~Session() = default;
  virtual const ovanti_link::clock::HostClock& clock() const = 0;
  virtual std::int64_t now() const = 0;
  virtual SessionState state() const = 0;
  virtual ovanti_link::session::LocalState local() const = 0;
  virtual std::vector<ovanti_link::session::PeerInfo> peers() const = 0;
  virtual void found(double tempo, double beat) = 0;
  virtual void leave() = 0;
  virtual void propose_tempo(std::int64_t at, double tempo) = 0;
  virtual void propose_start_stop(bool playing, std::int64_t at) = 0;
  virtual void propose_timeline(std::int64_t at, double tempo, double beat, double quantum) = 0;
};
std::unique_ptr<Session> over(ovanti_link::net::Link link);

// The control plane's live-event tap, as far as the status goes.
class StatusTap {
 public:
  enum class Sent : std::uint8_t { Sent, Full, Closed };
  virtual ~StatusTap() = default;
  virtual bool has_receivers() const = 0;
  // Never waits; a full tap counts the event as dropped.
  virtual Sent try_send(zelmor_api::state::LinkStatus status) = 0;
};

// One entry of the clock's timeline in a take: the instant it tells of, the
// tempo and beat then, whether the transport ran, the clock's mode (its
// one-byte code is the enum's value) and the beats per bar.
struct TimelineEntry {
  std::chrono::steady_clock::time_point at;
  double tempo = 0;
  double beat = 0;
  bool playing = false;
  Mode mode = Mode::Waiting;
  double quantum = 0;
};

// The take being recorded, as the clock sees it. Called on the link thread:
// `take` may wait briefly for the recorder's lock, `record` never waits.
class TakeTimeline {
 public:
  virtual ~TakeTimeline() = default;
  // Which take is being recorded now (a new identity for every take); none
  // while nothing records.
  virtual std::optional<std::uint64_t> take() = 0;
  // Queues one entry into that take; a full queue counts it as dropped there.
  virtual void record(const TimelineEntry& entry) = 0;
};

// Writes the clock's timeline into a take: an entry when there is none yet,
// when the mode, the tempo or the playing state changed, when the beat moved
// more than a thousandth of a beat off the last entry's line, or when a
// second passed, so that an unchanged clock still writes one a second.
class TimelineTake {
 public:
  // `now` in Link microseconds, `at` the same moment as an instant.
  void record(TakeTimeline& take, const SessionState& record, Mode mode, std::int64_t now,
              std::chrono::steady_clock::time_point at, double quantum);
  // A new take starts afresh.
  void forget() { previous_.reset(); }

 private:
  struct Previous {
    SessionState record;
    Mode mode = Mode::Waiting;
    std::int64_t now = 0;
  };
  std::optional<Previous> previous_;
};

// Generated signals on their way to the router; false once the router is gone.
using SignalSink = std::function<bool(Stamped)>;

// The app holding a measurement socket of this machine, by its UDP port,
// when known yet.
using AppOfPort = std::function<std::optional<std::string>(std::uint16_t)>;

// The peer rows of a status, sorted: peers in this hub's session first, then
// by host (rows without one first), then by node id text. A peer on this
// machine is named by `app_of` of its measurement port.
std::vector<zelmor_api::state::LinkPeer> peer_rows(const std::vector<ovanti_link::session::PeerInfo>& peers,
                                                   const std::vector<ovanti_link::IpAddr>& local_addresses,
                                                   std::int64_t now, const AppOfPort& app_of = {});

// The follower's latest heard beat with its beat time on the Link clock
// (`now` in Link microseconds); none when nothing is heard, or when the
// estimate is more than 2 s older than now.
std::optional<follow::HeardOn> heard_on(const follow::Follow& follow,
                                        const ovanti_link::clock::HostClock& clock, std::int64_t now);

// One link thread's state and its turn, apart from the thread and the wait.
class Turns {
 public:
  static constexpr std::int64_t kFast = 16'667;
  static constexpr std::int64_t kSlow = 250'000;

  Turns(LinkConfig config, Session& link, SignalSink sink, std::shared_ptr<StatusTap> tap = nullptr);
  ~Turns();

  // One turn with these commands; the Link time to wake at, or nothing when
  // the router is gone.
  std::optional<std::int64_t> turn(const std::vector<LinkCmd>& commands, bool clock_wanted);
  // The beat heard in the music moves the own beat or is proposed to the session.
  void follow_with(std::shared_ptr<follow::Follow> follow) { follow_ = std::move(follow); }
  // The take being recorded gets the clock's timeline, and the turns run
  // at the fast period while one records.
  void record_into(std::shared_ptr<TakeTimeline> take) { take_ = std::move(take); }
  // The band's timeline, when there is one to follow, steers the clock.
  void band_with(std::shared_ptr<Band> band) { band_ = std::move(band); }
  // The status names each peer heard from another machine by its host's
  // name, once a lookup in the background has found one.
  void name_hosts_with(rdns::Names<> names) { names_ = std::move(names); }
  // A peer on this machine is named by the app that holds its measurement
  // socket, once a lookup in the background has found it.
  void name_apps_with(rdns::Names<std::uint16_t> apps) { apps_ = std::move(apps); }

  Mode mode() const { return mode_; }
  Source source() const { return source_.value_or(Source::Own); }
  const SessionState& own() const { return own_; }
  const OnMesh& on_mesh() const { return *on_mesh_; }
  // The record in force after the last turn.
  const SessionState& record() const { return record_; }

 private:
  void command(const LinkCmd& c, bool& changed);
  void take_over(const SessionState& view);
  bool signals(const SessionState& record, std::int64_t now, bool clock_wanted);
  void status(const SessionState& view, std::int64_t now, bool changed);
  void session_log(const SessionState& view, std::int64_t now);

  LinkConfig config_;
  Session& link_;
  SignalSink sink_;
  std::shared_ptr<StatusTap> tap_;
  SessionState own_;
  SessionState record_;
  std::optional<Source> source_;
  Mode mode_ = Mode::Waiting;
  std::int64_t next_sample_ = 0;
  std::int64_t last_status_ = 0;
  std::int64_t last_onbeat_ = 0;
  bool prev_running_ = false;
  std::optional<std::string> last_description_;
  std::size_t last_peers_ = 0;
  double remembered_tempo_ = 0.0;
  std::int64_t remembered_at_ = 0;
  std::vector<ovanti_link::IpAddr> addresses_;
  std::optional<std::int64_t> addresses_read_;
  std::shared_ptr<follow::Follow> follow_;
  follow::Driver driver_;
  std::shared_ptr<TakeTimeline> take_;
  std::optional<std::uint64_t> take_id_;
  TimelineTake timeline_;
  std::shared_ptr<Band> band_;
  std::unique_ptr<OnMesh> on_mesh_;
  // A line from a moment still to come (Link microseconds), taken at that
  // moment by the Link session while one is joined, else by the own beat.
  struct Coming {
    std::int64_t at = 0;
    double beat = 0;
    double bpm = 0;
  };
  std::optional<Coming> coming_;
  void take(const Coming& line, bool joined);
  std::optional<rdns::Names<>> names_;
  std::optional<rdns::Names<std::uint16_t>> apps_;
};

// The generator: built with `make`, completed by `steady`, consumed by `start`.
class LinkGenerator {
 public:
  LinkGenerator(LinkConfig config, CommandReceiver commands, std::shared_ptr<StatusTap> tap = nullptr);

  // The take being recorded gets the clock's timeline.
  LinkGenerator recording(std::shared_ptr<TakeTimeline> take) &&;
  LinkGenerator steady(std::shared_ptr<zelmor::steady::Wanted> wanted) &&;
  // The hub's meshes: the Link session is handed to them at the start, and
  // the clock follows the band's timeline while there is one.
  LinkGenerator bridging(std::shared_ptr<Band> band) &&;
  LinkGenerator following(std::shared_ptr<follow::Follow> follow) &&;
  // Also takes the control plane's commands, at its next turn.
  LinkGenerator from_plane(ovanti_rt::Receiver<LinkCmd> commands) &&;
  // The peers of other machines are named by their hosts' names.
  LinkGenerator naming(rdns::Names<> names) &&;
  LinkGenerator naming_apps(rdns::Names<std::uint16_t> apps) &&;
  std::string_view name() const { return "link"; }

  // The running thread; stopping (or dropping) it ends the thread.
  class Running {
   public:
    explicit Running(std::jthread thread) : thread_(std::move(thread)) {}
    void stop() { thread_.request_stop(); }

   private:
    std::jthread thread_;
  };

  // Joins Link on every interface and starts the thread "ovanti-zelmor link".
  ovanti_base::Result<Running> start(SignalSink sink) &&;
  // The same over a given session (tests, and hubs with their own endpoint).
  ovanti_base::Result<Running> start_on(std::unique_ptr<Session> session, SignalSink sink) &&;

 private:
  LinkConfig config_;
  CommandReceiver commands_;
  std::shared_ptr<StatusTap> tap_;
  std::shared_ptr<zelmor::steady::Wanted> wanted_;
  std::shared_ptr<follow::Follow> follow_;
  std::shared_ptr<TakeTimeline> take_;
  std::shared_ptr<Band> band_;
  ovanti_rt::Receiver<LinkCmd> plane_;
  std::optional<rdns::Names<>> names_;
  std::optional<rdns::Names<std::uint16_t>> apps_;
};

// The engine settings the hub joins with.
ovanti_link::session::EngineConfig engine_config(double tempo);

}  // namespace zelmor::link

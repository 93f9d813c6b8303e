// One hub's side of one mesh: the links it holds (at most one per peer), the
// peers it keeps linked across drops, the streams it publishes and hears,
// and the timeline it plays. Everything runs on the mesh thread and nothing
// waits on the network: dials run on short "mesh-dial" threads whose results
// come back through a channel the poll only tries.
//
// `Session`, one hub's side of one mesh, on the mesh thread only:
// `session.cpp` takes links in (crossed dials settle on the lower key's link),
// loses, parts and publishes (`send_to` builds units in a buffer apart from
// the one datagrams are read into; `send_signals` flushes a peer's signal
// outbox onto its link in medium 3; `set_wants` tells every link, and each new
// one, the rules this hub wants, and the poll keeps each peer's as `wants`);
// `session_keep.cpp` keeps peers (`Keep`, the 0.5 s to 30 s back-off, refusals
// given up) and joins through a peer, each dial on a detached "mesh-dial"
// thread whose result comes back through a `DialChannel` the poll only tries;
// `session_intake.cpp` counts each received stream (`RecvTally`: units, lost,
// late, the loss window a gap opens, due when the unit could still have
// played), measures its lag against the timeline played to and steers the
// follow hold (into the follower's delay) and the return hold (to the next bar
// line); `session_feedback.cpp` sends the loss reports once a second
// (`report`), the codec ask (`ask_codec`, kind 5) and a published stream
// described in the codec chosen for one peer (`describe_codec`), and answers
// `lag`, `least_lag_ns`, `spread`, `return_lag`, `tally`, `streams`.
//
// `session_band.cpp` the session's side: `enter_band` through the joined hub
// (recording the session under this hub's name for it), the maker forming its
// band on the first roster, `on_roster` (answered with the members once heard,
// a stranger to a full band parted with reason 1), `dial_band` keeping every
// member not linked (one admitted by its ticket is tied to the band's session
// unless the user admitted it, so ending the session lets it go), `leave` and
// `band`; work that finds the admission locked is held for the next poll.
//
// `session_timeline.cpp` the map it broadcasts, proposals (applied at the next
// bar line on a free hub, sent up unchanged by a following one), the followed
// hub (`followed` starts the clock feed over and pings at once), the ping on
// every link, `place` with its 5 ms continuity test and the once-a-second
// re-basing on the fitted rate; `session_poll.cpp` the poll (accept, every
// link drained by index, the dispatch with the six description rules, pings
// answered whoever sends them, answers sampled only from the followed hub, the
// followed hub's units fed to the rate fit, a link that brought nothing for 3
// s closed and said once (`take_silenced`), parted peers, parting after 1 s,
// dial results and upkeep, held band work (entries, rosters, dialling again,
// kind 7 to `on_roster`, kind 8 recording the goodbye and a full band's
// refusal), the pending map placed once the clock syncs, a clock restart
// placing the map again).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ranges>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ovanti-time/follow.hpp"
#include "ovanti-time/host_time.hpp"
#include "ovanti-time/timeline.hpp"
#include "zelmor-mesh/band.hpp"
#include "zelmor-mesh/clock.hpp"
#include "zelmor-mesh/drift.hpp"
#include "zelmor-mesh/endpoint.hpp"
#include "zelmor-mesh/lag.hpp"
#include "zelmor-mesh/placement.hpp"
#include "zelmor-mesh/session_wire.hpp"
#include "zelmor-mesh/stream.hpp"

namespace zelmor_mesh::signals {
class Outbox;
}  // namespace zelmor_mesh::signals

namespace zelmor_mesh::session {

using Timeline = ovanti_time::timeline::Timeline;
using Follow = ovanti_time::follow::Follow;
using StreamKey = std::pair<PeerId, std::uint16_t>;
using clock::ClockFeed;
using clock::ClockSync;
using drift::RateFit;

inline constexpr std::size_t kBufferBytes = 65'536;
inline constexpr std::uint64_t kCrossedWindowNs = 2'000'000'000;
inline constexpr std::uint64_t kPartingNs = 1'000'000'000;
inline constexpr std::uint64_t kFirstBackoffNs = 500'000'000;
inline constexpr std::uint64_t kLastBackoffNs = 30'000'000'000;
// Every link hears at least the pings of every 250 ms: one that brought
// nothing for this long has stopped carrying, whatever its transport
// still says, and is closed so that a kept peer is dialled anew.
inline constexpr std::uint64_t kSilentNs = 3'000'000'000;
// How long a link of a hub that follows nobody may carry nothing before it
// pings it.
inline constexpr std::uint64_t kQuietPingNs = 1'000'000'000;
// A map whose first beat lands within this of where the placed one said.
inline constexpr std::int64_t kContinuityNs = 5'000'000;
// The placement follows the fitted rate at most once a second, only within
// 0.1 % of 1 and for a move of 1e-7 or more.
inline constexpr std::uint64_t kRebaseNs = 1'000'000'000;
// A proposal laid here while this hub leads is kept this long, so that a
// line of the hub's own made before it was heard but led after it does
// not undo it.
inline constexpr std::uint64_t kProposedKeptNs = 5'000'000'000;
inline constexpr double kMaxDrift = 0.001;
inline constexpr double kMinRateStep = 1e-7;
// How fast the certainty of a clock estimate fades as two hosts' clocks
// drift apart: ten parts in a million.
inline constexpr double kClockAging = 1e-5;
// A cleaner clock estimate moves the placed map only when the two differ by
// more than this.
inline constexpr std::int64_t kClockShiftNs = 20'000;

// A row of `Session::peers`, one per link in link order.
struct Peer {
  std::string name;
  // Only on the followed hub's row, once measured.
  std::optional<std::chrono::nanoseconds> round_trip;
  PeerId key;
  bool followed = false;
  std::uint8_t path = 0;
  bool operator==(const Peer&) const = default;
};

// One kept peer's dialling.
struct Keep {
  std::optional<std::uint64_t> next_at;
  std::optional<MeshError> last_error;
  std::string name;
  std::uint64_t backoff = kFirstBackoffNs;
  std::uint64_t since = 0;
  std::uint64_t token = 0;
  std::uint32_t failures = 0;
  bool follow = false;
  bool dialling = false;
  bool given_up = false;
};

struct Keeping {
  enum class State : std::uint8_t { Linked, Dialling, Failing, GaveUp };
  State state = State::Dialling;
  std::uint32_t failures = 0;
  // Failing and GaveUp only.
  std::optional<MeshError> error;
  bool operator==(const Keeping&) const = default;
};

struct Kept {
  Keeping state;
  PeerId key;
  bool follow = false;
  // Kept by the session itself rather than asked for; never so in the hub.
  bool automatic = false;
  bool operator==(const Kept&) const = default;
};

struct Lost {
  std::string name;
  PeerId key;
  // When the peer was last linked.
  std::uint64_t since = 0;
  bool operator==(const Lost&) const = default;
};

using Dialled = std::expected<std::unique_ptr<Link>, MeshError>;

struct DialResult {
  PeerId peer;
  std::uint64_t token = 0;
  Dialled result;
};

// What the dial threads hand back. Sending after the session is gone fails
// and drops the result, link included; taking never waits: a channel busy
// with a sender is read at the next poll.
class DialChannel {
 public:
  bool send(DialResult result);
  std::optional<DialResult> try_take();
  void close();

 private:
  std::mutex lock_;
  std::deque<DialResult> results_;
  bool closed_ = false;
};

// Starts one "mesh-dial" thread that connects to the peer and sends the
// outcome with the token; false when no thread could be started.
bool dial(std::shared_ptr<MeshEndpoint> endpoint, std::shared_ptr<DialChannel> sender, const PeerId& peer,
          std::uint64_t token);
using Dialer = std::function<bool(std::shared_ptr<MeshEndpoint>, std::shared_ptr<DialChannel>, const PeerId&,
                                  std::uint64_t)>;

// Whether the peer is still admitted: 1 admitted and not barred, 0 not, 2
// when the admission's lock is held elsewhere.
int try_admission(MeshEndpoint& endpoint, const PeerId& peer);

using JoinOutcome = std::pair<PeerId, std::expected<void, MeshError>>;

// A link the poll closed because it carried nothing: whose, and for how long.
struct Silenced {
  PeerId peer;
  std::uint64_t silent_ns = 0;
  bool operator==(const Silenced&) const = default;
};

// One received unit as the poll hands it on; the payload and description
// are views valid only during the call.
struct ReceivedUnit {
  std::span<const std::uint8_t> payload;
  PeerId peer;
  UnitHeader header;
  std::uint64_t arrival = 0;
  const stream::StreamDesc* description = nullptr;
  std::uint8_t medium = 0;
  // It came after a later one of its stream, and is counted late for the
  // stream's next loss report unless the listener says it played it in its
  // place after all (`Session::put_back`).
  bool late = false;
};

// Work of the band put off while the admission's lock was held.
struct HeldBand {
  std::vector<std::pair<PeerId, band::Roster>> rosters;
  std::optional<PeerId> entry;
  bool dial_again = false;
  // Members admitted by their ticket whose standing is still to be set:
  // the session that admits them (none: admitted by the user alone).
  std::vector<std::pair<PeerId, std::optional<std::string>>> ties;
};

// What a peer last reported of a stream, and when it arrived.
struct Heard {
  std::uint32_t units = 0;
  std::uint32_t lost = 0;
  std::uint32_t late = 0;
  std::uint64_t at = 0;
  bool operator==(const Heard&) const = default;
};

// What the loss reports count of one received stream since the last report
// pass; the window, the count expected next and the kind outlast the pass.
struct RecvTally {
  // Units found missing that may still come, until the deadline.
  struct Window {
    std::uint64_t deadline = 0;
    std::uint32_t first = 0;
    // The count of the unit that showed the gap.
    std::uint32_t end = 0;
    std::uint32_t outstanding = 0;
    bool operator==(const Window&) const = default;
  };
  std::optional<Window> window;
  std::optional<std::uint32_t> next;
  // Received and found missing.
  std::uint32_t units = 0;
  std::uint32_t lost = 0;
  // Came after a later one, less those the listener still played in their
  // place (`put_back`).
  std::uint32_t late = 0;
  std::uint8_t kind = 0;
  bool operator==(const RecvTally&) const = default;
};

class Session {
 public:
  using OnUnit = std::function<void(const ReceivedUnit&)>;
  using Filter = std::function<bool(const PeerId&)>;

  Session(std::shared_ptr<MeshEndpoint> endpoint, std::shared_ptr<const ovanti_time::Clock> clock,
          Timeline timeline);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  PeerId id() const { return endpoint_->id(); }

  // Links.
  void added(std::unique_ptr<Link> link, bool incoming);
  void gone(std::size_t index, bool by_poll);
  bool disconnect(const PeerId& peer);
  void part(const PeerId& peer, std::uint8_t reason);
  void joined_through(const PeerId& peer, std::unique_ptr<Link> link);
  // The linked peers' rows into `into`, whose rows and names are reused.
  void peers(std::vector<Peer>& into) const;

  // Kept peers.
  void keep(const PeerId& peer, bool follow);
  // The kept and the lost peers' rows into `into`, whose rows are reused.
  void kept(std::vector<Kept>& into) const;
  void lost(std::vector<Lost>& into) const;
  bool forget(const PeerId& peer);

  // Published streams.
  void sign_with(const HubKey& key) { signing_key_ = key; }
  std::optional<std::uint16_t> free_id(std::uint16_t wanted) const;
  const stream::StreamDesc* published(std::uint16_t id) const;
  void publish(stream::StreamDesc description);
  void unpublish(std::uint16_t id);
  std::vector<std::uint8_t> describe(const PeerId& peer, const stream::StreamDesc& description) const;
  std::expected<std::size_t, MeshError> send_to(Medium medium, const UnitHeader& header,
                                                std::span<const std::uint8_t> payload, const Filter& filter);
  std::expected<std::size_t, MeshError> send(Medium medium, const UnitHeader& header,
                                             std::span<const std::uint8_t> payload);
  std::size_t send_signals(const PeerId& peer, signals::Outbox& outbox);

  // Joining and the band.
  void ask_join(const PeerId& peer);
  // Joins through a peer by what the endpoint now holds of it (a ticket read
  // since the link, if any, was made): a linked peer is dialled anew, and the
  // join goes on as `ask_join`'s only once the peer admits that hello; a
  // refusal leaves the link, the band and the followed hub as they were.
  void ask_join_anew(const PeerId& peer);
  // The outcomes of joins since the last take, in order.
  std::vector<JoinOutcome> take_joins();
  // The links closed for carrying nothing since the last take, in order;
  // a peer once, until a link to it has carried for 3 s again.
  std::vector<Silenced> take_silenced();
  bool enter_band(const PeerId& peer);
  void on_roster(std::size_t index, const band::Roster& roster);
  void carry_tempo(const PeerId& sender, const band::Roster& roster);
  void dial_band();
  // Says goodbye to every member; the keys parted from, in key order.
  std::vector<PeerId> leave();
  // The band's status, filled in place.
  void band(std::optional<band::BandStatus>& into) const;

  // The shared timeline.
  const Timeline& timeline() const;
  const Timeline& played(const PeerId& peer) const;
  std::chrono::nanoseconds delay_at(std::uint64_t host) const;
  void set_timeline(const Timeline& timeline);
  // The hub's own line, its change made at `made`, as the timeline: a
  // change proposed here since then is laid on it again, being the later.
  void set_own_line(const Timeline& line, ovanti_time::HostTime made);
  void broadcast_map();
  void propose(Change change, double at, double value);
  void followed(const PeerId& peer);
  // A timing ping on every link: the followed hub's answers feed the clock,
  // and every answer shows that its link still carries.
  void ping();
  void place(TempoMap map, bool again);

  // The signal rules this hub wants from every peer; told to every link
  // when they change, and to each new link.
  void set_wants(std::vector<std::string> rules);

  // The network's one way in: never waits.
  void poll(const OnUnit& on_unit);

  // Feedback to publishers. `report` sends the loss reports due, at most
  // once a second, and says whether this call was a pass.
  bool report();
  // A unit handed over as late that the listener still played in its place
  // (its reorder window held the gap open): the next loss report does not
  // count it late, since nothing of it was lost to the listener. Called
  // from the poll's callback for that unit.
  void put_back(const PeerId& peer, std::uint16_t id);
  // None and 0 both say no preference.
  void ask_codec(std::optional<std::uint8_t> ask);
  // Describes a published stream to one peer with the codec chosen for it.
  void describe_codec(const PeerId& peer, std::uint16_t id, std::uint8_t codec);

  // How late received streams arrive against the timeline this hub plays.
  std::optional<lag::Duration> lag(const PeerId& peer, std::uint16_t id) const;
  std::optional<std::int64_t> least_lag_ns(const PeerId& peer, std::uint16_t id) const;
  std::optional<lag::Duration> spread(const PeerId& peer, std::uint16_t id) const;
  // The largest lag of every hub but the followed one.
  std::optional<lag::Duration> return_lag() const;
  const lag::Hold& follow_hold() const { return follow_hold_; }
  const lag::Hold& return_hold() const { return return_hold_; }
  const RecvTally* tally(const PeerId& peer, std::uint16_t id) const;

  // Set right after making the session: over a transport where every hop
  // can sign, an unsigned description is refused.
  void set_signed_only(bool only) { signed_only_ = only; }
  // How dials start; the standard one runs a thread per dial.
  void set_dialer(Dialer dialer) { dialer_ = std::move(dialer); }

  // What the session has heard.
  std::optional<PeerId> followed_hub() const { return followed_; }
  bool follows() const { return followed_.has_value(); }
  const std::shared_ptr<ClockSync>& clock_sync() const { return shared_clock_; }
  const stream::StreamDesc* stream(const PeerId& peer, std::uint16_t id) const;
  // A peer's descriptions in id order as a view, valid until the session changes.
  auto streams_of(const PeerId& peer) const {
    return std::ranges::subrange(peer_streams_.lower_bound({peer, 0}), peer_streams_.upper_bound({peer, 65'535})) |
           std::views::values;
  }
  bool refused(const PeerId& peer, std::uint16_t id) const { return refused_.contains({peer, id}); }
  const TempoMap* heard_map(const PeerId& peer) const;
  const std::optional<TempoMap>& pending_map() const { return pending_map_; }
  const std::optional<TempoMap>& placed_map() const { return placed_map_; }
  const std::optional<Placement>& placement() const { return placement_; }
  const std::optional<Placement>& basis() const { return basis_; }
  const RateFit& rate_fit() const { return rate_fit_; }
  const ClockFeed& clock_feed() const { return feed_; }
  const std::optional<Follow>& follow() const { return follow_; }
  std::optional<std::optional<std::uint8_t>> asked(const PeerId& peer) const;
  std::optional<Heard> reported(const PeerId& peer, std::uint16_t id) const;
  const std::vector<std::string>* wants(const PeerId& peer) const;
  std::size_t link_count() const { return links_.size(); }
  bool linked(const PeerId& peer) const { return find_link(peer).has_value(); }

 private:
  std::uint64_t now() const { return clock_->now().nanos; }
  std::optional<std::size_t> find_link(const PeerId& peer) const;
  void take_in(const PeerId& peer, std::unique_ptr<Link> link);
  void forget_streams(const PeerId& peer);
  bool start_dial(const PeerId& peer, std::uint64_t token);
  void dial_results(std::uint64_t now);
  void upkeep(std::uint64_t now);
  void dispatch(std::size_t index, const PeerId& sender, Control&& message, bool& parted);
  void describe_rule(const PeerId& sender, stream::StreamDesc&& description);
  void refuse(const PeerId& sender, std::uint16_t id);
  void intake(Link& link, const PeerId& sender, Medium medium, std::size_t length, std::uint64_t arrival,
              const OnUnit& on_unit);
  void send_map(Link& link);
  // True when the unit came after a later one (counted late).
  bool measure(const PeerId& sender, Medium medium, const UnitHeader& header, std::uint64_t arrival);
  void steer_holds();
  void send_rosters(const std::function<bool(const PeerId&)>& to);
  bool tie(const PeerId& member, const std::optional<std::string>& standing);
  void rebase(std::uint64_t now);
  void settle(std::uint64_t now);
  TempoMap current_map() const;

  std::shared_ptr<MeshEndpoint> endpoint_;
  std::shared_ptr<const ovanti_time::Clock> clock_;
  std::shared_ptr<ClockSync> shared_clock_ = std::make_shared<ClockSync>();
  ClockFeed feed_{shared_clock_};
  // The restart count of the shared clock the poll acted on last.
  std::uint64_t restarts_seen_ = 0;
  // How the followed hub's map lies on this clock, and the basis its drift
  // is measured against; set together.
  std::optional<Placement> placement_;
  std::optional<Placement> basis_;
  RateFit rate_fit_;
  std::uint64_t rebased_at_ = 0;
  // The mesh clock's offset the placement was made by, its error then, and
  // when that error was last confirmed.
  std::int64_t placed_offset_ = 0;
  std::uint64_t placed_error_ = 0;
  std::uint64_t placed_at_ = 0;
  std::vector<std::unique_ptr<Link>> links_;
  Timeline own_;
  // The changes proposed here while this hub leads, as they were laid and
  // when they were heard: the last few seconds' (`set_own_line`).
  struct Proposed {
    std::uint64_t heard;
    Change change;
    double value;
    double beat;
  };
  std::vector<Proposed> proposed_;
  std::optional<Follow> follow_;
  std::optional<TempoMap> pending_map_;
  std::optional<TempoMap> placed_map_;
  std::map<std::uint16_t, stream::StreamDesc> published_;
  std::map<StreamKey, stream::StreamDesc> peer_streams_;
  std::set<StreamKey> refused_;
  std::optional<HubKey> signing_key_;
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(kBufferBytes);
  // Units are built apart from what is received, so a unit handler that
  // sends cannot overwrite the payload it was handed.
  std::vector<std::uint8_t> send_buffer_ = std::vector<std::uint8_t>(kBufferBytes);
  HeldBand held_;
  std::optional<band::Band> band_;
  std::map<PeerId, Keep> kept_;
  std::map<PeerId, std::uint64_t> pending_joins_;
  // The pending joins that dial a peer already linked.
  std::set<PeerId> anew_joins_;
  std::vector<JoinOutcome> join_outcomes_;
  std::shared_ptr<DialChannel> dials_ = std::make_shared<DialChannel>();
  std::set<PeerId> accepted_;
  std::map<PeerId, Lost> lost_;
  std::map<PeerId, TempoMap> heard_maps_;
  std::map<PeerId, std::optional<std::uint8_t>> codec_asks_;
  std::map<StreamKey, std::uint8_t> codec_per_stream_;
  std::map<StreamKey, Heard> reports_heard_;
  std::optional<std::vector<std::string>> own_wants_;
  std::map<PeerId, std::vector<std::string>> peer_wants_;
  std::map<PeerId, std::uint64_t> link_since_;
  // When anything last came in on each peer's link.
  std::map<PeerId, std::uint64_t> heard_at_;
  std::vector<Silenced> silenced_;
  // Peers whose stopped link was said and that have not carried since.
  std::set<PeerId> silence_said_;
  std::vector<PeerId> to_disconnect_;
  std::map<PeerId, std::pair<std::uint64_t, std::uint8_t>> parting_;

  std::uint64_t dial_serial_ = 0;
  // Dials started whose results are not taken yet: their results are taken
  // even when nothing is kept any more, so that a stale link closes rather
  // than stay open at the peer for as long as the session lives.
  std::size_t dials_out_ = 0;
  std::optional<std::chrono::nanoseconds> keep_incoming_;
  std::optional<PeerId> followed_;
  // The tempo the band played when the link to the hub followed went, and
  // that hub: should it come back without its band (it started again, its
  // own saved tempo in force), it is asked to play the band's tempo again.
  std::optional<std::pair<PeerId, double>> band_tempo_;
  std::optional<std::uint8_t> codec_ask_;
  bool signed_only_ = false;
  Dialer dialer_ = dial;
  std::vector<std::uint8_t> scratch_;

  // The unit intake's.
  std::map<StreamKey, RecvTally> tallies_;
  std::map<StreamKey, lag::LagMeter> meters_;
  // For units of the followed hub, and for every other hub's.
  lag::Hold follow_hold_;
  lag::Hold return_hold_;
  std::uint64_t last_report_ = 0;
  // Whether the follower was given a delay since it was made, or since a
  // map moved the followed line (the next delay is set, not slewed to).
  bool follow_set_ = false;
};

}  // namespace zelmor_mesh::session

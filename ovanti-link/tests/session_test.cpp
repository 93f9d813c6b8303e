/*
 * Drives the session engine by hand, with no sockets and no real clock. Time is a plain
 * microsecond count passed into the calls, so each test can stand exactly on a deadline or one
 * microsecond beside it. Messages go in through on_discovery, measurement results through
 * on_measured and the passing of time through tick; the engine hands back a list of actions, which
 * the tests count or open. A session is joined in two steps: a message makes the engine ask for a
 * measurement, and a successful result completes the join.
 */
#include "ovanti-link/session.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace ovanti_link::session {
namespace {

using wire::Discovery;
using wire::Kind;

// Every byte is the same letter, so ids sort like their letters. Tests rely on this when the
// smaller session id has to win: 'A' sorts before 'P', and 'P' before 'Z'.
NodeId id(char c) {
  NodeId n;
  n.bytes.fill(static_cast<std::uint8_t>(c));
  return n;
}

// The address a message arrives from, which is separate from the endpoint advertised inside it.
// Replies go to the former, pings to the latter.
SocketAddr from(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return {IpAddr::v4({a, b, c, d}), 20808};
}

// Collects what a peer announces and turns it into a message. The defaults describe an ordinary
// alive peer with an endpoint and a ttl of five seconds; a test changes just the fields it is
// about. Clearing an optional field leaves its entry out of the message altogether.
struct Said {
  NodeId node;
  NodeId session;
  Timeline timeline{500000, 0, 0};
  std::optional<StartStop> start_stop;
  std::optional<Endpoint4> endpoint = Endpoint4{{10, 0, 0, 2}, 4000};
  Kind kind = Kind::Alive;
  std::uint8_t ttl = 5;

  Said(NodeId n, NodeId s, Timeline t = Timeline{500000, 0, 0}) : node(n), session(s), timeline(t) {}

  Discovery message() const {
    Discovery m;
    // The timeline has to stay the first entry, because IgnoresWhatItCannotUse erases the first
    // one to get a message without a timeline.
    m.entries.emplace_back(wire::entry::Timeline{timeline});
    m.entries.emplace_back(wire::entry::Session{session});
    if (start_stop) m.entries.emplace_back(wire::entry::StartStop{*start_stop});
    if (endpoint) m.entries.emplace_back(wire::entry::Endpoint{*endpoint});
    m.node = node;
    m.kind = kind;
    m.ttl = ttl;
    return m;
  }
};

EngineConfig config() { return EngineConfig{}; }

template <typename T>
std::size_t count(const Actions& actions) {
  return static_cast<std::size_t>(
      std::count_if(actions.begin(), actions.end(), [](const Action& a) { return std::holds_alternative<T>(a); }));
}

// An engine joined to the session of peer 'P' at offset 0.
Engine joined_to_p(std::int64_t now = 0) {
  Engine e(config(), id('M'), Endpoint4{{10, 0, 0, 1}, 5000}, now);
  // The message must come before the result: it makes P known and starts the measurement that
  // on_measured then completes. With offset 0 session time equals the engine's clock, which keeps
  // the numbers in the tests simple.
  e.on_discovery(from(10, 0, 0, 2), Said{id('P'), id('P')}.message(), now);
  e.on_measured(id('P'), true, 0, now);
  return e;
}

TEST(Engine, SearchMeasureJoin) {
  Engine e(config(), id('M'), Endpoint4{{10, 0, 0, 1}, 5000}, 0);
  Said p{id('P'), id('P'), Timeline{400000, 3'000'000, 100}};
  p.start_stop = StartStop{true, 1, 2};
  Actions a = e.on_discovery(from(10, 0, 0, 2), p.message(), 10);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(std::get<action::Measure>(a[0]), (action::Measure{id('P'), Endpoint4{{10, 0, 0, 2}, 4000}}));
  EXPECT_EQ(e.status(), Status::Measuring);
  // One measurement at a time.
  EXPECT_TRUE(e.on_discovery(from(10, 0, 0, 2), p.message(), 20).empty());

  // The join takes over the timeline and start/stop state that P announced earlier, together with
  // the measured offset, and announces itself at once.
  a = e.on_measured(id('P'), true, 777, 30);
  ASSERT_EQ(count<action::Broadcast>(a), 1u);
  const SessionState s = e.state();
  EXPECT_EQ(s.status, Status::Joined);
  EXPECT_TRUE(s.joined);
  EXPECT_EQ(s.session, id('P'));
  EXPECT_EQ(s.timeline, p.timeline);
  EXPECT_EQ(s.start_stop, p.start_stop);
  EXPECT_EQ(s.offset, 777);
  EXPECT_EQ(s.peers, 1u);
  EXPECT_FALSE(s.founder);
  // The alive message carries the session and this endpoint.
  const Discovery& m = std::get<action::Broadcast>(a[0]).message;
  EXPECT_EQ(m.kind, Kind::Alive);
  EXPECT_EQ(wire::first<wire::entry::Session>(m.entries)->value, id('P'));
  EXPECT_EQ(wire::first<wire::entry::Endpoint>(m.entries)->value.port, 5000);
}

TEST(Engine, FailedMeasurementCoolsDown) {
  Engine e(config(), id('M'), std::nullopt, 0);
  e.on_discovery(from(10, 0, 0, 2), Said{id('P'), id('P')}.message(), 0);
  // The failure at 100 starts a cooldown of one second. The tick at 500'000 therefore stays quiet,
  // and the one at 1'000'100 measures again.
  EXPECT_TRUE(e.on_measured(id('P'), false, 0, 100).empty());
  EXPECT_EQ(e.status(), Status::Searching);
  EXPECT_TRUE(e.tick(500'000).empty());
  EXPECT_EQ(count<action::Measure>(e.tick(1'000'100)), 1u);
  // An abandoned measurement cools down the same way.
  EXPECT_TRUE(e.tick(6'000'100).empty());  // exactly 5 s: still in flight
  EXPECT_EQ(e.status(), Status::Measuring);
  EXPECT_TRUE(e.tick(6'000'101).empty());
  EXPECT_EQ(e.status(), Status::Searching);
  // P was last heard at 0 with a ttl of 5 s, so it has expired and must be heard again before it
  // can be pinged. The measurement was given up at 6'000'101, so the cooldown still holds here and
  // is over by 7'000'200.
  EXPECT_TRUE(e.on_discovery(from(10, 0, 0, 2), Said{id('P'), id('P')}.message(), 6'500'000).empty());
  EXPECT_EQ(count<action::Measure>(e.tick(7'000'200)), 1u);
}

TEST(Engine, IgnoresWhatItCannotUse) {
  Engine e(config(), id('M'), std::nullopt, 0);
  Said self{id('M'), id('M')};
  Said slow{id('P'), id('P'), Timeline{3'100'000, 0, 0}};  // 19.35 BPM
  Said zero{id('Q'), id('Q'), Timeline{0, 0, 0}};
  Discovery bare = Said{id('R'), id('R')}.message();
  // Drops the timeline entry; a peer that announces no timeline is not recorded.
  bare.entries.erase(bare.entries.begin());
  for (const Discovery& m : {self.message(), slow.message(), zero.message(), bare}) {
    EXPECT_TRUE(e.on_discovery(from(10, 0, 0, 2), m, 0).empty());
  }
  EXPECT_TRUE(e.peers().empty());
  // 60'000'000 / 3'076'923 is a hair above 19.5 BPM, so this is the slow edge of what is accepted.
  Said edge{id('P'), id('P'), Timeline{3'076'923, 0, 0}};  // 19.5 BPM is fine
  e.on_discovery(from(10, 0, 0, 2), edge.message(), 0);
  EXPECT_EQ(e.peers().size(), 1u);
}

TEST(Engine, PeersAndEndpointsExpire) {
  Engine e(config(), id('M'), std::nullopt, 0);
  Said p{id('P'), id('P')};
  e.on_discovery(from(10, 0, 0, 2), p.message(), 0);
  // The advertised endpoint is the same, but it arrives from another address and is kept as a
  // second row with its own deadline. The first row ends at 5 s and this one at 2 + 5 = 7 s. The
  // peer lasts as long as its last row.
  e.on_discovery(from(127, 0, 0, 1), p.message(), 2'000'000);
  ASSERT_EQ(e.peers()[0].endpoints.size(), 2u);
  e.tick(5'000'000);
  ASSERT_EQ(e.peers().size(), 1u);
  EXPECT_EQ(e.peers()[0].endpoints.size(), 1u);
  EXPECT_EQ(e.peers()[0].endpoints[0].second, IpAddr::v4({127, 0, 0, 1}));
  e.tick(7'000'000);
  EXPECT_TRUE(e.peers().empty());

  Said brief{id('Q'), id('Q')};
  brief.ttl = 0;  // kept one second
  e.on_discovery(from(10, 0, 0, 3), brief.message(), 10'000'000);
  // A deadline is exclusive: one microsecond before it the peer is still there, at the deadline
  // itself it is gone.
  e.tick(10'999'999);
  EXPECT_EQ(e.peers().size(), 1u);
  e.tick(11'000'000);
  EXPECT_TRUE(e.peers().empty());

  e.on_discovery(from(10, 0, 0, 3), brief.message(), 12'000'000);
  Said bye{id('Q'), id('Q')};
  bye.kind = Kind::ByeBye;
  // A goodbye removes the peer at once, without waiting for its ttl or for a tick.
  e.on_discovery(from(10, 0, 0, 3), bye.message(), 12'000'001);
  EXPECT_TRUE(e.peers().empty());
}

TEST(Engine, PicksTheMemberAndEndpointToPing) {
  Engine e(config(), id('M'), std::nullopt, 0);
  // The founder S has no endpoint: another member is pinged.
  Said founder{id('S'), id('S')};
  founder.endpoint.reset();
  Said member{id('T'), id('S')};
  e.on_discovery(from(10, 0, 0, 5), founder.message(), 0);
  EXPECT_TRUE(e.peers()[0].endpoints.empty());
  member.endpoint = Endpoint4{{10, 0, 0, 6}, 1};
  // T belongs to the session of S and has an endpoint, so it can be pinged on behalf of a founder
  // that cannot.
  e.on_discovery(from(10, 0, 0, 6), member.message(), 0);
  member.endpoint = Endpoint4{{127, 0, 0, 1}, 2};
  auto a = e.on_discovery(from(127, 0, 0, 1), member.message(), 0);
  // The first message already started a measurement; take the engine's own choice afresh.
  e.on_measured(id('S'), false, 0, 0);
  auto m = e.measure(id('S'), 2'000'000);
  ASSERT_TRUE(m.has_value());
  // The loopback endpoint wins over the LAN one, whichever expires later.
  EXPECT_EQ(std::get<action::Measure>(*m).endpoint, (Endpoint4{{127, 0, 0, 1}, 2}));
}

// One row of the table below: the offset measured for the rival session, the letter of its id, and
// whether the engine should move to it.
struct Rival {
  std::int64_t d;
  char other;
  bool taken;
};

TEST(Engine, ChoosesBetweenSessions) {
  // The engine sits in P at offset 0, so the measured offset is how far the rival's session time
  // is ahead. More than 500'000 ahead wins whatever the id, as 500'001 does for 'Z'. At a smaller
  // distance the smaller id wins, so 'A' is taken even at -400'000. At -600'000 the rival is too
  // far behind and its smaller id does not help. Exactly 500'000 still counts as close.
  for (const Rival& r : {Rival{400'000, 'A', true}, Rival{400'000, 'Z', false}, Rival{600'000, 'Z', true},
                         Rival{500'000, 'Z', false}, Rival{500'001, 'Z', true}, Rival{-400'000, 'A', true},
                         Rival{-600'000, 'A', false}}) {
    Engine e = joined_to_p();
    // The different tempo shows whose timeline the engine holds after the choice.
    e.on_discovery(from(10, 0, 0, 9), Said{id(r.other), id(r.other), Timeline{600000, 0, 0}}.message(), 1);
    e.on_measured(id(r.other), true, r.d, 2);
    EXPECT_EQ(e.session(), r.taken ? id(r.other) : id('P')) << r.d << r.other;
    // Whichever session loses is remembered as rejected, including P when the engine leaves it.
    EXPECT_EQ(e.rejected().contains(r.taken ? id('P') : id(r.other)), true) << r.d << r.other;
    if (r.taken) {
      EXPECT_EQ(e.timeline().micros_per_beat, 600000);
      EXPECT_EQ(e.offset(), r.d);
    }
  }
}

TEST(Engine, RejectedSessionWaitsUntilItsPeersComeBack) {
  Engine e = joined_to_p();
  Said z{id('Z'), id('Z')};
  e.on_discovery(from(10, 0, 0, 9), z.message(), 1);
  e.on_measured(id('Z'), true, 0, 2);
  ASSERT_TRUE(e.rejected().contains(id('Z')));
  EXPECT_EQ(count<action::Measure>(e.on_discovery(from(10, 0, 0, 9), z.message(), 3)), 0u);
  EXPECT_EQ(count<action::Measure>(e.tick(100)), 0u);
  // P keeps talking; Z falls silent long enough to expire.
  e.on_discovery(from(10, 0, 0, 2), Said{id('P'), id('P')}.message(), 4'000'000);
  e.tick(5'000'004);
  EXPECT_FALSE(e.rejected().contains(id('Z')));
  EXPECT_EQ(count<action::Measure>(e.on_discovery(from(10, 0, 0, 9), z.message(), 5'000'005)), 1u);
}

TEST(Engine, RepliesOnlyToAliveOfNewPeers) {
  Engine e = joined_to_p();
  Said q{id('Q'), id('P')};
  q.kind = Kind::Response;
  // A response is never answered, even from a new peer; otherwise two endpoints could keep
  // answering each other.
  EXPECT_EQ(count<action::Reply>(e.on_discovery(from(10, 0, 0, 3), q.message(), 1)), 0u);
  Said r{id('R'), id('P')};
  auto a = e.on_discovery(from(10, 0, 0, 4), r.message(), 1);
  ASSERT_EQ(count<action::Reply>(a), 1u);
  EXPECT_EQ(std::get<action::Reply>(a[0]).to, from(10, 0, 0, 4));
  EXPECT_EQ(std::get<action::Reply>(a[0]).message.kind, Kind::Response);
  EXPECT_EQ(count<action::Reply>(e.on_discovery(from(10, 0, 0, 4), r.message(), 2)), 0u);
}

TEST(Engine, AdoptsNewerTimelinesAndStartStopWithoutFlooding) {
  Engine e = joined_to_p(0);  // broadcast at 0
  Said p{id('P'), id('P'), Timeline{500000, 2'000'000, 0}};
  // A change within 50 ms of the last broadcast waits for the tick.
  EXPECT_EQ(count<action::Broadcast>(e.on_discovery(from(10, 0, 0, 2), p.message(), 10'000)), 0u);
  // The new timeline is in force immediately; only its announcement is held back until 50 ms after
  // the last broadcast.
  EXPECT_EQ(e.timeline().beat_origin, 2'000'000);
  EXPECT_EQ(count<action::Broadcast>(e.tick(40'000)), 0u);
  EXPECT_EQ(count<action::Broadcast>(e.tick(50'000)), 1u);
  // Once 50 ms have passed a change goes out at once; a second 10 ms later waits.
  p.timeline.beat_origin = 3'000'000;
  EXPECT_EQ(count<action::Broadcast>(e.on_discovery(from(10, 0, 0, 2), p.message(), 200'000)), 1u);
  p.start_stop = StartStop{true, 0, 5};
  EXPECT_EQ(count<action::Broadcast>(e.on_discovery(from(10, 0, 0, 2), p.message(), 210'000)), 0u);
  EXPECT_EQ(count<action::Broadcast>(e.tick(249'999)), 0u);
  // The wait runs from the broadcast at 200'000, not from the change at 210'000.
  EXPECT_EQ(count<action::Broadcast>(e.tick(250'000)), 1u);
  // An older timeline and a start/stop of the same time are not taken.
  p.timeline.beat_origin = 1'000'000;
  // Its time is 5, the same as the state already held, and only a later time would replace that.
  p.start_stop = StartStop{false, 0, 5};
  e.on_discovery(from(10, 0, 0, 2), p.message(), 300'000);
  EXPECT_EQ(e.timeline().beat_origin, 3'000'000);
  EXPECT_TRUE(e.state().start_stop->playing);
}

TEST(Engine, FoundsAndProposes) {
  Engine e(config(), id('M'), std::nullopt, 0);
  EXPECT_TRUE(e.propose_tempo(0, 0, 100).empty());  // searching: nothing
  EXPECT_TRUE(e.propose_start_stop(true, 0, 0).empty());
  EXPECT_EQ(count<action::Broadcast>(e.found(5'000'000, 120, 2.5)), 1u);
  // Founding at clock 5 s starts session time at 0, hence the offset of minus 5 s. The given beat
  // 2.5 becomes the origin at that moment, counted in millionths of a beat.
  EXPECT_EQ(e.offset(), -5'000'000);
  EXPECT_TRUE(e.state().founder);
  EXPECT_EQ(e.session(), id('M'));
  EXPECT_EQ(e.timeline(), (Timeline{500000, 2'500'000, 0}));
  EXPECT_TRUE(e.found(6'000'000, 60, 0).empty());  // joined already

  // The new tempo is anchored at the current beat so that the beat does not jump: one second at
  // 120 BPM adds 2 beats to 2.5.
  e.propose_tempo(6'000'000, 6'000'000, 60);  // session time 1 s: beat 4.5
  EXPECT_EQ(e.timeline(), (Timeline{1'000'000, 4'500'000, 1'000'000}));
  // A tempo that is not finite is refused before anything changes, so there is no broadcast
  // either.
  for (double bad : {NAN, INFINITY, -INFINITY}) {
    EXPECT_TRUE(e.propose_tempo(7'000'000, 7'000'000, bad).empty());
    EXPECT_TRUE(e.propose_timeline(7'000'000, 7'000'000, bad, 0, 4).empty());
  }
  EXPECT_EQ(e.timeline().micros_per_beat, 1'000'000);

  e.propose_start_stop(true, 7'000'000, 7'000'000);  // session time 2 s: beat 5.5
  EXPECT_EQ(e.state().start_stop, (StartStop{true, 5'500'000, 2'000'000}));
  ASSERT_TRUE(e.byebye().has_value());
  // Just the 20-byte header, as a goodbye carries no entries.
  EXPECT_EQ(e.byebye()->size(), 20u);
  e.reset(8'000'000);
  EXPECT_EQ(e.status(), Status::Searching);
  EXPECT_FALSE(e.state().founder);
  EXPECT_EQ(e.state().start_stop, std::nullopt);
  EXPECT_FALSE(e.byebye().has_value());
}

TEST(Engine, PlacesABeatWithinTheQuantum) {
  Engine e(config(), id('M'), std::nullopt, 0);
  e.found(0, 60, 0);  // session time = Link time; beat = seconds
  const Timeline proposed = e.timeline().retempo(9'700'000, 60);
  // At 9.7 s the session is at beat 9.7, which is 1.7 into its quantum of 4. The nearest beat with
  // phase 0.5 is 8.5, so the shared timeline moves there. The remaining whole quanta go into the
  // local offset: 8.5 - 8.0 gives the requested 0.5.
  EXPECT_EQ(count<action::Broadcast>(e.place(proposed, 9'700'000, 9'700'000, 0.5, 4)), 1u);
  EXPECT_DOUBLE_EQ(e.local().beat_offset, -8.0);
  EXPECT_EQ(e.timeline(), (Timeline{1'000'000, 8'500'000, 9'700'000}));

  // Quantum 0 moves no beat, only sets the offset; the origin still steps on by a beat.
  Engine f(config(), id('M'), std::nullopt, 0);
  f.found(0, 60, 0);
  f.place(f.timeline().retempo(9'700'000, 60), 9'700'000, 9'700'000, 0.5, 0);
  EXPECT_NEAR(f.local().beat_offset, 0.5 - 9.7, 1e-9);
  EXPECT_DOUBLE_EQ(f.timeline().beat_at(9'700'000), 9.7);

  // Close to the origin the new one is pushed a whole beat on, keeping the line.
  Engine g(config(), id('M'), std::nullopt, 0);
  g.found(0, 60, 0);
  // Beat 0.3 already has the wanted phase, but it lies only 0.3 beat past the origin at 0. The
  // origin therefore becomes beat 1 at 1 s, which is on the same line.
  g.place(g.timeline().retempo(300'000, 60), 300'000, 300'000, 0.3, 4);
  EXPECT_EQ(g.timeline(), (Timeline{1'000'000, 1'000'000, 1'000'000}));
}

TEST(Engine, RemeasuresItsOwnSession) {
  Engine e = joined_to_p(0);
  EXPECT_EQ(count<action::Measure>(e.tick(29'999'999)), 0u);
  // P has to be heard again, since its ttl from time 0 is long over and the tick at 30 s needs an
  // endpoint to ping.
  e.on_discovery(from(10, 0, 0, 2), Said{id('P'), id('P')}.message(), 29'000'000);
  auto a = e.tick(30'000'000);
  ASSERT_EQ(count<action::Measure>(a), 1u);
  // Unlike the first measurement, a repeated one leaves the engine joined while it runs, and its
  // result simply replaces the offset.
  EXPECT_EQ(e.status(), Status::Joined);
  e.on_measured(id('P'), true, 1234, 30'100'000);
  EXPECT_EQ(e.offset(), 1234);
}

TEST(Engine, AutoFoundsAfterSearching) {
  EngineConfig c = config();
  c.auto_found = 1'000'000;
  Engine e(c, id('M'), std::nullopt, 0);
  EXPECT_TRUE(e.tick(999'999).empty());
  // The time spent searching counts from the construction at 0, and the limit itself is enough.
  EXPECT_EQ(count<action::Broadcast>(e.tick(1'000'000)), 1u);
  EXPECT_TRUE(e.state().founder);
}

}  // namespace
}  // namespace ovanti_link::session

// The shared timeline between sessions: what a free hub sends and applies,
// what a following hub forwards, how the followed hub's map is placed here,
// and two sessions over a slow, lossy link agreeing on one beat.
#include <gtest/gtest.h>

#include <cmath>

#include "zelmor-mesh/memory.hpp"
#include "zelmor-mesh/placement.hpp"
#include "zelmor-mesh/session.hpp"

namespace zelmor_mesh::session::timeline_test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using memory::MemoryEndpoint;
using memory::Network;
using ovanti_time::HostTime;
constexpr std::uint64_t kMs = 1'000'000;
constexpr std::uint64_t kSec = 1'000 * kMs;

// The network's time, seen from a host whose clock is `ahead` of it.
struct NetClock final : ovanti_time::Clock {
  std::shared_ptr<Network> network;
  std::uint64_t ahead = 0;
  ovanti_time::HostTime now() const override { return {network->now() + ahead}; }
};

struct Hub {
  HubKey key = HubKey::generate();
  std::shared_ptr<MemoryEndpoint> endpoint;
  std::shared_ptr<NetClock> clock;
  std::unique_ptr<Session> session;
  PeerId id() const { return key.id(); }
  std::uint64_t now() const { return clock->now().nanos; }
  void poll() {
    session->poll([](const ReceivedUnit&) {});
  }
};

struct Rig {
  std::shared_ptr<Network> network = Network::make();
  Rig() { network->step(1'000 * kSec); }

  std::unique_ptr<Hub> hub(std::string name, std::uint64_t ahead = 0) {
    auto hub = std::make_unique<Hub>();
    hub->clock = std::make_shared<NetClock>();
    hub->clock->network = network;
    hub->clock->ahead = ahead;
    hub->endpoint = MemoryEndpoint::make(network, hub->key, std::move(name));
    const HostTime start = hub->clock->now();
    hub->session = std::make_unique<Session>(hub->endpoint, hub->clock, Timeline({start, 0, 120, true}, 4));
    return hub;
  }
  // `from` dials `to` and the link is in both sessions.
  void link(Hub& from, Hub& to) {
    to.endpoint->admit_peer(from.id());
    auto link = from.endpoint->connect(to.id());
    ASSERT_TRUE(link) << link.error().debug();
    from.session->added(std::move(*link), false);
    to.poll();
    ASSERT_TRUE(to.session->linked(from.id()));
  }
};

// What one end of a session's link heard: its control messages, decoded.
std::vector<Control> heard(Link& link) {
  std::vector<Control> out;
  while (true) {
    auto got = link.try_recv_control();
    if (!got || !*got) return out;
    if (auto message = read_control(**got)) out.push_back(std::move(*message));
  }
}

// A bare peer on a hub's session, to say and hear whatever a test wants.
struct Raw {
  HubKey key = HubKey::generate();
  std::shared_ptr<MemoryEndpoint> endpoint;
  std::unique_ptr<Link> link;
  PeerId id() const { return key.id(); }
  std::vector<Control> controls() { return heard(*link); }
  std::vector<TempoMap> maps() {
    std::vector<TempoMap> out;
    for (auto& message : controls()) {
      if (auto* map = std::get_if<TempoMap>(&message)) out.push_back(std::move(*map));
    }
    return out;
  }
  void send(const Bytes& bytes) { ASSERT_TRUE(link->send_control(bytes)); }
  std::size_t pings() {
    std::array<std::uint8_t, 64> buffer{};
    std::size_t count = 0;
    while (true) {
      auto got = link->try_recv_datagram(buffer);
      if (!got || !*got) return count;
      count += (*got)->first == Medium::Timing && buffer[0] == 0x11;
    }
  }
};

std::unique_ptr<Raw> raw(Rig& rig, Hub& hub) {
  auto raw = std::make_unique<Raw>();
  raw->endpoint = MemoryEndpoint::make(rig.network, raw->key, "Raw");
  hub.endpoint->admit_peer(raw->id());
  auto link = raw->endpoint->connect(hub.id());
  EXPECT_TRUE(link);
  raw->link = std::move(*link);
  hub.poll();
  (void)raw->controls();
  return raw;
}

TEST(SessionTimeline, AFreeHubAppliesProposalsAndTellsItsPeers) {
  Rig rig;
  auto a = rig.hub("Hub A");
  auto peer = raw(rig, *a);
  Session& s = *a->session;

  s.set_timeline(Timeline(s.timeline()));
  EXPECT_TRUE(peer->controls().empty()) << "an equal timeline sends nothing";

  // Beat 2 has passed: the change lands on the next bar line after now.
  rig.network->step(5 * kSec);  // 10 beats in
  s.propose(Change::Tempo, 2, 1000);
  const Timeline& t = s.timeline();
  EXPECT_EQ(t.segments.back().beat, 12);
  EXPECT_EQ(t.segments.back().bpm, 999);
  EXPECT_EQ(t.revision, 1u);
  auto maps = peer->maps();
  ASSERT_EQ(maps.size(), 1u);
  EXPECT_EQ(maps[0].segments.size(), 2u) << "from the segment in force at now";
  EXPECT_EQ(maps[0].segments.back().tempo, 999);

  s.propose(Change::Tempo, 40, 5);
  EXPECT_NEAR(s.timeline().segments.back().beat, 40, 1e-6) << "a future beat stays";
  EXPECT_EQ(s.timeline().segments.back().bpm, 20);

  const auto segments = s.timeline().segments;
  s.propose(Change::Quantum, 50, 3);
  EXPECT_EQ(s.timeline().segments, segments);
  EXPECT_EQ(s.timeline().quantum, 3);
  EXPECT_EQ(peer->maps().size(), 2u);

  // 300 future segments go out as the first 255.
  Timeline many = s.timeline();
  for (int i = 1; i <= 300; ++i) {
    many = many.with_change({a->now() + static_cast<std::uint64_t>(i) * kSec},
                            ovanti_time::timeline::Change::tempo(100 + i % 50));
  }
  s.set_timeline(many);
  maps = peer->maps();
  ASSERT_EQ(maps.size(), 1u);
  EXPECT_EQ(maps[0].segments.size(), kMaxSegments);
  EXPECT_EQ(maps[0].segments[0].beat, many.in_force_at({a->now()}).beat);
}

// A leading hub's own line made, then a peer's tempo proposal heard, then
// the line led: the proposal, the later, still plays from its bar line. One
// heard before the line was made gives way to it.
TEST(SessionTimeline, AProposalHeardAfterTheHubsOwnLineWasMadeOutlivesIt) {
  for (const bool heard_after : {true, false}) {
    SCOPED_TRACE(heard_after ? "heard after the line was made" : "heard before");
    Rig rig;
    auto a = rig.hub("Hub A");
    auto peer = raw(rig, *a);
    Session& s = *a->session;
    rig.network->step(5 * kSec);  // 10 beats in, at 120
    const Timeline before = s.timeline();
    if (!heard_after) {
      s.propose(Change::Tempo, 0, 260);
      rig.network->step(100 * kMs);
    }
    const ovanti_time::HostTime made{a->now()};
    const Timeline line = before.with_change(made, ovanti_time::timeline::Change::tempo(250));
    rig.network->step(100 * kMs);
    if (heard_after) s.propose(Change::Tempo, 0, 260);
    const double bar = s.timeline().segments.back().beat;
    rig.network->step(100 * kMs);
    s.set_own_line(line, made);
    const Timeline& t = s.timeline();
    EXPECT_EQ(t.in_force_at({made.nanos + kMs}).bpm, 250) << "the hub's own change plays from when it was made";
    const std::uint64_t after_bar = t.time_at(bar + 0.5).nanos;
    EXPECT_EQ(t.in_force_at({after_bar}).bpm, heard_after ? 260 : 250);
    EXPECT_EQ(peer->maps().back().segments.back().tempo, heard_after ? 260 : 250) << "and the peers hear it";
  }
}

// A hub that follows nobody pings only a link that has carried nothing for
// a second, so that two such hubs with nothing to send keep their link.
TEST(SessionTimeline, AFreeHubPingsOnlyALinkThatHasGoneQuiet) {
  Rig rig;
  auto a = rig.hub("Hub A");
  auto quiet = raw(rig, *a);
  auto talking = raw(rig, *a);
  Session& s = *a->session;
  const auto quarter = [&] {
    rig.network->step(250 * kMs);
    ASSERT_TRUE(talking->link->send_datagram(Medium::Timing, ping_datagram(0, 0, 0)));
    a->poll();
    s.ping();
  };
  for (int i = 0; i < 3; ++i) quarter();
  EXPECT_EQ(quiet->pings(), 0u) << "0.75 s of nothing is not yet quiet";
  quarter();
  EXPECT_EQ(quiet->pings(), 1u) << "a second of nothing: pinged";
  for (int i = 0; i < 7; ++i) quarter();
  EXPECT_EQ(quiet->pings(), 7u) << "and on every ping while it stays quiet";
  EXPECT_EQ(talking->pings(), 0u) << "a link that carries is never pinged";
}

TEST(SessionTimeline, FollowingRestartsTheClockPingsAndSendsProposalsUp) {
  Rig rig;
  auto a = rig.hub("Hub A");
  auto up = raw(rig, *a);
  auto down = raw(rig, *a);
  Session& s = *a->session;
  s.ping();
  EXPECT_EQ(up->pings(), 0u) << "a hub that follows nobody pings no link that carries";
  EXPECT_EQ(down->pings(), 0u);

  s.ask_join(up->id());
  EXPECT_EQ(s.clock_sync()->restarts, 1u);
  EXPECT_TRUE(s.clock_sync()->on);
  EXPECT_FALSE(s.clock_sync()->synced);
  EXPECT_EQ(up->pings(), 1u) << "pinged at once";
  EXPECT_EQ(down->pings(), 1u) << "and so is every other link: the answers show that they carry";

  down->send(propose_message({Change::Start, 12, 7}));
  down->send(propose_message({Change::Tempo, 3, 150}));
  a->poll();
  EXPECT_EQ(up->controls(), (std::vector<Control>{Proposal{Change::Start, 12, 0}, Proposal{Change::Tempo, 3, 150}}))
      << "a start goes up with the value 0, a tempo unchanged";

  // Following the followed hub again starts over and keeps the beat.
  const double beat = s.timeline().beat_at({a->now()});
  s.followed(up->id());
  EXPECT_EQ(s.clock_sync()->restarts, 2u);
  EXPECT_EQ(up->pings(), 1u);
  EXPECT_FALSE(s.follow());
  EXPECT_EQ(s.delay_at(a->now()), std::chrono::nanoseconds(0));
  EXPECT_EQ(s.timeline().beat_at({a->now()}), beat);

  // An answer from a hub that is not followed is dropped.
  const auto ping = ping_datagram(0, 0, a->now());
  ASSERT_TRUE(down->link->send_datagram(Medium::Timing, answer_datagram(5, 0, ping, 5)));
  a->poll();
  EXPECT_EQ(s.clock_feed().taken(), 0u);
  ASSERT_TRUE(up->link->send_datagram(Medium::Timing, answer_datagram(5, 0, ping, 5)));
  a->poll();
  EXPECT_EQ(s.clock_feed().taken(), 1u);
  EXPECT_TRUE(s.clock_sync()->synced);
}

TEST(Placement, LaysEntriesByTheLineAndClampsBeforeTheOrigin) {
  const Placement line{1'000 * static_cast<std::int64_t>(kSec), 50.0 * kSec, 1.0};
  EXPECT_EQ(line.host(1'000 * static_cast<std::int64_t>(kSec) - 60 * static_cast<std::int64_t>(kSec)).nanos, 0u)
      << "a mesh time that maps below host time 0";
  EXPECT_EQ(line.host(1'001 * static_cast<std::int64_t>(kSec)).nanos, 51 * kSec);
  EXPECT_EQ(mesh_of_beat({0, 0, 0, 0, true}, 1), 60 * static_cast<std::int64_t>(kSec)) << "tempo 0 reads as 1 BPM";

  const std::vector<MapSegment> entries{{1'000'000'000'000, 0, 0, 120, true}, {1'002'000'000'000, 0, 4, 60, false}};
  const Timeline base({{0}, 0, 120, false}, 4);
  const Timeline whole = placed(base, entries, line, 0);
  ASSERT_EQ(whole.segments.size(), 3u);
  EXPECT_EQ(whole.segments[1], (ovanti_time::timeline::Segment{{50 * kSec}, 0, 120, true}));
  EXPECT_EQ(whole.segments[2], (ovanti_time::timeline::Segment{{52 * kSec}, 4, 60, false}));

  // From a moment inside the first entry: only its tempo and state there.
  const Timeline from = placed(base, entries, {line.mesh_origin, line.host_origin, 2.0}, 51 * kSec);
  EXPECT_EQ(from.segments[1], (ovanti_time::timeline::Segment{{51 * kSec}, 102, 60, true})) << "the base beat goes on";
}

// A follower with a raw leader whose maps it places; the clock is synced by
// one answer so maps are placed at once.
struct Followed {
  Rig rig;
  std::unique_ptr<Hub> a = rig.hub("Hub A");
  std::unique_ptr<Raw> up = raw(rig, *a);

  Followed() {
    a->session->ask_join(up->id());
    (void)up->pings();
    const auto ping = ping_datagram(0, 0, a->now());
    const auto mesh = static_cast<std::int64_t>(a->now());
    (void)up->link->send_datagram(Medium::Timing, answer_datagram(mesh, 0, ping, mesh));
    a->poll();
  }
  std::int64_t mesh_now() const { return static_cast<std::int64_t>(a->now()); }
  void send(const TempoMap& map) {
    up->send(map.encode());
    a->poll();
  }
  // Four seconds of the leader's units, 2 in 10 000 slower than the map
  // placed at `origin` says.
  void drift(std::uint64_t origin, const Timeline& placed) {
    for (int i = 0; i < 400; ++i) {
      rig.network->step(10 * kMs);
      const double due = static_cast<double>(a->now() - origin) / 1.0002;
      Bytes unit(kHeaderBytes + 4, 0);
      UnitHeader{0, placed.beat_at({origin + static_cast<std::uint64_t>(due)}), static_cast<std::uint32_t>(i), 1, 1, 1, 0}
          .write(std::span<std::uint8_t, kHeaderBytes>(unit.data(), kHeaderBytes));
      ASSERT_TRUE(up->link->send_datagram(Medium::Audio, unit));
      a->poll();
    }
  }
};

TEST(SessionPlace, ARepeatedMapKeepsThePastAndAnEarlierOnePlacesAfresh) {
  Followed f;
  Session& s = *f.a->session;
  const std::int64_t m0 = f.mesh_now();
  f.send({{{m0, 0, 0, 120, true}}, 4});
  ASSERT_TRUE(s.follow());
  EXPECT_EQ(s.follow()->target(), std::chrono::nanoseconds(0)) << "the first follower plays without delay";
  EXPECT_NEAR(s.timeline().beat_at({f.a->now()}), 0, 1e-9);

  // The same line again, confirmed from 2 s in and 3 ms off: continuous.
  f.rig.network->step(2 * kSec);
  const Timeline before = s.timeline();
  f.send({{{m0 + 2'000'000'000 + 3'000'000, 0, 4, 120, true}}, 4});
  const std::uint64_t now = f.a->now();
  for (const std::uint64_t back : std::vector<std::uint64_t>{0, 500 * kMs, 1'999 * kMs}) {
    EXPECT_DOUBLE_EQ(s.timeline().beat_at({now - back}), before.beat_at({now - back})) << back;
  }

  // 6 ms off the placed map is not continuous: placed as it says.
  f.send({{{m0 + 2'000'000'000 + 9'000'000, 0, 4, 120, true}}, 4});
  EXPECT_NEAR(s.timeline().beat_at({now + 9 * kMs}), 4, 1e-9);
  ASSERT_TRUE(s.placement());
  EXPECT_EQ(s.placement()->mesh_origin, m0 + 2'009'000'000);

  // A first beat before every placed entry: from scratch.
  f.send({{{m0 + 2'000'000'000, 0, -8, 120, true}}, 4});
  EXPECT_NEAR(s.timeline().beat_at({now}), -8, 1e-9);
}

TEST(SessionPlace, ARestartedClockPlacesTheMapAgain) {
  Followed f;
  Session& s = *f.a->session;
  f.send({{{f.mesh_now(), 0, 0, 120, true}}, 4});
  ASSERT_TRUE(s.placed_map());
  // The leader's clock is found 1 s further on: the slots start over.
  const auto ping = ping_datagram(0, 0, f.a->now());
  const auto mesh = f.mesh_now() + 1'000'000'000;
  (void)f.up->link->send_datagram(Medium::Timing, answer_datagram(mesh, 0, ping, mesh));
  (void)f.up->maps();
  f.a->poll();
  EXPECT_EQ(s.clock_sync()->offset, 1'000'000'000);
  EXPECT_NEAR(s.timeline().beat_at({f.a->now()}), 2, 1e-9) << "the map's beat 0 was a second ago";
}

TEST(SessionPlace, TheFollowedHubsDriftMovesThePlacement) {
  Followed f;
  Session& s = *f.a->session;
  const std::uint64_t origin = f.a->now();
  f.send({{{f.mesh_now(), 0, 0, 120, true}}, 4});
  const Timeline placed = s.timeline();
  // The leader's units come 2 in 10 000 slower than its map says.
  ASSERT_NO_FATAL_FAILURE(f.drift(origin, placed));
  ASSERT_TRUE(s.rate_fit().rate());
  EXPECT_NEAR(*s.rate_fit().rate(), 1.0002, 1e-6);
  ASSERT_TRUE(s.placement());
  EXPECT_NEAR(s.placement()->rate, 1.0002, 1e-6);
  // The placed map itself runs at the fitted rate (what the hub plays is
  // that map late by the follow delay, which the late units move too).
  EXPECT_NEAR(s.played(f.up->id()).in_force_at({f.a->now()}).bpm, 120 / 1.0002, 1e-4);
  EXPECT_NEAR(s.timeline().beat_at({f.a->now()}), placed.beat_at({f.a->now()}), 0.01) << "no jump";
}

// The leader changes its tempo or stops, and its map comes only after the
// drift fit last moved the placement: the change plays from its own moment.
// The change leads the map, or follows the entry in force before it (a map
// sent ahead of the change and heard late).
TEST(SessionPlace, AChangeHeardAfterTheLastRebasePlaysFromTheChange) {
  struct Row {
    double tempo;
    bool playing;
    bool led;
  };
  for (const Row row : {Row{60, true, true}, Row{120, false, true}, Row{60, true, false}}) {
    SCOPED_TRACE(testing::Message() << row.tempo << (row.playing ? " playing" : " stopped")
                                    << (row.led ? ", leading the map" : ", after the entry in force"));
    Followed f;
    Session& s = *f.a->session;
    const std::uint64_t origin = f.a->now();
    const std::int64_t m0 = f.mesh_now();
    f.send({{{m0, 0, 0, 120, true}}, 4});
    const Timeline placed = s.timeline();
    ASSERT_NO_FATAL_FAILURE(f.drift(origin, placed));
    ASSERT_TRUE(s.placement());
    const auto rebased = static_cast<std::uint64_t>(s.placement()->host_origin);
    ASSERT_GT(rebased, origin) << "the drift moved the placement";
    // The change fell 100 ms before that move, on the placed map's line.
    const Timeline up = s.played(f.up->id());
    const std::uint64_t h = rebased - 100 * kMs;
    const double b = up.beat_at({h});
    const std::int64_t m = m0 + static_cast<std::int64_t>(b * 30'000'000'000.0 / 60.0);
    const MapSegment change{m, 0, b, row.tempo, row.playing};
    f.send(row.led ? TempoMap{{change}, 4} : TempoMap{{{m0, 0, 0, 120, true}, change}, 4});
    const Timeline now_up = s.played(f.up->id());
    const double rate = s.placement()->rate;
    const std::uint64_t t = f.a->now();
    EXPECT_NEAR(now_up.beat_at({t}), b + static_cast<double>(t - h) * row.tempo / rate / 60e9, 1e-4)
        << "the old tempo went on from the change to the placement's move";
    EXPECT_EQ(now_up.playing_at({h + kMs}), row.playing) << "the old play state went on after the change";
    EXPECT_NEAR(now_up.beat_at({h - kMs}), up.beat_at({h - kMs}), 1e-9) << "the line before the change stays";
  }
}

// The followed hub's clock is B's own (the true offset is 0); the first
// answer comes back over a lopsided trip, later ones cleaner or worse.
TEST(SessionPlace, ACleanerClockMovesThePlacedMapAndAStaleOneGivesWay) {
  Rig rig;
  auto a = rig.hub("Hub A");
  auto up = raw(rig, *a);
  Session& s = *a->session;
  a->session->ask_join(up->id());
  // An answer that took `forward` to reach the followed hub and `back` to
  // return, both on the network's one clock.
  auto answer = [&](std::uint64_t forward, std::uint64_t back) {
    const auto ping = ping_datagram(0, 0, a->now());
    rig.network->step(forward);
    const auto mesh = static_cast<std::int64_t>(a->now());
    ASSERT_TRUE(up->link->send_datagram(Medium::Timing, answer_datagram(mesh, 0, ping, mesh)));
    rig.network->step(back);
    a->poll();
  };
  // B's beat now against the map read on the true clock.
  const std::int64_t m0 = static_cast<std::int64_t>(a->now());
  auto off_ms = [&] {
    const double truth = static_cast<double>(static_cast<std::int64_t>(a->now()) - m0) * 2 / 1e9;
    return (s.timeline().beat_at({a->now()}) - truth) * 500;
  };

  answer(8 * kMs, 2 * kMs);
  ASSERT_EQ(s.clock_sync()->offset, 3'000'000);
  up->send(TempoMap{{{m0, 0, 0, 120, true}}, 4}.encode());
  a->poll();
  ASSERT_TRUE(s.follow());
  EXPECT_NEAR(off_ms(), 3, 1e-6) << "placed by the first, lopsided answer";

  // A clean trip: the map moves onto the better offset.
  answer(0, 0);
  EXPECT_NEAR(off_ms(), 0, 1e-6);
  // The same map again is continuous with the moved line.
  up->send(TempoMap{{{m0 + 1'000'000'000, 0, 2, 120, true}}, 4}.encode());
  a->poll();
  EXPECT_NEAR(off_ms(), 0, 1e-6);

  // Eight rougher answers push the clean one out of the slots: the clock
  // publishes 1 ms off with 2 ms of error, which is no better than the fresh
  // estimate in use, so the line stays.
  for (int i = 0; i < 8; ++i) answer(3 * kMs, 1 * kMs);
  EXPECT_EQ(s.clock_sync()->offset, 1'000'000);
  EXPECT_NEAR(off_ms(), 0, 1e-6);
  // Five minutes on, the estimate in use has aged past 2 ms: the next one
  // of the same quality takes its place.
  rig.network->step(300 * kSec);
  answer(3 * kMs, 1 * kMs);
  EXPECT_NEAR(off_ms(), 1, 1e-6);
  EXPECT_TRUE(s.timeline().playing_at({a->now()}));
  EXPECT_EQ(s.timeline().in_force_at({a->now()}).bpm, 120);
}

// Two hubs over 20 ms ± 5 ms with 2 % loss; B's clock runs 7 s ahead of A's.
TEST(SessionFollow, AFollowerPlacesSyncsAndFollowsOverALossyLink) {
  Rig rig;
  rig.network->set_faults({.loss = 0.02, .delay_ns = 20 * kMs, .jitter_ns = 5 * kMs, .seed = 7});
  auto a = rig.hub("Hub A");
  auto b = rig.hub("Hub B", 7 * kSec);
  rig.link(*b, *a);
  b->session->ask_join(a->id());

  auto run = [&](std::uint64_t ms) {
    for (std::uint64_t i = 0; i < ms; ++i) {
      rig.network->step(kMs);
      a->poll();
      b->poll();
      if (rig.network->now() % (250 * kMs) == 0) b->session->ping();
    }
  };
  // A's beat at this instant against B's, in milliseconds at A's tempo.
  auto apart_ms = [&] {
    const double beats =
        b->session->timeline().beat_at(b->clock->now()) - a->session->timeline().beat_at(a->clock->now());
    return beats * 60'000.0 / a->session->timeline().in_force_at(a->clock->now()).bpm;
  };
  run(3'000);
  const ClockSync& clock = *b->session->clock_sync();
  ASSERT_TRUE(clock.synced);
  const double error_ms = static_cast<double>(clock.error().count()) / 1e6;
  EXPECT_LT(error_ms, 25) << "half the longest round trip";
  EXPECT_NEAR(static_cast<double>(clock.offset) / 1e6, -7'000, error_ms);
  ASSERT_TRUE(b->session->follow());
  EXPECT_LE(std::abs(apart_ms()), error_ms);

  // A's tempo change reaches B; B's proposal goes up and comes back.
  a->session->propose(Change::Tempo, 0, 90);
  run(2'000);
  EXPECT_EQ(b->session->timeline().in_force_at(b->clock->now()).bpm, 90);
  EXPECT_LE(std::abs(apart_ms()), error_ms);
  b->session->propose(Change::Tempo, 0, 140);
  b->session->propose(Change::Stop, 0, 0);
  run(3'000);
  EXPECT_EQ(a->session->timeline().in_force_at(a->clock->now()).bpm, 140);
  EXPECT_EQ(b->session->timeline().in_force_at(b->clock->now()).bpm, 140);
  EXPECT_FALSE(b->session->timeline().playing_at(b->clock->now()));
  EXPECT_LE(std::abs(apart_ms()), error_ms);
}

}  // namespace
}  // namespace zelmor_mesh::session::timeline_test

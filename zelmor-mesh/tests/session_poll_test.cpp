// What a session's poll hands over: stream descriptions, every kind of
// message, datagrams after a part or from a dead link, pings, the followed
// hub's map, links that stopped carrying.
#include "zelmor-mesh/session.hpp"

#include <array>

#include "zelmor-mesh/tests/session_fixture.hpp"

namespace zelmor_mesh::session::test_support {
namespace {

// Every case runs on one session with the same stream number, so each must leave nothing behind:
// the withdrawal at the end of a round clears the refusal or the description before the next round
// starts.
TEST(SessionPoll, StreamDescriptionRules) {
  Mesh mesh;
  auto a = mesh.hub("Hub A");
  auto raw = mesh.raw(*a);
  const PeerId sender = raw->id();
  const HubKey elsewhere = HubKey::generate();
  struct Case {
    const char* what;
    stream::StreamDesc description;
    bool signed_only = false;
    bool accepted = false;
  };
  // Each refused description breaks a single rule, so that no other rule can explain the refusal.
  // audio() gives a route holding just the hub named, which here is the sender.
  auto other_kind = audio(1, sender);
  other_kind.kind = 9;
  // The route becomes [A, sender]. It ends at the sender as it should, so only A's own place in it
  // can get it refused.
  auto through_a = audio(1, a->id());
  through_a.path.push_back(sender);
  auto empty = audio(1, sender);
  empty.path.clear();
  auto not_sender = audio(1, elsewhere.id());
  const auto signed_desc = audio(1, sender).signed_with(raw->key);
  auto broken = signed_desc;
  // One flipped bit in a copy; the untouched signed_desc is still needed for the last case.
  broken.chain[0].signature[5] ^= 1;
  const std::vector<Case> cases = {
      {"a kind nobody knows", other_kind},
      {"through this hub", through_a},
      {"an empty route", empty},
      {"a route ending elsewhere", not_sender},
      {"a broken chain", broken},
      {"unsigned where only signed are taken", audio(1, sender), true},
      {"unsigned", audio(1, sender), false, true},
      {"signed where only signed are taken", signed_desc, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    a->session->set_signed_only(c.signed_only);
    raw->send(c.description.encode(1));
    raw->datagram(Medium::Audio, unit(1, 1));
    a->units.clear();
    a->poll();
    EXPECT_EQ(a->session->refused(sender, 1), !c.accepted);
    EXPECT_EQ(a->session->stream(sender, 1) != nullptr, c.accepted);
    // A refused stream and an unknown one are treated differently: units of the first are dropped,
    // while units of the second are handed over without a description, as the check after the
    // withdrawal shows.
    ASSERT_EQ(a->units.size(), c.accepted ? 1u : 0u) << "units of a refused stream are dropped";
    if (c.accepted) {
      EXPECT_EQ(a->units[0].description, c.description);
    }
    // Withdrawn: forgotten either way, and the next units come undescribed.
    raw->send(withdraw_message(1));
    raw->datagram(Medium::Audio, unit(1, 2));
    a->units.clear();
    a->poll();
    EXPECT_FALSE(a->session->refused(sender, 1));
    ASSERT_EQ(a->units.size(), 1u);
    EXPECT_FALSE(a->units[0].description);
  }
}

TEST(SessionPoll, DispatchesEveryKindAndSkipsWhatDoesNotFit) {
  Mesh mesh;
  auto a = mesh.hub("Hub A");
  auto raw = mesh.raw(*a);
  const PeerId sender = raw->id();
  (void)raw->controls();
  const TempoMap map{{{5, 0, 1, 100, true}}, 3};
  // All nine are waiting before a single poll. Some that do not fit stand ahead of good ones, so
  // if one of them stopped the reading, the map, the report and the closing proposal would never
  // be seen.
  for (const Bytes& message : std::vector<Bytes>{{2, 1, 0, 0},
                                                 {1, 10, 1},
                                                 {1, 5, 0, 1},
                                                 map.encode(),
                                                 {1, 5, 1, 2},
                                                 feedback::report(1, 4, 10, 2, 1),
                                                 signals::wants(std::vector<std::string>{"/x/*"}),
                                                 {1, 7, 1, 2, 3},
                                                 propose_message({Change::Tempo, 0, 1000})}) {
    raw->send(message);
  }
  a->poll();
  ASSERT_NE(a->session->heard_map(sender), nullptr);
  EXPECT_EQ(*a->session->heard_map(sender), map) << "read past the messages that did not fit";
  EXPECT_EQ(a->session->asked(sender), std::optional<std::optional<std::uint8_t>>(2));
  EXPECT_EQ(a->session->reported(sender, 4), (Heard{10, 2, 1, mesh.clock->now().nanos}));
  ASSERT_NE(a->session->wants(sender), nullptr);
  EXPECT_EQ(*a->session->wants(sender), std::vector<std::string>{"/x/*"});
  // The proposed 1000 ends up as 999. The map the peer sent, with its tempo of 100, is only
  // remembered as heard, since this hub does not follow the peer.
  EXPECT_EQ(a->session->timeline().segments.back().bpm, 999) << "a free hub takes a peer's proposal";
  const auto broadcast = raw->controls();
  ASSERT_EQ(broadcast.size(), 1u);
  EXPECT_EQ(kind_of(broadcast[0]), 1);

  raw->send({1, 5, 1, 0});
  a->poll();
  // The outer optional says whether the peer has asked at all, the inner one what it asked for.
  // std::in_place is needed here: a plain std::nullopt would build an empty outer value, which
  // means never asked.
  EXPECT_EQ(a->session->asked(sender),
            std::optional<std::optional<std::uint8_t>>(std::in_place, std::nullopt));
  EXPECT_TRUE(a->session->linked(sender)) << "nothing a peer sends closes its link";
}

TEST(SessionPoll, AfterAPartLaterMessagesWaitAndDatagramsStillCome) {
  Mesh mesh;
  auto a = mesh.hub("Hub A");
  auto raw = mesh.raw(*a);
  const PeerId sender = raw->id();
  raw->send(audio(1, sender).encode(1));
  raw->send(part_message(0));
  raw->send(audio(2, sender).encode(1));
  raw->datagram(Medium::Audio, unit(1, 1));
  // Starts true so that the test also fails if the callback never runs.
  bool second_seen = true;
  // The session is polled directly, with a callback that looks at its state in the middle of the
  // poll. Stream 1 was described before the part, so its unit still arrives with a description,
  // while stream 2 is not yet known.
  a->session->poll([&](const ReceivedUnit& unit) {
    EXPECT_NE(unit.description, nullptr);
    second_seen = a->session->stream(sender, 2) != nullptr;
    a->units.push_back({});
  });
  EXPECT_EQ(a->units.size(), 1u);
  EXPECT_FALSE(second_seen) << "the message after the part waits";
  EXPECT_FALSE(a->session->linked(sender));
  EXPECT_TRUE(raw->closed());
}

TEST(SessionPoll, ADeadLinkStillDeliversItsDatagrams) {
  Mesh mesh;
  auto a = mesh.hub("Hub A");
  auto one = mesh.raw(*a);
  auto two = mesh.raw(*a);
  one->datagram(Medium::Audio, unit(3, 1));
  // One byte short of the 24-byte unit header, so it is dropped.
  one->datagram(Medium::Audio, Bytes(23, 0x11));
  Bytes version_two = unit(3, 2);
  version_two[0] = 0x21;
  one->datagram(Medium::Audio, version_two);
  one->datagram(Medium::Reserved, unit(3, 3));
  // The peer's end goes away while its datagrams are still unread; they have to be delivered
  // before the link is removed.
  one->link.reset();
  two->datagram(Medium::Signals, unit(4, 1));
  a->poll();
  // Of the five datagrams, the short one and the one with the changed first byte are missing. The
  // rest keep their order: two from the dead link, with the reserved medium handed over like the
  // others, then one from the live link.
  ASSERT_EQ(a->units.size(), 3u);
  EXPECT_EQ(a->units[0].header.count, 1u);
  EXPECT_EQ(a->units[1].medium, 2);
  EXPECT_EQ(a->units[2].medium, 3);
  EXPECT_EQ(a->units[2].payload, Bytes(4, 0xAB));
  EXPECT_EQ(a->session->link_count(), 1u);
  EXPECT_TRUE(a->session->linked(two->id())) << "the link after the dead one was read in the same poll";
}

TEST(SessionPoll, PingsAreAnsweredWhateverTheyHold) {
  Mesh mesh;
  auto a = mesh.hub("Hub A");
  auto raw = mesh.raw(*a);
  auto ping = ping_datagram(-3, 1, 0);
  // The cast keeps the low byte, so 0xF0 + 24 = 0x108 is stored as 0x08, and the eight bytes run
  // from 0x08 to 0x0F. They mean nothing to the session and must come back unchanged.
  for (std::size_t i = 24; i < 32; ++i) ping[i] = static_cast<std::uint8_t>(0xF0 + i);
  raw->datagram(Medium::Timing, ping);
  raw->datagram(Medium::Timing, std::span(ping).first(31));
  const auto answer = answer_datagram(0, 0, ping, 0);
  // A full answer that matches no ping of this session is taken in silently: it becomes no unit
  // and gets no reply.
  raw->datagram(Medium::Timing, answer);
  raw->datagram(Medium::Timing, std::span(answer).first(39));
  a->poll();
  ASSERT_EQ(a->units.size(), 2u) << "a short ping and a short answer are units";
  // A datagram one byte too short to be a ping is read as an ordinary unit: 31 bytes less the
  // 24-byte header leave 7, and for the short answer 39 - 24 = 15.
  EXPECT_EQ(a->units[0].payload.size(), 7u);
  EXPECT_EQ(a->units[1].payload.size(), 15u);
  std::array<std::uint8_t, 64> buffer{};
  const auto got = raw->link->try_recv_datagram(buffer);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, std::pair(Medium::Timing, kAnswerBytes));
  EXPECT_EQ(buffer[0], 0x12);
  EXPECT_TRUE(std::equal(ping.begin() + 24, ping.end(), buffer.begin() + 24));
  EXPECT_EQ(UnitHeader::read(buffer)->mesh, static_cast<std::int64_t>(mesh.clock->now().nanos));
  EXPECT_FALSE(*raw->link->try_recv_datagram(buffer)) << "one answer";
}

TEST(SessionPoll, TheFollowedHubsMapWaitsForTheClockAndProposalsGoUp) {
  Mesh mesh;
  auto a = mesh.hub("Hub A");
  auto up = mesh.raw(*a);
  auto down = mesh.raw(*a);
  a->session->ask_join(up->id());
  // The test sets the clock's state by hand. Switched on but not yet synced is the state in which
  // a followed hub's map has to wait.
  ClockSync& clock = *a->session->clock_sync();
  clock.on = true;
  (void)up->controls();
  (void)down->controls();

  TempoMap map{{{static_cast<std::int64_t>(mesh.clock->now().nanos), 0, 0, 100, true}}, 4};
  up->send(map.encode());
  map.segments[0].tempo = 101;
  up->send(map.encode());
  a->poll();
  ASSERT_TRUE(a->session->pending_map());
  EXPECT_EQ(a->session->pending_map()->segments[0].tempo, 101) << "a later map replaces the waiting one";
  EXPECT_FALSE(a->session->placed_map());
  // No further message is sent: the next poll places the waiting map merely because the clock is
  // now synced.
  clock.synced = true;
  a->poll();
  EXPECT_FALSE(a->session->pending_map());
  EXPECT_EQ(a->session->timeline().segments.back().bpm, 101);

  const Bytes start = propose_message({Change::Start, 12, 0});
  down->send(start);
  down->send(propose_message({Change::Tempo, 3, 150}));
  a->poll();
  // The list is compared whole, so it also shows that the proposals keep their order and that the
  // placed map is not sent back to the hub it came from.
  EXPECT_EQ(up->controls(), (std::vector<Bytes>{start, propose_message({Change::Tempo, 3, 150})}))
      << "a following hub passes proposals up unchanged";
  EXPECT_EQ(a->session->timeline().segments.back().bpm, 101) << "nothing changes here";
  for (const Bytes& message : down->controls()) EXPECT_EQ(kind_of(message), 1) << "only the placed map";
}

TEST(SessionPoll, ALinkThatCarriesNothingForThreeSecondsIsClosedAndSaidAndItsKeptPeerDialled) {
  Mesh mesh;
  auto a = mesh.hub("Hub A");
  std::vector<PeerId> dialled;
  // This dialer claims success but never reports a result, so a dial once started stays out for
  // the rest of the test. Later links must therefore come from the peer's side.
  a->session->set_dialer(
      [&](std::shared_ptr<MeshEndpoint>, std::shared_ptr<DialChannel>, const PeerId& peer, std::uint64_t) {
        dialled.push_back(peer);
        return true;
      });
  auto quiet = mesh.raw(*a);
  auto talking = mesh.raw(*a);
  a->session->keep(quiet->id(), false);

  const auto ping = ping_datagram(0, 0, 0);
  // The ping is sent after the clock steps and before the poll, so the talking link is heard anew
  // at every quarter and its silence never builds up.
  const auto quarter = [&] {
    mesh.clock->step(250 * kMs);
    talking->datagram(Medium::Timing, ping);
    a->poll();
  };
  // 11 x 250 ms = 2750 ms. The twelfth quarter below makes exactly 3000 ms, which already counts
  // as stopped.
  for (int i = 0; i < 11; ++i) quarter();
  EXPECT_TRUE(a->session->linked(quiet->id())) << "2.75 s of nothing is not yet a stopped link";
  EXPECT_TRUE(a->session->take_silenced().empty());
  // A kept peer that is linked already needs no dial.
  EXPECT_TRUE(dialled.empty());

  quarter();
  EXPECT_FALSE(a->session->linked(quiet->id()));
  EXPECT_TRUE(quiet->closed());
  EXPECT_TRUE(a->session->linked(talking->id())) << "a link that hears pings stays";
  EXPECT_EQ(a->session->take_silenced(), (std::vector<Silenced>{{quiet->id(), 3000 * kMs}}));
  EXPECT_EQ(dialled, std::vector<PeerId>{quiet->id()}) << "its kept dial goes out in the same poll";
  // Its row says why it is not linked while that dial is out.
  ASSERT_EQ(kept_of(*a->session).size(), 1u);
  // The row stays Failing, not Dialling, while the dial is out, so the reason for the loss remains
  // readable.
  EXPECT_EQ(kept_of(*a->session)[0].state.state, Keeping::State::Failing);
  EXPECT_EQ(kept_of(*a->session)[0].state.error->message(),
            "peer " + quiet->id().segment() + " is unreachable: its link carried nothing for 3 s");

  // A link dialled anew that stops again is closed again unsaid; once a
  // link has carried for 3 s, the next stop is said again.
  const auto relink = [&] {
    // The peer dials in, and the poll takes the link in at the current time, so its 3 s of silence
    // count from here.
    auto link = quiet->endpoint->connect(a->id());
    ASSERT_TRUE(link);
    quiet->link = std::move(*link);
    a->poll();
    ASSERT_TRUE(a->session->linked(quiet->id()));
  };
  relink();
  for (int i = 0; i < 12; ++i) quarter();
  EXPECT_FALSE(a->session->linked(quiet->id()));
  EXPECT_TRUE(a->session->take_silenced().empty()) << "a stop is said once, not for each link dialled anew";
  relink();
  // 13 quarters are 3.25 s of pings, past the 3 s a link must carry before its next stop is
  // reported again.
  for (int i = 0; i < 13; ++i) {
    quiet->datagram(Medium::Timing, ping);
    quarter();
  }
  EXPECT_TRUE(a->session->linked(quiet->id()));
  // The last ping was read in the final quarter of the loop above, so twelve silent ones again
  // make 3000 ms, the figure reported below.
  for (int i = 0; i < 12; ++i) quarter();
  EXPECT_FALSE(a->session->linked(quiet->id()));
  EXPECT_EQ(a->session->take_silenced(), (std::vector<Silenced>{{quiet->id(), 3000 * kMs}}));
}

}  // namespace
}  // namespace zelmor_mesh::session::test_support

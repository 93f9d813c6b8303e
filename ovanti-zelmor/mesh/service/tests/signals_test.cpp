/*
 * Tests the signal code from its plain address functions up to a worker's cache of last values.
 * The first cases call free functions with a fixed peer id. The wire cases link two in-memory
 * hubs, offer encoded messages on A, flush them, and poll until B has counted them or queued them.
 * The tape and worker cases need no linked peer. Signal time is stepped by hand, so flush
 * intervals and due times are exact.
 */
#include "ovanti-zelmor/mesh/service/signals.hpp"
#include "ovanti-zelmor/mesh/service/mesh.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "ovanti-zelmor/mesh/service/tests/wire_pair.hpp"
#include "zelmor-mesh/memory.hpp"

namespace zelmor::mesh::signals {
namespace {

using zelmor_mesh::HubKey;
using zelmor_mesh::memory::MemoryEndpoint;
using zelmor_mesh::memory::Network;
using zelmor_mesh::session::Session;
// Nanoseconds in a millisecond: the stepped clock and the tapes' stamps both count in nanoseconds.
constexpr std::uint64_t kMs = 1'000'000;

// Made from a constant seed, so the id and its address segment are the same on each run.
const PeerId kMe = HubKey::from_seed(zelmor_mesh::crypto::Seed{}).id();

TEST(SignalTables, WhatIsSharedAndUnderWhichAddress) {
  const std::string s = kMe.segment();
  struct Case {
    std::string_view address;
    std::optional<std::string> mesh;
  };
  // A plain address goes below osc/, while a pad, surface or midi one only swaps its local prefix
  // for the hub's. No value means not shared: a family with nothing after its slash, another
  // family, or an address that is already a mesh address.
  const Case cases[] = {
      {"/foo", "/zelmor/mesh/" + s + "/osc/foo"},
      {"/", std::nullopt},
      {"foo", std::nullopt},
      {"", std::nullopt},
      {"/zelmor/clock/beat", std::nullopt},
      {"/zelmor/mesh/abc/osc/x", std::nullopt},
      {"/zelmor/local/pad/a", "/zelmor/mesh/" + s + "/pad/a"},
      {"/zelmor/local/pad/", std::nullopt},
      {"/zelmor/local/pad", std::nullopt},
      {"/zelmor/local/video/x", std::nullopt},
      {"/zelmor/local/clock/beat", std::nullopt},
      {"/zelmor/local/surface/knob1", "/zelmor/mesh/" + s + "/surface/knob1"},
      {"/zelmor/local/midi/port/cc/1", "/zelmor/mesh/" + s + "/midi/port/cc/1"},
  };
  // The two functions must agree on each row: an address is shareable exactly when rewrite gives a
  // result.
  for (const Case& c : cases) {
    EXPECT_EQ(shareable(c.address), c.mesh.has_value()) << c.address;
    EXPECT_EQ(rewrite(c.address, kMe), c.mesh) << c.address;
  }
}

// Only an including rule with no "/" at its end and no pattern sign is one
// that can never take more than the address it names.
TEST(SignalTables, OneAddressShareRules) {
  const auto share = filter::Filter::parse(
      {"/fader", "/knobs/", "/pad/*/x", "/", "-/fader/2", "/zelmor/local/surface/knob1", "/a/{b,c}"});
  ASSERT_TRUE(share);
  EXPECT_EQ(one_address_rules(*share), (std::vector<std::string>{"/fader", "/zelmor/local/surface/knob1"}));
}

TEST(SignalTables, FromPeerSamePortAndClass) {
  const std::string s = kMe.segment();
  const PeerId other = HubKey::generate().id();
  EXPECT_TRUE(from_peer("/zelmor/mesh/" + s + "/osc/x", kMe));
  EXPECT_TRUE(from_peer("/zelmor/mesh/" + s + "/midi/p/cc/1", kMe));
  // A family needs something after its slash to count as a signal from the peer.
  EXPECT_FALSE(from_peer("/zelmor/mesh/" + s + "/osc/", kMe));
  EXPECT_FALSE(from_peer("/zelmor/mesh/" + s + "/osc", kMe));
  EXPECT_FALSE(from_peer("/zelmor/mesh/" + other.segment() + "/osc/x", kMe));
  EXPECT_FALSE(from_peer("/zelmor/mesh/" + s + "/video/x", kMe));
  // The segment is compared up to the next slash, so an id with one more character is another
  // hub's and not a longer match.
  EXPECT_FALSE(from_peer("/zelmor/mesh/" + s + "x/osc/x", kMe));

  // Case and outer blanks do not matter, and either name may be the longer one.
  EXPECT_TRUE(same_port("IAC Driver Bus 1", "  iac driver bus 1 "));
  EXPECT_TRUE(same_port("Launchpad X", "Launchpad X LPX MIDI In"));
  EXPECT_TRUE(same_port("Launchpad X LPX MIDI In", "launchpad x"));
  // A name that is blank once trimmed matches nothing, even though an empty string begins every
  // other string.
  EXPECT_FALSE(same_port("", ""));
  EXPECT_FALSE(same_port(" ", "Launchpad X"));
  EXPECT_FALSE(same_port("Launchpad X", "Launchkey"));

  EXPECT_EQ(class_of("/zelmor/mesh/" + s + "/midi/p/note/60"), Class::note);
  EXPECT_EQ(class_of("/zelmor/mesh/" + s + "/midi/p/cc/1"), Class::state);
  EXPECT_EQ(class_of("/zelmor/mesh/" + s + "/osc/fader"), Class::state);
}

TEST(SignalTables, RowAndWishes) {
  // Without counts or wishes there is no row at all; either a wish or a nonzero count is enough to
  // get one.
  EXPECT_EQ(row(Counts{}, {}), std::nullopt);
  const std::vector<std::string> one = {"/zelmor/mesh/"};
  auto r = row(Counts{}, one);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->wants, one);
  Counts c;
  c.forged = 2;
  EXPECT_EQ(row(c, {})->forged, 2u);
  // A line that does not parse is skipped; the others still count.
  const std::vector<std::string> lines = {"/a/", "not a rule", "-/a/b/"};
  const filter::Filter f = want_filter(lines);
  EXPECT_TRUE(f.accepts("/a/x"));
  EXPECT_FALSE(f.accepts("/a/b/x"));
  // Only "/a/" is in the including list: the excluding rule is kept apart from it.
  EXPECT_EQ(f.take.size(), 1u);
}

using testing::StepClock;

struct Pair : testing::WirePair {
  // Fatal assertions cannot be used in a constructor, so a failed link is recorded and the test
  // body still runs.
  explicit Pair(std::vector<std::string> wants) { EXPECT_TRUE(link(std::move(wants))); }
  std::vector<std::uint8_t> encoded(const std::string& address, float value) {
    return *ovanti_osc::types::Message(address).arg(value).encode();
  }
};

TEST(Wire, ASignalOfferedOnOneReachesTheOtherAndForgedOnesAreCounted) {
  Pair p({"/zelmor/mesh/"});
  const std::string mine = *rewrite("/fader", p.a.id());
  // Under another hub's segment, and outside every family: both refused.
  const std::string forged = p.b.id().address("osc/fader");
  // Cached before the peer's wish is known: a wanting peer gets it at once.
  p.a.wire.offer(mine, p.encoded(mine, 0.25f), Class::state, 0);
  // Neither message is held back on A's side. B refuses both on arrival, which gives 3 received
  // and 2 forged and leaves one for the queue.
  p.a.wire.offer(forged, p.encoded(forged, 1), Class::state, 0);
  p.a.wire.offer("/zelmor/mesh/", p.encoded("/zelmor/mesh/", 1), Class::event, 0);
  p.a.wire.flush(*p.a.session, p.clock->t);

  HeardQueue heard(16, nullptr);
  // settle only polls the two sessions, so place has to run inside the condition, before the
  // counts are read.
  ASSERT_TRUE(p.settle([&] {
    p.b.wire.place("default", *p.b.session, std::chrono::milliseconds(20), p.clock->t, heard);
    const Counts c = p.b.wire.counts(p.a.id());
    return c.received == 3 && c.forged == 2;
  }));
  auto got = heard.try_pop();
  ASSERT_TRUE(got);
  const auto& m = std::get<ovanti_osc::types::Message>(got->packet);
  EXPECT_EQ(m.address, mine);
  EXPECT_EQ(got->mesh, "default");
  EXPECT_EQ(got->peer, p.a.id());
  EXPECT_EQ(got->delays[1], std::chrono::milliseconds(20));
  EXPECT_FALSE(got->event);
  // One entry only: refused signals are counted but never queued.
  EXPECT_FALSE(heard.try_pop());
  const Counts c = p.b.wire.counts(p.a.id());
  EXPECT_EQ(c.dropped, 0u);
  EXPECT_GE(p.a.wire.counts(p.b.id()).sent, 1u);
  ASSERT_TRUE(p.a.wire.want(p.b.id()));
  EXPECT_EQ(p.a.wire.want(p.b.id())->lines, std::vector<std::string>{"/zelmor/mesh/"});

  // A full channel drops and counts.
  HeardQueue full(1, nullptr);
  // Filled beforehand, so the next signal placed finds no room.
  ASSERT_EQ(full.push(Heard{}), ovanti_rt::Sent::sent);
  p.a.wire.offer(mine, p.encoded(mine, 0.5f), Class::state, 0);
  // The flush above used the clock's current time, so without this step the next one would come
  // too early and send nothing.
  p.clock->t += 5 * kMs;
  p.a.wire.flush(*p.a.session, p.clock->t);
  ASSERT_TRUE(p.settle([&] {
    p.b.wire.place("default", *p.b.session, {}, p.clock->t, full);
    return p.b.wire.counts(p.a.id()).dropped == 1;
  }));
}

TEST(Wire, FlushesAtMostEvery5msAndAnEmptyWishGetsNothing) {
  Pair p({"/zelmor/mesh/"});
  const std::string mine = *rewrite("/fader", p.a.id());
  const std::uint64_t t0 = p.clock->t;
  // Starts the interval at t0: a flush at 4 ms sends nothing, and the one at 5 ms sends the signal
  // that waited.
  p.a.wire.flush(*p.a.session, t0);
  const auto sent = [&] { return p.a.wire.counts(p.b.id()).sent; };
  const std::uint64_t before = sent();
  p.a.wire.offer(mine, p.encoded(mine, 1), Class::state, 0);
  p.clock->t = t0 + 4 * kMs;
  p.a.wire.flush(*p.a.session, p.clock->t);
  EXPECT_EQ(sent(), before);
  p.clock->t = t0 + 5 * kMs;
  p.a.wire.flush(*p.a.session, p.clock->t);
  EXPECT_EQ(sent(), before + 1);

  // The last peer stops wanting: no outbox, and the stream goes.
  p.b.session->set_wants({});
  // A learns of the withdrawn wish only through follow, so each round has to call it.
  ASSERT_TRUE(p.settle([&] {
    p.a.follow(p.latest);
    return !p.a.wire.published();
  }));
  // The count belonged to the outbox and went with it.
  EXPECT_EQ(p.a.wire.counts(p.b.id()).sent, 0u);
}

TEST(PeerTapes, FourReadersPlayAtTheirDelaysAndEmptyTapesGo) {
  PeerTapes<int> tapes;
  Heard h;
  h.mesh = "default";
  h.peer = kMe;
  h.stamp = 1000 * kMs;
  h.delays = {std::chrono::milliseconds(10), std::chrono::milliseconds(20), std::chrono::milliseconds(30)};
  tapes.write(h, std::chrono::milliseconds(5), 7);
  // The first reader is due at 1000 + 10 ms. The extra 5 ms are not counted from the stamp alone,
  // or something would already be due at 1005.
  EXPECT_EQ(tapes.next_due(), 1010 * kMs);
  std::vector<std::size_t> readers;
  auto collect = [&](std::uint64_t now) {
    tapes.release(now, [&](const Taped<int>& t, std::size_t r) {
      EXPECT_EQ(t.event, 7);
      readers.push_back(r);
    });
  };
  // A reader due exactly now is released too: 1000 + 20 is the second one's time.
  collect(1020 * kMs);
  EXPECT_EQ(readers, (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(tapes.next_due(), 1030 * kMs);
  collect(1035 * kMs);
  EXPECT_EQ(readers, (std::vector<std::size_t>{0, 1, 2, 3}));
  // The tape goes once its fourth reader has played.
  EXPECT_EQ(tapes.size(), 0u);
  EXPECT_EQ(tapes.next_due(), std::nullopt);

  // A delay past 2 s plays at the cap.
  h.delays = {std::chrono::seconds(5), std::chrono::seconds(5), std::chrono::seconds(5)};
  tapes.write(h, {}, 1);
  // 1000 + 2000 ms, not 1000 + 5000.
  EXPECT_EQ(tapes.next_due(), 3000 * kMs);
  // Counts writes over the whole life of the tapes, including the event already played and
  // removed.
  EXPECT_EQ(tapes.written(), 2u);
}

TEST(WorkerSignals, TheShareFilterTheClassAndTheLatestValuesUpTo4096Addresses) {
  auto network = Network::make();
  auto clock = std::make_shared<StepClock>();
  const HubKey key = HubKey::generate();
  Worker w;
  w.clock = clock;
  Slot slot;
  slot.session = std::make_unique<Session>(MemoryEndpoint::make(network, key, "hub"), clock,
                                           ovanti_time::timeline::Timeline());
  w.slots.push_back(std::move(slot));
  w.share = *filter::Filter::parse({"/", "-/skip/"});
  // Room for all the messages below, since nothing drains the queue until the single call to
  // share_signals.
  w.signals_in = std::make_shared<EgressQueue>(8192, nullptr);
  auto send = [&](std::string address, float v) {
    ASSERT_EQ(w.signals_in->push(egress::Message{ovanti_osc::types::Message(std::move(address)).arg(v), clock->t}),
              ovanti_rt::Sent::sent);
  };
  const PeerId me = key.id();
  // These 4095 addresses and "/last" fill the map to exactly 4096; the three sent in between must
  // not use up a place.
  for (int i = 0; i < 4095; ++i) send("/s/" + std::to_string(i), 1);
  send("/skip/me", 1);                      // the share filter refuses it
  send("/zelmor/local/pad/a/press", 1);     // an event: never cached
  send("/zelmor/local/clock/beat", 1);      // not shareable
  send("/last", 1);                         // the 4096th address
  send("/one/more", 1);                     // a full map takes no new address
  send("/s/0", 2);                          // but updates those it holds
  ASSERT_EQ(w.signals_in->push(egress::SignalDelay{std::chrono::milliseconds(40)}), ovanti_rt::Sent::sent);
  ASSERT_EQ(w.signals_in->push(egress::Guarded{{"Launchpad X"}}), ovanti_rt::Sent::sent);
  // One call drains the queue, settings and messages alike.
  w.share_signals(clock->t);
  EXPECT_EQ(w.last_values.size(), 4096u);
  EXPECT_TRUE(w.last_values.contains(me.address("osc/last")));
  EXPECT_FALSE(w.last_values.contains(me.address("osc/one/more")));
  EXPECT_FALSE(w.last_values.contains(me.address("osc/skip/me")));
  EXPECT_FALSE(w.last_values.contains(me.address("pad/a/press")));
  // The cache holds encoded bytes under the rewritten address, so the expected message is built
  // with that address and the newer value 2.
  EXPECT_EQ(w.last_values.at(me.address("osc/s/0")),
            *ovanti_osc::types::Message(me.address("osc/s/0")).arg(2.0f).encode());
  EXPECT_EQ(w.signal_delay, std::chrono::milliseconds(40));
  EXPECT_EQ(w.guarded, std::vector<std::string>{"Launchpad X"});
  EXPECT_EQ(class_of(me.address("midi/keys/note/60")), Class::note);
}

}  // namespace
}  // namespace zelmor::mesh::signals

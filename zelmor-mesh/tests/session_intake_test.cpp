// What the intake counts and measures of received units, and what the
// session tells publishers back.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

#include "zelmor-mesh/audio.hpp"
#include "zelmor-mesh/memory.hpp"
#include "zelmor-mesh/session.hpp"

namespace zelmor_mesh::session {
namespace {

using Bytes = std::vector<std::uint8_t>;
using std::chrono::milliseconds;
constexpr std::uint64_t kMs = 1'000'000;
constexpr double kNoBeat = std::numeric_limits<double>::quiet_NaN();

struct StepClock final : ovanti_time::Clock {
  std::uint64_t t = 10'000 * kMs;
  ovanti_time::HostTime now() const override { return {t}; }
};

struct Remote {
  HubKey key = HubKey::generate();
  std::shared_ptr<memory::MemoryEndpoint> endpoint;
  std::unique_ptr<Link> link;
  PeerId id() const { return key.id(); }
};

class Intake : public ::testing::Test {
 protected:
  std::shared_ptr<memory::Network> network = memory::Network::make();
  std::shared_ptr<StepClock> clock = std::make_shared<StepClock>();
  HubKey key = HubKey::generate();
  std::shared_ptr<memory::MemoryEndpoint> endpoint = memory::MemoryEndpoint::make(network, key, "Hub");
  Session session{endpoint, clock, Timeline()};
  std::size_t handed = 0;

  void poll() {
    session.poll([&](const ReceivedUnit&) { ++handed; });
  }
  // A peer linked in, with what the session first tells it read away.
  Remote remote() {
    Remote peer;
    peer.endpoint = memory::MemoryEndpoint::make(network, peer.key, "Peer");
    endpoint->admit_peer(peer.id());
    auto link = peer.endpoint->connect(key.id());
    EXPECT_TRUE(link);
    peer.link = std::move(*link);
    poll();
    (void)controls(peer);
    return peer;
  }
  static std::vector<Bytes> controls(Remote& peer) {
    std::vector<Bytes> out;
    while (auto got = peer.link->try_recv_control()) {
      if (!*got) break;
      out.push_back(std::move(**got));
    }
    return out;
  }
  // A unit arriving `lag` after the moment its beat names.
  double beat_late_by(std::int64_t lag_ns, const Timeline* played = nullptr) {
    const Timeline& timeline = played ? *played : session.timeline();
    return timeline.beat_at({static_cast<std::uint64_t>(static_cast<std::int64_t>(clock->t) - lag_ns)});
  }
  // Follows `leader`, which answers the ping the follow starts with, so the
  // clock syncs and the map it then sends (one 120 BPM segment from now) is
  // placed; that map.
  TempoMap follow(Remote& leader) {
    session.followed(leader.id());
    const auto ping = ping_datagram(0, 0, clock->t);
    const auto mesh = static_cast<std::int64_t>(clock->t);
    EXPECT_TRUE(leader.link->send_datagram(Medium::Timing, answer_datagram(mesh, 0, ping, mesh)));
    TempoMap map;
    map.segments.push_back({mesh, 0, 0.0, 120.0, true});
    EXPECT_TRUE(leader.link->send_control(map.encode()));
    poll();
    return map;
  }
  void send(Remote& peer, std::uint32_t count, double beat = kNoBeat, std::uint8_t kind = audio::kL16,
            Medium medium = Medium::Audio, std::uint16_t id = 0) {
    Bytes bytes(kHeaderBytes + 9, 0);
    UnitHeader{0, beat, count, id, 1, kind, 0}.write(
        std::span<std::uint8_t, kHeaderBytes>(bytes.data(), kHeaderBytes));
    ASSERT_TRUE(peer.link->send_datagram(medium, bytes));
  }
};

TEST_F(Intake, TalliesCountUnitsLossesAndLateArrivals) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::uint32_t, std::uint8_t>> units;  // count, kind
    std::uint32_t units_expected, lost, late;
  };
  const std::vector<Case> cases = {
      {"in order but one late", {{4, 1}, {5, 1}, {6, 1}, {9, 1}, {7, 1}}, 6, 1, 1},
      {"a repeat", {{5, 1}, {5, 1}}, 1, 0, 1},
      {"999 ahead is lost", {{1, 1}, {1001, 1}}, 1001, 999, 0},
      {"1000 ahead starts over", {{1, 1}, {1002, 1}}, 2, 0, 0},
      {"far back starts over", {{2000, 1}, {500, 1}}, 2, 0, 0},
      {"across the wrap", {{0xFFFF'FFFE, 1}, {1, 1}}, 4, 2, 0},
      {"a kind change starts over", {{1, 1}, {2, 1}, {40, 2}}, 3, 0, 0},
  };
  for (const Case& c : cases) {
    Remote peer = remote();
    for (const auto& [count, kind] : c.units) send(peer, count, kNoBeat, kind);
    poll();
    const RecvTally* tally = session.tally(peer.id(), 0);
    ASSERT_NE(tally, nullptr) << c.what;
    EXPECT_EQ(std::tuple(tally->units, tally->lost, tally->late),
              std::tuple(c.units_expected, c.lost, c.late))
        << c.what;
    EXPECT_EQ(tally->window, std::nullopt) << c.what;  // none of them was measured
  }
  EXPECT_EQ(handed, 18U);
}

TEST_F(Intake, ReportsGoOnceASecondAndOnlyForUnitsSeen) {
  Remote peer = remote();
  for (const std::uint32_t count : {4, 5, 6, 9, 7}) send(peer, count, kNoBeat, audio::kL16, Medium::Audio, 3);
  poll();
  ASSERT_TRUE(session.report());
  EXPECT_EQ(controls(peer), (std::vector<Bytes>{feedback::report(1, 3, 6, 1, 1)}));
  clock->t += 999'999'999;
  EXPECT_FALSE(session.report());

  // Only a repeat since: its late count is dropped unsent.
  send(peer, 7, kNoBeat, audio::kL16, Medium::Audio, 3);
  poll();
  clock->t += 1;
  EXPECT_TRUE(session.report());
  EXPECT_TRUE(controls(peer).empty());
  EXPECT_EQ(session.tally(peer.id(), 3)->late, 0U);

  // The link gone, its tallies go with it.
  ASSERT_TRUE(session.disconnect(peer.id()));
  EXPECT_EQ(session.tally(peer.id(), 3), nullptr);
}

TEST_F(Intake, LossWindowsWaitAsLongAsTheUnitCouldPlayAndCloseWhenTheMissingCome) {
  Remote peer = remote();
  // Units 10 ms early: with the hold still at 0 the missing ones have 10 ms.
  const auto early = [&] { return beat_late_by(-10 * static_cast<std::int64_t>(kMs)); };
  send(peer, 1, early());
  send(peer, 4, early());
  poll();
  const std::uint64_t due = clock->t + 10 * kMs;
  ASSERT_TRUE(session.tally(peer.id(), 0)->window);
  EXPECT_NEAR(static_cast<double>(session.tally(peer.id(), 0)->window->deadline), static_cast<double>(due),
              1e3);
  const auto window = [&] {
    const auto& w = session.tally(peer.id(), 0)->window;
    return w ? std::tuple(w->first, w->end, w->outstanding) : std::tuple(0U, 0U, 0U);
  };
  EXPECT_EQ(window(), std::tuple(2U, 4U, 2U));
  send(peer, 7, early());
  send(peer, 2, early());
  poll();
  EXPECT_EQ(window(), std::tuple(2U, 7U, 3U));
  // Past its deadline the next measured unit closes the window.
  clock->t += 11 * kMs;
  send(peer, 8, early());
  poll();
  EXPECT_EQ(session.tally(peer.id(), 0)->window, std::nullopt);

  // Missing units that all come close it too.
  send(peer, 10, early());
  poll();
  send(peer, 9, early());
  poll();
  EXPECT_EQ(session.tally(peer.id(), 0)->window, std::nullopt);
  EXPECT_EQ(session.tally(peer.id(), 0)->late, 2U);
  EXPECT_EQ(session.tally(peer.id(), 0)->lost, 3U);
}

// The wire that delayed the followed hub's units is torn down: what it
// carried never comes, and those after it come 80 ms sooner. The hold falls
// to the new lag and stays there when the lost units' time runs out; one of
// them that comes after all takes back what it needed.
TEST_F(Intake, UnitsThatNeverComeUndoNoFallAndOneThatComesLateUndoesWhatItNeeded) {
  Remote leader = remote();
  follow(leader);
  ASSERT_TRUE(session.placed_map());
  const auto ms = [](std::chrono::nanoseconds d) { return static_cast<double>(d.count()) / 1e6; };
  const auto lagged = [&](std::uint32_t first, std::uint32_t n, std::int64_t lag_ms) {
    for (std::uint32_t i = first; i < first + n; ++i)
      send(leader, i, beat_late_by(lag_ms * static_cast<std::int64_t>(kMs), &session.played(leader.id())));
    poll();
  };
  lagged(0, 256, 100);
  EXPECT_NEAR(ms(session.follow_hold().current()), 102, 1e-3);
  clock->t += 3'000 * kMs;
  lagged(256, 256, 20);
  ASSERT_NEAR(ms(session.follow_hold().current()), 22, 1e-3);

  // 60 units lost; the missing ones were due 2 ms after the unit past them.
  lagged(572, 1, 20);
  ASSERT_TRUE(session.tally(leader.id(), 0)->window);
  clock->t += 10 * kMs;
  lagged(573, 1, 20);
  EXPECT_EQ(session.tally(leader.id(), 0)->window, std::nullopt);
  EXPECT_NEAR(ms(session.follow_hold().current()), 22, 1e-3);
  EXPECT_EQ(session.follow_hold().floor(), lag::Duration(0));

  lagged(530, 1, 60);
  EXPECT_NEAR(ms(session.follow_hold().current()), 62, 1e-3);
  EXPECT_NEAR(ms(session.follow_hold().floor()), 62, 1e-3);
}

TEST_F(Intake, LagsAreMeasuredAgainstThePlayedTimelineAndSteerTheReturnHold) {
  Remote peer = remote();
  for (int i = 0; i < 31; ++i) send(peer, i, beat_late_by(static_cast<std::int64_t>(i) * kMs - 20 * kMs));
  // Signals and units without a beat are counted, never measured.
  send(peer, 0, beat_late_by(500 * kMs), 1, Medium::Signals, 9);
  send(peer, 31, kNoBeat);
  poll();
  EXPECT_EQ(session.lag(peer.id(), 0), std::nullopt);
  EXPECT_EQ(session.least_lag_ns(peer.id(), 0), std::nullopt);
  EXPECT_EQ(session.spread(peer.id(), 0), std::nullopt);
  EXPECT_EQ(session.lag(peer.id(), 9), std::nullopt);
  EXPECT_EQ(session.tally(peer.id(), 9)->units, 1U);
  EXPECT_EQ(session.return_lag(), std::nullopt);
  EXPECT_FALSE(session.return_hold().started());

  send(peer, 32, beat_late_by(11 * kMs));
  poll();
  // Lags −20 … +11 ms.
  const auto near = [](std::optional<lag::Duration> got, double ms) {
    ASSERT_TRUE(got);
    EXPECT_NEAR(static_cast<double>(got->count()) / 1e6, ms, 1e-3);
  };
  near(session.lag(peer.id(), 0), 13);
  EXPECT_NEAR(static_cast<double>(*session.least_lag_ns(peer.id(), 0)) / 1e6, -20, 1e-3);
  near(session.spread(peer.id(), 0), 31);
  near(session.return_lag(), 13);
  near(session.return_hold().current(), 13);

  // A followed hub's lags start over, and while it has no map placed here
  // its units are not measured.
  session.followed(peer.id());
  EXPECT_EQ(session.lag(peer.id(), 0), std::nullopt);
  send(peer, 33, beat_late_by(0));
  poll();
  EXPECT_EQ(session.return_lag(), std::nullopt);
  EXPECT_EQ(session.lag(peer.id(), 0), std::nullopt);
}

TEST_F(Intake, TheFollowedHubsLagBecomesTheFollowDelay) {
  Remote leader = remote();
  Remote other = remote();
  follow(leader);
  ASSERT_TRUE(session.placed_map());
  (void)controls(other);

  const Timeline* upstream = &session.played(leader.id());
  for (std::uint32_t i = 0; i < 32; ++i)
    send(leader, i, beat_late_by(5 * static_cast<std::int64_t>(kMs), upstream));
  poll();
  const auto ms = [](std::chrono::nanoseconds d) { return static_cast<double>(d.count()) / 1e6; };
  EXPECT_NEAR(ms(session.follow_hold().current()), 7, 1e-3);
  EXPECT_EQ(session.delay_at(clock->t), session.follow_hold().current());
  // The delayed map went to the hubs that follow this one.
  const auto told = controls(other);
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.back()[1], static_cast<std::uint8_t>(ControlKind::TempoMap));
  // Only the followed hub is measured, so nothing is returned late.
  EXPECT_EQ(session.return_lag(), std::nullopt);

  // One unit in a hundred later is enough to rise at once.
  upstream = &session.played(leader.id());
  send(leader, 32, beat_late_by(20 * static_cast<std::int64_t>(kMs), upstream));
  poll();
  EXPECT_NEAR(ms(session.follow_hold().current()), 22, 1e-3);
}

TEST_F(Intake, AMapOffTheFollowedLineStartsItsLagsAndHoldOverAndOneThatConfirmsItKeepsThem) {
  Remote leader = remote();
  const TempoMap map = follow(leader);
  ASSERT_TRUE(session.placed_map());
  std::uint32_t count = 0;
  const auto units_late_by = [&](std::int64_t lag_ms) {
    const Timeline& upstream = session.played(leader.id());
    for (int i = 0; i < 32; ++i) send(leader, count++, beat_late_by(lag_ms * static_cast<std::int64_t>(kMs), &upstream));
    poll();
  };
  const auto ms = [](std::chrono::nanoseconds d) { return static_cast<double>(d.count()) / 1e6; };
  units_late_by(20);
  ASSERT_NEAR(ms(session.follow_hold().current()), 22, 1e-3);
  ASSERT_NEAR(ms(session.delay_at(clock->t)), 22, 1e-3);

  // The same line again: the lags and the hold go on.
  ASSERT_TRUE(leader.link->send_control(map.encode()));
  poll();
  EXPECT_TRUE(session.lag(leader.id(), 0));
  EXPECT_NEAR(ms(session.follow_hold().current()), 22, 1e-3);

  // A line 50 ms off the placed one: what was measured against the old line
  // is dropped, and the hold starts over, so it may fall at once.
  TempoMap moved = map;
  moved.segments[0].mesh += 50 * static_cast<std::int64_t>(kMs);
  ASSERT_TRUE(leader.link->send_control(moved.encode()));
  poll();
  EXPECT_EQ(session.lag(leader.id(), 0), std::nullopt);
  EXPECT_FALSE(session.follow_hold().started());
  EXPECT_EQ(session.follow_hold().current(), std::chrono::nanoseconds(0));
  // The delay in force plays on until new lags come, which set it at once.
  EXPECT_NEAR(ms(session.delay_at(clock->t)), 22, 1e-3);
  units_late_by(3);
  EXPECT_NEAR(ms(session.follow_hold().current()), 5, 1e-3);
  EXPECT_NEAR(ms(session.delay_at(clock->t)), 5, 1e-3);
}

TEST_F(Intake, AHubNotYetOnTheBeatItFollowsSendsItsUnitsWithoutOneSoNoneIsMeasuredAgainstTheBand) {
  Remote leader = remote();
  Remote other = remote();
  const auto beat_sent = [&](Remote& to, Medium medium) {
    EXPECT_EQ(session.send(medium, UnitHeader{0, 40.0, 0, 0, 1, audio::kL16, 0}, Bytes(8)), 2u);
    std::array<std::uint8_t, 2048> buffer{};
    const auto got = to.link->try_recv_datagram(buffer);
    EXPECT_TRUE(got && *got);
    const auto header = UnitHeader::read(buffer);
    EXPECT_TRUE(header);
    (void)leader.link->try_recv_datagram(buffer);
    return header ? header->beat : 0.0;
  };
  // Free, the hub's own beat is the band's.
  EXPECT_EQ(beat_sent(other, Medium::Audio), 40.0);

  // Following, with no map of the followed hub placed yet: its own beat
  // goes on here, but not out on units (signals keep theirs, never measured).
  session.followed(leader.id());
  std::array<std::uint8_t, 2048> ping{};
  for (Remote* peer : {&leader, &other}) {
    while (auto got = peer->link->try_recv_datagram(ping)) {
      if (!*got) break;
    }
  }
  EXPECT_TRUE(std::isnan(beat_sent(other, Medium::Audio)));
  EXPECT_EQ(beat_sent(other, Medium::Signals), 40.0);

  // The map placed, the hub plays the band's beat and sends it.
  const auto mesh = static_cast<std::int64_t>(clock->t);
  ASSERT_TRUE(leader.link->send_datagram(Medium::Timing, answer_datagram(mesh, 0, ping_datagram(0, 0, clock->t), mesh)));
  TempoMap map;
  map.segments.push_back({mesh, 0, 0.0, 120.0, true});
  ASSERT_TRUE(leader.link->send_control(map.encode()));
  poll();
  ASSERT_TRUE(session.placed_map());
  EXPECT_EQ(beat_sent(other, Medium::Audio), 40.0);
}

TEST_F(Intake, CodecAsksAndDescribedCodecsAreSentOnlyWhenTheyChange) {
  Remote peer = remote();
  session.ask_codec(2);
  session.ask_codec(2);
  session.ask_codec(std::nullopt);
  EXPECT_EQ(controls(peer), (std::vector<Bytes>{{1, 5, 1, 2}, {1, 5, 1, 0}}));

  session.describe_codec(peer.id(), 0, audio::kL16);
  EXPECT_TRUE(controls(peer).empty());
  session.publish(stream::StreamDesc::audio(0, audio::kOpus, 48'000, 2, session.id(), "mix"));
  (void)controls(peer);

  // Recorded once asked for, and then sent as L16 to that peer alone.
  session.describe_codec(peer.id(), 0, audio::kL16);
  session.describe_codec(peer.id(), 0, audio::kL16);
  const auto told = controls(peer);
  ASSERT_EQ(told.size(), 1U);
  const auto message = read_control(told[0]);
  ASSERT_TRUE(message && std::holds_alternative<stream::StreamDesc>(*message));
  EXPECT_EQ(std::get<stream::StreamDesc>(*message).codec, audio::kL16);
  EXPECT_EQ(session.published(0)->codec, audio::kOpus);

  // What a peer asks is kept per peer: an ask of 0 is no codec.
  send(peer, 0);
  ASSERT_TRUE(peer.link->send_control(codec_ask_message(0)));
  poll();
  EXPECT_EQ(session.asked(peer.id()),
            std::optional<std::optional<std::uint8_t>>(std::in_place, std::nullopt));
  ASSERT_TRUE(peer.link->send_control(codec_ask_message(1)));
  poll();
  EXPECT_EQ(session.asked(peer.id()), std::optional(std::optional<std::uint8_t>(1)));
}

}  // namespace
}  // namespace zelmor_mesh::session

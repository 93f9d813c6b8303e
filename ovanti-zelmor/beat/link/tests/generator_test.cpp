#include "ovanti-zelmor/beat/link/generator.hpp"
#include "ovanti-zelmor/beat/link/local.hpp"
#include "ovanti-zelmor/beat/link/tests/fake_session.hpp"
#include "ovanti-zelmor/shell/logger/tests/lines.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

namespace zelmor::link {
namespace {

using ovanti_link::IpAddr;
using ovanti_link::SocketAddr;
using ovanti_link::session::Engine;
using ovanti_link::session::PeerInfo;
using ovanti_link::session::Status;
using ovanti_link::timeline::Timeline;
using ovanti_link::wire::Discovery;
using ovanti_link::wire::NodeId;

NodeId id(char c) {
  NodeId n;
  n.bytes.fill(static_cast<std::uint8_t>(c));
  return n;
}

using testing::FakeSession;

struct Rig {
  FakeSession link;
  std::vector<Stamped> sent;
  Turns turns{LinkConfig{}, link, [this](Stamped s) {
                sent.push_back(std::move(s));
                return true;
              }};

  void turn(std::vector<LinkCmd> commands = {}, bool wanted = false) {
    sent.clear();
    ASSERT_TRUE(turns.turn(commands, wanted).has_value());
  }
  double beat() const { return beat_at(turns.record(), link.t); }
  std::vector<std::string> addresses() const {
    std::vector<std::string> out;
    for (const auto& s : sent) out.push_back(s.message.address);
    return out;
  }
};

TEST(Generator, TempoWhileWaitingRetemposTheOwnBeatWithoutAJump) {
  Rig r;
  r.turn();
  r.link.t = 1'000'000;
  for (auto [asked, got] : {std::pair{5.0, 20.0}, std::pair{2000.0, 999.0}, std::pair{90.0, 90.0}}) {
    const double before = r.beat();
    r.turn({cmd::Tempo{asked}});
    EXPECT_NEAR(tempo_of(r.turns.own()), got, 1e-3);
    EXPECT_NEAR(r.beat(), before, 1e-6);
  }
  // Tempi that are not finite never enter.
  r.turn({cmd::Tempo{NAN}, cmd::OwnTempo{INFINITY}, cmd::OwnTempo{-INFINITY}});
  EXPECT_NEAR(tempo_of(r.turns.own()), 90.0, 1e-3);
  EXPECT_EQ(r.turns.mode(), Mode::Waiting);
}

TEST(Generator, TheBandsLineSetsTheOwnBeatWhereTheLineSaysFromWhenItSays) {
  Rig r;
  r.turn();
  r.link.t = 1'000'000;  // own beat 2.0 at 120 BPM
  // The band took 240 BPM on beat 1.5, a quarter second before the leader
  // hears of it: its beat stands where the band's does, not where a tempo
  // change now would leave it (2.0).
  r.turn({cmd::Line{host_time(r.link.clock(), 750'000).nanos, 1.5, 240.0}});
  EXPECT_NEAR(tempo_of(r.turns.own()), 240.0, 1e-9);
  EXPECT_NEAR(r.beat(), 2.5, 1e-6);
  r.turn({cmd::Line{host_time(r.link.clock(), 1'000'000).nanos, NAN, 90.0},
          cmd::Line{host_time(r.link.clock(), 1'000'000).nanos, 4.0, INFINITY}});
  EXPECT_NEAR(tempo_of(r.turns.own()), 240.0, 1e-9);
  EXPECT_EQ(text(cmd::Line{0, 12.5, 300}), "Line(300.0 from beat 12.5)");
}

TEST(Generator, ALineFromAComingBarLineIsTakenThereAndNotBefore) {
  // The hub's own beat, and a Link session it plays (which holds one line
  // for all of its time, so it is proposed the line only at its moment).
  for (const bool joined : {false, true}) {
    SCOPED_TRACE(joined ? "a Link session" : "the own beat");
    Rig r;
    r.turn();
    r.link.t = 1'000'000;  // beat 2.0 at 120 BPM
    if (joined) r.turn({cmd::Start{}});
    ASSERT_EQ(r.link.state().joined, joined);
    // The band lays 60 BPM on beat 4, at 2 s: its other hubs play it from
    // there, so the beat runs on at 120 until then, and wakes for it.
    const auto& turned = [&](std::vector<LinkCmd> commands) { return r.turns.turn(commands, false); };
    const auto wake = turned({cmd::Line{host_time(r.link.clock(), 2'000'000).nanos, 4.0, 60.0}});
    ASSERT_TRUE(wake);
    EXPECT_LE(*wake, 2'000'000);
    EXPECT_NEAR(tempo_of(r.turns.record()), 120.0, 1e-9);
    r.link.t = 1'999'000;
    r.turn();
    EXPECT_NEAR(tempo_of(r.turns.record()), 120.0, 1e-9);
    EXPECT_NEAR(r.beat(), 3.998, 1e-6);
    // Taken at its moment, however late the turn: beat 4 at 2 s, on at 60.
    r.link.t = 2'010'000;
    r.turn();
    EXPECT_NEAR(tempo_of(r.turns.record()), 60.0, 1e-9);
    EXPECT_NEAR(r.beat(), 4.01, 1e-6);
    // A second line for a coming moment takes the place of the first, and a
    // tempo set in between takes the place of both.
    r.turn({cmd::Line{host_time(r.link.clock(), 3'000'000).nanos, 5.0, 90.0},
            cmd::Line{host_time(r.link.clock(), 3'000'000).nanos, 5.0, 100.0}});
    r.link.t = 3'000'000;
    r.turn();
    EXPECT_NEAR(tempo_of(r.turns.record()), 100.0, 1e-9);
    r.turn({cmd::Line{host_time(r.link.clock(), 4'000'000).nanos, 6.6667, 150.0}, cmd::Tempo{80.0}});
    r.link.t = 4'000'000;
    r.turn();
    EXPECT_NEAR(tempo_of(r.turns.record()), 80.0, 1e-9);
  }
}

TEST(Generator, StartFoundsASessionThatOutlivesItsPeers) {
  logger::testing::Lines lines;
  Rig r;
  r.link.t = 1'000'000;  // own beat 2.0 at 120 BPM
  r.turn({cmd::Start{}});
  EXPECT_EQ(r.turns.mode(), Mode::Started);
  EXPECT_TRUE(r.link.state().founder);
  EXPECT_NEAR(tempo_of(r.turns.record()), 120.0, 1e-9);
  EXPECT_NEAR(r.beat(), 2.0, 1e-6);
  r.turn({cmd::Start{}});  // already in a session: nothing
  EXPECT_EQ(r.link.state().session, id('H'));
  // The beat clock's lines carry its own target, which a log filter names.
  EXPECT_EQ(lines.count("zelmor_hub::link] link: starting a session at 120.00 BPM (console)"), 1u);
  EXPECT_EQ(lines.count("zelmor_hub::link] link: already in a session; nothing to start"), 1u);
  r.link.hear('P', 'H', r.link.state().timeline);
  r.turn();
  r.link.expire_everyone();
  r.turn();
  EXPECT_EQ(r.turns.mode(), Mode::Started);
  EXPECT_TRUE(r.link.state().joined);
}

TEST(Generator, LeavesWhenEveryoneElseHasGoneWithoutAJump) {
  Rig r;
  r.turn();
  r.link.hear('P', 'P', Timeline::at(100, 16, 0), 0);
  r.turn();
  EXPECT_EQ(r.turns.mode(), Mode::Joined);
  EXPECT_EQ(r.turns.source(), Source::Session);
  r.link.t = 600'000;
  r.turn();
  const double before = r.beat();
  EXPECT_NEAR(before, 17.0, 1e-6);
  r.link.expire_everyone();
  r.turn();
  EXPECT_EQ(r.turns.mode(), Mode::Waiting);
  EXPECT_EQ(r.turns.source(), Source::Own);
  EXPECT_FALSE(r.link.state().joined);
  EXPECT_NEAR(r.beat(), before + 6.0 * 100.0 / 60.0, 1e-6);
  EXPECT_NEAR(tempo_of(r.turns.own()), 100.0, 1e-9);
}

TEST(Generator, FounderFlagFollowsTheEngine) {
  Rig r;
  r.turn({cmd::Start{}});
  ASSERT_EQ(r.turns.mode(), Mode::Started);
  // A session running 600 ms ahead takes this hub over.
  r.link.hear('A', 'A', Timeline::at(130, 0, 0), 600'000);
  r.turn();
  EXPECT_EQ(r.link.state().session, id('A'));
  EXPECT_EQ(r.turns.mode(), Mode::Joined);
  // And as a mere member it leaves once the founder is gone.
  r.link.expire_everyone();
  r.turn();
  EXPECT_EQ(r.turns.mode(), Mode::Waiting);
}

TEST(Generator, OnbeatsFollowTheTransport) {
  Rig r;
  r.turn({cmd::Playing{false}});
  r.link.t = 1'600'000;  // beat 3.2
  r.turn({cmd::Playing{true}});
  EXPECT_TRUE(r.sent.empty());  // not the beat it started in
  r.link.t = 2'000'001;
  r.turn();
  ASSERT_EQ(r.addresses(), std::vector<std::string>{"/zelmor/local/clock/onbeat"});
  EXPECT_EQ(r.sent[0].message.args[0], ovanti_osc::types::Value(4));
  EXPECT_EQ(r.sent[0].time, host_time(r.link.clock(), 2'000'000));
  r.link.t = 3'020'000;  // beats 5 and 6 passed; 6 began 20 ms ago
  r.turn();
  ASSERT_EQ(r.sent.size(), 1u);
  EXPECT_EQ(r.sent[0].message.args[0], ovanti_osc::types::Value(6));
  EXPECT_EQ(r.sent[0].time, host_time(r.link.clock(), 3'020'000));
  r.link.t = 3'510'000;  // beat 7 began 10 ms ago
  r.turn();
  ASSERT_EQ(r.sent.size(), 1u);
  EXPECT_EQ(r.sent[0].time, host_time(r.link.clock(), 3'500'000));
  r.link.t = 3'600'000;
  r.turn({cmd::Playing{false}});
  r.link.t = 5'000'001;
  r.turn();
  EXPECT_TRUE(r.sent.empty());
}

TEST(Generator, SamplesOnlyWhileWantedOnTheirGrid) {
  Rig r;
  r.turn({}, true);
  EXPECT_EQ(r.addresses(),
            (std::vector<std::string>{"/zelmor/local/clock/bpm", "/zelmor/local/clock/beat",
                                      "/zelmor/local/clock/phase", "/zelmor/local/clock/running"}));
  r.link.t = 10'000;  // before the next grid point
  r.turn({}, true);
  EXPECT_TRUE(r.sent.empty());
  r.link.t = 16'667;
  r.turn({}, true);
  EXPECT_EQ(r.sent.size(), 4u);
  r.link.t = 40'000;
  r.turn({}, false);
  EXPECT_TRUE(r.sent.empty());
}

TEST(Generator, WakesAfterTheNextBeat) {
  Rig r;
  EXPECT_EQ(r.turns.turn({}, false), 250'000);
  EXPECT_EQ(r.turns.turn({}, true), 16'667);  // pulled in when signals are wanted
  // No transport state counts as playing: the wake comes 1 µs after beat 1,
  // before the next sample time of 516 667.
  r.link.t = 480'000;
  EXPECT_EQ(r.turns.turn({}, false), 500'001);
  EXPECT_EQ(r.turns.turn({cmd::Playing{false}}, false), 516'667);
}

class FakeTake final : public TakeTimeline {
 public:
  std::optional<std::uint64_t> take() override { return id; }
  void record(const TimelineEntry& entry) override { got.push_back(entry); }
  std::optional<std::uint64_t> id;
  std::vector<TimelineEntry> got;
};

TEST(Generator, ATakeGetsTheTimelineWhenItChangesAndOnceASecond) {
  Rig r;
  auto take = std::make_shared<FakeTake>();
  r.turns.record_into(take);
  r.turn();
  EXPECT_TRUE(take->got.empty());  // nothing records
  take->id = 1;
  r.link.t = 100'000;
  r.turn();
  ASSERT_EQ(take->got.size(), 1u);
  const TimelineEntry first = take->got[0];
  EXPECT_NEAR(first.tempo, 120.0, 1e-9);
  EXPECT_NEAR(first.beat, 0.2, 1e-6);
  EXPECT_EQ(first.mode, Mode::Waiting);
  EXPECT_TRUE(first.playing);
  EXPECT_EQ(first.quantum, 4.0);
  EXPECT_EQ(first.at, r.link.clock().instant(100'000));
  // While a take records the clock turns at the fast pace.
  EXPECT_LE(*r.turns.turn({}, false), r.link.t + Turns::kFast);

  struct Step {
    std::int64_t t;
    std::vector<LinkCmd> commands;
    std::size_t entries;
  };
  const Step steps[] = {
      {600'000, {}, 1},                  // the clock ran on as written
      {1'100'000, {}, 2},                // a second passed
      {1'200'000, {cmd::Tempo{90}}, 3},  // a new tempo
      {1'300'000, {}, 3},
      {1'400'000, {cmd::Playing{false}}, 4},  // the transport stopped
      {1'500'000, {cmd::Start{}}, 5},         // a session founded: a new mode
  };
  for (const Step& step : steps) {
    r.link.t = step.t;
    r.turn(step.commands);
    EXPECT_EQ(take->got.size(), step.entries) << step.t;
  }
  EXPECT_NEAR(take->got[2].tempo, 90.0, 1e-3);
  EXPECT_FALSE(take->got[3].playing);
  EXPECT_EQ(take->got[4].mode, Mode::Started);

  // A new take starts its timeline afresh.
  take->id = 2;
  r.link.t = 1'510'000;
  r.turn();
  EXPECT_EQ(take->got.size(), 6u);
  take->id.reset();
  r.link.t = 3'000'000;
  r.turn();
  EXPECT_EQ(take->got.size(), 6u);
}

TEST(Generator, EndsWhenTheRouterIsGone) {
  FakeSession link;
  Turns turns(LinkConfig{}, link, [](Stamped) { return false; });
  EXPECT_FALSE(turns.turn({}, true).has_value());
}

class CountingTap final : public StatusTap {
 public:
  bool has_receivers() const override { return true; }
  Sent try_send(zelmor_api::state::LinkStatus status) override {
    got.push_back(std::move(status));
    return Sent::Sent;
  }
  std::vector<zelmor_api::state::LinkStatus> got;
};

TEST(Generator, StatusAtOnceThenEveryQuarterSecond) {
  FakeSession link;
  auto tap = std::make_shared<CountingTap>();
  Turns turns(
      LinkConfig{}, link, [](Stamped) { return true; }, tap);
  turns.turn({}, false);
  ASSERT_EQ(tap->got.size(), 1u);
  EXPECT_EQ(tap->got[0].mode, zelmor_api::state::LinkMode::waiting);
  EXPECT_DOUBLE_EQ(tap->got[0].bpm, 120.0);
  EXPECT_DOUBLE_EQ(tap->got[0].quantum, 4.0);
  link.t = 100'000;
  turns.turn({}, false);
  EXPECT_EQ(tap->got.size(), 1u);
  turns.turn({cmd::Tempo{100}}, false);  // a change goes out at once
  EXPECT_EQ(tap->got.size(), 2u);
  link.t = 350'000;
  turns.turn({}, false);
  EXPECT_EQ(tap->got.size(), 3u);
}

TEST(Generator, AVibesBarIsWhatTheClockReportsFromNowOn) {
  FakeSession link;
  auto tap = std::make_shared<CountingTap>();
  Turns turns(
      LinkConfig{}, link, [](Stamped) { return true; }, tap);
  turns.turn({}, false);
  turns.turn({cmd::Quantum{7}}, false);  // a change goes out at once
  ASSERT_EQ(tap->got.size(), 2u);
  EXPECT_DOUBLE_EQ(tap->got[1].quantum, 7.0);
  // A bar of no beats, or of beats that are no number, never enters.
  turns.turn({cmd::Quantum{0}, cmd::Quantum{-3}, cmd::Quantum{NAN}, cmd::Quantum{INFINITY}}, false);
  link.t = 300'000;
  turns.turn({}, false);
  EXPECT_DOUBLE_EQ(tap->got.back().quantum, 7.0);
  EXPECT_EQ(text(cmd::Quantum{3}), "Quantum(3.0)");
}

// The one peer's row once `named` finds a name in it, or as it is after 16
// statuses a quarter second of Link time apart (within the peer's time to
// live): names are looked up in the background and the turn never waits.
zelmor_api::state::LinkPeer named_row(
    Turns& turns, FakeSession& link, const CountingTap& tap,
    const std::function<std::optional<std::string>(const zelmor_api::state::LinkPeer&)>& named) {
  turns.turn({}, false);
  for (int i = 0; i < 16 && !named(tap.got.back().peer_list.at(0)); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    link.t += 250'000;
    turns.turn({}, false);
  }
  EXPECT_EQ(tap.got.back().peer_list.size(), 1u);
  return tap.got.back().peer_list.at(0);
}

// A peer of another machine is named by its host once the lookup in the
// background has answered.
TEST(Generator, APeerOfAnotherMachineGetsItsHostsNameOnceFound) {
  FakeSession link;
  auto tap = std::make_shared<CountingTap>();
  auto host = std::make_shared<ovanti_platform::host::SimulatedHost>();
  host->set_reverse({{ovanti_platform::host::IpAddr::v4(10, 0, 0, 2), "stage.lan."}});
  Turns turns(
      LinkConfig{}, link, [](Stamped) { return true; }, tap);
  turns.name_hosts_with(rdns::Names<>([host](const rdns::IpAddr& ip) { return rdns::system(ip, *host); }));
  link.hear('B', 'B', Timeline::at(120, 0, 0));
  const auto row = named_row(turns, link, *tap, [](const auto& r) { return r.hostname; });
  EXPECT_EQ(row.hostname, "stage.lan");
  EXPECT_EQ(row.host, "10.0.0.2");
}

// A peer on this machine is named by the app that holds its measurement
// socket, looked up as the hub looks it up; without real devices it stays
// unnamed.
TEST(Generator, APeerOnThisMachineGetsTheAppHoldingItsSocket) {
  auto host = std::make_shared<ovanti_platform::host::SimulatedHost>();
  host->set_udp_listeners({{4000, {1, 77}}});
  host->set_exe_paths({{77, "/Applications/Live.app/Contents/MacOS/Live"}});
  for (const bool real : {true, false}) {
    FakeSession link;
    auto tap = std::make_shared<CountingTap>();
    Turns turns(
        LinkConfig{}, link, [](Stamped) { return true; }, tap);
    turns.name_apps_with(rdns::Names<std::uint16_t>(
        [host, real](const std::uint16_t& port) { return rdns::app_on_port(port, real, *host); }));
    link.hear('B', 'B', Timeline::at(120, 0, 0), 0, {{127, 0, 0, 1}, 4000});
    const auto row = named_row(turns, link, *tap, [](const auto& r) { return r.app; });
    EXPECT_EQ(row.app, real ? std::optional<std::string>("Live") : std::nullopt) << real;
    EXPECT_TRUE(row.local);
  }
}

TEST(Generator, PeerRowsSortInSessionFirstThenByHost) {
  auto peer = [](char node, bool in, std::optional<IpAddr> via) {
    PeerInfo p{id(node), id('S'), Timeline::at(120, 0, 0), std::nullopt, 0, in, {}};
    if (via) p.endpoints.emplace_back(ovanti_link::wire::Endpoint4{}, *via);
    return p;
  };
  const auto rows =
      peer_rows({peer('A', false, IpAddr::v4({10, 0, 0, 9})), peer('B', true, IpAddr::v4({10, 0, 0, 2})),
                 peer('C', true, std::nullopt), peer('S', true, IpAddr::v4({127, 0, 0, 1}))},
                {IpAddr::v4({10, 0, 0, 9})}, 5000);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].node, "CCCCCCCC");
  EXPECT_EQ(rows[1].host, "10.0.0.2");
  EXPECT_EQ(rows[2].host, "127.0.0.1");
  EXPECT_TRUE(rows[2].founder);
  EXPECT_TRUE(rows[2].local);
  EXPECT_EQ(rows[3].node, "AAAAAAAA");
  EXPECT_TRUE(rows[3].local);  // one of this machine's addresses
  EXPECT_FALSE(rows[1].local);
  EXPECT_EQ(rows[3].age_ms, 5u);
}

TEST(LocalLinks, OwnBeatCommitsAndStarts) {
  const ovanti_link::clock::HostClock clock;
  SessionState own;
  own.status = Status::Joined;
  own.offset = 1000;
  own.timeline = Timeline::at(120, 0, 0);
  Own link(own, clock, 4);
  const std::uint64_t t = host_time(clock, 2'000'000).nanos;
  link.commit(t, 1500, 8, 4);
  EXPECT_EQ(own.timeline, Timeline::at(999, 8, 2'001'000));
  link.commit(t, NAN, 8, 4);  // not taken
  EXPECT_EQ(own.timeline.micros_per_beat, Timeline::at(999, 0, 0).micros_per_beat);
  link.set_playing(true, t);
  ASSERT_TRUE(own.start_stop.has_value());
  EXPECT_EQ(*own.start_stop, (ovanti_link::wire::StartStop{true, 8'000'000, 2'001'000}));
  const auto line = link.line();
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->host, t);
  EXPECT_NEAR(line->tempo, 999.0, 0.01);
  EXPECT_DOUBLE_EQ(line->beat, 8.0);
  EXPECT_EQ(line->quantum, 4.0);
  EXPECT_EQ(line->playing, zelmor_mesh::bridge::kPlaying);
}

TEST(LocalLinks, BridgedSessionHasNoLineWhileSearching) {
  auto session = std::make_shared<FakeSession>();
  Bridged link(session, 4);
  EXPECT_EQ(link.line(), std::nullopt);
  session->found(120, 4);
  session->t = 1'000'000;
  link.set_playing(true, host_time(session->clock(), 1'000'000).nanos);
  const auto line = link.line();
  ASSERT_TRUE(line.has_value());
  EXPECT_DOUBLE_EQ(line->beat, 4.0);
  EXPECT_EQ(line->host, host_time(session->clock(), 0).nanos);
  EXPECT_EQ(line->playing, zelmor_mesh::bridge::kPlaying);
  // Once the link thread let its handle go, the session said goodbye: no
  // line, and nothing to change.
  session.reset();
  EXPECT_EQ(link.line(), std::nullopt);
  link.commit(0, 130, 0, 4);
  link.set_playing(false, 0);
}

}  // namespace
}  // namespace zelmor::link

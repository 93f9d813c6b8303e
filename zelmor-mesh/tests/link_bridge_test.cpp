/*
 * Drives the bridge that keeps a local Link session and a band's timeline together. A step reads
 * the local line, may commit the band's line into it, and returns the tempo or play change that
 * the local side asks of the band. The earlier tests hand step() a timeline directly; the last two
 * call poll() with a whole session, first as the leader and then as a follower joined over the
 * in-memory network. Time is a plain number that moves only when a test adds to it, so phases and
 * bar lines can be worked out by hand.
 */
#include "zelmor-mesh/link_bridge.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "zelmor-mesh/memory.hpp"
#include "zelmor-mesh/session.hpp"

namespace zelmor_mesh::bridge {
namespace {

// Times are in nanoseconds. The start lies well above zero, so earlier instants can be named
// without unsigned wrap-around.
constexpr std::uint64_t kMs = 1'000'000;
constexpr std::uint64_t kSec = 1'000 * kMs;
constexpr std::uint64_t kStart = 1'000 * kSec;

// A local session whose line is whatever was last committed or set.
struct Local final : LocalLink {
  std::optional<LinkLine> current;
  // Holds only the calls made through set_playing(). Tests play the local user by writing
  // current->playing directly, so an entry here means the bridge acted.
  std::vector<std::pair<bool, std::uint64_t>> played;
  // Goes up with each set(), so two lines with equal tempo and beat still differ in origin.
  std::uint64_t origin = 1;

  void set(std::uint64_t host, double tempo, double beat, std::uint8_t playing = kPlaying) {
    // Microseconds per beat: 120 bpm gives 500'000. At 121 the rounding to 495'868 would read back
    // as about 120.99994, which is why the exact beat and tempo are written over the result below.
    const auto micros = static_cast<std::int64_t>(std::llround(60'000'000.0 / tempo));
    current = LinkLine::of(micros, std::llround(beat * 1e6), origin++, host, 4, 0, playing);
    current->beat = beat;
    current->tempo = tempo;
  }
  std::optional<LinkLine> line() const override { return current; }
  // Keeps the playing state already there, or leaves it unstated when there was no line; the last
  // argument is ignored. A commit therefore changes tempo and beat but never starts or stops the
  // session.
  void commit(std::uint64_t host, double tempo, double beat, double) override {
    set(host, tempo, beat, current ? current->playing : kUnstated);
  }
  void set_playing(bool playing, std::uint64_t host) override {
    played.emplace_back(playing, host);
    if (current) current->playing = playing ? kPlaying : kStopped;
  }
};

// Beat 0 falls at kStart with four beats to the bar. At 120 bpm two beats pass each second, so
// kStart + 10 s is beat 20, a bar line.
Timeline band(double tempo = 120, bool playing = true) {
  return Timeline({{kStart}, 0, tempo, playing}, 4);
}

TEST(LinkLine, OfReadsTheSessionsOwnForm) {
  const LinkLine line = LinkLine::of(500'000, 2'500'000, 9, 77, 4, 1, kPlaying);
  // 60'000'000 / 500'000 microseconds per beat = 120 bpm.
  EXPECT_EQ(line.tempo, 120);
  EXPECT_EQ(line.beat, 3.5);
  EXPECT_EQ(LinkLine::of(1, 0, 0, 0, 4, 0, kUnstated).tempo, 60'000'000) << "a divisor below 2 counts as 1";
  // The first two numbers tell whether there is a tempo change and a play change, with kNoChange
  // for neither. Then come the tempo 121, its beat 8 and the play change's beat 12.
  EXPECT_EQ((Step{true, 8, 121, 12, kStopped, false}.changes()), (Step::Changes{0, 2, 121, 8, 12}));
  EXPECT_EQ((Step{}.changes()), (Step::Changes{kNoChange, kNoChange, 0, 0, 0}));
}

TEST(LinkBridge, ALineReadBackAfterACommitIsNoLocalChange) {
  LinkBridge bridge;
  Local local;
  const Timeline b = band();
  std::uint64_t now = kStart + 10 * kSec;
  // Differs from the band in both tempo and beat. On engaging the band wins, so 100 bpm must be
  // overwritten and not proposed.
  local.set(now, 100, 3, kPlaying);
  Step step = bridge.step(now, b, std::chrono::milliseconds(250), local);
  EXPECT_TRUE(step.committed);
  EXPECT_FALSE(step.tempo_proposal) << "the first line only engages";
  EXPECT_EQ(local.current->tempo, 120);
  // The line now read is the bridge's own commit. Taking it for a local edit would send the band
  // its own tempo back as a proposal.
  for (int i = 0; i < 5; ++i) {
    now += 10 * kMs;
    step = bridge.step(now, b, std::chrono::milliseconds(250), local);
    EXPECT_FALSE(step.tempo_proposal);
    EXPECT_EQ(step.play_change, kUnstated);
  }

  // No line: the bridge forgets, then engages afresh.
  const auto commits = bridge.commits();
  // With the line gone a step returns an empty Step and drops the follower, so the next line
  // counts as a first one again and is committed.
  local.current.reset();
  EXPECT_EQ(bridge.step(now, b, {}, local), Step{});
  EXPECT_FALSE(bridge.follower());
  local.set(now, 120, 0);
  EXPECT_TRUE(bridge.step(now, b, {}, local).committed);
  EXPECT_EQ(bridge.commits(), commits + 1);
  EXPECT_TRUE(bridge.follower());
}

TEST(LinkBridge, AnEarlyLocalPhaseEngagesShortOfTheShiftAndSlewsOnto) {
  LinkBridge bridge;
  Local local;
  const Timeline b = band();
  std::uint64_t now = kStart + 10 * kSec;
  // Each beat comes 30 ms sooner here than on the band.
  local.set(now, 120, b.beat_at({now}) + 0.06);
  (void)bridge.step(now, b, {}, local);
  ASSERT_TRUE(bridge.follower());
  // A delay of exactly kShift means being in phase with the band. Being 30 ms early shows as a
  // delay 30 ms shorter, and the slew lengthens it to the target.
  EXPECT_EQ(bridge.follower()->delay_at({now}), LinkBridge::kShift - std::chrono::milliseconds(30));
  EXPECT_EQ(bridge.follower()->target(), LinkBridge::kShift);
  EXPECT_TRUE(bridge.slewing(now));
  EXPECT_NEAR(local.current->beat_at(now), b.beat_at({now}) + 0.06, 1e-9) << "no jump";

  double last = local.current->beat_at(now);
  while (bridge.slewing(now)) {
    now += 20 * kMs;
    (void)bridge.step(now, b, {}, local);
    // 20 ms at 120 bpm is 0.04 beat. The tolerance of 1.1 % of that allows the slew's small change
    // of tempo but no jump in phase.
    const double beat = local.current->beat_at(now);
    EXPECT_NEAR(beat - last, 0.04, 0.04 * 0.011) << "the tempo moves at most about 1 %";
    last = beat;
    // Ends the loop if the slew never finishes: 50 s of stepped time is the limit.
    ASSERT_LT(now, kStart + 60 * kSec);
  }
  EXPECT_NEAR(local.current->beat_at(now), b.beat_at({now}), 1e-6) << "on the band's phase";
  // Eight bars of four beats are 32 beats, or 16 s at 120 bpm. Shifting 30 ms over that time needs
  // far less than the 1 % allowed.
  EXPECT_GE(now - (kStart + 10 * kSec), 16 * kSec) << "over eight bars at least";
  ASSERT_TRUE(bridge.next(kStart));
}

TEST(LinkBridge, ALocalTempoIsProposedOnceAtTheBarAfterTheLeadTime) {
  LinkBridge bridge;
  Local local;
  Timeline b = band();
  std::uint64_t now = kStart + 10 * kSec + 100 * kMs;  // beat 20.2
  local.set(now, 120, b.beat_at({now}));
  (void)bridge.step(now, b, std::chrono::milliseconds(250), local);

  // The beat carries on from the current line, so tempo is the only thing that changed here.
  local.set(now, 121, local.current->beat_at(now));
  Step step = bridge.step(now, b, std::chrono::milliseconds(250), local);
  EXPECT_TRUE(step.tempo_proposal);
  EXPECT_EQ(step.tempo, 121);
  EXPECT_EQ(step.tempo_beat, 24) << "beat 20.7 after the lead: the bar at 24";
  EXPECT_EQ(bridge.pending_tempo(), 121);
  EXPECT_EQ(local.current->tempo, 120) << "the band's tempo until it takes the proposal";

  now += 10 * kMs;
  EXPECT_FALSE(bridge.step(now, b, std::chrono::milliseconds(250), local).tempo_proposal);
  local.set(now, 121, local.current->beat_at(now));  // a Link peer insists
  EXPECT_FALSE(bridge.step(now, b, std::chrono::milliseconds(250), local).tempo_proposal) << "still pending";

  // The band takes the proposal at beat 24, which is kStart + 12 s. The step 1 ms later sees 121
  // in force, clears the pending tempo and lets the local session have it.
  b = b.with_change(b.time_at(24), ovanti_time::timeline::Change::tempo(121));
  now = b.time_at(24).nanos + kMs;
  (void)bridge.step(now, b, std::chrono::milliseconds(250), local);
  EXPECT_FALSE(bridge.pending_tempo());
  EXPECT_NEAR(local.current->tempo, 121, 1e-6);
}

TEST(LinkBridge, BandAndLocalPlayChangesMeetHalfway) {
  LinkBridge bridge;
  Local local;
  Timeline b = band();
  std::uint64_t now = kStart + 10 * kSec;
  local.set(now, 120, b.beat_at({now}), kPlaying);
  (void)bridge.step(now, b, {}, local);
  now += 10 * kMs;
  (void)bridge.step(now, b, {}, local);

  // The band stops: the local session follows at the segment's time.
  b = b.with_change({now}, ovanti_time::timeline::Change::stop());
  now += 10 * kMs;
  (void)bridge.step(now, b, {}, local);
  // One recorded call, with false: the bridge passed the band's stop on to the local session.
  ASSERT_EQ(local.played.size(), 1u);
  EXPECT_FALSE(local.played[0].first);

  // Someone starts it here: proposed, not followed back.
  local.current->playing = kPlaying;
  now += 10 * kMs;
  const Step step = bridge.step(now, b, std::chrono::milliseconds(250), local);
  EXPECT_EQ(step.play_change, kPlaying);
  // A play change waits for a bar just as a tempo does: the first one after now plus the 250 ms
  // lead.
  EXPECT_EQ(step.play_beat, b.next({now + 250 * kMs}, ovanti_time::timeline::Unit::bar()));
  // Still one call: the bridge asks the band for the start and does not call set_playing() for a
  // change that came from here.
  EXPECT_EQ(local.played.size(), 1u);
}

TEST(LinkBridge, RequestLeadAddsTheDelayTheSyncedErrorAndAQuarterSecond) {
  session::ClockSync clock;
  // 40 ms of delay plus the fixed 250 ms.
  EXPECT_EQ(request_lead(std::chrono::milliseconds(40), clock), std::chrono::milliseconds(290)) << "clock off";
  clock.on = true;
  clock.synced = true;
  clock.error_ns = 2 * kMs;
  // 40 + 2 + 250: the clock error joins the sum once the clock is on and synced.
  EXPECT_EQ(request_lead(std::chrono::milliseconds(40), clock), std::chrono::milliseconds(292));
  // An unknown delay counts as zero, leaving 2 + 250.
  EXPECT_EQ(request_lead(std::nullopt, clock), std::chrono::milliseconds(252));
}

// Stands still until a test writes t, so polls between two writes happen at one instant.
struct FixedClock final : ovanti_time::Clock {
  std::uint64_t t = kStart + 10 * kSec;
  ovanti_time::HostTime now() const override { return {t}; }
};

TEST(LinkBridge, TheLeadersLocalSessionIsTheBandsTimeline) {
  auto network = memory::Network::make();
  const HubKey key = HubKey::generate();
  auto clock = std::make_shared<FixedClock>();
  session::Session s(memory::MemoryEndpoint::make(network, key, "Hub A"), clock, band());
  LinkBridge bridge;
  Local local;
  // The band is at 120 bpm and beat 20 here. For the leader the local line wins, so the band must
  // move to 130 bpm and beat 7, the reverse of what a follower does.
  local.set(clock->t, 130, 7, kPlaying);
  (void)bridge.poll(clock->t, s, local);
  EXPECT_EQ(s.timeline().in_force_at({clock->t}).bpm, 130);
  EXPECT_EQ(s.timeline().beat_at({clock->t}), 7);
  const auto revision = s.timeline().revision;

  clock->t += 100 * kMs;
  EXPECT_FALSE(bridge.poll(clock->t, s, local).committed) << "already on its own line";
  // An unchanged revision shows that the leader does not feed its own line back as an edit with
  // each poll.
  EXPECT_EQ(s.timeline().revision, revision);

  local.current->playing = kStopped;
  clock->t += 100 * kMs;
  (void)bridge.poll(clock->t, s, local);
  EXPECT_FALSE(s.timeline().playing_at({clock->t})) << "stopping here stops the band";
  // The stop takes force at the very instant of the poll: one nanosecond earlier the band still
  // plays.
  EXPECT_TRUE(s.timeline().playing_at({clock->t - 1}));
}

TEST(LinkBridge, AFollowersLocalChangesGoUpAndComeBackInTheBandsMap) {
  auto network = memory::Network::make();
  auto clock = std::make_shared<FixedClock>();
  const HubKey a_key = HubKey::generate();
  const HubKey b_key = HubKey::generate();
  auto a_end = memory::MemoryEndpoint::make(network, a_key, "Hub A");
  auto b_end = memory::MemoryEndpoint::make(network, b_key, "Hub B");
  session::Session a(a_end, clock, band());
  session::Session b(b_end, clock, band());
  // Admission comes before the dial, because a hub that does not know the key refuses the link.
  a_end->admit_peer(b_key.id());
  auto link = b_end->connect(a_key.id());
  ASSERT_TRUE(link);
  b.added(std::move(*link), false);
  b.ask_join(a_key.id());
  // The ping answered and read at one instant: the two clocks are one.
  a.poll([](const session::ReceivedUnit&) {});
  b.poll([](const session::ReceivedUnit&) {});
  ASSERT_EQ(b.clock_sync()->offset, 0);
  LinkBridge bridge;
  Local local;
  local.set(clock->t, 120, b.timeline().beat_at({clock->t}));
  // Runs 20 ms in 1 ms turns: leader, follower, then bridge, so the bridge works on what the
  // follower has just received.
  auto turn = [&] {
    for (int i = 0; i < 20; ++i) {
      clock->t += kMs;
      a.poll([](const session::ReceivedUnit&) {});
      b.poll([](const session::ReceivedUnit&) {});
      (void)bridge.poll(clock->t, b, local);
    }
  };
  turn();
  ASSERT_TRUE(b.follow()) << "the band's map is placed";
  EXPECT_EQ(local.current->tempo, 120);

  local.set(clock->t, 126, local.current->beat_at(clock->t));
  turn();
  EXPECT_EQ(a.timeline().segments.back().bpm, 126) << "proposed up";
  // The new tempo starts at a later bar. The loop runs 20 ms past it, so the follower's local
  // session has had time to take it up.
  const std::uint64_t at = a.timeline().segments.back().time.nanos;
  while (clock->t < at + 20 * kMs) turn();
  EXPECT_NEAR(local.current->tempo, 126, 126e-5) << "within a slew's last glide";
  EXPECT_FALSE(bridge.pending_tempo());

  local.current->playing = kStopped;
  turn();
  // A bar at 126 bpm lasts about 1.9 s, and the lead adds roughly a quarter second. 3 s therefore
  // carries the clock past the bar where the stop takes force.
  clock->t += 3 * kSec;
  turn();
  EXPECT_FALSE(a.timeline().playing_at({clock->t})) << "a stop goes up too";
  EXPECT_EQ(local.current->playing, kStopped);
}

}  // namespace
}  // namespace zelmor_mesh::bridge

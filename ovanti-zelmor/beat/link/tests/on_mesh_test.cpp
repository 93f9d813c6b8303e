/*
 * Checks which of three beats the clock takes: its own, the Link session's or the band's. The
 * first tests drive OnMesh::step directly with hand-made records, where the own beat is passed in
 * and may be steered in place. A later one runs whole turns of Turns against FakeSession and
 * FakeBand and looks at what is asked of the band. The last steps the bridge against a session
 * through Bridged. Time is set by hand throughout, so tempo and beat at a given moment can be
 * worked out exactly.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ovanti-zelmor/beat/link/generator.hpp"
#include "ovanti-zelmor/beat/link/local.hpp"
#include "ovanti-zelmor/beat/link/tests/fake_session.hpp"

namespace zelmor::link {
namespace {

using ovanti_link::session::Status;
using ovanti_link::timeline::Timeline;
using ovanti_link::wire::StartStop;
using testing::FakeSession;
using zelmor_mesh::bridge::Step;
namespace band_line = ovanti_time::timeline;

const ovanti_link::clock::HostClock kClock;

// The beat given is the one at Link time 0, not at the time of the step: at 120 bpm, beat 0 here
// has become beat 2 at 1'000'000 µs.
SessionState record(double tempo, double beat, bool joined) {
  SessionState r;
  r.status = joined ? Status::Joined : Status::Searching;
  r.joined = joined;
  r.timeline = Timeline::at(tempo, beat, 0);
  return r;
}

// Made as a joined record with only the flag cleared, so status still reads Joined while joined is
// false.
SessionState own_beat(double tempo, double beat) {
  SessionState r = record(tempo, beat, true);
  r.joined = false;
  return r;
}

// The band at `tempo` with beat 0 at Link time 0, playing or not.
Followed band_at(double tempo, bool playing, const ovanti_link::clock::HostClock& clock = kClock) {
  // host_time puts Link time 0 on the band's host clock, so a band and a record both made at 120
  // bpm with beat 0 agree at every moment.
  band_line::Timeline t(band_line::Segment{host_time(clock, 0), 0.0, tempo, playing}, 4);
  t.revision = 1;
  return Followed{t, std::chrono::nanoseconds(0)};
}

TEST(OnMesh, WithoutABandTheSessionIsTheClockExactlyWhileJoined) {
  OnMesh on;
  SessionState own = own_beat(120, 0);
  // One OnMesh goes through all three turns, so the last one shows that losing the session leads
  // back to the own beat.
  for (bool joined : {false, true, false}) {
    const auto turn = on.step(1'000'000, kClock, record(120, 0, joined), own, std::nullopt, 4);
    EXPECT_EQ(turn.source, joined ? Source::Session : Source::Own);
    EXPECT_FALSE(turn.report.has_value());
    EXPECT_FALSE(on.bridge().follower().has_value());  // fresh every turn
    EXPECT_FALSE(on.decided());
  }
}

TEST(OnMesh, ABandWithNoSessionSteersTheOwnBeatAndStartsItWhereItStands) {
  OnMesh on;
  SessionState own = own_beat(100, 3.3);
  const std::int64_t now = 2'000'000;
  // Taken before the step, which changes own in place. At 100 bpm, 2 s add 3.333 beats to 3.3,
  // giving 6.633, while the band stands at beat 4.
  const double before = beat_at(own, now);
  const auto turn = on.step(now, kClock, record(120, 0, false), own, band_at(120, true), 4);
  EXPECT_EQ(turn.source, Source::Mesh);
  ASSERT_TRUE(turn.report.has_value());
  EXPECT_TRUE(turn.report->committed);
  ASSERT_TRUE(own.start_stop.has_value());
  EXPECT_TRUE(own.start_stop->playing);
  // The start is stored in millionths of a beat, so 6.633 beats is about 6'633'333.
  EXPECT_NEAR(static_cast<double>(own.start_stop->beats) / 1e6, before, 1e-6);
  // Steered onto the band's tempo, the beat keeps its place in the bar and
  // glides from there.
  EXPECT_NEAR(tempo_of(own), 120, 0.01);
  // The remainder by 4 ignores whole bars: beat 2.633 would pass as well as 6.633. It is also
  // signed, so a hair below a bar line counts as near 0 and not near 4.
  EXPECT_NEAR(std::remainder(beat_at(own, now) - before, 4.0), 0.0, 1e-3);
  EXPECT_TRUE(on.bridge().follower().has_value());
}

TEST(OnMesh, AJoinedSessionIsTakenOnceItAgreesWithTheOwnBeat) {
  struct Case {
    const char* name;
    // At 120 bpm a beat lasts 500 ms, so 0.0001 beat is 50 µs and 0.01 beat is 5 ms.
    double apart_beats;  // the session ahead of the own beat
    std::optional<bool> own_playing;
    std::optional<bool> session_playing;
    Source first;
    bool decided;
  };
  // A gap of 5 ms holds the session off only while the own beat is playing or has not said, and
  // the session has not said it is stopped. If either side is stopped, the session is taken at
  // once.
  const Case cases[] = {
      {"50 µs apart", 0.0001, true, std::nullopt, Source::Session, true},
      {"5 ms apart, own playing", 0.01, true, std::nullopt, Source::Mesh, false},
      {"5 ms apart, own unstated", 0.01, std::nullopt, std::nullopt, Source::Mesh, false},
      {"5 ms apart, own stopped", 0.01, false, std::nullopt, Source::Session, true},
      {"5 ms apart, session stopped", 0.01, true, false, Source::Session, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OnMesh on;
    SessionState own = own_beat(120, 0);
    // An empty optional leaves start_stop unset, which the cases treat as different from stopped.
    if (c.own_playing) own.start_stop = StartStop{*c.own_playing, 0, 0};
    SessionState session = record(120, c.apart_beats, true);
    if (c.session_playing) session.start_stop = StartStop{*c.session_playing, 0, 0};
    const auto band = band_at(120, true);
    const auto turn = on.step(1'000'000, kClock, session, own, band, 4);
    EXPECT_EQ(turn.source, c.first);
    EXPECT_EQ(on.decided(), c.decided);
    // A row that is still undecided ends here, as the rest is about what happens to a decision
    // once made.
    if (!c.decided) continue;
    // Decided, it stays so while both are there, however far they drift.
    session.timeline = Timeline::at(130, 7, 0);
    // At 2 s the session is now at beat 7 + 4.333 = 11.333 and the band at beat 4, yet the session
    // is kept: agreement is needed to take it, not to hold it.
    EXPECT_EQ(on.step(2'000'000, kClock, session, own, band, 4).source, Source::Session);
    EXPECT_TRUE(on.decided());
    // With the session gone the band leads again, and the decision is dropped along with it.
    EXPECT_EQ(on.step(3'000'000, kClock, record(120, 0, false), own, band, 4).source, Source::Mesh);
    EXPECT_FALSE(on.decided());
  }
}

TEST(OnMesh, TheBandIsFollowedUntilTheSessionAgrees) {
  OnMesh on;
  SessionState own = own_beat(120, 0);
  own.start_stop = StartStop{true, 0, 0};
  const auto band = band_at(120, true);
  const std::int64_t now = 1'000'000;
  // 0.01 beat is 5 ms at 120 bpm, too far apart with the own beat playing, so the band still
  // leads.
  EXPECT_EQ(on.step(now, kClock, record(120, 0.01, true), own, band, 4).source, Source::Mesh);
  SessionState agreeing = record(120, 0.0, true);
  // Built from the own beat as the first step left it, and pinned to the moment of the second
  // step, 10 ms later. The session is then 0.0001 beat, or 50 µs, ahead.
  agreeing.timeline = Timeline::at(120, beat_at(own, now + 10'000) + 0.00005 * 2, now + 10'000);
  EXPECT_EQ(on.step(now + 10'000, kClock, agreeing, own, band, 4).source, Source::Session);
  EXPECT_TRUE(on.decided());
}

// The band as the mesh handle shows it to the clock.
struct FakeBand final : Band {
  std::shared_ptr<LockedLink> link;
  std::optional<Followed> band;
  std::vector<Step::Changes> asked;
  std::vector<std::uint8_t> sources;

  void bridge_link(std::shared_ptr<LockedLink> l) override { link = std::move(l); }
  std::optional<Followed> followed() override { return band; }
  void ask(const Step& step) override {
    const Step::Changes c = step.changes();
    // Steps that change neither tempo nor play are left out, so an empty list means that nothing
    // was asked of the band.
    if (c.tempo_kind != zelmor_mesh::bridge::kNoChange || c.play_kind != zelmor_mesh::bridge::kNoChange)
      asked.push_back(c);
  }
  void set_clock_source(std::uint8_t s) override { sources.push_back(s); }
};

TEST(OnMesh, TheClockFollowsTheBandAndProposesItsOwnChangesUp) {
  FakeSession link;
  auto band = std::make_shared<FakeBand>();
  Turns turns(LinkConfig{}, link, [](Stamped) { return true; });
  // Attached before the first turn but with no band to follow yet, since followed() returns an
  // empty optional until the test sets one.
  turns.band_with(band);
  link.t = 1'000'000;
  auto wake = turns.turn({}, false);
  ASSERT_TRUE(wake);
  // The wake is a moment on the session's time scale, so link.t is taken off to get the length of
  // the wait.
  EXPECT_GT(*wake - link.t, Turns::kFast);  // nothing to follow: the slow period
  band->band = band_at(120, true, link.clock());
  link.t = 1'100'000;
  wake = turns.turn({}, false);
  EXPECT_EQ(turns.source(), Source::Mesh);
  ASSERT_TRUE(wake);
  EXPECT_LE(*wake - link.t, Turns::kFast);
  // The whole list is compared, so this checks the order too: the own beat on the first turn, then
  // the band.
  EXPECT_EQ(band->sources, (std::vector<std::uint8_t>{static_cast<std::uint8_t>(Source::Own),
                                                      static_cast<std::uint8_t>(Source::Mesh)}));
  EXPECT_TRUE(band->asked.empty());
  // A vibe's tempo is not for a clock that follows the band; the console's goes up.
  link.t = 1'200'000;
  turns.turn({cmd::OwnTempo{90}}, false);
  EXPECT_TRUE(band->asked.empty());
  link.t = 1'300'000;
  turns.turn({cmd::Tempo{130}}, false);
  ASSERT_EQ(band->asked.size(), 1u);
  EXPECT_EQ(band->asked[0].tempo_kind, 0);
  // What goes up is the tempo asked for, while the record below still shows the band's 120.
  EXPECT_NEAR(band->asked[0].tempo, 130, 1e-3);
  // Until the band answers, the clock stays on the band's tempo.
  EXPECT_NEAR(tempo_of(turns.record()), 120, 0.01);
  link.t = 1'400'000;
  turns.turn({cmd::Playing{false}}, false);
  ASSERT_EQ(band->asked.size(), 2u);
  EXPECT_EQ(band->asked[1].play_kind, 2);
  band->band.reset();
  link.t = 1'500'000;
  // followed() is empty again, so this turn has no band and must name the own beat as the source.
  turns.turn({}, false);
  EXPECT_EQ(band->sources.back(), static_cast<std::uint8_t>(Source::Own));
}

TEST(OnMesh, TheBandsBridgeSteersTheLinkSessionThroughBridged) {
  auto session = std::make_shared<FakeSession>();
  session->found(100, 0);
  session->t = 1'000'000;
  Bridged local(session, 4);
  zelmor_mesh::bridge::LinkBridge bridge;
  const auto band = band_at(125, true, session->clock());
  // The session counts in Link time, whereas the bridge and the line take host nanoseconds.
  // Passing session->t itself would give the wrong moment.
  const std::uint64_t now = host_time(session->clock(), session->t).nanos;
  // Must be read before the step, which commits a new line to the session.
  const double before = local.line()->beat_at(now);
  const Step step = bridge.step(now, band.timeline, std::chrono::nanoseconds(0), local);
  EXPECT_TRUE(step.committed);
  const auto line = local.line();
  ASSERT_TRUE(line.has_value());
  EXPECT_NEAR(line->tempo, 125, 0.01);
  // The tempo goes from 100 to 125, but the line turns about now, so the beat at this moment is
  // the same on both.
  EXPECT_NEAR(line->beat_at(now), before, 1e-3);  // no jump
  // Read back after its own commit, the session's line is no change of its own.
  session->t += 16'667;
  // Were the bridge to take its own commit for a change by the session, it would propose the
  // band's tempo back to the band.
  const Step again = bridge.step(host_time(session->clock(), session->t).nanos, band.timeline,
                                 std::chrono::nanoseconds(0), local);
  EXPECT_FALSE(again.tempo_proposal);
}

}  // namespace
}  // namespace zelmor::link

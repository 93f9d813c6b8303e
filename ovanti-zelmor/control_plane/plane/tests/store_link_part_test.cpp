// The Link part on its own: which reports it keeps, what it tells the
// plug-in host and when, what a command answers, and what the follower
// listens to for each beat-follow setting.
#include <gtest/gtest.h>

#include "ovanti-zelmor/control_plane/plane/store_link.hpp"

#include "ovanti-time/host_time.hpp"
#include "ovanti-zelmor/beat/follow/follow.hpp"

namespace zelmor::plane::parts {
namespace {

namespace st = zelmor_api::state;

st::LinkStatus at(std::uint64_t ts, double beat, double bpm, bool playing) {
  st::LinkStatus s;
  s.ts = ts;
  s.beat = beat;
  s.bpm = bpm;
  s.quantum = 4;
  s.playing = playing;
  s.mode = st::LinkMode::joined;
  return s;
}

TEST(LinkPart, AReplaysClockStandsInOnlyUntilTheHubReportsItsOwn) {
  Link link;
  EXPECT_TRUE(link.takes(true));
  EXPECT_TRUE(link.takes(true));
  EXPECT_TRUE(link.takes(false));
  EXPECT_FALSE(link.takes(true));
  EXPECT_TRUE(link.takes(false));
}

TEST(LinkPart, StatusAndReportWaitForTheFirstReport) {
  Link link;
  ASSERT_FALSE(link.status());
  EXPECT_EQ(link.status().error().message, "Link has not reported yet");
  EXPECT_FALSE(link.report());
  link.observe(at(5'000, 2.5, 128, true));
  ASSERT_TRUE(link.status());
  EXPECT_EQ(link.status()->bpm, 128);
  ASSERT_TRUE(link.report());
  EXPECT_EQ(link.report()->heard_us, 5'000u);
  EXPECT_EQ(link.report()->beat, 2.5);
  EXPECT_EQ(link.report()->tempo, 128);
  EXPECT_TRUE(link.report()->playing);
}

TEST(LinkPart, TheTransportIsToldWhenItMovesAndAgainToANewHost) {
  Link link;
  EXPECT_FALSE(link.transport_to_tell());  // nothing reported yet
  link.observe(at(1'000'000, 8.0, 120, true));
  auto told = link.transport_to_tell();
  ASSERT_TRUE(told);
  EXPECT_EQ(told->tempo, 120);
  EXPECT_EQ(told->playing, true);
  EXPECT_FALSE(link.transport_to_tell());  // the same position once told
  link.observe(at(1'500'000, 9.0, 120, true));
  EXPECT_FALSE(link.transport_to_tell());  // where the last one told would have it
  link.observe(at(1'600'000, 9.2, 121, true));
  ASSERT_TRUE(link.transport_to_tell());  // a new tempo
  link.forget_told();
  ASSERT_TRUE(link.transport_to_tell());  // a new host hears it at once
}

TEST(LinkPart, ACommandAnswersTheSessionAsItStandsNow) {
  Link link;
  const Senders none;
  EXPECT_EQ(link.send(none, link::cmd::Start{}).error().message, "no Link session to send it to");
  auto [link_tx, rx] = ovanti_rt::locked_queue<link::LinkCmd>(1, nullptr);
  const Senders tx({}, link_tx);
  auto waiting = link.send(tx, link::cmd::Start{});
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->mode, st::LinkMode::waiting);
  // Stamped on the hub clock, microseconds since the process epoch.
  EXPECT_LE(waiting->ts, ovanti_time::micros_since_epoch(ovanti_time::HostTime::now()));
  EXPECT_EQ(link.send(tx, link::cmd::Start{}).error().message, "no Link session to send it to");  // full
  ASSERT_TRUE(rx.try_recv());
  link.observe(at(7, 1, 99, false));

  // What the beat follower hears goes with the session, as `link_status` has it.
  follow::Follow& follower = *follow::for_hub();
  follower.set(follow::Kind::main, 0, false);
  const double now_s = static_cast<double>(ovanti_time::HostTime::now().nanos) / 1e9;
  follower.publish(follow::Heard{91, now_s, 0, now_s, 0.9f, true});
  auto answered = link.send(tx, link::cmd::Tempo{100});
  follower.set(follow::Kind::off, 0, false);
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->bpm, 99);  // as of now: the generator has not taken it yet
  ASSERT_TRUE(answered->follow);
  EXPECT_EQ(answered->follow->bpm, 91);
}

TEST(LinkPart, TheFollowerListensToWhatTheSettingNames) {
  st::HubState next;
  st::Input local;
  local.name = "local";
  st::Channel spotify;
  spotify.name = "spotify";
  spotify.id = "local·spotify";
  spotify.key.value = 7;
  spotify.kind = st::ChannelKind{st::AudioKind{}};
  local.channels = {spotify};
  next.inputs.push_back(local);

  struct Case {
    std::optional<Sync::Follow> setting;
    std::optional<std::string> what;
    std::optional<std::uint32_t> key;
    bool proposes;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, false},
      {Sync::Follow{std::nullopt, true}, std::nullopt, std::nullopt, true},
      {Sync::Follow{"main", false}, "main", std::nullopt, false},
      {Sync::Follow{"local·spotify", true}, "local·spotify", 7, true},
      // A channel that is gone is off until it is back; proposing stays.
      {Sync::Follow{"local·gone", true}, std::nullopt, std::nullopt, true},
  };
  Link link;
  for (const Case& c : cases) {
    link.follow(c.setting, next);
    const BeatFollower::Source source = link.follower()->source();
    EXPECT_EQ(source.what, c.what) << c.what.value_or("off");
    EXPECT_EQ(source.key, c.key) << c.what.value_or("off");
    EXPECT_EQ(link.follower()->proposes(), c.proposes) << c.what.value_or("off");
  }
}

}  // namespace
}  // namespace zelmor::plane::parts

// Remote channels against the local ones: the mesh-aligned second head, the
// tap heads of mixes kept apart, and the program delay that follows the mesh lag.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <numbers>
#include <optional>
#include <set>
#include <span>

#include "ovanti-mix/tests/rig.hpp"
#include "ovanti-rt/alloc_count.hpp"
#include "ovanti-tape/edge.hpp"

namespace ovanti_mix {
namespace {

using namespace ovanti_mix::testing;

constexpr std::uint64_t kClick = kRate / 4;  // the frame every source clicks at
constexpr std::uint64_t kFrames = kRate;     // how much every source has written

// Writes `frames` frames of `value(f)` on both channels, stamped like the clock.
void write(ovanti_tape::audio::AudioWriter& w, std::uint64_t frames,
           const std::function<float(std::uint64_t)>& value) {
  std::vector<float> b(kBlock * 2);
  for (std::uint64_t at = 0; at < frames; at += kBlock) {
    for (std::size_t i = 0; i < kBlock; ++i) b[2 * i] = b[2 * i + 1] = value(at + i);
    w.push(b, host_of(at));
  }
}

std::function<float(std::uint64_t)> click(float v) {
  return [v](std::uint64_t f) { return f == kClick ? v : 0.0f; };
}

MixInput remote_in(std::string name, std::int32_t slot) {
  MixInput in;
  in.source = MixSource::remote(std::move(name));
  in.slot = slot;
  return in;
}

// How the mesh places the stream of a hub this one does not follow, whose
// frames come back `late` after their beat: its lag, and the return hold.
void comes_back(RemoteFeed& feed, Duration late) {
  feed.state()->lag_ns.store(late.as_nanos());
  feed.state()->hold_ns.store(late.as_nanos());
}

// A peer's stream, written ahead, whose frames the mesh says arrive `delay` late.
Remote peer(std::function<float(std::uint64_t)> value, Duration delay) {
  auto [feed, end] = remote(kRate, 2, 6 * kRate, ovanti_time::timeline::Timeline{});
  comes_back(feed, delay);
  write(feed.audio(), kFrames, value);
  return std::move(end);
}

// A peer's stream played against `line`, each block marked with the beat
// that `line` reaches `shift_ns` after the block's arrival (its stamp): a
// positive shift is a stream ahead of its beat, a negative one late.
Remote marked(std::function<float(std::uint64_t)> value, const ovanti_time::timeline::Timeline& line,
              std::int64_t shift_ns) {
  auto [feed, end] = remote(kRate, 2, 6 * kRate, line);
  std::vector<float> b(kBlock * 2);
  for (std::uint64_t at = 0; at < kFrames; at += kBlock) {
    for (std::size_t i = 0; i < kBlock; ++i) b[2 * i] = b[2 * i + 1] = value(at + i);
    const std::uint64_t host = host_of(at);
    const double beat = line.beat_at({static_cast<std::uint64_t>(static_cast<std::int64_t>(host) + shift_ns)});
    EXPECT_EQ(feed.writer().push(host, b, beat), 0u);
    end.pump();
  }
  return std::move(end);
}

// Every sample that is not silent, by output frame (left channel).
using HeardGains = std::map<std::uint64_t, float>;
void collect(HeardGains& into, std::span<const float> block, std::uint64_t first_frame) {
  for (std::size_t f = 0; f < kBlock; ++f) {
    if (std::abs(block[2 * f]) > 1e-4f) into[first_frame + f] += block[2 * f];
  }
}

struct Scene {
  Rig rig{2, 0.0f};
  HeardGains main, local, apart, shared;

  Scene(Duration plan_delay, std::vector<std::pair<std::string, Remote>> remotes, std::size_t peers) {
    auto [feed, tape] = testing::tape(2);
    write(feed.writer, kFrames, click(0.5f));
    NamedTapes tapes;
    tapes.emplace_back("local", std::move(tape));
    MixPlan plan{{clock_in(0.0f), tape_in("local", 1)}, plan_delay};
    for (std::size_t p = 0; p < peers; ++p)
      plan.inputs.push_back(remote_in("peer" + std::to_string(p), static_cast<std::int32_t>(2 + p)));
    rig.mixer.set_plan(plan, std::move(tapes));
    for (auto& [name, r] : remotes) rig.mixer.add_remote(name, std::move(r));
    // Slot mix 3 is kept apart, slot mix 4 shares the program; both hear everyone at unity.
    MonitorSum apart_sum, shared_sum;
    for (std::int32_t slot = 1; slot < static_cast<std::int32_t>(2 + peers); ++slot) {
      apart_sum.gains.emplace_back(slot, 1.0f);
      shared_sum.gains.emplace_back(slot, 1.0f);
    }
    apart_sum.mix_slot = 3;
    apart_sum.apart = true;
    shared_sum.mix_slot = 4;
    rig.mixer.set_monitor(MonitorPlan{{MonitorEntry{"main", std::nullopt}, MonitorEntry{"apart", apart_sum},
                                       MonitorEntry{"shared", shared_sum}}});
  }

  void run(std::uint64_t until_frame) {
    while (rig.mixer.position() < until_frame) {
      const std::uint64_t at = rig.mixer.position();
      int tries = 0;
      while (!rig.step()) ASSERT_LT(++tries, 100);  // the first block waits for the lead
      collect(main, rig.mixer.main(), at);
      if (rig.mixer.local_main_computed()) collect(local, rig.mixer.local_main(), at);
      collect(apart, rig.mixer.mix(3), at);
      collect(shared, rig.mixer.mix(4), at);
    }
  }
};

TEST(RemoteHeads, ALateRemoteAndTheLocalPartOfTheMixesMeetAtTheMeshAlignedDelay) {
  // The plan reads 5 ms behind; the peer's frames are here only 20 ms after
  // their time, so `main` is heard 15 ms (720 frames) later than the plan alone.
  std::vector<std::pair<std::string, Remote>> remotes;
  remotes.emplace_back("peer0", peer(click(0.25f), Duration::from_millis(20)));
  Scene scene(Duration::from_millis(5), std::move(remotes), 1);
  scene.run(kClick + 2 * kRate / 10);
  EXPECT_EQ(scene.rig.mixer.mesh_lag(), 720u);
  ASSERT_NE(scene.rig.mixer.program_delay(), nullptr);
  EXPECT_EQ(scene.rig.mixer.program_delay()->delay(), 720u);

  // The two clicks, stamped alike, land on the same frame of `main` and of the shared mix.
  EXPECT_EQ(scene.main, (HeardGains{{kClick + 720, 0.75f}}));
  EXPECT_EQ(scene.shared, (HeardGains{{kClick + 720, 0.75f}}));
  // What the mesh gets is the local part alone, undelayed: no peer hears itself.
  EXPECT_EQ(scene.local, (HeardGains{{kClick, 0.5f}}));
  // The mix kept apart is not delayed: the local click at the plan's delay,
  // the peer through its tap head as soon as its frames are here.
  EXPECT_EQ(scene.apart, (HeardGains{{kClick, 0.5f}, {kClick + 720, 0.25f}}));
}

TEST(RemoteHeads, StreamsAheadOfTheirBeatAndTheFollowedHubsStreamSoundOnTheLocalBeat) {
  // This hub plays the band's line 30 ms behind the hub it follows; its own
  // click sounds at the plan's delay of 5 ms. Two peers that follow that hub
  // with shorter delays send the same beat 15 and 25 ms before it falls due
  // here; the followed hub's stream comes 10 ms after that hub played it.
  using ovanti_time::HostTime;
  using ovanti_time::timeline::Segment;
  using ovanti_time::timeline::Timeline;
  constexpr std::int64_t kMs = 1'000'000;
  const Timeline upstream(Segment{HostTime{0}, 0.0, 120, true}, 4);
  const Timeline here(Segment{HostTime{30 * kMs}, 0.0, 120, true}, 4);
  const auto click_at = [](std::uint64_t frame, float v) {
    return [frame, v](std::uint64_t f) { return f == frame ? v : 0.0f; };
  };
  std::vector<std::pair<std::string, Remote>> remotes;
  remotes.emplace_back("peer0", marked(click_at(kClick - 720, 0.25f), here, 15 * kMs));
  remotes.emplace_back("peer1", marked(click_at(kClick - 1200, 0.125f), here, 25 * kMs));
  Remote leader = marked(click_at(kClick - 960, 0.0625f), upstream, -10 * kMs);
  leader.state()->follows.store(true);
  leader.state()->delay_ns.store(30 * kMs);
  leader.state()->lag_ns.store(12 * kMs);
  // The return hold is for the other hubs' streams: the followed one's waits on the follow delay.
  leader.state()->hold_ns.store(40 * kMs);
  EXPECT_NEAR(static_cast<double>(remotes[1].second.ahead().as_nanos()), 25e6, 2e5);
  EXPECT_NEAR(static_cast<double>(leader.upstream().as_nanos()), 10e6, 2e5);
  remotes.emplace_back("peer2", std::move(leader));

  Scene scene(Duration::from_millis(5), std::move(remotes), 3);
  scene.run(kClick + 2 * kRate / 10);
  EXPECT_EQ(scene.rig.mixer.mesh_lag(), 0u);
  // All four clicks carry one beat, and sound together with the local one.
  float heard = 0;
  for (const auto& [frame, gain] : scene.main) {
    EXPECT_NEAR(static_cast<double>(frame), static_cast<double>(kClick), 3.0) << "a click off the beat";
    heard += gain;
  }
  EXPECT_NEAR(heard, 0.5f + 0.25f + 0.125f + 0.0625f, 1e-4);
}

TEST(RemoteHeads, TheFastestPeerSetsTheMeshFloorAndAnApartMixWaitsForItsSlowest) {
  // Peer 0 is here after 20 ms, peer 1 after 30 ms; the plan reads at 5 ms.
  std::vector<std::pair<std::string, Remote>> remotes;
  remotes.emplace_back("peer0", peer(click(0.25f), Duration::from_millis(20)));
  remotes.emplace_back("peer1", peer(click(0.125f), Duration::from_millis(30)));
  Scene scene(Duration::from_millis(5), std::move(remotes), 2);
  scene.run(kClick + 2 * kRate / 10);
  EXPECT_EQ(scene.rig.mixer.mesh_lag(), 720u);
  // `main` waits for the fastest peer only; the slower one is heard when it can be.
  EXPECT_EQ(scene.main, (HeardGains{{kClick + 720, 0.75f}, {kClick + 1200, 0.125f}}));
  EXPECT_EQ(scene.shared, scene.main);
  // The mix kept apart hears both peers together, at the later one's delay.
  EXPECT_EQ(scene.apart, (HeardGains{{kClick, 0.5f}, {kClick + 1200, 0.375f}}));
}

TEST(RemoteHeads, APlanDelayAboveTheStreamDelaysLeavesNoLag) {
  std::vector<std::pair<std::string, Remote>> remotes;
  remotes.emplace_back("peer0", peer(click(0.25f), Duration::from_millis(20)));
  Scene scene(Duration::from_millis(40), std::move(remotes), 1);
  scene.run(kClick + 2 * kRate / 10);
  EXPECT_EQ(scene.rig.mixer.mesh_lag(), 0u);
  EXPECT_EQ(scene.main, (HeardGains{{kClick, 0.75f}}));
  EXPECT_EQ(scene.apart, (HeardGains{{kClick, 0.75f}}));
}

TEST(RemoteHeads, AMeshLagChangeCrossfadesTheLocalPartWhenContinuousAndJumpsOtherwise) {
  // A 25 Hz sine on the local tape: a delay step of 20 ms is half its period,
  // so a hard switch would flip the wave (a step of up to 1.0).
  for (const bool continuous : {true, false}) {
    Rig rig(2, 0.0f);
    auto [feed, tape] = testing::tape(2);
    write(feed.writer, 2 * kRate, [](std::uint64_t f) {
      return 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 25 * f / kRate));
    });
    NamedTapes tapes;
    tapes.emplace_back("local", std::move(tape));
    rig.mixer.set_plan(MixPlan{{clock_in(0.0f), tape_in("local", 1), remote_in("peer0", 2)}, {}},
                       std::move(tapes));
    auto [peer_feed, peer_end] = remote(kRate, 2, 6 * kRate, ovanti_time::timeline::Timeline{});
    comes_back(peer_feed, Duration::from_millis(20));
    write(peer_feed.audio(), 2 * kRate, [](std::uint64_t) { return 0.0f; });  // heard, but silent
    rig.mixer.add_remote("peer0", std::move(peer_end));

    std::vector<float> heard;
    auto run = [&](int blocks) {
      for (int b = 0; b < blocks; ++b) {
        int tries = 0;
        while (!rig.step()) ASSERT_LT(++tries, 100);
        for (std::size_t f = 0; f < kBlock; ++f) heard.push_back(rig.mixer.main()[2 * f]);
      }
    };
    run(40);
    ASSERT_EQ(rig.mixer.program_delay()->delay(), 960u);
    const std::size_t change = heard.size();  // the change starts with the next block
    comes_back(peer_feed, Duration::from_millis(40));
    if (!continuous) rig.extra_ns = 60'000'000;  // the mixer stood still in between
    run(1);
    EXPECT_EQ(rig.mixer.program_delay()->delay(), 1920u);
    EXPECT_EQ(rig.mixer.program_delay()->switching(), continuous);
    run(10);
    float steepest = 0;
    for (std::size_t i = change; i < heard.size(); ++i)
      steepest = std::max(steepest, std::abs(heard[i] - heard[i - 1]));
    if (continuous) {
      // The sine itself moves at most 0.0017 a frame; the 10 ms seam adds little.
      EXPECT_LT(steepest, 0.01f);
    } else {
      EXPECT_GT(steepest, 0.3f);
    }
  }
}

TEST(RemoteHeads, AStreamThatStopsNeverHoldsTheBlock) {
  Rig rig(2, 0.0f);
  rig.mixer.set_plan(MixPlan{{clock_in(0.0f), remote_in("peer0", 2)}, {}});
  auto [feed, end] = remote(kRate, 2, 6 * kRate, ovanti_time::timeline::Timeline{});
  write(feed.audio(), 4 * kBlock, [](std::uint64_t) { return 0.25f; });
  rig.mixer.add_remote("peer0", std::move(end));
  // Past the stream's last frame every block is still made the moment it is due.
  for (int b = 0; b < 12; ++b) ASSERT_TRUE(rig.step()) << b;
  EXPECT_TRUE(rig.mixer.channels()[1].missing);
}

TEST(RemoteHeads, AStreamThatRunsDryUnderItsHeadsFadesOutAndBackIn) {
  // A tone of 0.5 comes in units of 256 frames, each as its time ends, and
  // is read 2 ms behind; a lost unit's fill (the tone faded out, then
  // silence, and the next unit fading in) comes only with the next unit,
  // when the heads are already past its start. `main` (the second head),
  // a mix kept apart (its tap) and the dry mix (the channel's own head)
  // fade out from the last frame they had and back in where the stream
  // returns, and the tone's own steps (0.029 a sample) are the largest
  // any of them makes.
  Rig rig(2, 0.0f);
  rig.mixer.set_plan(MixPlan{{clock_in(0.0f), remote_in("peer0", 2)}, {}});
  MonitorSum apart;
  apart.gains = {{2, 1.0f}};
  apart.mix_slot = 3;
  apart.apart = true;
  rig.mixer.set_monitor(MonitorPlan{{MonitorEntry{"main", std::nullopt}, MonitorEntry{"apart", apart}}});
  auto [feed, end] = remote(kRate, 2, 6 * kRate, ovanti_time::timeline::Timeline{});
  comes_back(feed, Duration::from_millis(2));
  rig.mixer.add_remote("peer0", std::move(end));

  constexpr std::uint64_t kUnit = 256;
  const std::set<std::uint64_t> lost{60, 100, 101};
  std::vector<float> unit(kUnit * 2);
  auto fade = ovanti_tape::audio::EdgeFade::for_rate(2, kRate);
  std::uint64_t next = 0;
  std::vector<float> main, kept_apart, dry;
  while (main.size() < 160 * kUnit) {
    for (; (next + 1) * kUnit <= rig.clock.frames; ++next) {
      // A lost unit is filled (faded silence) when the one after it comes.
      std::uint64_t after = next;
      while (lost.contains(after)) ++after;
      if ((after + 1) * kUnit > rig.clock.frames) break;
      if (lost.contains(next)) {
        fade.silence(unit, static_cast<std::uint32_t>((after - next) * kUnit));
        EXPECT_EQ(feed.writer().fill(unit, std::nan("")), 0u);
      } else {
        for (std::uint64_t f = 0; f < kUnit; ++f) {
          const double t = static_cast<double>(next * kUnit + f) / kRate;
          unit[2 * f] = unit[2 * f + 1] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * t));
        }
        fade.audio(unit);
        EXPECT_EQ(feed.writer().push(host_of(rig.clock.frames), unit, std::nan("")), 0u);
      }
    }
    if (!rig.step()) continue;
    for (std::size_t f = 0; f < kBlock; ++f) {
      main.push_back(rig.mixer.main()[2 * f]);
      kept_apart.push_back(rig.mixer.mix(3)[2 * f]);
      if (rig.mixer.dry_computed()) dry.push_back(rig.mixer.dry_main()[2 * f]);
    }
  }
  ASSERT_EQ(dry.size(), main.size());
  for (const auto* heard : {&main, &kept_apart, &dry}) {
    float step = 0;
    for (std::size_t i = 1; i < heard->size(); ++i) step = std::max(step, std::abs((*heard)[i] - (*heard)[i - 1]));
    EXPECT_LT(step, 0.035f);
    // The tone is there after the gaps, at its level.
    const auto tail = std::span(*heard).last(20 * kUnit);
    EXPECT_GT(*std::max_element(tail.begin(), tail.end()), 0.49f);
  }
}

TEST(RemoteHeads, TapHeadsComeWithApartMixesAndTheBlockPathAllocatesNothing) {
  std::vector<std::pair<std::string, Remote>> remotes;
  remotes.emplace_back("peer0", peer(click(0.25f), Duration::from_millis(20)));
  Scene scene(Duration::from_millis(5), std::move(remotes), 1);
  const Channel& remote_channel = scene.rig.mixer.channels()[2];
  ASSERT_TRUE(remote_channel.heads);
  EXPECT_TRUE(remote_channel.heads->taps[3].has_value());   // apart, heard
  EXPECT_FALSE(remote_channel.heads->taps[4].has_value());  // shares the program: the second head serves it
  scene.run(kRate / 10);

  std::uint64_t allocated = 0;
  for (int b = 0; b < 50; ++b) {
    scene.rig.clock.constant(kBlock, 0.0f);
    const std::uint64_t before = ovanti_rt::allocations();
    ASSERT_TRUE(scene.rig.poll_now());
    allocated += ovanti_rt::allocations() - before;
  }
  EXPECT_EQ(allocated, 0u);

  // Silenced in the apart mix, the tap stays while the level ramps down and
  // goes with the next plan once it is silent.
  auto mix3 = [](bool apart) {
    MonitorSum sum;
    sum.gains = {{1, 1.0f}, {2, 0.0f}};
    sum.mix_slot = 3;
    sum.apart = apart;
    return MonitorPlan{{MonitorEntry{"main", std::nullopt}, MonitorEntry{"three", sum}}};
  };
  scene.rig.mixer.set_monitor(mix3(true));
  EXPECT_TRUE(scene.rig.mixer.channels()[2].heads->taps[3].has_value());
  scene.run(scene.rig.mixer.position() + 8 * kBlock);
  scene.rig.mixer.set_monitor(mix3(false));
  EXPECT_FALSE(scene.rig.mixer.channels()[2].heads->taps[3].has_value());
  EXPECT_TRUE(scene.rig.mixer.program_delay()->has_line(3));  // it now shares the program delay
}

}  // namespace
}  // namespace ovanti_mix

// The live-frame rings: what is published, dropped and counted, and when the
// window is woken; the same tests run under ThreadSanitizer (make tsan).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "ovanti-rt/alloc_count.hpp"
#include "zelmor-api-rings/rings.hpp"

namespace zelmor_api::ring {
namespace {

using frames::AudioFrame;
using frames::OscFrame;

// The default peak of 0.5 lies above `WAKING_PEAK` (0.001), so a frame made without a peak counts
// as sound and can wake the window; tests of silence pass their own peak.
AudioFrame audio(std::uint64_t t, float peak = 0.5f) {
  AudioFrame f;
  f.t_us = t;
  f.peak = peak;
  return f;
}

OscFrame osc(std::string address, std::uint64_t t = 0) {
  return OscFrame{std::move(address), t, {}, 0};
}

struct Drained {
  std::vector<AudioFrame> audio;
  std::vector<OscFrame> osc;
};

// Fresh lists each time, so sizes count this drain alone. Tests also call it for its side effect:
// until the window drains, a waking frame that arrived makes `sleep` answer no.
Drained drain(Rings& rings) {
  Drained d;
  rings.drain(d.audio, d.osc);
  return d;
}

TEST(LiveRings, AFullRingReplacesItsOldestFrameAndCountsIt) {
  auto [producers, rings] = ring::rings();
  // The bound is inclusive: 1537 pushes go into 1536 places, so exactly one frame, stamped 0, is
  // replaced and the oldest left is stamped 1.
  for (std::uint64_t t = 0; t <= AUDIO_CAPACITY; ++t) producers.audio.publish(audio(t));
  const auto d = drain(rings);
  ASSERT_EQ(d.audio.size(), AUDIO_CAPACITY);
  EXPECT_EQ(d.audio.front().t_us, 1u);
  EXPECT_EQ(d.audio.back().t_us, AUDIO_CAPACITY);
  EXPECT_EQ(rings.dropped(), (std::pair<std::uint64_t, std::uint64_t>{1, 0}));
}

TEST(LiveRings, StartWithAnEmptyRegistryOfPools) {
  auto [producers, rings] = ring::rings();
  EXPECT_FALSE(rings.wall().watched(frames::ChannelKey{1}));
  EXPECT_EQ(rings.wall().mix("main"), std::nullopt);
  video::Wall shared = rings.wall();
  // The token must stay in a variable. Were the result discarded, the last holder would be gone at
  // once and the channel would no longer count as watched on the next line.
  const auto token = shared.watch(frames::ChannelKey{1});
  EXPECT_TRUE(rings.wall().watched(frames::ChannelKey{1}));  // one registry, two handles
}

TEST(LiveRings, ReadPicturesFromTheRegistryTheyAreGiven) {
  video::Wall hubs;
  auto [producers, rings] = ring::rings(hubs);
  // Set only after the rings were made, so the lookup below passes only if both handles name one
  // registry; a copy of its contents would still be empty.
  hubs.set_mixes({{"main", video::FrameRing()}});
  EXPECT_TRUE(rings.wall().mix("main").has_value());
}

TEST(LiveRings, AClosedRingTakesNothingAndReopensEmpty) {
  auto [producers, rings] = ring::rings();
  // Queued while open and never drained, this frame must be gone after the reopening. Neither it
  // nor the two frames published while closed may show in the dropped counts, which are for full
  // rings alone.
  producers.osc.publish(osc("/old"));
  rings.set_open(false);
  EXPECT_FALSE(producers.audio.is_open());
  EXPECT_FALSE(producers.osc.wants("/a"));
  producers.osc.publish(osc("/closed"));
  producers.audio.publish(audio(1));
  EXPECT_EQ(rings.dropped(), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
  rings.set_open(true);
  producers.osc.publish(osc("/new"));
  const auto d = drain(rings);
  ASSERT_EQ(d.osc.size(), 1u);
  EXPECT_EQ(d.osc[0].address, "/new");
  EXPECT_TRUE(d.audio.empty());
}

TEST(LiveRings, SteadyFlowsOnlyWhenAskedAndNeverWake) {
  auto [producers, rings] = ring::rings();
  int repaints = 0;
  rings.set_waker([&] { ++repaints; });
  EXPECT_FALSE(producers.osc.wants("/zelmor/local/clock/beat"));
  EXPECT_TRUE(producers.osc.wants("/short"));
  // Not wanted yet, so it is neither queued nor counted; the drain below finds only the frame
  // published after `set_every_message(true)`.
  producers.osc.publish(osc("/zelmor/local/clock/beat"));
  rings.set_every_message(true);
  EXPECT_TRUE(producers.osc.wants("/zelmor/local/clock/beat"));
  producers.osc.publish(osc("/zelmor/local/audio/rms"));
  // The window has been asleep from the start, so a count of 0 shows that a steady flow does not
  // wake it even when it is queued.
  EXPECT_EQ(repaints, 0);
  const auto d = drain(rings);
  ASSERT_EQ(d.osc.size(), 1u);
  EXPECT_EQ(d.osc[0].address, "/zelmor/local/audio/rms");
  EXPECT_EQ(rings.dropped(), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
}

TEST(LiveRings, WakesOncePerSleepAndOnlyForWhatMatters) {
  auto [producers, rings] = ring::rings();
  int repaints = 0;
  rings.set_waker([&] { ++repaints; });
  producers.audio.publish(audio(1, 0.0009f));  // queued, silent: no wake
  // NaN compares false with the threshold, so it has to count as silence and not as a waking peak.
  producers.audio.publish(audio(2, std::nanf("")));
  EXPECT_EQ(repaints, 0);
  // Exactly the threshold, which must wake. The OSC frame after it would wake too, but the window
  // is no longer marked asleep, so the repainter runs once for both.
  producers.audio.publish(audio(3, 0.001f));
  producers.osc.publish(osc("/event"));
  EXPECT_EQ(repaints, 1);           // asleep from the start; woken once
  EXPECT_FALSE(rings.sleep(true));  // a waking frame was not drained yet
  drain(rings);
  EXPECT_TRUE(rings.sleep(true));
  // With its wake off, even a frame at peak 1 neither calls the repainter nor stands in the way of
  // sleep, though it is still undrained when `sleep(true)` is asked again.
  rings.set_wakes(false, true);
  producers.audio.publish(audio(4, 1));
  EXPECT_EQ(repaints, 1);
  EXPECT_TRUE(rings.sleep(true));
  producers.osc.publish(osc("/event"));
  EXPECT_EQ(repaints, 2);
  EXPECT_FALSE(rings.sleep(false));
}

TEST(LiveRings, TheFirstRepainterStaysAndDrainAppends) {
  auto [producers, rings] = ring::rings();
  EXPECT_EQ(rings.waker(), nullptr);
  int first = 0, second = 0;
  rings.set_waker([&] { ++first; });
  // Compared as a pointer after the second registration, so the very same function object must
  // remain, not merely an equal one.
  const auto kept = rings.waker();
  rings.set_waker([&] { ++second; });
  EXPECT_EQ(rings.waker(), kept);
  producers.osc.publish(osc("/a"));
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  // Both lists start with one entry. The two queued OSC frames land behind `/earlier`, giving
  // three, while the audio list keeps its size because no audio was published.
  std::vector<AudioFrame> a{audio(9)};
  std::vector<OscFrame> o{osc("/earlier")};
  producers.osc.publish(osc("/b"));
  rings.drain(a, o);
  ASSERT_EQ(o.size(), 3u);
  EXPECT_EQ(o[0].address, "/earlier");
  EXPECT_EQ(o[2].address, "/b");
  EXPECT_EQ(a.size(), 1u);
}

TEST(LiveRings, PublishingAllocatesNothing) {
  auto [producers, rings] = ring::rings();
  int repaints = 0;
  rings.set_waker([&] { ++repaints; });
  // Filled past its capacity, so that pushes replace, and woken.
  for (std::uint64_t t = 0; t < AUDIO_CAPACITY; ++t) producers.audio.publish(audio(t));
  // Built before the allocation count is read, since its long address takes memory of its own;
  // moving the frame into the ring later only hands that memory on.
  OscFrame frame = osc("/a/long/address/that/does/not/fit/inline");
  const auto before = ovanti_rt::allocations();
  // The ring is already full, so each of these pushes takes the replacing path. The fill loop woke
  // the window and it has not slept since, hence a single repaint in all.
  for (std::uint64_t t = 0; t < 100; ++t) producers.audio.publish(audio(t));
  producers.osc.publish(std::move(frame));
  EXPECT_EQ(ovanti_rt::allocations() - before, 0u);
  EXPECT_EQ(repaints, 1);
}

// Producers on their own threads while the window drains and sleeps: no
// frame is lost uncounted, and once the window sleeps, a frame that arrives
// after wakes it.
TEST(LiveRings, ProducersAndAWindowOnTheirOwnThreads) {
  auto [producers, rings] = ring::rings();
  std::atomic<int> repaints{0};
  rings.set_waker([&] { repaints.fetch_add(1); });
  constexpr int kEach = 20000;
  std::atomic<int> done{0};
  // Each thread captures its own copy of the producer; the copies share one ring through their
  // pointer.
  std::thread audio_thread([&, p = producers.audio] {
    for (int i = 0; i < kEach; ++i) p.publish(audio(i, 0.5f));
    done.fetch_add(1);
  });
  std::thread router_thread([&, p = producers.osc] {
    for (int i = 0; i < kEach; ++i)
      if (p.wants("/event")) p.publish(osc("/event", i));
    done.fetch_add(1);
  });
  std::uint64_t audio_seen = 0, osc_seen = 0;
  auto take = [&] {
    std::vector<AudioFrame> a;
    std::vector<OscFrame> o;
    rings.drain(a, o);
    audio_seen += a.size();
    osc_seen += o.size();
    return a.size() + o.size();
  };
  bool asleep = false;
  int slept_at = 0;
  for (;;) {
    take();
    // Read before sleeping: a producer may wake the window the moment it
    // says it sleeps, before `sleep` has even returned.
    const int before = repaints.load();
    // A refusal means a waking frame came after the last drain, so the loop drains again, unless
    // both producers are done; then the drain after the joins takes the rest.
    if (rings.sleep(true)) {
      asleep = true;
      slept_at = before;
      while (repaints.load() == slept_at && done.load() < 2) std::this_thread::yield();
      // The count is read again because the wait also ends when both producers finish. Unchanged,
      // it means no wake came, and the loop ends with the window still asleep for the check after
      // the joins.
      if (repaints.load() == slept_at) break;
      asleep = false;
      rings.sleep(false);
    } else if (done.load() == 2) {
      break;
    }
  }
  // Both joins come before the last drain, so no frame can arrive behind it and the sums below are
  // exact.
  audio_thread.join();
  router_thread.join();
  // Frames queued while the window slept woke it.
  if (take() > 0 && asleep) {
    // The loop is left asleep only when no wake was seen, so a frame found here with the count
    // unchanged would be a missed wake.
    EXPECT_GT(repaints.load(), slept_at);
  }
  const auto [audio_dropped, osc_dropped] = rings.dropped();
  // How many frames are lost varies with timing, but each of the 20000 must be either drained or
  // counted as dropped.
  EXPECT_EQ(audio_seen + audio_dropped, std::uint64_t(kEach));
  EXPECT_EQ(osc_seen + osc_dropped, std::uint64_t(kEach));
  // Everything drained: the window may sleep, and the next frame wakes it.
  const int before = repaints.load();
  EXPECT_TRUE(rings.sleep(true));
  producers.osc.publish(osc("/late"));
  EXPECT_EQ(repaints.load(), before + 1);
}

}  // namespace
}  // namespace zelmor_api::ring

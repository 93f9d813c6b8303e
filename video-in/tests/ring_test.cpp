#include "video-in/ring.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "ovanti-rt/alloc_count.hpp"

namespace zelmor_video_in::ring {
namespace {

using namespace std::chrono_literals;
using ovanti_time::HostTime;

VideoFrame frame(std::uint64_t time, std::uint32_t w = 4, std::uint32_t h = 4) {
  VideoFrame f;
  f.time = time;
  f.width = w;
  f.height = h;
  return f;
}

std::optional<std::uint64_t> time_of(const std::optional<FrameRef>& f) {
  if (!f) return std::nullopt;
  return (*f)->time;
}

TEST(FrameRing, ANewRingIsEmptyAndZeroCountsAsOne) {
  const FrameRing ring = FrameRing::make(0);
  EXPECT_EQ(ring.capacity(), 1u);
  EXPECT_EQ(ring.latest(), std::nullopt);
  EXPECT_EQ(ring.pushed(), 0u);
  EXPECT_EQ(ring.records(), 7u);
  FrameRing one = ring;
  one.push(frame(5));
  one.push(frame(6));
  EXPECT_EQ(time_of(ring.latest()), 6u);  // copies share the pool
  EXPECT_EQ(FrameRing().capacity(), 2u);
}

TEST(FrameRing, ForRefreshPicksTheFrameOfTheRefreshMiddle) {
  FrameRing ring = FrameRing::make(2);
  for (std::uint64_t t : {10, 20, 30}) ASSERT_TRUE(ring.push(frame(t)));
  EXPECT_EQ(time_of(ring.latest()), 30u);
  EXPECT_EQ(ring.arrival(0), 10u);
  EXPECT_EQ(ring.arrival(2), 30u);
  struct Case {
    std::uint64_t time;
    std::int64_t period;
    std::optional<std::uint64_t> want;
  };
  const Case cases[] = {
      {25, 10, 30},           // target 30
      {22, 4, 20},            // target 24
      {5, 4, 30},             // all later than 7, the newest 25 ns ahead: stamps off the display's clock
      {5, 20, std::nullopt},  // 25 ns ahead is not more than two periods: keep the picture on screen
  };
  for (const Case& c : cases) {
    EXPECT_EQ(time_of(ring.for_refresh(HostTime{c.time}, std::chrono::nanoseconds(c.period))), c.want)
        << c.time << " " << c.period;
  }
  EXPECT_EQ(FrameRing().for_refresh(HostTime{1}, 1ms), std::nullopt);
  // A period of whole odd seconds halves exactly.
  FrameRing slow = FrameRing::make(1);
  slow.push(frame(1'500'000'000));
  EXPECT_EQ(time_of(slow.for_refresh(HostTime{0}, 3s)), 1'500'000'000u);
}

TEST(FrameRing, HeldRecordsGrowThePoolAndAreEmptiedOnceLetGo) {
  FrameRing ring = FrameRing::make(2);
  std::vector<FrameRef> held;
  for (std::uint64_t t = 1; t <= 8; ++t) {
    ring.push(frame(t));
    held.push_back(*ring.latest());
  }
  EXPECT_EQ(ring.records(), 8u);
  ring.push(frame(9));  // every record held: one more is made
  EXPECT_EQ(ring.records(), 9u);
  EXPECT_EQ(held.front()->time, 1u);  // a held frame is never rewritten
  held.clear();
  ring.let_go();
  EXPECT_EQ(ring.records(), 9u);  // the pool never shrinks
  EXPECT_EQ(ring.filled(), 2u);   // only the two frames in the slots keep pixels
  EXPECT_EQ(ring.dropped(), 0u);
}

// A GPU image whose release pushes into the ring: the ring releases
// displaced images while its push is in progress, so that nested push meets
// another writer.
struct Nested {
  FrameRing* ring = nullptr;
  bool answer = true;
  int released = 0;
};
const gpu_image::Ops kNestedOps{
    [](void*) {},
    [](void* d) {
      auto* n = static_cast<Nested*>(d);
      ++n->released;
      n->answer = n->ring->push(frame(99));
    },
    [](void*) { return gpu_image::Native{}; },
    [](void*, std::uint32_t, std::uint32_t) -> std::optional<std::vector<std::uint8_t>> { return std::nullopt; },
};

TEST(FrameRing, APushMeetingAnotherPushDropsAndCountsIt) {
  FrameRing ring = FrameRing::make(1);
  Nested nested{&ring};
  VideoFrame gpu = frame(1);
  gpu.image = Gpu{gpu_image::GpuImage(&kNestedOps, &nested), Layout::bgra};
  ASSERT_TRUE(ring.push(std::move(gpu)));
  EXPECT_TRUE(ring.push(frame(2)));  // displaces the first, whose image is released
  EXPECT_EQ(nested.released, 1);
  EXPECT_FALSE(nested.answer);
  EXPECT_EQ(ring.pushed(), 3u);
  EXPECT_EQ(ring.dropped(), 1u);
  EXPECT_EQ(time_of(ring.latest()), 2u);
}

TEST(FrameRing, WaitNewerTimesOutWithTheCountUnchangedOrWakesOnAPush) {
  FrameRing ring;
  ring.push(frame(1));
  const auto start = std::chrono::steady_clock::now();
  auto [count, newest] = ring.wait_newer(ring.pushed(), 100ms);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(newest, std::nullopt);

  const Waiter waiter = ring.waiter();
  EXPECT_EQ(ring.listeners(), 1u);
  std::jthread writer([&] {
    std::this_thread::sleep_for(10ms);
    ring.push(frame(2));
  });
  auto [after, pushed] = waiter.wait_newer(1, 60s);  // ends on the push, long before the time-out
  EXPECT_EQ(after, 2u);
  EXPECT_EQ(time_of(pushed), 2u);
}

TEST(FrameRing, ListenersAreHeldWeaklyAndCalledOncePerStoredPush) {
  FrameRing ring;
  int calls = 0;
  auto listener = std::make_shared<Listener>([&] { ++calls; });
  ring.on_push(listener);
  ring.on_push(listener);  // the same listener once
  EXPECT_EQ(ring.listeners(), 1u);
  ring.push(frame(1));
  EXPECT_EQ(calls, 1);
  listener.reset();
  EXPECT_FALSE(ring.listened());
  ring.push(frame(2));
  EXPECT_EQ(calls, 1);
}

constexpr auto k60 = std::chrono::nanoseconds(16'666'667);
constexpr auto k50 = 20ms;
constexpr auto k120 = std::chrono::nanoseconds(8'333'333);

TEST(FrameRing, TheDrivingDisplayKeepsThePaceUntilQuietOrSlower) {
  FrameRing ring;
  int rang = 0;
  auto listener = std::make_shared<Listener>([&] { ++rang; });
  ring.on_refresh(listener);
  const std::uint64_t ms = 1'000'000;
  EXPECT_TRUE(ring.refresh(1, {HostTime{1000 * ms}, k60}));
  EXPECT_TRUE(ring.refresh(1, {HostTime{1000 * ms}, k60}));  // the same tick: no new tick, no ring
  EXPECT_EQ(rang, 1);
  EXPECT_FALSE(ring.refresh(2, {HostTime{1005 * ms}, k120}));  // faster: ignored
  EXPECT_EQ(ring.paced(HostTime{1010 * ms}), (Paced{1, HostTime{1000 * ms}, k60}));
  EXPECT_TRUE(ring.refresh(3, {HostTime{1010 * ms}, k50}));  // more than 10 % slower: takes over
  EXPECT_EQ(ring.paced(HostTime{1010 * ms}), (Paced{2, HostTime{1010 * ms}, k50}));
  EXPECT_EQ(rang, 2);
  // The 50 Hz driver then falls quiet for more than 80 ms: any display takes over.
  EXPECT_FALSE(ring.refresh(1, {HostTime{1010 * ms}, k60}));
  EXPECT_TRUE(ring.refresh(2, {HostTime{1091 * ms}, k120}));
  EXPECT_EQ(ring.paced(HostTime{1091 * ms})->period, k120);

  FrameRing sixty;
  sixty.refresh(1, {HostTime{1000 * ms}, k60});
  EXPECT_FALSE(sixty.refresh(2, {HostTime{1066 * ms}, k120}));
  EXPECT_TRUE(sixty.refresh(2, {HostTime{1067 * ms}, k120}));  // past 4 × 16.7 ms
}

TEST(FrameRing, PacedIsNoneOnceTheDriverFallsQuiet) {
  FrameRing ring;
  const std::uint64_t ms = 1'000'000;
  EXPECT_EQ(ring.paced(HostTime{1}), std::nullopt);
  ring.refresh(7, {HostTime{100 * ms}, 10ms});
  EXPECT_TRUE(ring.paced(HostTime{140 * ms}));
  EXPECT_EQ(ring.paced(HostTime{151 * ms}), std::nullopt);  // quiet is 50 ms at 10 ms a period
  ring.set_upstream(35ms);
  EXPECT_EQ(ring.upstream(), 35ms);
}

TEST(FrameRing, ASteadyPushAllocatesNothing) {
  FrameRing ring = FrameRing::make(2);
  const auto pixels = std::make_shared<const std::vector<std::uint8_t>>(64, 0);
  auto listener = std::make_shared<Listener>([] {});
  ring.on_push(listener);
  FrameRef held;
  for (std::uint64_t t = 1; t < 10; ++t) ring.push(frame(t));
  std::uint64_t t = 10;
  const std::uint64_t before = ovanti_rt::allocations();
  for (int i = 0; i < 1000; ++i, ++t) {
    VideoFrame f = frame(t);
    f.image = Memory{pixels, 16, Layout::rgba};
    ring.push(std::move(f));
    held = *ring.latest();  // a reader holding the newest frame
  }
  EXPECT_EQ(ovanti_rt::allocations(), before);
  EXPECT_EQ(ring.dropped(), 0u);
}

// One writer; readers that hold frames for a while, check them and let go;
// a waiter and a listener; displays reporting refreshes.
TEST(FrameRingStress, OneWriterAndReadersHoldingFrames) {
  FrameRing ring = FrameRing::make(2);
  constexpr std::uint64_t kFrames = 20'000;
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> heard{0};
  auto listener = std::make_shared<Listener>([&] { heard.fetch_add(1, std::memory_order_relaxed); });
  ring.on_push(listener);
  std::atomic<int> faults{0};
  std::uint64_t stored = 0;
  {
    std::vector<std::jthread> readers;
    for (int r = 0; r < 4; ++r) {
      readers.emplace_back([&, r] {
        std::vector<FrameRef> held;
        std::uint64_t last = 0;
        while (!done.load(std::memory_order_acquire)) {
          auto f = r % 2 ? ring.latest() : ring.for_refresh(HostTime{last}, 1ms);
          if (f) {
            const auto& bytes = *std::get<Memory>((*f)->image).bytes;
            if (bytes.size() != 8 || bytes[0] != static_cast<std::uint8_t>((*f)->time)) faults.fetch_add(1);
            if ((*f)->time < last) faults.fetch_add(1);  // the newest never goes back
            last = (*f)->time;
            held.push_back(*f);
          }
          if (held.size() > static_cast<std::size_t>(r + 1)) {
            held.clear();
            ring.let_go();
          }
          ring.paced(HostTime{last});
        }
      });
    }
    std::jthread waiter([&] {
      const Waiter w = ring.waiter();
      std::uint64_t seen = 0;
      while (!done.load(std::memory_order_acquire)) seen = w.wait_newer(seen, 5ms).first;
    });
    std::jthread display([&] {
      std::uint64_t t = 0;
      while (!done.load(std::memory_order_acquire)) ring.refresh(1 + t % 2, {HostTime{t += 1000}, 1us});
    });
    for (std::uint64_t t = 1; t <= kFrames; ++t) {
      VideoFrame f = frame(t);
      f.image = Memory{std::make_shared<const std::vector<std::uint8_t>>(8, static_cast<std::uint8_t>(t)), 8,
                       Layout::rgba};
      if (ring.push(std::move(f))) stored = t;
    }
    done.store(true, std::memory_order_release);
  }
  EXPECT_EQ(faults.load(), 0);
  EXPECT_EQ(ring.pushed(), kFrames);
  // A push may be dropped while displaced frames wait for readers to leave;
  // the newest frame is the last one stored.
  EXPECT_EQ(time_of(ring.latest()), stored);
  EXPECT_LE(heard.load(), kFrames);
  EXPECT_EQ(heard.load() + ring.missed() + ring.dropped(), kFrames);
}

}  // namespace
}  // namespace zelmor_video_in::ring

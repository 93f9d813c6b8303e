// The engine's per-frame clock: its fall-backs, the levels it writes and
// the beat it counts; and the feeds' writer racing the render thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "ovanti-zelmor/video/feeds/feeds.hpp"

namespace zelmor::video_mixes {
namespace {

using zelmor_video::live::Family;
using zelmor_video::live::Live;

struct FakeMeters final : LevelMeters {
  std::array<zelmor_api::frames::MeterReading, 256> channels{};
  std::array<zelmor_api::frames::MeterReading, 17> mixes{};
  zelmor_api::frames::MeterReading channel(std::uint32_t key) const override { return channels.at(key); }
  zelmor_api::frames::MeterReading mix(std::size_t slot) const override { return mixes[slot]; }
};

constexpr std::uint64_t kStart = 5'000'000'000;
constexpr std::uint64_t kNow = 10'000'000'000;  // 5 s after the start
constexpr std::int64_t kNowUs = kNow / 1000;

struct Clocked {
  std::shared_ptr<Feeds> feeds = std::make_shared<Feeds>();
  std::shared_ptr<Live> live = Live::make();
  std::shared_ptr<FakeMeters> meters = std::make_shared<FakeMeters>();
  LinkClock link;
  engine::Clock at(std::uint64_t nanos = kNow) {
    return clock_of(feeds, live, meters, link, engine::HostTime{kStart})(engine::HostTime{nanos});
  }
};

TEST(Clock, FallsBackWithoutFeedsOrWithTheLockBusy) {
  Clocked c;
  // Never set, lock free: tempo 0 counts as 1 beat a minute.
  auto clock = c.at();
  EXPECT_DOUBLE_EQ(clock.seconds, 5.0);
  EXPECT_DOUBLE_EQ(clock.tempo, 0.0);
  EXPECT_DOUBLE_EQ(clock.quantum, 0.0);
  EXPECT_DOUBLE_EQ(clock.beat, 5.0 / 60.0);
  EXPECT_DOUBLE_EQ(c.at(kStart - 1).seconds, 0.0);
  {
    std::lock_guard held(c.feeds->lock);
    clock = c.at();
  }
  EXPECT_DOUBLE_EQ(clock.tempo, 120.0);
  EXPECT_DOUBLE_EQ(clock.quantum, 4.0);
  EXPECT_DOUBLE_EQ(clock.beat, 10.0);

  // Busy after a set: the published tempo and quantum.
  c.feeds->set({}, 90, 3);
  {
    std::lock_guard held(c.feeds->lock);
    clock = c.at();
  }
  EXPECT_DOUBLE_EQ(clock.tempo, 90.0);
  EXPECT_DOUBLE_EQ(clock.quantum, 3.0);
}

TEST(Clock, AlignedBeatTrailsByTheDelayAndLinkRules) {
  Clocked c;
  c.feeds->set({}, 120, 4);
  c.live->set_aligned({0, 200'000'000});
  auto clock = c.at();
  EXPECT_DOUBLE_EQ(clock.beat, 10.0);
  EXPECT_NEAR(clock.beat - clock.aligned, 0.4, 1e-9);

  c.link = [](std::uint64_t now, std::uint64_t aligned) -> std::optional<LinkBeats> {
    return LinkBeats{static_cast<double>(now) / 5e8, 120.0, static_cast<double>(aligned) / 5e8};
  };
  clock = c.at();
  EXPECT_DOUBLE_EQ(clock.beat, 20.0);
  EXPECT_NEAR(clock.beat - clock.aligned, 0.4, 1e-9);
  EXPECT_DOUBLE_EQ(clock.quantum, 4.0);
}

TEST(Clock, LevelsFromFreshMixSlotsElseTheirChannels) {
  Clocked c;
  const std::vector<std::pair<Family, std::string>> names{{Family::level, "drums"}, {Family::level, "keys"}};
  auto cells = c.live->register_cells(names);
  c.meters->channels[3] = {0.2F, 0, kNowUs, -1};
  c.meters->channels[4] = {0.6F, 0, kNowUs, -1};
  const std::vector<FeedMeter> both{{3, 1.0F}, {4, 0.5F}};
  c.feeds->set({{1, 2, "drums", both}, {0, 0, "keys", {{9, 1.0F}}}}, 120, 4);

  struct Case {
    std::int64_t age_us;
    float expected;
  };
  for (const Case& k : {Case{40'000, 0.8F * static_cast<float>(std::exp(-40'000.0 / 150'000.0))}, Case{60'000, 0.3F}}) {
    c.meters->mixes[2] = {0.8F, 0, kNowUs - k.age_us, -1};
    c.at();
    EXPECT_NEAR(cells[0]->value.load(), k.expected, 1e-5) << k.age_us;
  }
  // No fresh slot and a channel never updated: 0.
  EXPECT_EQ(cells[1]->value.load(), 0.0F);
}

// The mix worker hands its meters over after an engine started: that
// engine's clock reads them from the next frame on.
TEST(Clock, MetersHandedOverReachARunningClock) {
  Clocked c;
  auto cells = c.live->register_cells(std::vector<std::pair<Family, std::string>>{{Family::level, "band"}});
  c.feeds->set({{1, 2, "band", {}}}, 120, 4);
  auto handed = std::make_shared<HandedMeters>(std::make_shared<FakeMeters>());
  auto clock = clock_of(c.feeds, c.live, handed, nullptr, engine::HostTime{kStart});
  clock(engine::HostTime{kNow});
  EXPECT_EQ(cells[0]->value.load(), 0.0F);
  c.meters->mixes[2] = {0.7F, 0, kNowUs, -1};
  handed->hand(c.meters);
  clock(engine::HostTime{kNow});
  EXPECT_NEAR(cells[0]->value.load(), 0.7F, 1e-6);
}

// The plane writes the feeds while the render thread reads its clock: the
// reader only tries the lock and never sees a torn tempo and quantum.
TEST(Clock, ReadsNeverWaitForTheWriterNorTear) {
  Clocked c;
  const std::vector<std::pair<Family, std::string>> names{{Family::level, "drums"}};
  auto cells = c.live->register_cells(names);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 1; i <= 2000; ++i)
      c.feeds->set({{0, 0, "drums", {{1, 1.0F}}}}, 2.0 * i, static_cast<double>(i));
    done = true;
  });
  auto clock = clock_of(c.feeds, c.live, c.meters, nullptr, engine::HostTime{kStart});
  std::size_t frames = 0;
  while (!done || frames < 100) {
    const auto frame = clock(engine::HostTime{kNow});
    if (frame.tempo != 0 && !(frame.tempo == 120 && frame.quantum == 4)) {
      ASSERT_DOUBLE_EQ(frame.tempo, 2 * frame.quantum);
    }
    ++frames;
  }
  writer.join();
}

}  // namespace
}  // namespace zelmor::video_mixes

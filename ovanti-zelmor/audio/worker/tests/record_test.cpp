// What a take hears of the mix worker: the block before plug-ins and
// limiters, and other hubs' channels read the record lead behind live.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

#include "ovanti-mix/tests/rig.hpp"
#include "ovanti-time/host_time.hpp"
#include "ovanti-zelmor/audio/worker/worker.hpp"
#include "tests/support/eventually.hpp"

namespace zelmor::worker {
namespace {

using namespace std::chrono_literals;

TEST(Record, TheLeadIsTheAskTakenUpToWholeBlocksAndAtMostASecond) {
  constexpr std::uint64_t kSecond = 188 * 256;  // 48000 frames taken up to whole blocks of 256
  struct Case {
    std::uint32_t block, rate;
    std::uint64_t asked, lead;
  };
  const Case cases[] = {
      {256, 48000, 0, 0},
      {256, 48000, 1, 256},
      {256, 48000, 1000, 1024},
      {256, 48000, 1024, 1024},
      {256, 48000, 1025, 1280},
      {256, 48000, 48000, kSecond},
      {256, 48000, 10 * 48000, kSecond},
      {256, 48000, std::numeric_limits<std::uint64_t>::max(), kSecond},
      {128, 48000, 48000, 48000},
      {0, 0, 5, 1},  // 0 counts as 1
  };
  for (const Case& c : cases) {
    EXPECT_EQ(record_lead(c.block, c.rate, c.asked), c.lead) << c.block << " " << c.rate << " " << c.asked;
  }
}

// An offline mixer of one tape at 0.8 in `main`, with what each case puts
// after it; the take must hear the 0.8 whatever the chains do to `main`.
TEST(Record, TheBlockIsTheSumBeforePlugInsAndLimiters) {
  using namespace ovanti_mix;
  using namespace ovanti_mix::testing;
  enum class Heard { main, dry, aux };
  struct Case {
    const char* what;
    bool limiter;        // on `main`, at 0.25
    bool insert;         // a gain of 0.1 on `main`
    bool held_out_pull;  // a voice's channel kept out of `main`: the aux sum is made
    Heard heard;
    float main_peak;
  };
  const Case cases[] = {
      {"nothing after the sum", false, false, false, Heard::main, 0.8f},
      {"a limiter engaged", true, false, false, Heard::dry, 0.25f},
      {"an insert running", false, true, false, Heard::dry, 0.08f},
      {"the aux sum made", true, false, true, Heard::aux, 0.25f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(2, 0.0f);
    auto [feed, tape] = ovanti_mix::testing::tape(2);
    feed.constant(kRate / 2, 0.8f);
    NamedTapes tapes;
    tapes.emplace_back("a", std::move(tape));
    MixPlan plan{{clock_in(0.0f), tape_in("a", 1)}, {}};
    if (c.held_out_pull) {
      MixInput held = pull_in(2);
      held.held_out = true;
      plan.inputs.push_back(held);
    }
    rig.mixer.set_plan(plan, std::move(tapes));
    ChainLayout layout;
    layout.limiters.push_back({InsertAt::main(), c.limiter, 0.25f});
    NewInserts inserts;
    if (c.insert) {
      layout.push(InsertAt::main(), 1, false);
      inserts.emplace_back(1, std::make_unique<FixtureInsert>(1, 0.1f));
    }
    rig.mixer.chains().apply(layout, std::move(inserts));
    for (int b = 0; b < 40; ++b) rig.block();  // past the limiter's attack

    const std::span<const float> block = record_block(rig.mixer);
    const std::span<const float> expected = c.heard == Heard::main  ? rig.mixer.main()
                                            : c.heard == Heard::dry ? rig.mixer.dry_main()
                                                                    : rig.mixer.aux();
    EXPECT_EQ(block.data(), expected.data());
    for (float s : block) ASSERT_NEAR(s, 0.8f, 1e-6);
    float peak = 0;
    for (float s : rig.mixer.main()) peak = std::max(peak, std::abs(s));
    EXPECT_NEAR(peak, c.main_peak, 0.01f);
  }
}

// The take's side as the worker sees it, keeping what it was handed.
class Kept final : public ovanti_mix::RecordFeed {
 public:
  explicit Kept(std::uint64_t depth) : depth_(depth) {}
  struct Block {
    std::vector<float> program;
    std::vector<ovanti_mix::RecordChannel> channels;  // samples point into `samples`
    std::vector<std::vector<float>> samples;
  };
  std::uint64_t depth_frames() const override { return depth_; }
  void push_all(std::span<const float> samples, std::uint64_t, std::span<const ovanti_mix::RecordChannel> channels)
      override {
    Block b{{samples.begin(), samples.end()}, {channels.begin(), channels.end()}, {}};
    for (const auto& c : channels) b.samples.emplace_back(c.samples.begin(), c.samples.end());
    std::lock_guard lock(*lock_);
    blocks_->push_back(std::move(b));
  }
  // What was pushed so far; shared, so that it outlives the feed the worker drops.
  std::vector<Block> blocks() const {
    std::lock_guard lock(*lock_);
    return *blocks_;
  }
  std::shared_ptr<std::mutex> lock_ = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<Block>> blocks_ = std::make_shared<std::vector<Block>>();

 private:
  std::uint64_t depth_;
};

// Stamped blocks of `value(frame)` on both channels into `writer`, paced by
// their own frame count as a capture at 48 kHz would be.
class Stream {
 public:
  Stream(ovanti_tape::audio::AudioWriter& writer, std::function<float(std::uint64_t)> value)
      : thread_([this, &writer, value = std::move(value)] {
          std::vector<float> block(256);
          std::uint64_t frame = 0;
          const std::uint64_t start = ovanti_time::HostTime::now().nanos;
          auto time_of = [&](std::uint64_t f) { return start + f * 1'000'000'000 / 48000; };
          while (!stop_) {
            for (std::size_t i = 0; i < 128; ++i) block[2 * i] = block[2 * i + 1] = value(frame + i);
            writer.push(block, time_of(frame));
            frame += 128;
            const std::uint64_t now = ovanti_time::HostTime::now().nanos;
            if (time_of(frame) > now) std::this_thread::sleep_for(std::chrono::nanoseconds(time_of(frame) - now));
          }
        }) {}
  ~Stream() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

using zelmor_testing::eventually;

ovanti_mix::MixPlan plan_of(ovanti_mix::MixInput in) {
  ovanti_mix::MixPlan plan;
  ovanti_mix::MixInput clock;
  clock.slot = ovanti_mix::kDefaultClockSlot;
  clock.muted = true;
  plan.inputs.push_back(clock);
  plan.inputs.push_back(std::move(in));
  plan.delay = ovanti_base::Duration::from_millis(40);
  return plan;
}

TEST(Record, ATakeHearsTheMixBeforeItsLimiter) {
  Worker::Options o;
  o.settings = {48000, 2, 256};
  auto started = Worker::start(o);
  ASSERT_TRUE(started) << started.error().to_string();
  Worker& worker = **started;
  ovanti_mix::MixInput in;
  in.source = ovanti_mix::MixSource::tape("loud");
  in.slot = 0;
  EXPECT_FALSE(worker.link().mix_with(plan_of(in), true));
  auto [writer, ring] = ovanti_tape::audio::ring(48000, 2);
  ovanti_mix::NamedTapes tapes;
  tapes.emplace_back("loud", ovanti_tape::audio::AudioTape(std::move(ring), 2, 48000, 6 * 48000));
  worker.link().add_tapes(std::move(tapes));
  ovanti_mix::ChainLayout layout;
  layout.limiters.push_back({ovanti_mix::InsertAt::main(), true, 0.1f});
  worker.link().set_chains(layout, {});
  Stream loud(writer, [](std::uint64_t) { return 0.5f; });

  auto feed = std::make_unique<Kept>(0);
  Kept& kept = *feed;
  auto blocks = kept.blocks_;
  auto lock = kept.lock_;
  worker.link().recorder().publish(std::move(feed));
  // `main` is held at the limiter's ceiling while the take hears the sum under it.
  EXPECT_TRUE(eventually([&] {
    std::lock_guard held(*lock);
    return !blocks->empty() && std::abs(blocks->back().program.front() - 0.5f) < 1e-6f;
  }, 30s, 10ms));
  EXPECT_TRUE(eventually([&] { return worker.mix_level(0).peak < 0.11f && worker.mix_level(0).peak > 0.05f; }, 30s, 10ms))
      << worker.mix_level(0).peak;
  {
    std::lock_guard held(*lock);
    for (const auto& b : *blocks) EXPECT_EQ(b.program.size(), 256u * 2);
  }

  // Stopping the take: the worker pushes no more.
  worker.link().recorder().publish(nullptr);
  std::size_t pushed = 0;
  EXPECT_TRUE(eventually([&] {
    std::lock_guard held(*lock);
    const bool still = blocks->size() == pushed;
    pushed = blocks->size();
    return still;
  }, 30s, 10ms));
  worker.stop();
}

TEST(Record, AnotherHubsChannelIsHandedTheRecordLeadBehindLive) {
  Worker::Options o;
  o.settings = {48000, 2, 256};
  auto started = Worker::start(o);
  ASSERT_TRUE(started) << started.error().to_string();
  Worker& worker = **started;
  ovanti_mix::MixInput in;
  in.source = ovanti_mix::MixSource::remote("peer/a/1");
  in.slot = 7;
  EXPECT_FALSE(worker.link().mix_with(plan_of(in), true));
  auto [peer, end] = ovanti_mix::remote(48000, 2, 6 * 48000, ovanti_time::timeline::Timeline{});
  worker.link().add_remote("peer/a/1", std::move(end));
  // Each frame says where it is: 1/200000 a frame, so 256 frames are 0.00128 apart.
  const auto value = [](std::uint64_t f) { return static_cast<float>(f % 100000) / 200000.0f; };
  Stream stream(peer.audio(), value);

  // The take asks for 1000 frames: blocks of 256 make it 1024, four blocks.
  auto feed = std::make_unique<Kept>(1000);
  auto blocks = feed->blocks_;
  auto lock = feed->lock_;
  worker.link().recorder().publish(std::move(feed));
  auto taken = [&] {
    std::lock_guard held(*lock);
    return *blocks;
  };
  // Blocks whose channel block can be held against the mix four blocks before.
  const auto comparable = [](const auto& got, std::size_t i) {
    return i >= 4 && !got[i].channels.empty() && got[i - 4].program.front() != 0;
  };
  ASSERT_TRUE(eventually([&] {
    const auto got = taken();
    std::size_t n = 0;
    for (std::size_t i = 0; i < got.size(); ++i) n += comparable(got, i) ? 1 : 0;
    return n >= 20;
  }, 30s, 10ms));
  const auto got = taken();
  std::size_t compared = 0;
  for (std::size_t i = 4; i < got.size(); ++i) {
    if (!comparable(got, i)) continue;
    ASSERT_EQ(got[i].channels.size(), 1u);
    const ovanti_mix::RecordChannel& c = got[i].channels[0];
    EXPECT_EQ(c.key, 7u);
    EXPECT_EQ(c.delay, 1024u);
    ASSERT_EQ(got[i].samples[0].size(), 256u * 2);
    // What the mix played four blocks before, within a few frames of
    // resampling: an off-by-a-block reading is 256 frames off.
    EXPECT_NEAR(got[i].samples[0][0], got[i - 4].program[0], 1e-4) << i;
    EXPECT_NEAR(got[i].samples[0][511], got[i - 4].program[511], 1e-4) << i;
    ++compared;
  }
  EXPECT_GE(compared, 20u);
  worker.stop();
}

}  // namespace
}  // namespace zelmor::worker

#include "ovanti-zelmor/worker/output.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "ovanti-mix/program.hpp"

namespace zelmor::worker {
namespace {

TEST(RouteFrame, SpreadsMixesAndPicksChannels) {
  struct Case {
    std::vector<float> src;
    std::size_t device;
    std::uint32_t route;
    std::vector<float> want;
  };
  const std::vector<Case> cases{
      {{0.5f}, 2, 0, {0.5f, 0.5f}},                                 // mono on both
      {{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}, 1, 0, {0.35f}},        // six into mono: the mean
      {{0.1f, 0.2f}, 3, 0, {0.1f, 0.2f, 0.0f}},                     // extra device channels silent
      {{0.1f, 0.3f}, 2, 3, {0.0f, 0.0f}},                           // channel 3 of 2: nothing
      {{0.1f, 0.3f}, 3, 2, {0.0f, 0.2f, 0.0f}},                     // one channel: the mean
      {{0.1f, 0.3f}, 4, 3 | (1u << 16), {0.3f, 0.0f, 0.1f, 0.0f}},  // a pair, swapped
      {{0.7f}, 2, 1 | (2u << 16), {0.7f, 0.7f}},                    // a mono feed on a pair
  };
  for (const Case& c : cases) {
    std::vector<float> dst(c.device, 9.0f);
    route_frame(c.src, dst, c.route);
    for (std::size_t i = 0; i < dst.size(); ++i) EXPECT_NEAR(dst[i], c.want[i], 1e-6) << c.route << " " << i;
  }
}

constexpr std::uint64_t kMs = 1'000'000, kS = 1'000'000'000;

TEST(Lead, RaisesOncePerQuarterSecondAndFallsSlowlyAfterQuiet) {
  Lead lead(20 * kMs, 200 * kMs);
  const std::uint64_t t0 = 100 * kS;
  lead.short_at(t0);
  lead.short_at(t0 + 100 * kMs);
  EXPECT_EQ(lead.lead(), 50 * kMs);
  EXPECT_EQ(lead.status() & 0xFFFF, 5000u);
  EXPECT_EQ(lead.status() >> 16, t0 / 1000);
  lead.short_at(t0 + 400 * kMs);
  EXPECT_EQ(lead.lead(), 60 * kMs);
  const std::uint64_t last_short = t0 + 400 * kMs;

  // Whole reads needing 30 ms: nothing falls for 20 s after the shortfall.
  lead.whole(last_short + 19 * kS, 30 * kMs);
  EXPECT_EQ(lead.lead(), 60 * kMs);
  // Then at most 1 ms every 2 s, never below the worst need + 10 ms.
  lead.whole(last_short + 21 * kS, 30 * kMs);
  EXPECT_EQ(lead.lead(), 59 * kMs);
  lead.whole(last_short + 22 * kS, 30 * kMs);
  EXPECT_EQ(lead.lead(), 59 * kMs);
  for (std::uint64_t s = 24; s < 200; s += 2) lead.whole(last_short + s * kS, 30 * kMs);
  EXPECT_EQ(lead.lead(), 40 * kMs);
}

struct Feed {
  ovanti_mix::ProgramTape tape = ovanti_mix::ProgramTape::with_room(256);
  ovanti_mix::ProgramWriter writer = *tape.taken(256, true);
  std::uint64_t frames = 0;
  static std::uint64_t time_of(std::uint64_t frame) { return kS + frame * kS / 48000; }
  void write(std::size_t blocks, float value) {
    std::vector<float> block(256 * 2, value);
    for (std::size_t b = 0; b < blocks; ++b) {
      writer.write(block, 2, time_of(frames));
      frames += 256;
    }
  }
};

TEST(OutputReader, PlaysTheTapeALeadLateThenRampsAMuteAndClicks) {
  Feed feed;
  feed.write(40, 0.5f);  // about 213 ms
  auto shared = std::make_shared<OutputShared>();
  OutputReader reader(feed.tape.reader(), 2, 48000, 2, shared);
  std::vector<float> out(128 * 2);
  const std::uint64_t heard = Feed::time_of(4800) + Lead::kStart;  // plays tape frame 4800
  reader.render(out, heard - 5 * kMs, heard);
  for (float s : out) ASSERT_NEAR(s, 0.5f, 1e-4);
  EXPECT_EQ(shared->output_latency.load(), 5 * kMs);
  EXPECT_EQ(shared->short_reads.load(), 0u);

  // Muted: down to nothing over 10 ms (480 frames), along the equal-power curve.
  shared->muted = true;
  std::uint64_t t = heard;
  for (int i = 0; i < 4; ++i) {
    t += 128 * kS / 48000;
    reader.render(out, 0, t);
  }
  EXPECT_GT(out[0], 0.0f);  // frame 384 of 480: still sounding
  t += 128 * kS / 48000;
  reader.render(out, 0, t);
  EXPECT_EQ(out.back(), 0.0f);

  // The click comes at the start of the first callback at or after its time, even muted.
  shared->click_at = t + 1;
  t += 128 * kS / 48000;
  reader.render(out, 0, t);
  EXPECT_FLOAT_EQ(out[0], 0.7f);
  EXPECT_FLOAT_EQ(out[2 * 30], -0.7f);
  EXPECT_FLOAT_EQ(out[2 * 50], 0.0f);
  EXPECT_EQ(shared->click_at.load(), 0u);
  EXPECT_EQ(shared->click_played_at.load(), t);
}

// An output aligned to a slower one reads its tape that much later, at the
// level its mix is played at, and counts its callbacks and their sizes.
TEST(OutputReader, TheAddedDelayAndTheMixLevel) {
  Feed feed;
  feed.write(20, 0.5f);  // frames 0 ..< 5120
  feed.write(20, 0.25f);
  auto shared = std::make_shared<OutputShared>();
  OutputReader reader(feed.tape.reader(), 2, 48000, 2, shared, 0.5f);
  std::vector<float> out(128 * 2);
  const std::uint64_t heard = Feed::time_of(6000) + Lead::kStart;
  reader.render(out, 0, heard);
  EXPECT_NEAR(out[0], 0.125f, 1e-4);
  shared->added_delay = 20 * kMs;  // 960 frames earlier on the tape
  shared->extra_delay = 1 * kMs;   // and 48 more
  reader.render(out, 0, heard);
  EXPECT_NEAR(out[0], 0.25f, 1e-4);
  EXPECT_EQ(shared->renders.load(), 2u);
  EXPECT_EQ(shared->buffer_min.load(), 128u);
  EXPECT_EQ(shared->buffer_max.load(), 128u);
}

TEST(OutputReader, AFlowingFeedThatRunsShortRaisesTheLead) {
  Feed feed;
  feed.write(10, 0.5f);
  auto shared = std::make_shared<OutputShared>();
  shared->lead = std::make_shared<Lead>(10 * kMs, 500 * kMs);
  OutputReader reader(feed.tape.reader(), 2, 48000, 2, shared);
  std::vector<float> out(128 * 2);
  // Reading the tape's last frames plus 128 not yet written.
  const std::uint64_t heard = Feed::time_of(feed.frames - 64) + Lead::kStart;
  reader.render(out, 0, heard);
  EXPECT_EQ(shared->short_reads.load(), 1u);
  EXPECT_GT(shared->short_frames.load(), 0u);
  EXPECT_EQ(shared->lead->lead(), Lead::kStart + 10 * kMs);
}

// The health an output reports: a device 100 ppm fast against the feed is
// followed without moving the read; a skipped device cycle counts one stamp
// jump (not one per callback while the clock catches up) and one move of
// the read by the cycle's frames; a delay change moves it back.
TEST(OutputReader, ReportsDriftSkippedCyclesAndMovesOfTheRead) {
  Feed feed;
  auto shared = std::make_shared<OutputShared>();
  OutputReader reader(feed.tape.reader(), 2, 48000, 2, shared, 1.0f, 48000);
  std::vector<float> out(128 * 2);
  const double period = 1e9 / 48000 * (1 - 100e-6);
  double callback = static_cast<double>(Feed::time_of(48000));
  auto play = [&](int callbacks, double first_step) {
    for (int i = 0; i < callbacks; ++i) {
      callback += (i == 0 ? first_step : 1.0) * 128 * period;
      const auto at = static_cast<std::uint64_t>(callback);
      while (Feed::time_of(feed.frames) < at) feed.write(1, 0.5f);
      reader.render(out, at, at + 5 * kMs);
    }
  };
  play(1500, 1.0);  // 4 s
  EXPECT_NEAR(shared->rate_deviation.load(), -100.0f, 10.0f);
  EXPECT_EQ(shared->splices.load(), 0u);
  EXPECT_EQ(shared->timing_jumps.load(), 0u);
  EXPECT_EQ(shared->short_reads.load(), 0u);
  EXPECT_EQ(shared->output_latency.load(), 5 * kMs);

  play(400, 2.0);  // one cycle skipped, then a second of steady callbacks
  EXPECT_EQ(shared->timing_jumps.load(), 1u);
  EXPECT_NEAR(static_cast<double>(shared->largest_timing_jump.load()), 128 * period, 0.1 * kMs);
  EXPECT_EQ(shared->splices.load(), 1u);
  EXPECT_NEAR(static_cast<double>(shared->splice_frames.load()), 128.0, 2.0);

  shared->added_delay = 10 * kMs;
  play(10, 1.0);
  EXPECT_EQ(shared->splices.load(), 2u);
  EXPECT_NEAR(static_cast<double>(shared->splice_frames.load()), 128.0 - 480.0, 3.0);
  EXPECT_EQ(shared->timing_jumps.load(), 1u);
}

}  // namespace
}  // namespace zelmor::worker

#include "ovanti-zelmor/audio/worker/output.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
  // Half scale at `hz` on both channels, by tape frame.
  static float sine_at(double frame, double hz) {
    return static_cast<float>(0.5 * std::sin(2 * M_PI * hz * frame / 48000));
  }
  void sine(std::size_t blocks, double hz) {
    std::vector<float> block(256 * 2);
    for (std::size_t b = 0; b < blocks; ++b) {
      for (std::size_t i = 0; i < 256; ++i) block[2 * i] = block[2 * i + 1] = sine_at(frames + i, hz);
      writer.write(block, 2, time_of(frames));
      frames += 256;
    }
  }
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
// level its mix is played at, and counts its callbacks and their sizes. The
// read moves by crossfading from where it was.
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
  shared->added_delay = 40 * kMs;  // 1920 frames earlier on the tape
  shared->extra_delay = 1 * kMs;   // and 48 more
  std::vector<float> moved(1024 * 2);
  reader.render(moved, 0, heard + 128 * kS / 48000);
  EXPECT_NEAR(moved[0], 0.125f, 1e-4);         // from the old place
  EXPECT_NEAR(moved[2 * 600], 0.25f, 1e-4);    // to tape frame 4760
  EXPECT_NEAR(moved[2 * 1000], 0.125f, 1e-4);  // and on past 5120
  EXPECT_EQ(shared->renders.load(), 2u);
  EXPECT_EQ(shared->buffer_min.load(), 128u);
  EXPECT_EQ(shared->buffer_max.load(), 1024u);
}

// A mix an output starts playing fades in over 10 ms (480 frames); one it
// stops playing, its level set to 0, fades out as long; a level changed in
// the middle of a ramp goes on from the point the ramp had reached.
TEST(OutputReader, AMixsLevelRampsInOutAndOnFromWhereItStands) {
  Feed feed;
  feed.write(60, 0.5f);
  auto shared = std::make_shared<OutputShared>();
  auto level = std::make_shared<std::atomic<float>>(1.0f);
  OutputReader reader(feed.tape.reader(), 2, 48000, 2, shared, 1.0f, 0, level, true);
  std::vector<float> out(120 * 2);
  std::uint64_t t = Feed::time_of(4800) + Lead::kStart;
  std::vector<float> heard;  // the left channel
  auto play = [&](int callbacks) {
    for (int i = 0; i < callbacks; ++i) {
      reader.render(out, 0, t);
      t += 120 * kS / 48000;
      for (std::size_t f = 0; f < 120; ++f) heard.push_back(out[2 * f]);
    }
  };
  play(5);
  EXPECT_EQ(heard[0], 0.0f);
  // sqrt(sin²) along the way: half way (frame 240) at sin(π/4).
  EXPECT_NEAR(heard[240], 0.5f * std::sin(M_PI / 4), 1e-3);
  EXPECT_NEAR(heard[479], 0.5f, 1e-3);
  EXPECT_NEAR(heard[480], 0.5f, 1e-4);

  heard.clear();
  level->store(0.0f);
  play(2);  // 240 of 480 frames down
  const float mid = heard.back();
  EXPECT_NEAR(mid, 0.5f * std::cos(M_PI / 4 * 239 / 240), 2e-3);
  heard.clear();
  level->store(0.5f);  // back up, from where it stands
  play(5);
  EXPECT_NEAR(heard[0], mid, 0.01f);
  for (std::size_t f = 1; f < heard.size(); ++f) EXPECT_LT(std::abs(heard[f] - heard[f - 1]), 0.005f) << f;
  EXPECT_NEAR(heard.back(), 0.25f, 1e-4);
  heard.clear();
  level->store(0.0f);
  play(5);
  EXPECT_GT(heard[400], 0.0f);
  EXPECT_EQ(heard[480], 0.0f);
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

// A mix an output stopped playing, faded out, leaves the destination's lead
// alone once its tape stops: its reader, not yet let go, reads nothing (it
// counted every callback short and raised the lead by 30 ms, moving the read
// of the mixes still playing). Its level raised again, it plays at once from
// where the tape's clock puts it, ramping up from nothing.
TEST(OutputReader, AFadedOutMixLeavesTheLeadAloneWhenItsTapeStops) {
  Feed feed;
  feed.write(40, 0.5f);
  auto shared = std::make_shared<OutputShared>();
  shared->lead = std::make_shared<Lead>(10 * kMs, 500 * kMs);
  auto level = std::make_shared<std::atomic<float>>(1.0f);
  OutputReader reader(feed.tape.reader(), 2, 48000, 2, shared, 1.0f, 0, level);
  std::vector<float> out(128 * 2);
  std::uint64_t t = Feed::time_of(4800) + Lead::kStart;
  auto play = [&](int callbacks) {
    for (int i = 0; i < callbacks; ++i) {
      reader.render(out, 0, t);
      t += 128 * kS / 48000;
    }
  };
  play(2);
  level->store(0.0f);
  play(5);  // the fade's 480 frames
  EXPECT_EQ(out.back(), 0.0f);
  // The tape stops at the frames written; its reader plays on for 400 ms.
  play(150);
  EXPECT_EQ(shared->short_reads.load(), 0u);
  EXPECT_EQ(shared->lead->lead(), Lead::kStart);
  EXPECT_EQ(shared->splices.load(), 0u);
  // The tape runs again, and the level comes back: up from nothing.
  feed.write(200, 0.5f);
  t = Feed::time_of(feed.frames - 2400) + Lead::kStart;
  level->store(1.0f);
  play(1);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_GT(out[2 * 127], 0.0f);
  play(4);
  EXPECT_NEAR(out.back(), 0.5f, 1e-4);
  EXPECT_EQ(shared->short_reads.load(), 0u);
  EXPECT_EQ(shared->splices.load(), 0u);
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

// A device playing a 1 kHz sine through the reader, callback by callback,
// keeping the feed written up to the time it plays; remembers every sample
// of the first device channel.
struct SinePlayer {
  static constexpr double kHz = 1000;
  Feed feed;
  std::shared_ptr<OutputShared> shared = std::make_shared<OutputShared>();
  OutputReader reader{feed.tape.reader(), 2, 48000, 2, shared};
  // A device whose clock runs this far off the feed's stamps its callbacks
  // (ppm); one on time leaves them unstamped.
  double ppm = 0;
  std::vector<float> heard;
  std::uint64_t played = 0;  // device frames

  std::uint64_t now() const {
    return Feed::time_of(48000) + static_cast<std::uint64_t>(played * (1e9 / 48000) * (1 - ppm * 1e-6));
  }
  void play(int callbacks) {
    std::vector<float> out(128 * 2);
    for (int i = 0; i < callbacks; ++i) {
      while (Feed::time_of(feed.frames) < now()) feed.sine(1, kHz);
      reader.render(out, ppm == 0 ? 0 : now() - 5 * kMs, now());
      played += 128;
      for (std::size_t f = 0; f < 128; ++f) heard.push_back(out[2 * f]);
    }
  }
  // The largest change from one sample to the next of all that was heard,
  // against that of the sine itself.
  double largest_step() const {
    double largest = 0;
    for (std::size_t i = 1; i < heard.size(); ++i)
      largest = std::max(largest, std::abs(static_cast<double>(heard[i]) - heard[i - 1]));
    return largest / (2 * 0.5 * std::sin(M_PI * kHz / 48000));
  }
  // How far the last callback lies from the sine read `behind` frames late.
  double off_by(double behind) const {
    double off = 0;
    const double first = 48000.0 + static_cast<double>(played) - 128 - behind - Lead::kStart * 48000.0 / kS;
    for (std::size_t f = 0; f < 128; ++f)
      off = std::max(
          off, static_cast<double>(std::abs(heard[heard.size() - 128 + f] - Feed::sine_at(first + f, kHz))));
    return off;
  }
};

// A move of the read, by a delay change, crossfades over 480 frames from
// where it was: no sample steps further than the sine itself does (a 24-frame
// move of a 1 kHz sine would step from one phase straight to its opposite),
// and afterwards the sine plays from the new place.
TEST(OutputReader, AMoveOfTheReadCrossfadesInsteadOfStepping) {
  for (const int move : {24, 100, -36, 1000, -417}) {
    SinePlayer p;
    p.shared->added_delay = 20 * kMs;  // 960 frames, so that it may also shrink
    p.play(20);
    EXPECT_LT(p.off_by(960), 0.07) << move;
    const auto ns = static_cast<std::uint64_t>(std::llround((960 + move) * 1e9 / 48000));
    p.shared->added_delay = ns;
    p.play(1);
    EXPECT_TRUE(p.reader.splicing()) << move;
    p.play(3);  // 512 frames: the crossfade is over
    EXPECT_FALSE(p.reader.splicing()) << move;
    p.play(4);
    EXPECT_EQ(p.shared->splices.load(), 1u) << move;
    EXPECT_NEAR(static_cast<double>(p.shared->splice_frames.load()), -move, 1.0) << move;
    EXPECT_LT(p.off_by(960 + move), 0.07) << move;
    EXPECT_LT(p.largest_step(), 1.1) << move;
  }
}

// An output that goes live reads by the live outputs' lead from then on, and
// one that goes back by the other again: each move crossfades like any
// other, even to a lead that never changed since it was made.
TEST(OutputReader, GoingLiveOrBackMovesTheReadToTheOtherLead) {
  SinePlayer p;
  p.shared->lead = std::make_shared<Lead>(10 * kMs, 500 * kMs);
  p.shared->lead->short_at(p.now() - 50 * kMs);  // 50 ms: 480 frames more than the live lead
  p.shared->live_lead = std::make_shared<Lead>(10 * kMs, 500 * kMs);
  p.play(20);
  EXPECT_LT(p.off_by(480), 0.07);
  for (const bool live : {true, false}) {
    p.shared->live = live;
    p.play(1);
    EXPECT_TRUE(p.reader.splicing()) << live;
    p.play(7);
    EXPECT_FALSE(p.reader.splicing()) << live;
    EXPECT_EQ(p.shared->splices.load(), live ? 1u : 2u);
    EXPECT_NEAR(static_cast<double>(p.shared->splice_frames.load()), live ? 480.0 : 0.0, 1.0) << live;
    EXPECT_LT(p.off_by(live ? 0 : 480), 0.07) << live;
  }
  EXPECT_LT(p.largest_step(), 1.1);
}

// A chain that comes or goes hands an output over to readers of its other
// tape: made while the hand-over waits, they are silent until its time, and
// from there come in over 10 ms (480 frames) as the old ones go out, linearly,
// so that the two sum to the old sound and then the new. A reader two
// hand-overs old is silent.
TEST(OutputReader, AHandOverCrossfadesFromTheOldReadersToTheNew) {
  Feed dry, wet;
  dry.write(40, 0.5f);
  wet.write(40, 0.25f);
  auto shared = std::make_shared<OutputShared>();
  OutputReader old_reader(dry.tape.reader(), 2, 48000, 2, shared);
  const std::uint64_t heard = Feed::time_of(4800) + Lead::kStart;
  const std::uint64_t at = (heard / 1000 + 3000) * 1000;  // 3 ms on: frame 144
  shared->hand_over = (at / 1000) << 16 | 1;
  OutputReader new_reader(wet.tape.reader(), 2, 48000, 2, shared);
  std::vector<float> a(128 * 2), b(128 * 2);
  double off = 0, old_after = 0;
  for (std::uint64_t frame = 0; frame < 1024; frame += 128) {
    const std::uint64_t t = heard + frame * kS / 48000;
    old_reader.render(a, 0, t);
    new_reader.render(b, 0, t);
    for (std::uint64_t f = 0; f < 128; ++f) {
      const double when = static_cast<double>(t) + f * 1e9 / 48000;
      const double in = std::clamp((when - static_cast<double>(at)) / 10e6, 0.0, 1.0);
      off = std::max(off, std::abs(a[2 * f] + b[2 * f] - (0.5 - 0.25 * in)));
      if (in == 1.0) old_after = std::max(old_after, static_cast<double>(std::abs(a[2 * f])));
    }
  }
  EXPECT_LT(off, 1e-4);
  EXPECT_EQ(old_after, 0.0);
  EXPECT_NEAR(b[0], 0.25f, 1e-4);

  // Another hand-over, still to come: the reader before the last falls silent at once.
  shared->hand_over = ((heard + kS) / 1000) << 16 | 2;
  old_reader.render(a, 0, heard + 1024 * kS / 48000);
  EXPECT_EQ(*std::ranges::max_element(a), 0.0f);
  new_reader.render(b, 0, heard + 1024 * kS / 48000);
  EXPECT_NEAR(b[0], 0.25f, 1e-4);
}

// A device 300 ppm slow reads the feed between its frames, moving across a
// whole frame every 70 ms: no frame is skipped (which steps as far as two
// frames of the sine), and the read never moves.
TEST(OutputReader, ADriftingDeviceIsFollowedWithoutSteps) {
  SinePlayer p;
  p.ppm = -300;
  p.play(1200);  // 3.2 s
  EXPECT_NEAR(p.shared->rate_deviation.load(), 300.0f, 20.0f);
  EXPECT_EQ(p.shared->splices.load(), 0u);
  EXPECT_EQ(p.shared->short_reads.load(), 0u);
  EXPECT_LT(p.largest_step(), 1.1);
}

// A lead or delay that changes while a splice runs is taken up when the
// splice ends, as one more whole splice, however small the change: a lead
// raised by 10 ms, and a delay 1 ms longer (within the 2 ms the read may
// drift before it moves by itself).
TEST(OutputReader, ALeadChangeDuringASpliceWaitsForItsEnd) {
  struct Case {
    const char* what;
    int frames;  // how much later on the tape the change reads
    void (*change)(SinePlayer&);
  };
  const Case cases[] = {
      // A lead whose time the read has already passed is taken up at once.
      {"lead", 480, [](SinePlayer& p) { p.shared->lead->short_at(p.now() - 50 * kMs); }},
      {"delay", 48, [](SinePlayer& p) { p.shared->extra_delay = 1 * kMs; }},
  };
  for (const Case& c : cases) {
    SinePlayer p;
    p.shared->lead = std::make_shared<Lead>(10 * kMs, 500 * kMs);
    p.play(20);
    p.shared->added_delay = 500'000;  // 24 frames
    p.play(1);
    ASSERT_TRUE(p.reader.splicing()) << c.what;
    c.change(p);
    p.play(2);  // 384 frames into the splice
    EXPECT_TRUE(p.reader.splicing()) << c.what;
    EXPECT_EQ(p.shared->splices.load(), 1u) << c.what;
    p.play(1);  // the splice ends within this callback
    EXPECT_FALSE(p.reader.splicing()) << c.what;
    EXPECT_EQ(p.shared->splices.load(), 1u) << c.what;
    p.play(1);
    EXPECT_TRUE(p.reader.splicing()) << c.what;
    EXPECT_EQ(p.shared->splices.load(), 2u) << c.what;
    EXPECT_NEAR(static_cast<double>(p.shared->splice_frames.load()), -24.0 - c.frames, 1.0) << c.what;
    p.play(8);
    EXPECT_LT(p.off_by(24 + c.frames), 0.07) << c.what;
    EXPECT_LT(p.largest_step(), 1.1) << c.what;
  }
}

// What the router says of the outputs reaches each open one: a held mute
// wins over the saved one either way, an unlisted output keeps its saved
// mute, and only the device-delay outputs that do not follow the music are
// read late by the device delay. A list handed over later gets what was
// last said at once.
TEST(OutputTargets, HeldMutesAndTheDeviceDelayReachTheOpenOutputs) {
  using config::DestKind;
  auto make = [](std::string name, DestKind kind) {
    return OutputTarget{std::move(name), std::make_shared<OutputShared>(), kind};
  };
  OutputTargets targets;
  std::vector<OutputTarget> open = {make("desk", DestKind::device), make("stage", DestKind::device),
                                    make("booth", DestKind::engine)};
  targets.replace(open);
  ASSERT_TRUE(targets.try_follow({{"desk", true}, {"booth", false}}));
  ASSERT_TRUE(targets.try_delays({{"stage", config::DeviceFollow::music}}, 35));
  struct Row {
    std::size_t index;
    std::uint8_t follow;
    std::uint64_t extra;
  };
  for (const Row& r : std::vector<Row>{{0, 2, 35 * kMs}, {1, 0, 0}, {2, 1, 0}}) {
    SCOPED_TRACE(open[r.index].name);
    EXPECT_EQ(open[r.index].shared->follow.load(), r.follow);
    EXPECT_EQ(open[r.index].shared->extra_delay.load(), r.extra);
  }

  OutputTarget late = make("desk", DestKind::device);
  targets.replace({late});
  EXPECT_EQ(late.shared->follow.load(), 2u);
  EXPECT_EQ(late.shared->extra_delay.load(), 35 * kMs);
  ASSERT_TRUE(targets.try_follow({}));
  ASSERT_TRUE(targets.try_delays({}, 0));
  EXPECT_EQ(late.shared->follow.load(), 0u);
  EXPECT_EQ(late.shared->extra_delay.load(), 0u);

  // The reader plays by the byte: held open over a saved mute, held shut
  // over an open one.
  Feed feed;
  feed.write(40, 0.5f);
  auto shared = std::make_shared<OutputShared>();
  shared->muted = true;
  targets.replace({OutputTarget{"desk", shared, DestKind::engine}});
  ASSERT_TRUE(targets.try_follow({{"desk", false}}));
  OutputReader reader(feed.tape.reader(), 2, 48000, 2, shared);
  std::vector<float> out(128 * 2);
  std::uint64_t t = Feed::time_of(4800) + Lead::kStart;
  reader.render(out, 0, t);
  EXPECT_NEAR(out.back(), 0.5f, 1e-4);
  shared->muted = false;
  ASSERT_TRUE(targets.try_follow({{"desk", true}}));
  for (int i = 0; i < 5; ++i) {  // the 10 ms ramp down
    t += 128 * kS / 48000;
    reader.render(out, 0, t);
  }
  EXPECT_EQ(out.back(), 0.0f);
}

// Two outputs of one destination, on devices whose callbacks differ in
// size and fall at different times, take a raised lead up at the same place
// in the audio: where the tape read reaches the time of the change, 40 ms
// (the old lead) after it. The raise moves a 1250 Hz sine by half a period,
// so the first sample off the old read shows where each output moved.
TEST(OutputReader, TheOutputsOfADestinationTakeANewLeadUpAtTheSamePlaceInTheAudio) {
  constexpr double kHz = 1250;
  Feed feed;
  auto shared = std::make_shared<OutputShared>();
  shared->lead = std::make_shared<Lead>(10 * kMs, 500 * kMs);
  const double frame_ns = 1e9 / 48000;
  const double start = static_cast<double>(Feed::time_of(48000));
  const std::uint64_t change = Feed::time_of(48000) + 300 * kMs;
  struct Device {
    std::uint32_t frames;
    double offset;  // ns
    std::unique_ptr<OutputReader> reader;
    std::vector<float> heard;
  };
  auto heard_at = [&](const Device& d, std::size_t frame) {
    return start + d.offset + static_cast<double>(frame) * frame_ns;
  };
  // Callback by callback until `until`, the feed written up to the time played.
  auto play = [&](Device& d, double until) {
    std::vector<float> out(static_cast<std::size_t>(d.frames) * 2);
    while (heard_at(d, d.heard.size()) < until) {
      const double at = heard_at(d, d.heard.size());
      while (static_cast<double>(Feed::time_of(feed.frames)) < at) feed.sine(1, kHz);
      d.reader->render(out, 0, static_cast<std::uint64_t>(at));
      for (std::uint32_t f = 0; f < d.frames; ++f) d.heard.push_back(out[2 * f]);
    }
  };
  std::vector<Device> devices;
  devices.push_back({128, 0, std::make_unique<OutputReader>(feed.tape.reader(), 2, 48000, 2, shared), {}});
  devices.push_back({96, 1.3e6, std::make_unique<OutputReader>(feed.tape.reader(), 2, 48000, 2, shared), {}});
  // Both play in turns of 10 ms, as two devices would side by side.
  auto play_both = [&](double until) {
    for (double t = heard_at(devices[0], devices[0].heard.size()); t < until; t += 10e6) {
      for (Device& d : devices) play(d, std::min(t + 10e6, until));
    }
  };
  play_both(static_cast<double>(change));
  shared->lead->short_at(change);
  ASSERT_EQ(shared->lead->lead(), Lead::kStart + 10 * kMs);
  play_both(static_cast<double>(change + 300 * kMs));

  auto sine_read = [&](double at, std::uint64_t lead) {
    return Feed::sine_at((at - static_cast<double>(lead) - static_cast<double>(kS)) / frame_ns, kHz);
  };
  for (const Device& d : devices) {
    SCOPED_TRACE(d.frames);
    std::optional<double> moved;
    for (std::size_t k = 0; k < d.heard.size() && !moved; ++k) {
      if (std::abs(d.heard[k] - sine_read(heard_at(d, k), Lead::kStart)) > 0.05) moved = heard_at(d, k);
    }
    ASSERT_TRUE(moved);
    EXPECT_GE(*moved, static_cast<double>(change + Lead::kStart) - frame_ns);
    EXPECT_LE(*moved, static_cast<double>(change + Lead::kStart) + 1e6);
    // After the crossfade it plays the sine at the new lead.
    const std::size_t last = d.heard.size() - 1;
    EXPECT_NEAR(d.heard[last], sine_read(heard_at(d, last), Lead::kStart + 10 * kMs), 0.02);
  }
  EXPECT_EQ(shared->splices.load(), 2u);  // once for each output
}

}  // namespace
}  // namespace zelmor::worker

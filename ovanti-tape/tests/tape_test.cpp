/*
 * Checks the path of captured audio: a writer pushes blocks with host times, a pump moves them
 * onto a tape of limited length, and readers fetch frames by absolute frame number. Stamps travel
 * beside the samples and steer a clock loop that maps frame numbers to time. Pushed frames become
 * readable only after a pump, so most tests push, pump and then look. The writer may go through a
 * separate ring or straight into the tape's buffer, and both routes must behave alike. Two tests
 * run a second thread against the pump to check that handover.
 */
#include "ovanti-tape/tape.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <numbers>
#include <thread>
#include <vector>

#include "ovanti-rt/alloc_count.hpp"
#include "ovanti-tape/pull.hpp"

namespace ovanti_tape::audio {
namespace {

std::vector<float> frames_of(std::size_t frames, std::uint32_t channels, float value = 0.25f) {
  return std::vector<float>(frames * channels, value);
}

// A push returns the samples it could not take, not frames: of 10 stereo frames 7 fit, so 20 - 14
// = 6 are left over.
TEST(AudioWriter, TakesWholeFramesThatFitAndStampsTheBlock) {
  auto [writer, ring_end] = ring(7, 2);
  auto& r = ring_end;
  // shorter than a frame: nothing taken, no stamp
  EXPECT_EQ(writer.push(std::vector<float>{1.0f}, 100), 1u);
  EXPECT_EQ(writer.frames_written(), 0u);
  EXPECT_FALSE(r.stamps.pop().has_value());
  // 10 frames into room for 7
  EXPECT_EQ(writer.push(frames_of(10, 2), 200), 6u);
  EXPECT_EQ(writer.frames_written(), 7u);
  EXPECT_EQ(r.stamps.pop(), (Stamp{0, 200, StampKind::audio}));
  EXPECT_EQ(r.samples.available(), 14u);
  // Frees the ring, which the 7 frames had filled, so that the next pushes fit.
  r.samples.advance(14);
  // time 0: written, not stamped
  EXPECT_EQ(writer.push(frames_of(3, 2), 0), 0u);
  EXPECT_EQ(writer.frames_written(), 10u);
  EXPECT_FALSE(r.stamps.pop().has_value());
  EXPECT_EQ(writer.push_moved(frames_of(1, 2), 300), 0u);
  // A stamp names the first frame of its block, and unstamped frames count too: 7 + 3 = 10.
  EXPECT_EQ(r.stamps.pop(), (Stamp{10, 300, StampKind::moved}));
}

TEST(AudioWriter, FullStampRingDropsTheStampButKeepsTheSamples) {
  auto [writer, r] = ring(4096, 0);  // channels 0 counts as 1
  EXPECT_EQ(writer.channels(), 1u);
  // The times run from 1 to the capacity, so a last stamp equal to the capacity shows that the
  // newest one, 9999, was lost and no older one was pushed out.
  for (std::uint64_t i = 0; i < kStampCapacity; ++i) writer.push(frames_of(1, 1), 1 + i);
  EXPECT_EQ(writer.push(frames_of(1, 1), 9999), 0u);
  EXPECT_EQ(r.samples.available(), kStampCapacity + 1);
  std::uint64_t stamps = 0, last = 0;
  while (auto s = r.stamps.pop()) ++stamps, last = s->time;
  EXPECT_EQ(stamps, kStampCapacity);
  EXPECT_EQ(last, kStampCapacity);
}

TEST(CaptureSink, MovedFlagIsTakenByTheNextStampedBlockAndLossesCounted) {
  auto [writer, r] = ring(8, 1);
  // Shared between the test and the sink, which takes the flag and counts losses in it.
  auto flags = std::make_shared<CaptureFlags>();
  CaptureSink sink(std::move(writer), flags);
  flags->moved = true;
  sink.write(frames_of(2, 1), 0);  // no time: an ordinary push, the flag waits
  EXPECT_TRUE(flags->moved);
  sink.write(frames_of(2, 1), 500);
  EXPECT_FALSE(flags->moved);
  EXPECT_EQ(r.stamps.pop(), (Stamp{2, 500, StampKind::moved}));
  // The ring holds 8 and nothing has read the first 2 + 2 samples, so 4 of these 10 go in and 6
  // count as dropped.
  sink.write(frames_of(10, 1), 600);  // room for 4
  EXPECT_EQ(r.stamps.pop(), (Stamp{4, 600, StampKind::audio}));
  EXPECT_EQ(flags->dropped, 6u);
}

// Keeps a tape together with the writer that feeds it, so a test can drive both ends on one
// thread.
struct Fixture {
  AudioWriter writer;
  AudioTape tape;
  // `through`: the writer writes into the tape's buffer, with the ring's room.
  static Fixture make(std::uint32_t rate, std::uint32_t channels, std::size_t tape_frames,
                      std::size_t ring_frames = 1 << 16, bool through = false) {
    if (through) {
      auto [w, t] = AudioTape::with_writer(ring_frames, channels, rate, tape_frames);
      return Fixture{std::move(w), std::move(t)};
    }
    auto [w, r] = ring(ring_frames, channels);
    return Fixture{std::move(w), AudioTape(std::move(r), channels, rate, tape_frames)};
  }
  // Pushes one block of a constant value and pumps at once; a time of 0 leaves the block
  // unstamped, so the clock does not change.
  void block(std::size_t frames, std::uint64_t time, float value = 0.25f) {
    writer.push(frames_of(frames, tape.channels(), value), time);
    tape.pump();
  }
};

// 1,000 seconds in nanoseconds, small enough for a double to hold exactly, which the equality
// checks on the clock's time rely on.
constexpr std::uint64_t kT0 = 1'000'000'000'000;

TEST(Dll, LocksOnTheFirstStampAndHoldsExactStamps) {
  auto f = Fixture::make(48000, 1, 48000);
  EXPECT_FALSE(f.tape.shared()->clock().has_value());
  f.block(480, kT0);
  const Dll& d = f.tape.clock();
  EXPECT_TRUE(d.locked);
  EXPECT_EQ(d.t, static_cast<double>(kT0));
  EXPECT_DOUBLE_EQ(d.period, 1e9 / 48000);
  // 480 frames at 48 kHz last exactly 10 ms, so these stamps give the loop no real error and the
  // period must stay nominal.
  for (int i = 1; i <= 200; ++i) f.block(480, kT0 + i * 10'000'000ull);
  EXPECT_NEAR(d.period, 20833.333, 0.001);
  EXPECT_NEAR(d.t, static_cast<double>(kT0 + 200 * 10'000'000ull), 0.01);
  EXPECT_EQ(d.jumps, 0u);
  const auto published = TapeReader(f.tape).clock();
  ASSERT_TRUE(published.has_value());
  // The clock refers to the start of the last stamped block, frame 96,000, not to the end of the
  // tape at 96,480.
  EXPECT_EQ(published->last, 200u * 480);
  EXPECT_EQ(published->t, d.t);
}

TEST(Dll, StampsOverTenMillisecondsOffRelockOthersAreSteered) {
  struct Case {
    double late_ns;
    std::uint64_t jumps;
  };
  // The limit applies in both directions: 11 ms late or early restarts the clock at the stamp,
  // while 9 ms late only pulls it part of the way.
  for (const Case c : {Case{11e6, 1}, Case{9e6, 0}, Case{-11e6, 1}}) {
    Dll d = Dll::at_rate(48000);
    d.update(0, 1e12);
    const double expected = 1e12 + 480 * d.period;
    d.update(480, expected + c.late_ns);
    EXPECT_EQ(d.jumps, c.jumps) << c.late_ns;
    if (c.jumps == 1) {
      EXPECT_EQ(d.t, expected + c.late_ns);
      EXPECT_EQ(d.since, 0u);
    } else {
      // Omega is 2π × 4 Hz × the block's 0.01 s, about 0.251. The clock moves by √2 × omega of the
      // error, so a stamp 9 ms late shifts it by about 3.2 ms.
      const double omega = 2 * std::numbers::pi * 4 * 480 / 48000.0;
      EXPECT_NEAR(d.t, expected + std::numbers::sqrt2 * omega * c.late_ns, 1e-3);
    }
  }
}

TEST(Dll, BandwidthNarrowsAfterTwoSecondsAndOmegaIsCapped) {
  // Feeds a single stamp 1 µs late and works back from the clock's shift to the omega used.
  // Setting `since` directly stands in for running the loop that long.
  auto omega_after = [](std::uint64_t settled_frames, std::uint64_t n) {
    Dll d = Dll::at_rate(48000);
    d.update(0, 0);
    d.since = settled_frames;
    const double e = d.t + n * d.period;
    d.update(n, e + 1000);  // 1 µs late
    return (d.t - e) / (std::numbers::sqrt2 * 1000);
  };
  EXPECT_NEAR(omega_after(0, 480), 2 * std::numbers::pi * 4 * 0.01, 1e-9);
  // This block takes the count past 96,000 frames, yet the wide 4 Hz still applies: what counts is
  // the frames settled before the block.
  EXPECT_NEAR(omega_after(95'999, 480), 2 * std::numbers::pi * 4 * 0.01, 1e-9);
  EXPECT_NEAR(omega_after(96'000, 480), 2 * std::numbers::pi * 0.25 * 0.01, 1e-9);
  // A block of a whole second would give 2π × 4 × 1, about 25; the cap of 0.7 keeps the correction
  // below the error itself.
  EXPECT_NEAR(omega_after(0, 48'000), 0.7, 1e-9);
}

TEST(Dll, PeriodStaysWithinATenthOfAPercent) {
  Dll d = Dll::at_rate(48000);
  const double nominal = 1e9 / 48000;
  double h = 0;
  d.update(0, h);
  for (std::uint64_t i = 1; i < 500; ++i) {
    // The first stamp is 9 ms late and steering leaves about 5.8 ms of that, so the next is some
    // 14.8 ms off and relocks. The run thus alternates between the two, and the period must keep
    // its bound through both.
    h += 480 * nominal + 9e6;  // far faster than the period may follow
    d.update(i * 480, h);
    ASSERT_LE(d.period, nominal * 1.001 + 1e-9);
  }
  EXPECT_NEAR(d.period, nominal * 1.001, 1e-6);
  // a stamp behind the loop relocks instead of steering backwards
  d.update(100, 5);
  EXPECT_EQ(d.last, 100u);
  EXPECT_EQ(d.t, 5);
}

TEST(AudioTape, MovedStampRestartsTheClockWithoutSteering) {
  auto f = Fixture::make(48000, 1, 48000);
  f.block(480, kT0);
  f.block(480, kT0 + 10'000'000);
  const double period = f.tape.clock().period;
  const std::uint64_t since = f.tape.clock().since;
  // The clock expects this block at 20 ms after kT0, so an ordinary stamp 480 ms later would count
  // as a jump. A moved one is counted apart and keeps the learned period and the settled time.
  f.writer.push_moved(frames_of(480, 1), kT0 + 500'000'000);
  f.tape.pump();
  EXPECT_EQ(f.tape.moves(), 1u);
  EXPECT_EQ(f.tape.clock().period, period);
  EXPECT_EQ(f.tape.clock().since, since + 480);
  EXPECT_EQ(f.tape.clock().t, static_cast<double>(kT0 + 500'000'000));
  EXPECT_EQ(f.tape.clock().jumps, 0u);
}

TEST(AudioTape, HoldsAndLength) {
  auto f = Fixture::make(48000, 1, 1024);
  EXPECT_TRUE(f.tape.holds(0, 1e9, 1.0));
  f.block(505, 0);
  EXPECT_FALSE(f.tape.holds(480, 10.5, 1.0));
  f.block(1, 0);
  // The last read position is 10.5 + 479 = 489.5, and the filter reaches 16 frames past frame 489,
  // to frame 505. That takes 506 frames.
  EXPECT_TRUE(f.tape.holds(480, 10.5, 1.0));  // needs 506

  auto [w, r] = ring(16, 2);
  // The length is given as a time here: 250 ms at 48 kHz is 12,000 frames.
  const AudioTape program = AudioTape::of(std::move(r), 2, 48000, ovanti_base::Duration::from_millis(250));
  EXPECT_EQ(program.frames(), 12000u);
}

TEST(AudioTape, ReadKeepsOnlyTheNewestFrames) {
  auto f = Fixture::make(1000, 1, 8);
  for (int i = 0; i < 12; ++i) f.block(1, 0, static_cast<float>(i));
  std::vector<float> out(6, -1.0f);
  // frames 2..7 asked; 4..11 held
  EXPECT_EQ(f.tape.read(2, out), 4u);
  // Frames 2 and 3 are gone, but they keep their places as zeros, so each sample stays at its own
  // offset. The return value counts only the real frames.
  EXPECT_EQ(out, (std::vector<float>{0, 0, 4, 5, 6, 7}));
  TapeReader reader(f.tape);
  std::fill(out.begin(), out.end(), -1.0f);
  EXPECT_EQ(reader.read(10, out), 2u);  // frames 12.. not written yet
  // The -1 fill shows that the tail is overwritten with silence rather than left as it was.
  EXPECT_EQ(out, (std::vector<float>{10, 11, 0, 0, 0, 0}));
  EXPECT_EQ(reader.written(), 12u);
}

TEST(AudioTape, VisitorMarksClippingFromTheThirdFullScaleSample) {
  auto f = Fixture::make(48000, 2, 64);
  ClipWatch watch;
  auto visit = [&](std::span<const float> run, std::uint64_t first) { watch.see(run, 2, first); };
  // channel 0: full scale on frames 1, 2, 3 (span opens at 3); channel 1 never three in a row
  f.writer.push(std::vector<float>{0, 1, 1, -1, -1, 0, 1, 1, 0, 0}, 0);
  f.tape.pump_with(visit);
  ASSERT_EQ(watch.seen().size(), 1u);
  // The sign does not matter, and the span opens at the third sample in a row, frame 3, not at
  // frame 1 where the run began.
  EXPECT_EQ(watch.seen()[0], (ClipWatch::Span{3, 3}));
  // later clipping within 1,024 frames extends the span
  f.writer.push(std::vector<float>{1, 0, 1, 0, 1, 0}, 0);
  f.tape.pump_with(visit);
  // The second push holds frames 5 to 7, so its own third full-scale sample is frame 7.
  EXPECT_EQ(watch.seen()[0], (ClipWatch::Span{3, 7}));
}

TEST(ClipWatch, AQuietRunBreaksACountAndANaNCountsAsFullScale) {
  ClipWatch watch;
  // Two full-scale samples on channel 0, a quiet run, two more: never three in a row.
  watch.see(std::vector<float>{1, 0, 1, 0}, 2, 0);
  watch.see(std::vector<float>{0.5f, 0, 0.5f, 0}, 2, 2);
  watch.see(std::vector<float>{1, 0, 1, 0}, 2, 4);
  EXPECT_TRUE(watch.seen().empty());
  // A count carried across runs: the third in a row opens the span.
  watch.see(std::vector<float>{-1, 0}, 2, 6);
  ASSERT_EQ(watch.seen().size(), 1u);
  EXPECT_EQ(watch.seen()[0], (ClipWatch::Span{6, 6}));
  ClipWatch nan;
  // Comparisons with NaN are false, so a plain test for a magnitude of at least 1 would miss it.
  const float n = std::numeric_limits<float>::quiet_NaN();
  nan.see(std::vector<float>{n, 0, n, 0, n, 0}, 2, 10);
  ASSERT_EQ(nan.seen().size(), 1u);
  EXPECT_EQ(nan.seen()[0], (ClipWatch::Span{12, 12}));
}

TEST(AudioTape, PumpAllocatesNothing) {
  for (const bool through : {false, true}) {
    auto f = Fixture::make(48000, 2, 4800, 4800, through);
    const auto block = frames_of(256, 2);
    // The first block goes through before the count is taken, so anything set up on first use is
    // left out.
    f.writer.push(block, kT0);
    f.tape.pump();
    const auto before = ovanti_rt::allocations();
    for (int i = 1; i < 100; ++i) {
      f.writer.push(block, kT0 + i * 5'333'333ull);
      f.tape.pump();
    }
    EXPECT_EQ(ovanti_rt::allocations(), before) << "through " << through;
  }
}

// A writer into the tape's own buffer is a ring the pump copies nothing
// from: the same pushes and pumps take, keep, stamp and show the same frames.
TEST(AudioTape, WriterIntoTheBufferActsAsARingOfItsRoom) {
  struct Case {
    const char* what;
    std::uint32_t channels;
    std::size_t tape, room;
    // In the second case, for example, the room is 10 frames: pushes of 4, 4 and 4 take 4, 4 and
    // 2, and a tape of 8 then keeps frames 2 to 9.
    std::vector<std::size_t> blocks;  // frames pushed; 0 pumps
  };
  const Case cases[] = {
      {"blocks wrap the buffer", 1, 8, 5, {3, 0, 3, 0, 3, 0, 3, 0, 2, 3, 0, 1, 0}},
      {"a burst beyond the room loses its tail", 2, 8, 10, {4, 4, 4, 0, 6, 0, 4, 0}},
      {"a burst longer than the tape keeps its newest frames", 2, 4, 9, {3, 3, 3, 0, 5, 0}},
      {"a full writer takes nothing until a pump", 1, 16, 3, {2, 2, 1, 0, 0, 3, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto ring_fed = Fixture::make(1000, c.channels, c.tape, c.room, false);
    auto through = Fixture::make(1000, c.channels, c.tape, c.room, true);
    // What each visitor saw, and whether its runs followed on from each other.
    struct Seen {
      std::vector<float> samples;
      std::uint64_t next = 0;
      bool in_order = true;
    };
    Seen seen_ring, seen_through;
    const auto watch = [&c](Seen& seen) {
      return [&seen, &c](std::span<const float> run, std::uint64_t first) {
        seen.samples.insert(seen.samples.end(), run.begin(), run.end());
        // `next` starts at 0, so a run that skips frames fails. The visitor must therefore be
        // shown even the frames that a burst longer than the tape does not keep.
        seen.in_order = seen.in_order && first == seen.next;
        seen.next = first + run.size() / c.channels;
      };
    };
    float value = 1;
    std::uint64_t time = kT0;
    for (const std::size_t frames : c.blocks) {
      if (frames == 0) {
        ring_fed.tape.pump_with(watch(seen_ring));
        through.tape.pump_with(watch(seen_through));
        ASSERT_EQ(through.tape.total(), ring_fed.tape.total());
        ASSERT_EQ(through.tape.pumped_from(), ring_fed.tape.pumped_from());
        // Asks for 4 frames more than the tape can hold, so the silence in place of lost frames is
        // compared as well.
        const std::size_t span = c.tape + 4;
        const std::uint64_t from = through.tape.total() > span ? through.tape.total() - span : 0;
        std::vector<float> a(span * c.channels, -1.0f), b(span * c.channels, -1.0f),
            d(span * c.channels, -1.0f);
        EXPECT_EQ(through.tape.read(from, b), ring_fed.tape.read(from, a));
        EXPECT_EQ(b, a);
        EXPECT_EQ(TapeReader(through.tape).read(from, d), ring_fed.tape.read(from, a));
        EXPECT_EQ(d, a);
        const auto [r1, r2] = through.tape.pumped();
        const auto [q1, q2] = ring_fed.tape.pumped();
        // The frames of the last pump come in two spans, since they may run over the buffer's end.
        // Joining them compares the content, wherever the split falls.
        std::vector<float> mine(r1.begin(), r1.end()), theirs(q1.begin(), q1.end());
        mine.insert(mine.end(), r2.begin(), r2.end());
        theirs.insert(theirs.end(), q2.begin(), q2.end());
        EXPECT_EQ(mine, theirs);
        continue;
      }
      std::vector<float> block(frames * c.channels);
      // Values go on rising even for samples that do not fit, so a lost frame shows as a gap in
      // the numbers.
      for (float& v : block) v = value++;
      time += 1'000'000;
      EXPECT_EQ(through.writer.push(block, time), ring_fed.writer.push(block, time));
      EXPECT_EQ(through.writer.frames_written(), ring_fed.writer.frames_written());
    }
    EXPECT_EQ(seen_through.samples, seen_ring.samples);
    EXPECT_TRUE(seen_through.in_order);
    EXPECT_TRUE(seen_ring.in_order);
    EXPECT_EQ(through.tape.clock().last, ring_fed.tape.clock().last);
    EXPECT_EQ(through.tape.clock().t, ring_fed.tape.clock().t);
  }
}

// The writer into the tape's buffer on its own thread, as a capture
// callback: every frame the pump takes is whole, in order, and none lost
// while there was room.
TEST(AudioTape, WriterIntoTheBufferOnAnotherThreadHandsOverWholeFrames) {
  auto f = Fixture::make(48000, 2, 64, 48, true);
  // Frame numbers are stored as floats, which hold whole numbers exactly up to 2^24, so 200,000
  // frames compare without rounding.
  constexpr std::uint64_t kFrames = 200'000;
  std::thread writer([&] {
    std::vector<float> block(2 * 7);
    for (std::uint64_t fr = 0; fr < kFrames;) {
      const std::size_t n = std::min<std::uint64_t>(7, kFrames - fr);
      for (std::size_t i = 0; i < n; ++i) block[2 * i] = block[2 * i + 1] = static_cast<float>(fr + i);
      const std::size_t left = f.writer.push(std::span<const float>(block).first(2 * n), 0);
      // `left` is in samples, two to a frame. The next block starts at the first frame not taken,
      // so a full buffer delays frames but loses none.
      fr += n - left / 2;
      if (left != 0) std::this_thread::yield();
    }
  });
  std::uint64_t next = 0;
  bool good = true;
  while (next < kFrames && good) {
    f.tape.pump();
    const auto [r1, r2] = f.tape.pumped();
    for (const auto run : {r1, r2}) {
      for (std::size_t i = 0; i < run.size(); ++i) {
        if (run[i] != static_cast<float>(next + i / 2)) good = false;
      }
      next += run.size() / 2;
    }
  }
  writer.join();
  EXPECT_TRUE(good);
  EXPECT_EQ(next, kFrames);
}

// A reader on another thread races the pump on a short tape: every frame it
// counts as valid must hold that frame's own value.
TEST(TapeReader, ConcurrentReadsNeverCountOverwrittenFrames) {
  for (const bool through : {false, true}) {
    SCOPED_TRACE(through ? "writer into the buffer" : "ring");
    auto f = Fixture::make(48000, 1, 64, through ? 16 : 256, through);
    TapeReader reader(f.tape);
    std::atomic<bool> done{false};
    std::atomic<bool> good{true};
    std::thread t([&] {
      std::vector<float> out(32);
      while (!done) {
        const std::uint64_t w = reader.written();
        // Starts 70 frames back on a tape of 64, so the read straddles the oldest frames, the very
        // ones the pump is overwriting.
        const std::uint64_t pos = w > 70 ? w - 70 : 0;
        const std::size_t valid = reader.read(pos, out);
        // each frame is either its own value or silenced, and at least the
        // counted ones are their own value
        std::size_t own = 0;
        for (std::size_t i = 0; i < out.size(); ++i) {
          // Frame 0 is left out because its own value is 0 and cannot be told from silence.
          if (out[i] == static_cast<float>(pos + i) && pos + i != 0) {
            ++own;
          } else if (out[i] != 0.0f) {
            good = false;
          }
        }
        // More frames may be intact than were counted, but not fewer. Position 0 is skipped
        // because frame 0 is missing from `own`.
        if (pos > 0 && own < valid) good = false;
      }
    });
    std::vector<float> block(16);
    for (std::uint64_t fr = 0; fr < 200'000;) {
      for (auto& v : block) v = static_cast<float>(fr++);
      // Each block of 16 is pumped before the next, so it fits even the smaller room of 16. No
      // frame is lost, and values stay equal to frame numbers.
      f.writer.push(block, 0);
      f.tape.pump();
    }
    done = true;
    t.join();
    EXPECT_TRUE(good);
  }
}

// A rendered source's NaN and infinite samples are read as silence.
TEST(PullTape, SamplesThatAreNoNumberReadAsSilence) {
  struct Bad final : PullSource {
    bool render(std::span<float> out, double, double) override {
      const float values[] = {0.5f, NAN, INFINITY, -INFINITY, -0.5f};
      // Ten samples repeat the pattern twice, so good values on both sides of the bad ones must
      // come through unchanged.
      for (std::size_t i = 0; i < out.size(); ++i) out[i] = values[i % 5];
      return false;
    }
    void stop() override {}
    bool done() const override { return false; }
  };
  PullTape tape(std::make_unique<Bad>());
  std::vector<float> out(10);
  EXPECT_FALSE(tape.read(out, 0, 1));
  EXPECT_EQ(out, (std::vector<float>{0.5f, 0, 0, 0, -0.5f, 0.5f, 0, 0, 0, -0.5f}));
}

}  // namespace
}  // namespace ovanti_tape::audio

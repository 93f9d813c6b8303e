#include "ovanti-mix/program.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

namespace ovanti_mix {
namespace {

std::vector<float> counting(std::size_t from, std::size_t frames) {
  std::vector<float> v(frames);
  std::iota(v.begin(), v.end(), static_cast<float>(from));
  return v;
}

TEST(Program, ADelayChangeCrossfadesAlongTheSeamWhenContinuous) {
  constexpr std::uint32_t kBlock = 128;
  Program p(1000, kBlock, 1);
  std::size_t frame = 0;
  auto run = [&](std::optional<std::size_t> line) {
    std::vector<float> b = counting(frame, kBlock);
    p.delay(line, b);
    p.advance(kBlock);
    frame += kBlock;
    return b;
  };
  EXPECT_EQ(run(std::nullopt)[5], 5.0f);  // no delay yet: untouched
  run(std::nullopt);

  p.set_delay(100, true, 480);
  std::vector<float> b = run(std::nullopt);
  // x = sin θ of the new (delayed) read, √(1 − x²) of the old.
  for (std::size_t i : {0, 64, 127}) {
    const double theta = static_cast<double>(i) / 480 * std::numbers::pi / 2;
    const double now = 256.0 + i;
    EXPECT_NEAR(b[i], std::sin(theta) * (now - 100) + std::cos(theta) * now, 1e-2) << i;
  }
  for (int i = 0; i < 3; ++i) run(std::nullopt);
  EXPECT_FALSE(p.switching());
  b = run(std::nullopt);
  EXPECT_EQ(b[0], static_cast<float>(frame - kBlock - 100));

  // Not continuous: a jump. Beyond the lines' room: cut.
  p.set_delay(50, false, 480);
  EXPECT_FALSE(p.switching());
  b = run(std::nullopt);
  EXPECT_EQ(b[0], static_cast<float>(frame - kBlock - 50));
  run(std::nullopt);  // the line now holds its whole room
  p.set_delay(1u << 20, false, 480);
  EXPECT_EQ(p.delay(), p.capacity());

  // A slot mix's line exists once made; one left unwritten for a block starts clean.
  std::vector<float> untouched = counting(0, kBlock);
  p.delay(3, untouched);
  EXPECT_EQ(untouched[0], 0.0f);  // no line: left as it is
  p.make_line(3);
  p.set_delay(10, false, 0);
  b = run(3);
  EXPECT_EQ(b[9], 0.0f);
  EXPECT_EQ(b[10], static_cast<float>(frame - kBlock));
  p.advance(kBlock);  // a block in which line 3 was not written
  b = run(3);
  EXPECT_EQ(b[5], 0.0f);  // its history was cleared, not stale
}

// One mono block of `main` through `p`, counting up from `frame` + `from`.
std::vector<float> main_block(Program& p, std::size_t& frame, std::size_t from = 0) {
  constexpr std::uint32_t kBlock = 128;
  std::vector<float> b = counting(frame + from, kBlock);
  p.delay(std::nullopt, b);
  p.advance(kBlock);
  frame += kBlock;
  return b;
}

TEST(Program, AChangeAskedMidSeamWaitsForTheSeamToEnd) {
  Program p(1000, 128, 1);
  std::size_t frame = 0;
  auto run = [&] { return main_block(p, frame); };
  for (int i = 0; i < 3; ++i) run();  // the line holds more than either delay
  ASSERT_TRUE(p.set_delay(100, true, 480));
  run();
  // A quarter of the way in: the newer delay is not taken, and the seam
  // goes on from where it was (starting it over would step the sound).
  EXPECT_FALSE(p.set_delay(300, true, 480));
  EXPECT_EQ(p.delay(), 100u);
  const std::vector<float> b = run();
  const double theta = 128.0 / 480 * std::numbers::pi / 2;
  const double now = static_cast<double>(frame - 128);
  EXPECT_NEAR(b[0], std::sin(theta) * (now - 100) + std::cos(theta) * now, 1e-2);
  for (int i = 0; i < 2; ++i) run();
  ASSERT_FALSE(p.switching());
  EXPECT_TRUE(p.set_delay(300, true, 480));
  EXPECT_TRUE(p.switching());
  // A jump is taken at once, seam or not.
  EXPECT_TRUE(p.set_delay(50, false, 480));
  EXPECT_EQ(p.delay(), 50u);
  EXPECT_FALSE(p.switching());
}

TEST(Program, ALongerDelayWaitsUntilTheLineHoldsItsSound) {
  Program p(1000, 128, 1);
  std::size_t frame = 0;
  auto run = [&] { return main_block(p, frame, 1); };  // never 0: silence shows
  run();
  // 128 frames written: a delay of 300 would read silence first.
  EXPECT_FALSE(p.set_delay(300, true, 480));
  EXPECT_FALSE(p.set_delay(300, false, 480));
  EXPECT_TRUE(p.set_delay(100, false, 480));  // one the line holds is taken
  run();
  run();
  EXPECT_TRUE(p.set_delay(300, true, 480));
  for (int i = 0; i < 6; ++i) {
    for (const float v : run()) ASSERT_GT(v, 0.0f) << frame;
  }
  EXPECT_EQ(p.delay(), 300u);
  // Shorter is always there.
  EXPECT_TRUE(p.set_delay(20, true, 480));
}

// The line is written and read in stretches: every frame of every channel
// comes out its delay later, block after block across the ring's end.
TEST(Program, EveryFrameComesOutItsDelayLaterAcrossTheRingsEnd) {
  constexpr std::uint32_t kBlock = 128;
  Program p(300, kBlock, 2);
  for (std::size_t frame = 0; frame < 20 * kBlock; frame += kBlock) {
    // Asked every block, as the mixer does: taken once the line holds it.
    p.set_delay(100, false, 0);
    std::vector<float> b(2 * kBlock);
    for (std::size_t f = 0; f < kBlock; ++f) {
      b[2 * f] = static_cast<float>(frame + f);
      b[2 * f + 1] = -static_cast<float>(frame + f);
    }
    p.delay(std::nullopt, b);
    p.advance(kBlock);
    for (std::size_t f = 0; f < kBlock; ++f) {
      const float want = static_cast<float>(frame == 0 ? f : frame + f - 100);
      ASSERT_EQ(b[2 * f], want) << frame + f;
      ASSERT_EQ(b[2 * f + 1], -want) << frame + f;
    }
  }
}

TEST(ProgramTape, WritesStereoFromAnyChannelCountInStampedChunks) {
  ProgramTape tape = ProgramTape::with_room(4);
  auto writer = tape.taken(4, false);
  ASSERT_TRUE(writer.has_value());
  EXPECT_FALSE(tape.taken(4, false).has_value());  // out already

  std::vector<float> six(6 * 10);
  for (std::size_t f = 0; f < 10; ++f)
    for (std::size_t c = 0; c < 6; ++c) six[f * 6 + c] = static_cast<float>(f * 10 + c);
  writer->write(six, 6, 1'000'000'000);
  auto reader = tape.reader();
  EXPECT_EQ(reader.written(), 10u);  // three chunks of at most 4 frames
  std::vector<float> out(20);
  reader.read(0, out);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[1], 1.0f);
  EXPECT_EQ(out[18], 90.0f);
  EXPECT_EQ(out[19], 91.0f);
  // Only the first chunk was stamped: the clock locked at frame 0 and saw no other stamp.
  EXPECT_EQ(writer->tape().clock().last, 0u);

  std::vector<float> mono{0.5f, -0.5f};
  writer->write(mono, 1, 2'000'000'000);
  std::vector<float> two(4);
  reader.read(10, two);
  EXPECT_EQ(two, (std::vector<float>{0.5f, 0.5f, -0.5f, -0.5f}));

  tape.give_back(std::move(*writer));
  EXPECT_TRUE(tape.taken(4, false).has_value());
}

TEST(ProgramAudio, AnswersTheNewestFramesUntilTheTapeStaysStill) {
  ProgramTape tape = ProgramTape::with_room(64);
  auto writer = tape.taken(64, true);
  ProgramAudio audio(tape.reader());
  std::vector<float> out(8);
  EXPECT_FALSE(audio.newest(out));  // nothing yet
  std::vector<float> block = counting(0, 64);
  writer->write(block, 2, 1'000'000'000);
  EXPECT_TRUE(audio.newest(out));
  EXPECT_EQ(out[0], 56.0f);  // frames 28..31
  EXPECT_EQ(out[7], 63.0f);
  for (int i = 0; i < 7; ++i) EXPECT_TRUE(audio.newest(out)) << i;
  EXPECT_FALSE(audio.newest(out));
  writer->write(block, 2, 1'001'000'000);
  EXPECT_TRUE(audio.newest(out));
}

TEST(SumWriters, WriteOnlyTapesSomeoneAskedFor) {
  auto tapes = std::make_shared<SumTapes>();
  SumWriters writers(tapes);
  std::vector<float> block(16, 0.25f);
  writers.write(2, block, 2, 1'000'000'000, 8);  // nobody reads slot 2: nothing made
  EXPECT_FALSE(tapes->existing(2).has_value());
  ProgramTape two = tapes->tape(2);
  writers.write(2, block, 2, 1'000'000'000, 8);
  EXPECT_EQ(two.reader().written(), 8u);
  writers.give_back();
  EXPECT_TRUE(two.taken(8, false).has_value());
}

}  // namespace
}  // namespace ovanti_mix

#include "ovanti-zelmor/audio/worker/chained.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "ovanti-mix/tests/rig.hpp"

namespace zelmor::worker {
namespace {

// Every device output takes a place while it plays; one more than there are
// places plays its mixes without its chain, until a place is let go.
TEST(ChainedTapes, PlacesAreTakenByNameAndFreedByForgetting) {
  ChainedTapes tapes(128);
  const ChainedTapes::Mix main{std::nullopt, 1.0f};
  for (std::size_t i = 0; i < ChainedTapes::kOutputs; ++i)
    ASSERT_TRUE(tapes.tape("out " + std::to_string(i), {&main, 1})) << i;
  // A name already there keeps its place, with its mixes replaced.
  const ChainedTapes::Mix half{std::nullopt, 0.5f};
  EXPECT_TRUE(tapes.tape("out 3", {&half, 1}));
  EXPECT_FALSE(tapes.tape("one too many", {&main, 1}));
  EXPECT_FALSE(tapes.active("out 3"));  // no worker has looked at its chain
  tapes.forget("out 3");
  EXPECT_TRUE(tapes.tape("one too many", {&main, 1}));
  EXPECT_FALSE(tapes.active("out 3"));
}

// An output given another list of mixes goes on writing its tape: a mix it
// loses fades out over 10 ms (480 frames) along the equal-power curve, one it
// gains fades in likewise, and a gain change ramps from where the gain stands.
TEST(ChainedWriters, AMixAnOutputLosesOrGainsFadesOnItsTape) {
  using namespace ovanti_mix::testing;
  Rig rig(2, 0.5f);
  rig.mixer.set_plan(ovanti_mix::MixPlan{{clock_in(1.0f)}, {}});
  auto tapes = std::make_shared<ChainedTapes>(kBlock);
  ChainedWriters writers(tapes, kBlock, 2, kRate);
  const ChainedTapes::Mix main{std::nullopt, 1.0f}, quieter{std::nullopt, 0.25f};
  std::optional<ovanti_mix::ProgramTape> tape = tapes->tape("room", {&main, 1});
  ASSERT_TRUE(tape);
  tapes->reading("room", true);
  const ovanti_tape::audio::TapeReader reader = tape->reader();
  // The left channel as the tape holds it, a block at a time.
  std::vector<float> heard;
  auto blocks = [&](int n) {
    for (int b = 0; b < n; ++b) {
      for (int tries = 0; !rig.step(); ++tries) ASSERT_LT(tries, 100);
      writers.write(rig.mixer, host_of(rig.mixer.position()));
      std::vector<float> block(2 * kBlock);
      ASSERT_EQ(reader.read(heard.size(), block), kBlock);
      for (std::uint32_t f = 0; f < kBlock; ++f) heard.push_back(block[2 * f]);
    }
  };
  blocks(20);
  // The first blocks ramp the clock in; by now main is 0.5 throughout.
  const std::size_t lost = heard.size();
  ASSERT_FLOAT_EQ(heard[lost - 1], 0.5f);
  tapes->tape("room", {});
  blocks(8);
  const std::size_t gained = heard.size();
  tapes->tape("room", {&main, 1});
  blocks(8);
  const std::size_t lowered = heard.size();
  tapes->tape("room", {&quieter, 1});
  blocks(8);
  const double quarter = std::numbers::pi / 4;
  EXPECT_NEAR(heard[lost + 240], 0.5 * std::cos(quarter), 1e-4);
  EXPECT_FLOAT_EQ(heard[lost + 480], 0.0f);
  EXPECT_NEAR(heard[gained + 240], 0.5 * std::sin(quarter), 1e-4);
  EXPECT_FLOAT_EQ(heard[gained + 480], 0.5f);
  EXPECT_FLOAT_EQ(heard[lowered + 480], 0.125f);
  for (std::size_t i = lost; i < heard.size(); ++i) ASSERT_LT(std::abs(heard[i] - heard[i - 1]), 0.005f) << i;
}

}  // namespace
}  // namespace zelmor::worker

#include "ovanti-zelmor/audio/worker/chained.hpp"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace zelmor::worker

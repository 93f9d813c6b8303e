// The steady cell: both groups wanted until decided, each group decided by
// its own addresses, and one wake-up each time the clock turns wanted.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "ovanti-zelmor/shell/steady/steady.hpp"

namespace zelmor::steady {
namespace {

struct Exactly final : Takers {
  std::set<std::string, std::less<>> taken;
  mutable std::vector<std::string> asked;
  bool takes(std::string_view address) const override {
    asked.emplace_back(address);
    return taken.contains(address);
  }
};

TEST(Steady, EachGroupIsDecidedByItsOwnAddressesStoppingAtTheFirstTaker) {
  struct Case {
    std::set<std::string, std::less<>> taken;
    Decision decision;
    std::size_t asked;
  } cases[] = {
      {{}, {false, false}, 7},
      {{"/zelmor/local/clock/bpm"}, {true, false}, 1 + 3},
      {{"/zelmor/local/clock/running"}, {true, false}, 4 + 3},
      {{"/zelmor/local/audio/main/onset"}, {false, true}, 4 + 3},
      {{"/zelmor/local/clock/beat", "/zelmor/local/audio/main/level"}, {true, true}, 2 + 1},
      // Neither group answers to an address of its family that it does not publish.
      {{"/zelmor/local/clock/", "/zelmor/local/audio/main/"}, {false, false}, 7},
  };
  for (const Case& c : cases) {
    Exactly takers;
    takers.taken = c.taken;
    EXPECT_EQ(decide(takers), c.decision) << *c.taken.begin();
    EXPECT_EQ(takers.asked.size(), c.asked);
  }
}

TEST(Steady, BothGroupsAreWantedUntilDecidedAndTheClockWakesItsThreadOncePerTurnToWanted) {
  Wanted wanted;
  EXPECT_TRUE(wanted.clock && wanted.audio);
  auto wake = std::make_shared<Wake>();
  wanted.attach(wake);
  auto rung = [&] { return wake->wait_until(std::chrono::steady_clock::now()); };

  publish(wanted, {true, false});  // wanted already: no wake
  EXPECT_TRUE(wanted.clock);
  EXPECT_FALSE(wanted.audio);
  EXPECT_FALSE(rung());
  publish(wanted, {false, true});
  EXPECT_FALSE(wanted.clock);
  EXPECT_TRUE(wanted.audio);
  EXPECT_FALSE(rung());
  publish(wanted, {true, true});
  publish(wanted, {true, true});
  publish(wanted, {true, false});
  EXPECT_TRUE(rung());
  EXPECT_FALSE(rung());  // one ring, however many decisions found it wanted since

  // A dropped wake-up is no longer rung, and the cell does not keep it.
  wake.reset();
  publish(wanted, {false, false});
  publish(wanted, {true, false});
  EXPECT_TRUE(wanted.clock);
}

}  // namespace
}  // namespace zelmor::steady

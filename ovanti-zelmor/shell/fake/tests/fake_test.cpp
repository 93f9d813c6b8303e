/*
 * Drives FakeDevice through simulated time and checks the messages of chosen ticks. The helper
 * at() advances a device to a given time and hands back its last tick, and values() turns that
 * tick into a map from signal name to float. A device keeps its time between calls, so a test's
 * checks must run in rising time order.
 */
#include "ovanti-zelmor/shell/fake/fake.hpp"

#include <gtest/gtest.h>

#include <map>

namespace zelmor::fake {
namespace {

using ovanti_osc::types::Message;

// Cuts prefix.size() characters off the address without comparing them, so the caller must pass
// the prefix the messages really carry. Arguments that are not floats, such as the int32 of "seq",
// are left out of the map.
std::map<std::string, float> values(const std::vector<Message>& messages, std::string_view prefix) {
  std::map<std::string, float> out;
  for (const Message& m : messages) {
    if (const auto* f = std::get_if<float>(&m.args.at(0))) out[m.address.substr(prefix.size())] = *f;
  }
  return out;
}

// Runs ticks of 1/60 s until the simulated time reaches `t`.
std::vector<Message> at(FakeDevice& device, double t) {
  // Stays empty when the device has already reached `t`, because no tick runs then. The 1e-9
  // absorbs the rounding of summed 1/60 steps, which could otherwise cause one tick too many.
  std::vector<Message> last;
  while (device.time() + 1e-9 < t) last = device.tick(1.0 / 60);
  return last;
}

TEST(FakeDevice, StillStandsStill) {
  FakeDevice device("quest", Pattern::Still);
  auto first = device.tick(1.0 / 60);
  // The 39 signals and "seq"; the first press is not due until 2 s.
  ASSERT_EQ(first.size(), 40u);
  EXPECT_EQ(first.back().address, "/zelmor/quest/seq");
  EXPECT_EQ(first.back().args.at(0), ovanti_osc::types::Value(std::int32_t{1}));
  auto v = values(first, "/zelmor/quest/");
  EXPECT_EQ(v.at("head/quat/w"), 1.0f);
  EXPECT_EQ(v.at("controller/quat/w"), 1.0f);
  EXPECT_EQ(v.at("head/n/yaw"), 0.5f);
  EXPECT_EQ(v.at("head/n/x"), 0.5f);
  EXPECT_EQ(v.at("head/n/z"), 0.5f);
  EXPECT_EQ(v.at("controller/pos/x"), 0.3f);
}

TEST(FakeDevice, SweepMovesOneSignalAtATime) {
  FakeDevice device("quest", Pattern::Sweep);
  auto v = values(at(device, 1.0), "/zelmor/quest/");
  EXPECT_NEAR(v.at("head/n/yaw"), 1.0f, 1e-5);
  v = values(at(device, 2.5), "/zelmor/quest/");
  EXPECT_NEAR(v.at("head/n/pitch"), 0.5f, 1e-5);
  EXPECT_EQ(v.at("head/n/yaw"), 0.5f);
  // Only the clock matters here: by 33 s the sweep has come round to the signal it was moving at 1
  // s.
  at(device, 33.0);
  EXPECT_EQ(device.swept(), "head/n/yaw");
}

TEST(FakeDevice, CircleAtTwoSeconds) {
  FakeDevice device("Big Quest", Pattern::Circle);
  auto messages = at(device, 2.0);
  EXPECT_EQ(messages.front().address, "/zelmor/Big Quest/head/pos/x");
  auto v = values(messages, "/zelmor/Big Quest/");
  EXPECT_NEAR(v.at("head/pos/x"), 1.0f, 1e-4);
  EXPECT_NEAR(v.at("head/pos/z"), 0.0f, 1e-4);
  EXPECT_NEAR(v.at("head/yaw"), 90.0f, 1e-2);
  EXPECT_NEAR(v.at("head/n/yaw"), 1.0f, 1e-4);
  EXPECT_NEAR(v.at("head/n/speed"), 0.5236f, 1e-4);
  EXPECT_EQ(v.at("head/n/turn"), 0.25f);
}

TEST(FakeDevice, APressEveryTwoSeconds) {
  FakeDevice device("quest", Pattern::Still);
  int presses = 0;
  // Presses fall due at about 2, 4 and 6 s, which makes three within 6.5 s.
  for (int i = 0; i < 390; ++i) {  // 6.5 s
    for (const Message& m : device.tick(1.0 / 60)) presses += m.address == "/zelmor/quest/controller/a/press";
  }
  EXPECT_EQ(presses, 3);
}

TEST(Pattern, Words) {
  EXPECT_EQ(parse_pattern("circle"), Pattern::Circle);
  EXPECT_EQ(parse_pattern("Sweep"), std::unexpected(std::string("unknown pattern \"Sweep\" (sweep|circle|still)")));
  EXPECT_EQ(name(Pattern::Still), "Still");
}

}  // namespace
}  // namespace zelmor::fake

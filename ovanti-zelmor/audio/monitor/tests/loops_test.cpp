// The feedback check of a new output against the hub's captures: which
// captures bring the monitor's own sound back in, and which do not.
#include <gtest/gtest.h>

#include "ovanti-zelmor/audio/monitor/outputs.hpp"

namespace zelmor::monitor {
namespace {

TEST(FeedbackLoops, OnlyATapOfTheDeviceOrARecordingOfALoopbackItPlaysIntoLoops) {
  const std::vector<audio_dev::Device> devices = {
      {"Speakers", false, true, true},           {"My Loopback 2ch", true, true, false},
      {"Studio Interface", true, true, false},   {"Built-in Microphone", true, false, false},
      {"Built-in Speakers", false, true, false}, {"Cable", true, true, false},
  };
  const std::vector<std::string> loopbacks = {"Cable"};
  struct Case {
    std::string device;  // the output's device
    std::vector<std::pair<std::string, std::string>> sources;
    std::vector<std::string> why;
  };
  const std::vector<Case> cases = {
      {"Speakers",
       {{"local·music", "Speakers"}},
       {"local·music taps \"Speakers\", which the monitor plays on: it would come back in"}},
      {"My Loopback 2ch",
       {{"local·loop", "My Loopback 2ch"}},
       {"local·loop records \"My Loopback 2ch\", a loopback device the monitor plays into: it would come back in"}},
      {"Cable", {{"local·c", "Cable"}}, {"local·c records \"Cable\", a loopback device the monitor plays into: it would come back in"}},
      // An interface records its own input, which does not carry the monitor.
      {"Studio Interface", {{"local·mic", "Studio Interface"}}, {}},
      {"Built-in Speakers", {{"local·mic", "Built-in Microphone"}}, {}},
      // A device this machine lacks, and a name in another case, are no loop.
      {"Speakers", {{"local·x", "Nowhere"}, {"local·y", "speakers"}}, {}},
      // Two loops: both found, in the captures' order.
      {"Speakers",
       {{"local·b", "Speakers"}, {"local·a", "Speakers"}},
       {"local·b taps \"Speakers\", which the monitor plays on: it would come back in",
        "local·a taps \"Speakers\", which the monitor plays on: it would come back in"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    std::vector<std::string> why;
    for (const MonitorLoop& loop : loops(c.device, false, devices, loopbacks, c.sources)) {
      why.push_back(loop.sentence);
      EXPECT_EQ(loop.suggested, "all-except:this");
    }
    EXPECT_EQ(why, c.why);
  }
}

}  // namespace
}  // namespace zelmor::monitor

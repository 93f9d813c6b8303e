#include "ovanti-zelmor/osc/addr/addr.hpp"

#include <gtest/gtest.h>

namespace zelmor::addr {
namespace {

TEST(Normalise, NamesBecomeSegments) {
  struct Case {
    std::string name;
    std::string segment;
  };
  const std::string forty(40, 'a');
  for (const auto& c : std::vector<Case>{
           {"Crème Brûlée", "creme-brulee"},
           {"Straße", "strasse"},
           {"Æther Hall", "aether-hall"},
           {"  Hello, World!  ", "hello-world"},
           {"e\u0301", "e"},  // combining accent
           {"Łódź Œuvre þorn µ ﬁx", "lodz-oeuvre-thorn-u-fix"},
           {"Ðað", "dad"},
           {"ПРИВЕТ", "unnamed"},  // letters outside the table
           {"", "unnamed"},
           {"---", "unnamed"},
           {"a__b//c d", "a-b-c-d"},
           {"ABC-123", "abc-123"},
           {"a\xff"
            "b",
            "a-b"},  // a byte that is not UTF-8
           {forty, std::string(32, 'a')},
           {std::string(31, 'x') + " yz", std::string(31, 'x')},  // "-" would be the 32nd byte
           {std::string(30, 'x') + "ÆÆ", std::string(30, 'x') + "ae"},
       }) {
    EXPECT_EQ(normalise(c.name), c.segment) << c.name;
  }
}

TEST(Classify, CanonicalAndFamilies) {
  EXPECT_TRUE(is_canonical("/zelmor/local/"));
  EXPECT_FALSE(is_canonical("/zelmor/local"));
  EXPECT_TRUE(is_canonical("/zelmor/mesh/x"));
  struct Case {
    const char* address;
    const char* family;  // nullptr: none
    bool hub_made;
  };
  for (auto c : std::initializer_list<Case>{{"/zelmor/mesh/a1b2c3d4e5f6/midi/dev/cc/1", "midi", true},
                                            {"/zelmor/local/midi", nullptr, false},
                                            {"/zelmor/local/clock/bpm", "clock", true},
                                            {"/zelmor/local/dev/synth/x", "dev", false},
                                            {"/zelmor/local//x", nullptr, false},
                                            {"/zelmor/mesh/hub/", nullptr, false},
                                            {"/zelmor/synth/clock/x", nullptr, false},
                                            {"/other/local/pad/x", nullptr, false}}) {
    auto f = family(c.address);
    if (c.family == nullptr) {
      EXPECT_FALSE(f) << c.address;
    } else {
      EXPECT_EQ(f, c.family) << c.address;
    }
    EXPECT_EQ(is_hub_made(c.address), c.hub_made) << c.address;
  }
}

TEST(Classify, WhatTheNetworkMayNotSend) {
  for (auto allowed : {"/zelmor/hub/hello", "/zelmor/hub/bye", "/zelmor/my synth/surface", "/zelmor/hub",
                       "/elsewhere/local/x", "/zelmor/devices/x"})
    EXPECT_FALSE(is_refused_from_net(allowed)) << allowed;
  for (auto refused : {"/zelmor/hub/welcome", "/zelmor/hub/hello/x", "/zelmor/mesh/x/y", "/zelmor/local/x",
                       "/zelmor/Clock/x", "/zelmor/ DEV /x", "/zelmor/transport/play"})
    EXPECT_TRUE(is_refused_from_net(refused)) << refused;
}

TEST(Classify, DeviceNamesAHelloMayNotTake) {
  for (auto refused : {"HUB", "Local", "pad", " Clock ", "mesh", "MIDI"})
    EXPECT_TRUE(refuses_device(refused));
  for (auto taken : {"dev", "surface", "hubert", "my pad"}) EXPECT_FALSE(refuses_device(taken));
}

TEST(Twin, ShortAddressesGetTheirCanonicalTwin) {
  EXPECT_EQ(twin("/zelmor/My Synth/fader/1"), "/zelmor/local/dev/my-synth/fader/1");
  EXPECT_EQ(twin("/zelmor/x/"), "/zelmor/local/dev/x/");
  for (auto none : {"/zelmor/audio/x", "/zelmor/foo", "/zelmor/hub/hello", "/zelmor/local/x",
                    "/zelmor/Mesh!/x", "/other/x/y"})
    EXPECT_FALSE(twin(none)) << none;
}

TEST(Beside, MarksTheNameSegment) {
  EXPECT_EQ(beside("/zelmor/local/midi/keys/note/60", "2"), "/zelmor/local/midi/keys@2/note/60");
  EXPECT_EQ(beside("/zelmor/local/midi/keys", "2"), "/zelmor/local/midi/keys@2");
  EXPECT_EQ(beside("/zelmor/mesh/h1/audio/main/level", "r"), "/zelmor/mesh/h1/audio/main@r/level");
  for (auto none : {"/zelmor/local/midi/", "/zelmor/local/midi", "/zelmor/mesh/h1/audio", "/zelmor/dev/x/y"})
    EXPECT_FALSE(beside(none, "2")) << none;
}

TEST(Names, GivesUniqueSegmentsAndKeepsThem) {
  Names names;
  EXPECT_EQ(names.name("a", "Pad"), "pad-2");
  EXPECT_EQ(names.name("b", "Pad"), "pad-3");
  EXPECT_EQ(names.name("c", "Launch Control"), "launch-control");
  EXPECT_EQ(names.name("d", "Launch Control"), "launch-control-2");
  EXPECT_EQ(names.name("e", "Hub"), "hub-2");
  EXPECT_EQ(names.name("f", "ПРИВЕТ"), "unnamed");
  EXPECT_EQ(names.name("g", "???"), "unnamed-2");
  // A known key keeps its name whatever it is called now.
  EXPECT_EQ(names.name("c", "Something Else"), "launch-control");
}

TEST(Names, PinReassignsFromTheCurrentName) {
  Names names;
  names.name("a", "Synth");
  names.name("b", "Synth");
  EXPECT_EQ(names.pin("a", "Synth"), "synth");  // its old name comes back
  EXPECT_EQ(names.pin("a", "Bass"), "bass");
  EXPECT_EQ(names.name("c", "Synth"), "synth");  // given up by the pin
  EXPECT_EQ(names.pairs(), (Names::Pairs{{"b", "synth-2"}, {"a", "bass"}, {"c", "synth"}}));
}

TEST(Names, NumberedNamesStayWithin32Bytes) {
  std::string base(32, 'x');
  Names::Pairs pairs{{"k", base}};
  EXPECT_EQ(Names::free(pairs, base), std::string(30, 'x') + "-2");
  std::string dashed = std::string(29, 'x') + "-yy";  // the cut ends on "-"
  EXPECT_EQ(Names::free({{"k", dashed}}, dashed), std::string(29, 'x') + "-2");
  Names::Pairs many;
  for (int n = 2; n <= 9; ++n) many.emplace_back("k", base.substr(0, 30) + "-" + std::to_string(n));
  many.emplace_back("k", base);
  EXPECT_EQ(Names::free(many, base), std::string(29, 'x') + "-10");
}

}  // namespace
}  // namespace zelmor::addr

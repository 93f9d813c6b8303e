#include <gtest/gtest.h>

#include "ovanti-midi/names.hpp"

namespace {

using ovanti_midi::name_matches;

TEST(NameMatches, AnyPartInAnyCase) {
  struct C {
    const char* name;
    const char* wanted;
    bool match;
  };
  const C cases[] = {
      {"Launch Control XL", "launch control xl", true},
      {"Launch Control XL", "CONTROL", true},
      {"Launch Control XL", "xl launch", false},
      {"Launch Control XL", "l xl", true},
      {"Launch Control XL", "", true},
      {"", "", true},
      {"XL", "XL 3", false},
      {"Launch Control XL", "*", false},
      {"ÉCLAIR Pads", "éclair", true},
      {"Клавиши", "КЛАВ", true},
      {"ΚΛΕΙΔΙ", "κλει", true},
  };
  for (const C& c : cases) EXPECT_EQ(name_matches(c.name, c.wanted), c.match) << c.name << " / " << c.wanted;
}

TEST(NameMatches, BytesThatAreNotTextStayAsTheyAre) {
  EXPECT_TRUE(name_matches("port \xFF A", "\xFF a"));
}

}  // namespace

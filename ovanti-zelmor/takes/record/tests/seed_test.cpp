// The controller state a take starts with, through the MIDI layer's own
// splitter and packet decoder.
#include <gtest/gtest.h>

#include "ovanti-zelmor/takes/record/seed.hpp"

namespace zelmor::takes {
namespace {

using ovanti_osc::types::Bytes;
using ovanti_osc::types::Message;
using ovanti_osc::types::Value;

Message raw(const std::string& device, Bytes bytes) {
  return Message("/zelmor/local/midi/" + device + "/raw", {Value(std::move(bytes))});
}
Message ump(const std::string& device, Bytes bytes) {
  return Message("/zelmor/local/midi/" + device + "/ump", {Value(std::move(bytes))});
}

struct SeedFixture {
  Seeds seeds;
  Origin origin{"local\u00B7keys", std::nullopt};
  bool raw_unit(const std::string& device, Bytes bytes) { return seeds.unit(device, false, raw(device, std::move(bytes)), origin); }
  bool ump_unit(const std::string& device, Bytes bytes) { return seeds.unit(device, true, ump(device, std::move(bytes)), origin); }
  std::vector<std::pair<std::string, Bytes>> seeded() const {
    std::vector<std::pair<std::string, Bytes>> out;
    for (const auto& [o, m] : seeds.seed()) out.emplace_back(m.address, std::get<Bytes>(m.args.front()));
    return out;
  }
};

using Seeded = std::vector<std::pair<std::string, Bytes>>;

TEST(Seeds, NotesControllersAndWhatIsNeverKept) {
  SeedFixture f;
  EXPECT_FALSE(f.seeds.unit("keys", false, Message("/zelmor/local/midi/keys/raw", {Value(1.0f)}), f.origin));
  EXPECT_TRUE(f.raw_unit("keys", {0x90, 60, 100, 0x90, 62, 90}));  // two notes on
  EXPECT_TRUE(f.raw_unit("keys", {0xA0, 60, 30}));                  // pressure on the first
  EXPECT_TRUE(f.raw_unit("keys", {0x80, 62, 0}));                   // the second off
  EXPECT_TRUE(f.raw_unit("keys", {0x90, 64, 80, 64, 0}));           // on and off by velocity 0
  for (std::uint8_t v : {10, 20, 30}) f.raw_unit("keys", {0xB0, 7, v});
  f.raw_unit("keys", {0xB0, 96, 1});  // data increment: never kept
  EXPECT_EQ(f.seeded(), (Seeded{{"/zelmor/local/midi/keys/raw", {0x90, 60, 100}},
                                {"/zelmor/local/midi/keys/raw", {0xA0, 60, 30}},
                                {"/zelmor/local/midi/keys/raw", {0xB0, 7, 30}}}));
  // a second take later starts from the state in force then
  f.raw_unit("keys", {0x80, 60, 0});
  EXPECT_EQ(f.seeded(), (Seeded{{"/zelmor/local/midi/keys/raw", {0xB0, 7, 30}}}));
}

TEST(Seeds, ParametersComeFirstWithTheirSelection) {
  SeedFixture f;
  f.raw_unit("keys", {0xB0, 101, 0, 100, 0, 6, 12});  // RPN 0 = 12
  f.raw_unit("keys", {0xB1, 101, 127, 100, 127});     // the null parameter on channel 2
  f.raw_unit("keys", {0xB1, 6, 5});                   // not kept as a parameter
  EXPECT_EQ(f.seeded(), (Seeded{{"/zelmor/local/midi/keys/raw", {0xB0, 101, 0}},
                                {"/zelmor/local/midi/keys/raw", {0xB0, 100, 0}},
                                {"/zelmor/local/midi/keys/raw", {0xB0, 6, 12}},
                                {"/zelmor/local/midi/keys/raw", {0xB0, 101, 0}},
                                {"/zelmor/local/midi/keys/raw", {0xB0, 100, 0}},
                                {"/zelmor/local/midi/keys/raw", {0xB1, 101, 127}},
                                {"/zelmor/local/midi/keys/raw", {0xB1, 100, 127}}}));
  // an NRPN selected after the RPN takes the next data entry
  SeedFixture g;
  g.raw_unit("keys", {0xB0, 101, 0, 100, 0, 99, 1, 98, 2, 6, 64});
  const auto items = g.seeded();
  ASSERT_GE(items.size(), 3u);
  EXPECT_EQ(items[0].second, (Bytes{0xB0, 99, 1}));
  EXPECT_EQ(items[1].second, (Bytes{0xB0, 98, 2}));
  EXPECT_EQ(items[2].second, (Bytes{0xB0, 6, 64}));
}

TEST(Seeds, UmpUnitsAndDevicesThatAlsoSendBytes) {
  SeedFixture f;
  const Bytes cc{0x20, 0xB0, 0x07, 0x40};  // MIDI 1.0 in a packet
  EXPECT_TRUE(f.ump_unit("pads", cc));
  EXPECT_TRUE(f.ump_unit("pads", {0x20, 0xB0, 0x07, 0x40, 0x20, 0xB0, 0x08, 0x40}));  // two packets: not kept
  EXPECT_TRUE(f.raw_unit("pads", {0xB0, 1, 2}));
  EXPECT_FALSE(f.ump_unit("pads", {0x20, 0xB0, 0x09, 0x40}));  // after bytes: neither kept nor recorded
  // a second device interleaves by when its state was set
  f.ump_unit("synth", {0x40, 0x90, 60, 0, 0x80, 0, 0, 0});
  f.ump_unit("synth", {0x40, 0x80, 61, 0, 0, 0, 0, 0});  // another note off
  EXPECT_EQ(f.seeded(), (Seeded{{"/zelmor/local/midi/pads/ump", cc},
                                {"/zelmor/local/midi/pads/raw", {0xB0, 1, 2}},
                                {"/zelmor/local/midi/synth/ump", {0x40, 0x90, 60, 0, 0x80, 0, 0, 0}}}));
  f.ump_unit("synth", {0x40, 0x80, 60, 0, 0, 0, 0, 0});
  EXPECT_EQ(f.seeded().size(), 2u);
}

}  // namespace
}  // namespace zelmor::takes

// The records that the hub's files hold, read from TOML with the JSON rules.
#include <gtest/gtest.h>

#include "ovanti-serial/toml.hpp"
#include "zelmor-api/layers/takes.hpp"
#include "zelmor-api/state/destinations.hpp"
#include "zelmor-api/state/recorder.hpp"

namespace zelmor_api::state {
namespace {

// Drops everything from_toml returns besides the value, so a case can compare the result directly
// with a record. An error is passed on unchanged for the tests that look at its text.
template <class T>
ovanti_base::Result<T> read(std::string_view text) {
  auto read = ovanti_serial::from_toml<T>(text);
  if (!read) return std::unexpected(read.error());
  return read->value;
}

TEST(TomlRecords, TakeVideoTablesTakeAnySubsetOfKeys) {
  TakeVideo main_only;
  main_only.output = "main";
  EXPECT_EQ(read<TakeVideo>("output = \"main\"\n"), main_only);
  // Keys left out keep their defaults, here zeros and no last field, and the unknown key "other"
  // is passed over without an error.
  EXPECT_EQ(
      read<TakeVideo>("output = \"main\"\nfile = \"main.mp4\"\nfps = 30\naudio = \"main\"\nother = 1\n"),
      (TakeVideo{"main", "main.mp4", 0, 0, 30, 0, 0, "main", 0, std::nullopt}));
  auto refused = read<TakeVideo>("width = \"wide\"\n");
  ASSERT_FALSE(refused);
  // The column counts from 1 and points at the value, not the key: "width = " takes eight
  // characters, so the string starts at column 9.
  EXPECT_EQ(refused.error().to_string(), R"(line 1, column 9: invalid type: string "wide", expected u32)");
}

TEST(TomlRecords, MidiPortAndRewriteInRoutingFiles) {
  // Unlike the tables above, this record has a required key, port. The omitted virtual reads as
  // false and the omitted protocol as midi1.
  EXPECT_EQ(read<MidiPort>("port = \"IAC\"\nclock = \"thru\"\n"),
            (MidiPort{"IAC", false, MidiClock::thru, MidiProtocol::midi1}));
  auto refused = read<MidiPort>("virtual = true\n");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().to_string().find("missing field `port`"), std::string::npos);
  // The integer 0 is accepted beside 1.5 in an array of floats.
  EXPECT_EQ(read<Rewrite>("from = \"/a/\"\nto = \"/b/\"\nrange = [0, 1.5]\n"),
            (Rewrite{"/a/", "/b/", std::array<float, 2>{0, 1.5f}, false}));
  auto no_from = read<Rewrite>("to = \"/b/\"\n");
  ASSERT_FALSE(no_from);
  EXPECT_NE(no_from.error().to_string().find("missing field `from`"), std::string::npos);
}

TEST(TomlRecords, TakeLayersAndSettings) {
  layers::TakeLayers expected;
  expected.vibe = "warm";
  EXPECT_EQ(read<layers::TakeLayers>("vibe = \"warm\"\nfoo = 1\n"), expected);
  EXPECT_EQ(read<RecordSettings>("video = false\nvideo_cap = \"1440p\"\n"),
            (RecordSettings{false, VideoCap::p1440}));
  // The file spells the variants its own way, 1440p for VideoCap::p1440, and the refusal lists
  // those spellings.
  auto refused = read<RecordSettings>("video = true\nvideo_cap = \"4k\"\n");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().to_string().find("unknown variant `4k`, expected one of `1080p`, `1440p`, `off`"),
            std::string::npos);
}

}  // namespace
}  // namespace zelmor_api::state

/*
 * Pins the byte layouts of control messages and datagrams, and the clock arithmetic that goes with
 * them. Most tests encode a value, check its size or single bytes and read it back; others damage
 * a byte or cut the end and expect a refusal. Control messages are read through read_control,
 * datagram headers through UnitHeader::read. The tests share constants and two small helpers but
 * no changing state, so their order does not matter.
 */
#include "zelmor-mesh/session_wire.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "zelmor-mesh/signals.hpp"

namespace zelmor_mesh::session {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::int64_t kTop = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kBottom = std::numeric_limits<std::int64_t>::min();

// Encodes to 61 bytes: a head of 11, then segments at offsets 11 and 36. The leading numbers are
// negative in one and the largest int64 in the other, which covers sign and full width.
TempoMap two_segments() {
  return {{{-5, 0, 1.5, 120, true}, {kTop, 0, 9, 90.25, false}}, 3};
}

// Overwrites eight bytes, high byte first: i = 0 shifts by 56, i = 7 by 0. The caller must make
// sure that eight bytes exist from `at` on.
void put_f64(Bytes& bytes, std::size_t at, double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  for (std::size_t i = 0; i < 8; ++i) bytes[at + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
}

TEST(SessionWire, TempoMapLayout) {
  const TempoMap empty{{}, 4};
  const Bytes bytes = empty.encode();
  ASSERT_EQ(bytes.size(), 11u);
  EXPECT_EQ(TempoMap::decode(bytes), empty);

  const TempoMap map = two_segments();
  Bytes wire = map.encode();
  ASSERT_EQ(wire.size(), 11u + 25 * 2);
  EXPECT_EQ(wire[35], 1) << "the writer sends playing as 1";
  EXPECT_EQ(read_control(wire), Control(map));

  wire[35] = 7;  // any value other than 0 plays
  EXPECT_TRUE(std::get<TempoMap>(*read_control(wire)).segments[0].playing);
  Bytes longer = wire;
  longer.push_back(0xEE);
  EXPECT_EQ(read_control(longer), Control(map)) << "bytes after the last segment are ignored";
  wire.pop_back();
  EXPECT_FALSE(read_control(wire)) << "a count the length does not hold";

  // The count is the single byte at offset 10, so 300 segments are cut to 255 and the other 45 are
  // not written.
  TempoMap many{std::vector<MapSegment>(300, MapSegment{1, 0, 2, 100, true}), 4};
  const Bytes cut = many.encode();
  EXPECT_EQ(cut[10], 255);
  EXPECT_EQ(cut.size(), 11u + 25 * 255);
}

TEST(SessionWire, NonFiniteFloatsAreRefused) {
  const Bytes map = two_segments().encode();
  // Offset 2 is the double in the head; + 8 and + 16 are the two doubles inside each 25-byte
  // segment.
  for (const std::size_t at : {2u, 11u + 8, 11u + 16, 36u + 8, 36u + 16}) {
    for (const double bad : {kNan, kInf, -kInf}) {
      Bytes bytes = map;
      put_f64(bytes, at, bad);
      EXPECT_FALSE(read_control(bytes)) << "offset " << at << " holding " << bad;
    }
  }
  const Bytes proposal = propose_message({Change::Tempo, 8, 130});
  for (const std::size_t at : {2u, 11u}) {
    for (const double bad : {kNan, kInf, -kInf}) {
      Bytes bytes = proposal;
      put_f64(bytes, at, bad);
      EXPECT_FALSE(read_control(bytes)) << "proposal offset " << at;
    }
  }
}

TEST(SessionWire, ProposalLayout) {
  const Bytes tempo = propose_message({Change::Tempo, 8, 130});
  ASSERT_EQ(tempo.size(), 19u);
  EXPECT_EQ(tempo[10], 1) << "a change goes as its number plus one";
  EXPECT_EQ(read_control(tempo), Control(Proposal{Change::Tempo, 8, 130}));
  EXPECT_EQ(read_control(propose_message({Change::Start, 2, 55})), Control(Proposal{Change::Start, 2, 0}))
      << "start and stop carry 0";
  EXPECT_EQ(read_control(propose_message({Change::Beat, 2, 5})), Control(Proposal{Change::Beat, 2, 5}));

  Bytes short_one = tempo;
  short_one.pop_back();
  EXPECT_FALSE(read_control(short_one));
  for (const std::uint8_t change : {0, 6}) {
    Bytes bytes = tempo;
    bytes[10] = change;
    EXPECT_FALSE(read_control(bytes)) << int{change};
  }
}

TEST(SessionWire, SmallKinds) {
  struct Case {
    Bytes bytes;
    std::optional<Control> read;
  };
  // Byte 0 is 1 in each accepted case, byte 1 picks the kind, and kinds 5, 8 and 9 also need a
  // marker of 1. Spare bytes at the end are ignored, as in {1, 5, 1, 2, 9}. Missing ones are
  // refused, except that kind 8 without its value reads as Part{0}, as it does with the value 5.
  const Case cases[] = {
      {{1, 4, 0x12, 0x34}, Control(Withdraw{0x1234})},
      {{1, 4, 0x12}, std::nullopt},
      {{1, 5, 0, 1}, std::nullopt},
      {{1, 5, 1, 0}, Control(CodecAsk{std::nullopt})},
      {{1, 5, 1, 2, 9}, Control(CodecAsk{2})},
      {{1, 8, 1}, Control(Part{0})},
      {{1, 8, 1, 1}, Control(Part{1})},
      {{1, 8, 1, 5, 1}, Control(Part{0})},
      {{1, 8, 0, 1}, std::nullopt},
      {{1, 8}, std::nullopt},
      {{2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, std::nullopt},
      {{1, 10, 1, 1}, std::nullopt},
      {{1, 0, 1, 1}, std::nullopt},
      {{1}, std::nullopt},
      {{}, std::nullopt},
      {{1, 7}, std::nullopt},
      {{1, 9, 1, 0}, Control(Wants{})},
      {{1, 9, 0, 0}, std::nullopt},
      {{1, 9, 1, 1, 0, 3, 'a', 'b'}, std::nullopt},
      {{1, 9, 1, 1, 0, 2, 0xC3, 0x28}, std::nullopt},
      {{1, 9, 1, 1, 0, 2, 'a', 'b', 0xFF}, Control(Wants{{"ab"}})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_control(c.bytes), c.read) << ::testing::PrintToString(c.bytes);
  }

  const Bytes part = part_message(1);
  EXPECT_EQ(part, (Bytes{1, 8, 1, 1}));
  // 0 means no codec on the wire: the table reads these same bytes as CodecAsk{std::nullopt}.
  EXPECT_EQ(codec_ask_message(0), (Bytes{1, 5, 1, 0}));
  const std::vector<std::string> rules{"/a/*", "", "/é"};
  EXPECT_EQ(read_control(signals::wants(rules)), Control(Wants{rules}));
}

TEST(SessionWire, LossReport) {
  Bytes report = feedback::report(1, 0xBEEF, 10, 2, 0xFFFFFFFF);
  ASSERT_EQ(report.size(), 17u);
  EXPECT_EQ(read_control(report), Control(Report{0xBEEF, 10, 2, 0xFFFFFFFF}));
  report[2] = 0;
  EXPECT_FALSE(read_control(report)) << "marker 0";
  report[2] = 1;
  report.pop_back();
  EXPECT_FALSE(read_control(report));
}

TEST(SessionWire, UnitHeaderAndTiming) {
  const UnitHeader header{kBottom, -2.5, 0xDEADBEEF, 0xABCD, 1, 2, 0x40};
  std::array<std::uint8_t, 24> bytes{};
  header.write(bytes);
  // One byte holds two numbers, version 1 in the high half and kind 2 in the low half.
  EXPECT_EQ(bytes[0], 0x12);
  EXPECT_EQ(UnitHeader::read(bytes), header);
  EXPECT_FALSE(UnitHeader::read(std::span(bytes).first(23)));
  bytes[0] = 0x21;
  EXPECT_FALSE(UnitHeader::read(bytes)) << "header version 2";

  const auto ping = ping_datagram(-7, 3.25, 0xFFFFFFFFFFFFFFFF);
  EXPECT_EQ(ping[0], 0x11);
  const auto read_ping = UnitHeader::read(ping);
  ASSERT_TRUE(read_ping);
  EXPECT_EQ(read_ping->kind, 1);
  EXPECT_EQ(read_ping->mesh, -7);
  EXPECT_EQ(read_ping->beat, 3.25);

  std::array<std::uint8_t, 32> odd{};
  for (std::size_t i = 0; i < odd.size(); ++i) odd[i] = static_cast<std::uint8_t>(0xA0 + i);
  const auto answer = answer_datagram(100, 1, odd, kTop);
  EXPECT_EQ(answer[0], 0x12);
  EXPECT_TRUE(std::equal(odd.begin() + 24, odd.end(), answer.begin() + 24)) << "bytes 24 to 31 echoed";
  EXPECT_EQ(UnitHeader::read(answer)->mesh, 100);
  // The last argument follows the echoed bytes, high byte first: kTop starts with 0x7F, and low
  // byte first would give 0xFF.
  EXPECT_EQ(answer[32], 0x7F);
}

TEST(SessionWire, TimesSaturate) {
  EXPECT_EQ(mesh_time(std::numeric_limits<std::uint64_t>::max(), 0), kTop);
  EXPECT_EQ(mesh_time(std::numeric_limits<std::uint64_t>::max(), kBottom), kTop);
  // Clamping has to wait for the full sum: limiting the first argument to kTop before adding would
  // give kTop - 20.
  EXPECT_EQ(mesh_time(static_cast<std::uint64_t>(kTop) + 10, -20), kTop - 10);
  EXPECT_EQ(mesh_time(5, kTop), kTop);
  EXPECT_EQ(mesh_time(0, kBottom), kBottom);
  EXPECT_EQ(mesh_time(10, -3), 7);
  EXPECT_EQ(add_saturating(kBottom, -1), kBottom);
  EXPECT_EQ(age(5, 9), 0u);
  EXPECT_EQ(age(9, 5), 4u);
  EXPECT_EQ(round_saturating(kNan), 0);
  EXPECT_EQ(round_saturating(kInf), kTop);
  EXPECT_EQ(round_saturating(-kInf), kBottom);
  // Halves round away from zero; rounding to even would give -2.
  EXPECT_EQ(round_saturating(-2.5), -3);
}

}  // namespace
}  // namespace zelmor_mesh::session

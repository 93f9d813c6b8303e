/*
 * Pins the wire format byte for byte, then the number and clock conversions that feed it. Expected
 * datagrams are put together from hand-written pieces, a header of key and length followed by the
 * value, so encoder and decoder are each held against fixed bytes and not merely against each
 * other. Malformed input is covered too: some of it is kept as unknown entries and some fails the
 * whole decode.
 */
#include "ovanti-link/wire.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ovanti-link/clock.hpp"
#include "ovanti-link/timeline.hpp"

namespace ovanti_link::wire {
namespace {

Bytes bytes(std::initializer_list<int> list) {
  Bytes out;
  for (int b : list) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The parameter takes exactly eight characters plus the closing zero, so a literal of another
// length does not compile. The zero is not copied.
NodeId id(const char (&text)[9]) {
  NodeId n;
  for (int i = 0; i < 8; ++i) n.bytes[i] = static_cast<std::uint8_t>(text[i]);
  return n;
}

// Four key bytes, then the length as 32 bits with the highest byte first. The length is passed in
// and not taken from a value, so a test can announce more bytes than it supplies.
Bytes header(const char (&k)[5], int length) {
  return bytes({k[0], k[1], k[2], k[3], (length >> 24) & 255, (length >> 16) & 255, (length >> 8) & 255, length & 255});
}

const Bytes kTimeline = header("tmln", 24) + bytes({0, 0, 0, 0, 0, 7, 0xa1, 0x20,                    // 500000
                                                    0, 0, 0, 0, 0, 0x16, 0xe3, 0x60,                  // 1500000
                                                    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff});  // -1
const Bytes kSession = header("sess", 8) + bytes({'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'});
const Bytes kEndpoint = header("mep4", 6) + bytes({192, 168, 1, 5, 0x51, 0x48});
const Bytes kStartStop = header("stst", 17) + bytes({1, 0, 0, 0, 0, 0, 0, 0, 2, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe});
const Bytes kPing = header("__ht", 8) + bytes({0, 0, 0, 0, 0, 0, 1, 0});
const Bytes kGhost = header("__gt", 8) + bytes({0x80, 0, 0, 0, 0, 0, 0, 0});
const Bytes kPrev = header("_pgt", 8) + bytes({0, 0, 0, 0, 0, 0, 0, 9});
const Bytes kOdd = header("zzzz", 3) + bytes({1, 2, 3});

TEST(Payload, EveryEntryByteForByte) {
  struct Case {
    Bytes wire;
    Entry entry;
  };
  const Case cases[] = {
      {kTimeline, entry::Timeline{{500000, 1500000, -1}}},
      {kSession, entry::Session{id("ABCDEFGH")}},
      {kEndpoint, entry::Endpoint{{{192, 168, 1, 5}, 20808}}},
      {kStartStop, entry::StartStop{{true, 2, -2}}},
      {kPing, entry::PingTime{256}},
      {kGhost, entry::SessionTime{std::numeric_limits<std::int64_t>::min()}},
      {kPrev, entry::PrevSessionTime{9}},
      {kOdd, entry::Unknown{key("zzzz"), bytes({1, 2, 3})}},
  };
  // Each case runs both ways, so a mistake made alike in encoder and decoder still shows against
  // the fixed bytes.
  for (const Case& c : cases) {
    Bytes out;
    encode_payload({c.entry}, out);
    EXPECT_EQ(out, c.wire);
    auto back = decode_payload(c.wire);
    ASSERT_TRUE(back.has_value());
    ASSERT_EQ(back->size(), 1u);
    EXPECT_EQ(back->front(), c.entry);
  }
  // Entries back to back keep their order, repeats included.
  const Bytes all = kSession + kOdd + kSession;
  auto decoded = decode_payload(all);
  ASSERT_TRUE(decoded.has_value());
  ASSERT_EQ(decoded->size(), 3u);
  Bytes again;
  encode_payload(*decoded, again);
  EXPECT_EQ(again, all);
  EXPECT_TRUE(decode_payload({})->empty());
}

TEST(Payload, WrongLengthsBecomeUnknownAndOverrunsFail) {
  // A known key with a length one short or one over is not an error. The entry is kept as unknown
  // and decoding goes on.
  for (int length : {23, 25}) {
    const Bytes b = header("tmln", length) + Bytes(static_cast<std::size_t>(length), 0);
    auto d = decode_payload(b);
    ASSERT_TRUE(d.has_value());
    EXPECT_TRUE(std::holds_alternative<entry::Unknown>(d->front())) << length;
  }
  for (const char* k : {"sess", "__ht"}) {
    const Bytes b = header({k[0], k[1], k[2], k[3], 0}, 0);
    auto d = decode_payload(b);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->front(), Entry(entry::Unknown{key({k[0], k[1], k[2], k[3], 0}), {}}));
  }
  // A stray stst byte of 2 reads as playing.
  Bytes two = kStartStop;
  // Index 8 is the first byte after the four key and four length bytes, which is the playing flag.
  two[8] = 2;
  EXPECT_TRUE(std::get<entry::StartStop>(decode_payload(two)->front()).value.playing);

  // Fewer than 8 bytes cannot hold an entry header, so no key is available and the error carries
  // 0.
  for (int stray = 1; stray <= 7; ++stray) {
    EXPECT_EQ(decode_payload(kSession + Bytes(static_cast<std::size_t>(stray), 0)), std::unexpected(DecodeError{0}));
  }
  // The header promises 6 bytes and 3 follow. The key was readable here, so the error names it.
  Bytes overrun = kSession + header("mep4", 6) + bytes({1, 2, 3});
  EXPECT_EQ(decode_payload(overrun), std::unexpected(DecodeError{key("mep4")}));
}

TEST(Discovery, HeaderAndDatagramRules) {
  Discovery alive{{entry::Timeline{{500000, 1500000, -1}}, entry::Session{id("ABCDEFGH")},
                   entry::StartStop{{true, 2, -2}}, entry::Endpoint{{{192, 168, 1, 5}, 20808}}},
                  id("node0001"), 0, Kind::Alive, 5};
  const Bytes d = alive.encode();
  // Seven fixed characters, the version, the kind, the ttl, two group bytes and the eight-byte
  // node id make up 20 bytes.
  const Bytes head = bytes({'_', 'a', 's', 'd', 'p', '_', 'v', 1, 1, 5, 0, 0, 'n', 'o', 'd', 'e', '0', '0', '0', '1'});
  EXPECT_EQ(d, head + kTimeline + kSession + kStartStop + kEndpoint);
  // 20 for the header, then 32 + 16 + 25 + 14 for the four entries.
  EXPECT_EQ(d.size(), 107u);  // the longest message the hub sends
  EXPECT_EQ(Discovery::decode(d), alive);

  Discovery bye{{}, id("node0001"), 0, Kind::ByeBye, 5};
  EXPECT_EQ(bye.encode().size(), 20u);
  // The group is read but never looked at.
  Bytes grouped = bye.encode();
  grouped[10] = 0x12;
  grouped[11] = 0x34;
  EXPECT_EQ(Discovery::decode(grouped)->group, 0x1234);

  Bytes bad_kind = d;
  bad_kind[8] = 4;
  Bytes bad_version = d;
  bad_version[7] = 2;
  Bytes bad_payload = d;
  bad_payload.push_back(0);
  // One byte too many spoils the entire message, although all entries before it are whole. 19
  // bytes are one short of the header.
  for (const Bytes& b : {bad_kind, bad_version, bad_payload, Bytes(d.begin(), d.begin() + 19), Bytes{}})
    EXPECT_FALSE(Discovery::decode(b).has_value());
}

TEST(NodeId, PrintsAndGeneratesPrintableBytes) {
  EXPECT_EQ(id("AAAAAAAA").text(), "AAAAAAAA");
  NodeId odd = id("AAAAAAAA");
  // A space is escaped as well, so an id with a blank in it stays visible in text. Generated ids
  // start just above it, at 33.
  odd.bytes[0] = 0x20;
  odd.bytes[1] = 0x07;
  odd.bytes[2] = 0xff;
  EXPECT_EQ(odd.text(), "\\x20\\x07\\xffAAAAA");
  const NodeId a = NodeId::random();
  const NodeId b = NodeId::random();
  EXPECT_NE(a, b);
  for (std::uint8_t byte : a.bytes) {
    EXPECT_GE(byte, 33);
    EXPECT_LE(byte, 126);
  }
  EXPECT_LT(id("AAAAAAAA"), id("AAAAAAAB"));
  NodeId high = id("AAAAAAAA");
  high.bytes[0] = 0xf0;
  // As a signed char 0xf0 would be negative and sort before '~'.
  EXPECT_LT(id("~~~~~~~~"), high);  // unsigned, from the first byte
}

TEST(LinkTimeline, ConstructorsRoundAndClamp) {
  using timeline::Timeline;
  EXPECT_EQ(Timeline::at(120, 1.5, 0), (Timeline{500000, 1500000, 0}));
  // Tempos are held between 20 and 999 BPM: 10 becomes 20, giving 3'000'000, and 1000 becomes 999,
  // giving 60060.
  EXPECT_EQ(Timeline::at(10, 0, 0).micros_per_beat, 3000000);
  EXPECT_EQ(Timeline::at(1000, 0, 0).micros_per_beat, 60060);
  EXPECT_EQ(Timeline::at(NAN, 0, 0).micros_per_beat, 500000);  // never 0
  // One second at 120 BPM is 2 beats, so the new tempo starts from beat 2 at that time.
  EXPECT_EQ((Timeline{500000, 0, 0}).retempo(1'000'000, 60), (Timeline{1000000, 2000000, 1000000}));
  // Halves go away from zero. Values beyond the range stop at its ends, because converting such a
  // double directly is undefined in C++.
  EXPECT_EQ(round_i64(2.5), 3);
  EXPECT_EQ(round_i64(-2.5), -3);
  EXPECT_EQ(round_i64(NAN), 0);
  EXPECT_EQ(round_i64(1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(round_i64(-1e300), std::numeric_limits<std::int64_t>::min());
}

TEST(HostClock, TruncatesTowardZeroAroundTheAnchor) {
  using namespace std::chrono;
  const clock::HostClock c;
  // Rounding down would give -2 here.
  EXPECT_EQ(c.micros(c.anchor() - nanoseconds(1500)), -1);
  EXPECT_EQ(c.micros(c.anchor() + nanoseconds(1500)), 1);
  EXPECT_EQ(c.instant(-1), c.anchor() - microseconds(1));
  for (std::int64_t m : {-123456789LL, -1LL, 0LL, 1LL, 987654321LL}) EXPECT_EQ(c.micros(c.instant(m)), m);
  // So many microseconds do not fit into a 64-bit nanosecond count, and the anchor is returned
  // instead of an overflowed instant.
  EXPECT_EQ(c.instant(std::numeric_limits<std::int64_t>::min()), c.anchor());
}

}  // namespace
}  // namespace ovanti_link::wire

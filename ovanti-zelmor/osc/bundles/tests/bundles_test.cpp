#include "ovanti-zelmor/osc/bundles/bundles.hpp"

#include <gtest/gtest.h>

#include <numeric>

#include "ovanti-osc/types.hpp"

namespace {

using ovanti_osc::types::Message;
using ovanti_osc::types::Packet;
using zelmor::bundles::Bytes;
using zelmor::bundles::bundle_bytes;
using zelmor::bundles::pack;

// An encoded message of exactly `size` bytes (a multiple of 4, at least 8),
// its address telling which one it is.
Bytes message_of(std::size_t size, int id) {
  std::string address = "/" + std::to_string(id);
  Bytes bytes = *Message(address).encode();
  std::size_t base = bytes.size();
  if (size > base) bytes = *Message(address).arg(Bytes(size - base - 4)).encode();
  EXPECT_EQ(bytes.size(), size);
  return bytes;
}

// What a datagram holds: "B<size>" for a bundle, "M<size>" for a bare message.
std::string shape(const Bytes& datagram) {
  return (datagram.size() > 0 && datagram[0] == '#' ? "B" : "M") + std::to_string(datagram.size());
}

TEST(Pack, Table) {
  struct Case {
    std::vector<std::size_t> sizes;
    std::size_t max;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {{}, 1200, {}},
      {{40}, 1200, {"B60"}},
      {{600, 600}, 1200, {"B620", "B620"}},
      {{1192}, 1200, {"M1192"}},
      {{1180}, 1200, {"B1200"}},
      {{100, 2000, 100}, 1200, {"B120", "M2000", "B120"}},
      {{100, 100, 2000}, 1200, {"B224", "M2000"}},
      // A bundle may reach the limit exactly, not pass it.
      {{576, 576, 20}, 1200, {"B1200"}},
      {{576, 576, 24}, 1200, {"B1176", "B44"}},
      {{1184}, 1200, {"M1184"}},
  };
  // Packing into buffers that the cases before left behind, of other sizes
  // and counts, gives the same datagrams.
  std::vector<Bytes> reused;
  for (std::size_t c = 0; c < std::size(cases); ++c) {
    std::vector<Bytes> messages;
    for (std::size_t i = 0; i < cases[c].sizes.size(); ++i) messages.push_back(message_of(cases[c].sizes[i], int(i)));
    auto datagrams = pack(messages, cases[c].max);
    std::vector<std::string> shapes;
    for (const auto& d : datagrams) shapes.push_back(shape(d));
    EXPECT_EQ(shapes, cases[c].expected) << "case " << c;
    const std::size_t n = zelmor::bundles::pack_into(messages, cases[c].max, reused);
    ASSERT_EQ(n, datagrams.size()) << "case " << c;
    EXPECT_GE(reused.size(), n);
    for (std::size_t d = 0; d < n; ++d) EXPECT_EQ(reused[d], datagrams[d]) << "case " << c << ", datagram " << d;
  }
}

// Whatever the sizes, the messages come out whole and in order, and no
// bundle passes the limit.
TEST(Pack, KeepsOrderAndLimit) {
  std::vector<Bytes> messages;
  std::size_t sizes[] = {8, 400, 1300, 12, 780, 900, 8, 1180, 1184, 64, 60, 1000, 44};
  for (std::size_t i = 0; i < std::size(sizes); ++i) messages.push_back(message_of(sizes[i], int(i)));
  auto datagrams = pack(messages, 1200);

  std::vector<Bytes> seen;
  for (const Bytes& d : datagrams) {
    auto packet = ovanti_osc::wire::parse(d);
    ASSERT_TRUE(packet);
    if (packet->bundle()) {
      EXPECT_LE(d.size(), 1200u);
      EXPECT_FALSE(packet->bundle()->packets.empty());
    } else {
      EXPECT_GT(d.size(), 1180u);
    }
    for (const auto& timed : packet->messages()) seen.push_back(*timed.message->encode());
  }
  EXPECT_EQ(seen, messages);
}

TEST(BundleBytes, HeaderAndElements) {
  Bytes a = message_of(8, 1);
  Bytes b = message_of(12, 2);
  Bytes bundle = bundle_bytes(std::vector{a, b});
  ASSERT_EQ(bundle.size(), 16u + 4 + 8 + 4 + 12);
  EXPECT_EQ(Bytes(bundle.begin(), bundle.begin() + 16),
            (Bytes{'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(Bytes(bundle.begin() + 16, bundle.begin() + 20), (Bytes{0, 0, 0, 8}));
  EXPECT_EQ(Bytes(bundle.begin() + 20, bundle.begin() + 28), a);
  EXPECT_EQ(Bytes(bundle.begin() + 28, bundle.begin() + 32), (Bytes{0, 0, 0, 12}));
  EXPECT_EQ(Bytes(bundle.begin() + 32, bundle.end()), b);
  EXPECT_EQ(bundle_bytes({}).size(), 16u);
}

}  // namespace

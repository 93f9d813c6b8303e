/*
 * Checks the wire form of the overlay hello from both ends: the bytes that encode writes, and what
 * read makes of them whole, altered or cut short. sample_hello supplies a well-formed message, and
 * the refusals are made by changing one part of it, so each expected error belongs to that part.
 */
#include <gtest/gtest.h>

#include "zelmor-mesh-overlay/hello.hpp"

namespace {

using namespace zelmor_mesh_overlay;
namespace trust = zelmor_mesh::trust;

// Draws a new key on each call, so two samples can be compared in their header but not in their
// body.
std::vector<std::uint8_t> sample_hello(std::uint8_t purpose = hello::kLink) {
  const auto body = trust::Hello::make(zelmor_mesh::HubKey::generate(), "Hub A", "jam");
  return hello::Hello::encode(body, *net::parse_sock_addr("127.0.0.1:20001"), 0x1234, purpose);
}

TEST(OverlayHello, TheHeaderThenTheAddressThenTheBodyReadBackWhole) {
  const auto bytes = sample_hello();
  const std::vector<std::uint8_t> head = {'Z', 'L', 'R', 'M', 4, 0, 0x12, 0x34, 15};
  EXPECT_EQ(std::vector(bytes.begin(), bytes.begin() + 9), head);
  EXPECT_EQ(std::string(bytes.begin() + 9, bytes.begin() + 24), "127.0.0.1:20001");
  trust::Cursor cursor(bytes);
  const auto read = hello::Hello::read(cursor);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->transcript, bytes);
  EXPECT_EQ(read->port, 0x1234);
  EXPECT_EQ(read->purpose, hello::kLink);
  EXPECT_EQ(read->listen.to_string(), "127.0.0.1:20001");
  EXPECT_EQ(read->hello.name, "Hub A");
  EXPECT_EQ(read->hello.session, "jam");
  EXPECT_EQ(sample_hello(hello::kProbe)[5], 1);
}

TEST(OverlayHello, HeadersThatDoNotReadSayWhy) {
  const auto good = sample_hello();
  const auto with = [&](std::size_t at, std::uint8_t value) {
    auto bytes = good;
    bytes[at] = value;
    return bytes;
  };
  // Keeps the first 8 bytes, writes a new length and text, and goes on with the body from offset
  // 24, so the length byte matches even a bad address.
  const auto with_address = [&](std::string_view text) {
    std::vector<std::uint8_t> bytes(good.begin(), good.begin() + 8);
    bytes.push_back(static_cast<std::uint8_t>(text.size()));
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.insert(bytes.end(), good.begin() + 24, good.end());
    return bytes;
  };
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string error;
  };
  const std::vector<Case> cases = {
      {with(0, 'X'), "not a zelmor overlay hello: magic"},
      {with(4, 3), "not a zelmor overlay hello: version 3"},
      {with(5, 2), "not a zelmor overlay hello: purpose 2"},
      {with_address("localhost"), "not a zelmor overlay hello: listen address"},
      {with_address("127.0.0.1"), "not a zelmor overlay hello: listen address"},
      {with_address("::1:20000"), "not a zelmor overlay hello: listen address"},
      {with_address("\xff\xfe:1"), "not a zelmor overlay hello: listen address"},
      {std::vector(good.begin(), good.begin() + 5), "failed to fill whole buffer"},
      {std::vector(good.begin(), good.end() - 1), "failed to fill whole buffer"},
  };
  for (const auto& c : cases) {
    trust::Cursor cursor(c.bytes);
    const auto read = hello::Hello::read(cursor);
    ASSERT_FALSE(read) << c.error;
    EXPECT_EQ(read.error(), MeshError::io(c.error));
  }
  // The same kind of address as the refused "::1:20000", now in brackets, reads.
  const auto v6_bytes = with_address("[::1]:20000");
  trust::Cursor v6(v6_bytes);
  ASSERT_TRUE(hello::Hello::read(v6));
}

}  // namespace

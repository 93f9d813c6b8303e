// The kelp transport's texts and bytes: tickets, address lists and hellos.
#include <gtest/gtest.h>

#include "zelmor-mesh-kelp/hello.hpp"
#include "zelmor-mesh-kelp/ticket.hpp"

namespace {

using namespace zelmor_mesh_kelp;
using zelmor_mesh::HubKey;
using zelmor_mesh::MeshError;
using zelmor_mesh::PeerId;

// The key is new on every call, so expected texts must be built from the returned value. The hub's
// name holds a "/" on purpose, to make the writer escape it.
ticket::Parsed studio() {
  ticket::Parsed out;
  out.hub = "Studio/A";
  out.session = "jam";
  out.address.key = HubKey::generate().id();
  out.address.direct = {quic::SocketAddr::v4(192, 0, 2, 10, 443)};
  out.token.bytes.fill(0x5A);
  return out;
}

TEST(KelpTicket, MakeWritesTheFieldsInOrderAndParseReadsThemBack) {
  auto parsed = studio();
  const std::string text = ticket::make(parsed);
  // A bare "/" divides the addresses, the hub and the session, so the one inside "Studio/A" has to
  // be written "%2F".
  EXPECT_EQ(text, "zelmor-kelp:1:" + parsed.address.key.to_hex() + ":" + parsed.token.to_hex() +
                      "@192.0.2.10:443/Studio%2FA/jam");
  EXPECT_EQ(ticket::parse(text), parsed);
  // A comma divides addresses, so one inside a relay URL needs escaping too: "a,b" becomes
  // "a%2Cb", while ":" stays as it is. Relays are written ahead of direct addresses.
  parsed.address.relays = {"https://relay.example/a,b"};
  parsed.address.direct.push_back(*quic::SocketAddr::parse("[::1]:9"));
  EXPECT_EQ(ticket::addrs(parsed.address), "https:%2F%2Frelay.example%2Fa%2Cb,192.0.2.10:443,[::1]:9");
  EXPECT_EQ(ticket::parse(ticket::make(parsed)), parsed);
}

TEST(KelpTicket, TextsThatReadAndTextsThatDoNot) {
  const auto parsed = studio();
  const std::string key = parsed.address.key.to_hex();
  const std::string token = parsed.token.to_hex();
  const std::string head = "zelmor-kelp:1:" + key + ":" + token + "@";
  // Hex digits are read in either case, though make writes what to_hex gives.
  std::string upper = key;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // 32 bytes that are no point of the curve: y = 2 has no x.
  std::string no_point = "02" + std::string(62, '0');
  // A session of nullopt means the text must be refused; an empty string means it reads, with an
  // empty session.
  struct Case {
    std::string text;
    std::optional<std::string> session;
  };
  // Whitespace around the text is ignored. The hub ends at the first "/" after the addresses and
  // the rest is the session, so "a/b/c" gives "b/c", while a text with no second "/" is refused.
  // Keys and tokens one digit short or long are refused, as are another version or prefix.
  const std::vector<Case> cases = {
      {" \r\n" + head + "192.0.2.10:443/Studio%2FA/jam\n ", "jam"},
      {"zelmor-kelp:1:" + upper + ":" + token + "@192.0.2.10:443/a/jam", "jam"},
      {head + "//", ""},
      {head + ",,192.0.2.10:443,/a/b", "b"},
      {head + "192.0.2.10:443/a/a%2Fb", "a/b"},
      {head + "192.0.2.10:443/a/b/c", "b/c"},
      {head + "192.0.2.10:443/a", std::nullopt},
      {head + "not-an-address/a/b", std::nullopt},
      {"zelmor-kelp:2:" + key + ":" + token + "@192.0.2.10:443/a/b", std::nullopt},
      {"zelmor-overlay:3:" + key + ":" + token + "@192.0.2.10:443/a/b", std::nullopt},
      {"zelmor-kelp:1:" + key.substr(1) + ":" + token + "@/a/b", std::nullopt},
      {"zelmor-kelp:1:" + key + "0:" + token + "@/a/b", std::nullopt},
      {"zelmor-kelp:1:" + key + ":" + token.substr(1) + "@/a/b", std::nullopt},
      {"zelmor-kelp:1:" + key + ":" + token + "0@/a/b", std::nullopt},
      {"zelmor-kelp:1:" + no_point + ":" + token + "@/a/b", std::nullopt},
      {"zelmor-kelp:1:", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto read = ticket::parse(c.text);
    // Stops the test on a mismatch, so a text that reads is known to have a session to compare
    // with below.
    ASSERT_EQ(read.has_value(), c.session.has_value()) << c.text;
    if (read) {
      EXPECT_EQ(read->session, *c.session) << c.text;
    }
  }
  const auto empty = ticket::parse(head + "//");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->address.direct.empty() && empty->address.relays.empty() && empty->hub.empty());
  // Empty items in the address list are skipped: two leading commas and a trailing one still leave
  // one address.
  EXPECT_EQ(ticket::parse(head + ",,192.0.2.10:443,/a/b")->address.direct.size(), 1u);

  // Of the refused texts, only the one whose key is no point is told apart.
  EXPECT_EQ(ticket::unusable_key(" zelmor-kelp:1:" + no_point + ":" + token + "@/a/b"), PeerId::from_hex(no_point));
  // The key is enough: the text may end right after it, with no token or addresses.
  EXPECT_EQ(ticket::unusable_key("zelmor-kelp:1:" + no_point), PeerId::from_hex(no_point));
  // No key comes back for a ticket that reads, a key of the wrong length, another version even
  // with the bad key, or a text that ends before its key.
  for (const std::string& other : {head + "192.0.2.10:443/a/b", "zelmor-kelp:1:" + key.substr(1) + ":" + token,
                                   "zelmor-kelp:2:" + no_point + ":" + token, std::string("zelmor-kelp:1:")})
    EXPECT_EQ(ticket::unusable_key(other), std::nullopt) << other;
}

TEST(KelpHello, EncodingThenDecodingGivesItBackAndBadBytesSayWhatIsWrong) {
  const auto key = HubKey::generate();
  // The address text travels in front of the signed trust hello, and decoding must return both
  // unchanged.
  const hello::Hello sent{"192.0.2.10:443", zelmor_mesh::trust::Hello::make(key, "Studio", "jam")};
  auto bytes = sent.encode();
  EXPECT_EQ(hello::Hello::decode(bytes), sent);

  const auto bad = [](std::string word) { return MeshError::io("not a zelmor kelp hello: " + word); };
  std::vector<std::uint8_t> trailing = bytes;
  trailing.push_back(0);
  // Two length bytes, highest first, say that one byte of address text follows; 0xFF never occurs
  // in UTF-8.
  std::vector<std::uint8_t> not_utf8{0, 1, 0xFF};
  // The missing byte belongs to the trust hello at the end, so the address part still reads and
  // the error comes without the kelp prefix.
  std::vector<std::uint8_t> cut(bytes.begin(), bytes.end() - 1);
  // A single byte cannot hold the length, and {0, 10, ...} promises ten bytes where five follow;
  // both count as short.
  const std::vector<std::pair<std::vector<std::uint8_t>, MeshError>> cases = {
      {{0}, bad("short")},
      {{0, 10, 1, 2, 3, 4, 5}, bad("short")},
      {not_utf8, bad("addresses")},
      {trailing, bad("trailing bytes")},
      {cut, MeshError::io("failed to fill whole buffer")},
  };
  for (const auto& [input, error] : cases) {
    auto got = hello::Hello::decode(input);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), error) << error.message();
  }
}

}  // namespace

/*
 * Pins down the text form of overlay tickets and the ports derived from a peer id. One sample
 * ticket is written and read back for IPv4 and IPv6, then a table of near misses marks the edge of
 * what `parse` takes. The port test needs no sockets, as it works on the id's bytes alone.
 */
#include <gtest/gtest.h>

#include "zelmor-mesh-overlay/endpoint.hpp"
#include "zelmor-mesh-overlay/ticket.hpp"

namespace {

using namespace zelmor_mesh_overlay;

ticket::Parsed sample() {
  ticket::Parsed out;
  // Name and session hold the characters that would upset the format if written raw: a slash, a
  // comma and a percent sign.
  out.name = "Stage/Left, 100%";
  out.session = "jam/one,two%";
  out.addr = *net::parse_sock_addr("100.64.0.7:20123");
  out.peer.bytes.fill(0xAB);
  out.token.bytes.fill(0x0C);
  return out;
}

TEST(OverlayTicket, MakeThenParseGivesTheSameBack) {
  const auto parsed = sample();
  const std::string text = ticket::make(parsed);
  EXPECT_TRUE(text.starts_with("zelmor-overlay:3:" + parsed.peer.to_hex() + ":" + parsed.token.to_hex() +
                               "@100.64.0.7:20123/"));
  // The slash, comma and percent sign become %2F, %2C and %25, while the space stays as it is.
  EXPECT_NE(text.find("Stage%2FLeft%2C 100%25"), std::string::npos);
  EXPECT_EQ(ticket::parse(text), parsed);
  auto v6 = parsed;
  v6.addr = *net::parse_sock_addr("[::1]:20000");
  EXPECT_NE(ticket::make(v6).find("@[::1]:20000/"), std::string::npos);
  EXPECT_EQ(ticket::parse(ticket::make(v6)), v6);
}

TEST(OverlayTicket, TextsThatReadAndTextsThatDoNot) {
  const auto parsed = sample();
  const std::string key = parsed.peer.to_hex();
  const std::string token = parsed.token.to_hex();
  const std::string head = "zelmor-overlay:3:" + key + ":" + token + "@";
  std::string upper = key;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string text;
    bool reads;
    std::string session;
  };
  // The first slash after the address ends the name's start and the second begins the session, so
  // "/a/b/c" reads as name "a" and session "b/c", and both may be empty. Hex digits may be upper
  // case but the prefix may not. An IPv6 address needs its brackets, and a host name is not an
  // address. The key rows break one thing each: a space after the token, a missing colon, a key
  // one byte short, a token one digit long.
  const std::vector<Case> cases = {
      {" \n" + head + "1.2.3.4:5/a/b\t ", true, "b"},
      {head + "1.2.3.4:5/a/b/c", true, "b/c"},
      {head + "1.2.3.4:5/a/", true, ""},
      {head + "1.2.3.4:5//", true, ""},
      {"zelmor-overlay:3:" + upper + ":" + token + "@1.2.3.4:5/a/b", true, "b"},
      {head + "[::1]:20000/a/b", true, "b"},
      {head + "::1:20000/a/b", false, ""},
      {head + "1.2.3.4:5/a", false, ""},
      {head + "1.2.3.4/a/b", false, ""},
      {head + "host:5/a/b", false, ""},
      {"zelmor-overlay:3:" + key + ":" + token + " @1.2.3.4:5/a/b", false, ""},
      {"zelmor-overlay:2:" + key + ":" + token + "@1.2.3.4:5/a/b", false, ""},
      {"zelmor-kelp:1:" + key + ":" + token + "@1.2.3.4:5/a/b", false, ""},
      {"Zelmor-overlay:3:" + key + ":" + token + "@1.2.3.4:5/a/b", false, ""},
      {"zelmor-overlay:3:" + key + token + "@1.2.3.4:5/a/b", false, ""},
      {"zelmor-overlay:3:" + key.substr(2) + ":" + token + "@1.2.3.4:5/a/b", false, ""},
      {"zelmor-overlay:3:" + key + ":" + token + "0@1.2.3.4:5/a/b", false, ""},
      {"zelmor-overlay:3:" + key + ":" + token, false, ""},
  };
  for (const auto& c : cases) {
    const auto got = ticket::parse(c.text);
    EXPECT_EQ(got.has_value(), c.reads) << c.text;
    // A text that reads against expectation has already failed above, so its session is not
    // compared too.
    if (got && c.reads) {
      EXPECT_EQ(got->session, c.session) << c.text;
    }
  }
}

// Each of the first three big-endian byte pairs gives 20000 plus its value modulo 12000. 0x1234 is
// 4660, giving 24660; 0xFFFF is 65535, leaving 5535 and giving 25535. 0x2EDF is 11999 and reaches
// the top port, 31999, while 0x2EE0 is 12000 and wraps to 20000. Equal ports are kept, so the
// array holds three entries even for an all-zero id.
TEST(OverlayFallbackPorts, EachPairOfTheIdGivesAPortAndRepeatsStay) {
  zelmor_mesh::PeerId a;
  const std::uint8_t first[] = {0x12, 0x34, 0xFF, 0xFF, 0x00, 0x00};
  std::copy(std::begin(first), std::end(first), a.bytes.begin());
  EXPECT_EQ(fallback_ports(a), (std::array<std::uint16_t, 3>{24660, 25535, 20000}));
  zelmor_mesh::PeerId b;
  const std::uint8_t second[] = {0x2E, 0xE0, 0x2E, 0xDF, 0x5D, 0xC0};
  std::copy(std::begin(second), std::end(second), b.bytes.begin());
  EXPECT_EQ(fallback_ports(b), (std::array<std::uint16_t, 3>{20000, 31999, 20000}));
  EXPECT_EQ(fallback_ports(zelmor_mesh::PeerId{}), (std::array<std::uint16_t, 3>{20000, 20000, 20000}));
}

}  // namespace

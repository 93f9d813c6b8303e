/*
 * Checks the mesh library's plain values: ids and tokens read from hex and written back, addresses
 * built from an id and split again, keys restored from a seed, ticket escaping, media read from a
 * byte, and the two texts of an error. The tests need no network or clock, and each stands alone.
 * The id tests share one constant hex text, which they cut, lengthen or spoil to reach the edges
 * of what the parsers accept.
 */
#include "zelmor-mesh/lib.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zelmor_mesh {
namespace {

// 64 hex digits, with leading zeros so that a segment which dropped them would show. The first
// twelve, 000a01234567, are the segment.
constexpr std::string_view kHex = "000a0123456789abcdef0123456789abcdef0123456789abcdef0123456789ab";

TEST(PeerIdText, ReadsEitherCaseAndWritesLower) {
  const auto lower = PeerId::from_hex(kHex);
  ASSERT_TRUE(lower);
  std::string upper(kHex);
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  EXPECT_EQ(PeerId::from_hex(upper), lower);
  EXPECT_EQ(lower->to_hex(), kHex);
  // A segment keeps its leading zeros: always 12 digits.
  EXPECT_EQ(lower->segment(), "000a01234567");
}

TEST(PeerIdText, RefusesOtherTexts) {
  // Only one digit is spoiled and the length stays 64, so the refusal must come from checking the
  // digits, not the length.
  std::string with_g(kHex);
  with_g[10] = 'g';
  // 62 ASCII digits and one two-byte character: 64 bytes, still refused.
  const std::string non_ascii = std::string(kHex.substr(0, 62)) + "\xc3\xa9";
  // In order: 63 digits, 65 digits, a letter past f, the non-ASCII text and the empty text.
  for (const std::string& text :
       {std::string(kHex.substr(1)), std::string(kHex) + "0", with_g, non_ascii, std::string()})
    EXPECT_FALSE(PeerId::from_hex(text)) << text;
  // A token is half as long as an id: 32 digits exactly, as the 31 and 33 below show.
  EXPECT_TRUE(Token::from_hex(kHex.substr(0, 32)));
  EXPECT_EQ(Token::from_hex("0123456789ABCDEF0123456789abcdef")->to_hex(),
            "0123456789abcdef0123456789abcdef");
  for (const std::string_view text :
       {kHex.substr(0, 31), kHex.substr(0, 33), std::string_view("0123456789abcdef0123456789abcdeg")})
    EXPECT_FALSE(Token::from_hex(text)) << text;
}

TEST(PeerIdText, BuildsAndSplitsAddresses) {
  const PeerId peer = *PeerId::from_hex(kHex);
  const std::string base = "/zelmor/mesh/000a01234567";
  // Leading slashes of the rest are dropped however many there are, and exactly one is put back.
  for (const std::string_view rest : {"/a/b", "a/b", "//a/b"}) EXPECT_EQ(peer.address(rest), base + "/a/b");
  // A rest with nothing but slashes adds nothing, so the address ends at the segment without a
  // trailing slash.
  for (const std::string_view rest : {"", "/", "//"}) EXPECT_EQ(peer.address(rest), base);
  EXPECT_EQ(peer.address("midi/x"), peer.address("/midi/x"));
  EXPECT_EQ(split_address(peer.address("midi/x")), std::pair(peer.segment(), std::string("midi/x")));

  using Split = std::optional<std::pair<std::string, std::string>>;
  // The segment must be twelve hex digits: eleven, thirteen or a 'g' give no split. Upper case is
  // accepted and handed back as written, not lowered as to_hex() does.
  const struct {
    std::string_view address;
    Split split;
  } cases[] = {
      {"/zelmor/mesh/0123456789ab", std::pair(std::string("0123456789ab"), std::string())},
      {"/zelmor/mesh/0123456789ab/", std::pair(std::string("0123456789ab"), std::string())},
      {"/zelmor/mesh/0123456789AB/midi/x", std::pair(std::string("0123456789AB"), std::string("midi/x"))},
      {"/zelmor/mesh/0123456789a", std::nullopt},
      {"/zelmor/mesh/0123456789abc", std::nullopt},
      {"/zelmor/mesh/0123456789ag/x", std::nullopt},
      {"/zelmor/local/0123456789ab/x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(split_address(c.address), c.split) << c.address;
}

TEST(HubKeys, SameSeedSameKeyAndNewKeysDiffer) {
  const HubKey a = HubKey::generate();
  EXPECT_EQ(HubKey::from_seed(a.seed()).id(), a.id());
  EXPECT_NE(HubKey::generate().id(), a.id());
}

TEST(Tickets, EscapeRoundTrips) {
  EXPECT_EQ(Ticket::escape("a/b,c%d"), "a%2Fb%2Cc%25d");
  EXPECT_EQ(Ticket::unescape("a%2Fb%2Cc%25d"), "a/b,c%d");
  EXPECT_EQ(Ticket::unescape("a%2fb%2cc"), "a/b,c");
  // Unescaping is one pass. Undoing %25 first and then looking for %2F would turn this into a
  // slash.
  EXPECT_EQ(Ticket::unescape("%252F"), "%2F");
  for (const std::string_view text : {"%2F", "%%2C2F", "x,/%", ""})
    EXPECT_EQ(Ticket::unescape(Ticket::escape(text)), text);
}

TEST(Media, ReadFromBytes) {
  EXPECT_EQ(medium_from_u8(2), Medium::Reserved);
  EXPECT_EQ(medium_from_u8(4), Medium::Timing);
  // Bytes past the known media read as None rather than failing.
  EXPECT_EQ(medium_from_u8(5), Medium::None);
  EXPECT_EQ(medium_from_u8(255), Medium::None);
}

TEST(MeshErrors, SayTheirSentencesAndDebugForms) {
  // Session names are quoted and escaped in both texts, while a bad ticket stands raw in message()
  // and quoted in debug(). An unreachable peer's cause is joined to its segment with a colon.
  const struct {
    MeshError error;
    std::string_view message;
    std::string_view debug;
  } cases[] = {
      {MeshError::too_big(1500, 1200), "message of 1500 bytes is over the link's 1200",
       "TooBig { len: 1500, max: 1200 }"},
      {MeshError::unreachable("0123456789ab"), "peer 0123456789ab is unreachable",
       "Unreachable(\"0123456789ab\")"},
      {MeshError::unreachable("0123456789ab", "Connection refused"),
       "peer 0123456789ab is unreachable: Connection refused", "Unreachable(\"0123456789ab: Connection refused\")"},
      {MeshError::closed(), "the link is closed", "Closed"},
      {MeshError::bad_ticket("x"), "not a ticket this endpoint reads: x", "BadTicket(\"x\")"},
      {MeshError::bad_ticket(""), "not a ticket this endpoint reads: ", "BadTicket(\"\")"},
      {MeshError::io("refused (7)"), "refused (7)", "Io(\"refused (7)\")"},
      {MeshError::forged("ab"), "peer ab could not prove it holds its key", "Forged(\"ab\")"},
      {MeshError::unadmitted("ab"), "peer ab was not admitted", "Unadmitted(\"ab\")"},
      {MeshError::wrong_session("a\"b\n"), "no invitation to session \"a\\\"b\\n\"",
       "WrongSession(\"a\\\"b\\n\")"},
      {MeshError::bad_token("jam"), "not a ticket for session \"jam\": its secret is not the session's",
       "BadToken(\"jam\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

}  // namespace
}  // namespace zelmor_mesh

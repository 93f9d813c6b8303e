/*
 * Checks the path from ticket to link and back, then each stage by itself: the percent-encoding,
 * the extraction from the link forms, and the full read with its exact error sentences. The tables
 * share one well-formed ticket, which cases wrap, cut or spoil, so a failing row points to the
 * rule it breaks.
 */
#include "ovanti-zelmor/mesh/join_link/join_link.hpp"

#include <gtest/gtest.h>

namespace zelmor::join_link {
namespace {

// The head alone, up to but not including the "@", so that cases can add address and name parts of
// their own.
const std::string kHead = "zelmor-kelp:1:" + std::string(64, 'a') + ":" + std::string(32, 'b');
// Two addresses, one with colons and brackets, show that only "@" and "/" split what follows the
// head.
const std::string T = kHead + "@10.0.0.1:4000,[fd7a::1]:4000/studio/jam";

TEST(JoinLink, EncodesForTheFragmentAndDecodesBack) {
  EXPECT_EQ(encode("a b%+/:@,-._~Z9\xc3\xa9?#&="), "a%20b%25%2B/:@,-._~Z9%C3%A9%3F%23%26%3D");
  // Hex digits are read in either case, though encode writes upper case.
  EXPECT_EQ(decode("a%20b%2b%C3%A9"), "a b+\xc3\xa9");
  EXPECT_EQ(decode("a+b"), "a+b");
  // The first four break the escape itself; "%C3" and "%ff" are well-formed escapes whose bytes
  // are not UTF-8.
  for (std::string_view bad : {"abc%4", "abc%", "%zz", "%4g", "%C3", "%ff"})
    EXPECT_EQ(decode(bad), std::nullopt) << bad;
  EXPECT_EQ(decode(encode(T)), T);
}

TEST(JoinLink, AnInvitationLinksToTheJoinPage) {
  EXPECT_TRUE(kJoinPage.starts_with("https://"));
  EXPECT_TRUE(kJoinPage.ends_with("/zelmor/join"));
  // A hub's name with a space and an escaped percent sign.
  const std::string ticket = kHead + "@10.0.0.1:4000/Mo 50%25/jam";
  const auto made = invite(ticket, "jam");
  EXPECT_EQ(made.ticket, ticket);
  EXPECT_EQ(made.session, "jam");
  // The space becomes "%20" and the ticket's own "%25" becomes "%2525"; reading the link back must
  // undo just that layer.
  EXPECT_EQ(made.link, std::string(kJoinPage) + "#" + kHead + "@10.0.0.1:4000/Mo%2050%2525/jam");
  auto back = read(made.link);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, (Invite{ticket, "Mo 50%", "kelp", "jam"}));
}

TEST(JoinLink, TakesTheTicketOutOfEachLinkForm) {
  const std::string E = encode(T);
  struct Case {
    std::string text;
    std::optional<std::string> ticket;
  };
  // The rows with no ticket cover a fragment behind a query, a key in the wrong case, a longer
  // host word, an extra path, blank values and broken escapes. "a+b" comes out whole because
  // extraction does not check the ticket's shape. The last row is a bare ticket, which is no link.
  const Case cases[] = {
      {"zelmor://join?ticket=" + E, T},
      {"zelmor://join/?x=1&ticket=" + E, T},
      {"zelmor://join#" + E, T},
      {"ZELMOR://Join/#" + E, T},
      {"zelmor://join?ticket=" + E + "#more", T},
      {"zelmor://join?x=1#" + E, std::nullopt},
      {"zelmor://join?Ticket=" + E, std::nullopt},
      {"zelmor://joined#" + E, std::nullopt},
      {"zelmor://join", std::nullopt},
      {"zelmor://join/", std::nullopt},
      {"zelmor://join/x#" + E, std::nullopt},
      {"zelmor://join#%20%20", std::nullopt},
      {"zelmor://join#  ", std::nullopt},
      {"zelmor://join#" + E + "%4", std::nullopt},
      {"zelmor://join#%zz" + E, std::nullopt},
      {"zelmor://join#%C3%28", std::nullopt},
      {"zelmor://join#a+b", "a+b"},
      {"https://anywhere.example/any/path?q=1#" + E, T},
      {"HTTP://x#%20" + E + "%0A", T},
      {"https://x/zelmor/join", std::nullopt},
      {T, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(link_ticket(c.text), c.ticket) << c.text;

  EXPECT_EQ(carried("zelmor://link?code=K7QX", "link", "code"), "K7QX");
  // Both trailing slashes and the query are set aside before the page is compared.
  EXPECT_EQ(carried("https://x/zelmor/link//?a=b#K7QX", "link", "code"), "K7QX");
  EXPECT_EQ(carried("https://x/zelmor/join#K7QX", "link", "code"), std::nullopt);
  // "/links" does not end with "/link", so its fragment is not taken.
  EXPECT_EQ(carried("https://x/zelmor/links#K7QX", "link", "code"), std::nullopt);
}

TEST(JoinLink, ReadsAPastedLinkOrTicketOrSaysWhyNot) {
  const std::string no_ticket = "this link names no zelmor ticket: ask whoever sent it for a new one";
  const std::string broken =
      "this link's ticket is broken (cut short, or changed on the way): ask for a new one";
  const std::string not_one = "not a zelmor ticket: it starts zelmor-kelp: or zelmor-overlay:";
  // Empty addresses, then names holding "@", ":", a space and "/": the first "@" and the first two
  // "/" after it do the splitting, leaving "a@b:c d" and "s@e:f/g".
  const std::string odd_names = kHead + "@/a@b:c d/s@e:f/g";
  struct Case {
    std::string text;
    std::expected<Invite, std::string> read;
  };
  // The same kind of damage gets a different sentence by its wrapping. The 40-character cut ends
  // inside the head, before any "@", and is called broken because it came in a link; the bare
  // "zelmor-kelp:1:x" also lacks the "@" but is called not a ticket. Escapes in a bare ticket stay
  // in `ticket` and are undone only in the names.
  const Case cases[] = {
      {"  \n\t ", std::unexpected("the link is empty")},
      {"\n  " + T + " \r\n", Invite{T, "studio", "kelp", "jam"}},
      {"zelmor://join#" + encode(T), Invite{T, "studio", "kelp", "jam"}},
      {odd_names, Invite{odd_names, "a@b:c d", "kelp", "s@e:f/g"}},
      {"zelmor-overlay:3:abc@h/n%2Fx%2c/s%25",
       Invite{"zelmor-overlay:3:abc@h/n%2Fx%2c/s%25", "n/x,", "overlay", "s%"}},
      {"zelmor://joined#" + encode(T), std::unexpected(no_ticket)},
      {"https://x/zelmor/join", std::unexpected(no_ticket)},
      {"zelmor://join#" + encode(T.substr(0, 40)), std::unexpected(broken)},
      {"zelmor-Kelp:1:x@a/n/s", std::unexpected(not_one)},
      {"zelmor-kelp:", std::unexpected(not_one)},
      {"zelmor-:1:x@a/n/s", std::unexpected(not_one)},
      {kHead + "@a//s", std::unexpected(not_one)},
      {kHead + "@a/n/", std::unexpected(not_one)},
      {kHead + "@a/n", std::unexpected(not_one)},
      {kHead + "@a b/n/s", std::unexpected(not_one)},
      {"zelmor-kelp:1:x y@a/n/s", std::unexpected(not_one)},
      {"zelmor-kelp:1:x", std::unexpected(not_one)},
      {"hello", std::unexpected(not_one)},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.text), c.read) << c.text;
}

}  // namespace
}  // namespace zelmor::join_link

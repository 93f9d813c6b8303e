/*
 * Checks how hubs agree on who is in a band by exchanging rosters. A roster carries a proof made
 * from the band's token, its name, the sender and the recipient; once that holds, merging settles
 * the members, their seats and this hub's own seat. Calls within a test share one band, so their
 * order matters. Names and wire bytes are pinned separately.
 */
#include "zelmor-mesh/band.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace zelmor_mesh::band {
namespace {

using Bytes = std::vector<std::uint8_t>;

// All bytes are equal, so the segment is the same two hex digits six times over: 0xAB gives
// abababababab.
PeerId key_of(std::uint8_t first) {
  PeerId key;
  key.bytes.fill(first);
  return key;
}

Member member(std::uint8_t first, std::int32_t seat, bool maker = false) {
  return {"ticket-" + std::to_string(first), key_of(first), seat, maker};
}

Token token_of(std::uint8_t fill) {
  Token token;
  token.bytes.fill(fill);
  return token;
}

// A band seen from hub 0x50, made by hub 0x10 under "0x10's segment/jam".
struct Fixture {
  Band band;
  Fixture() {
    band.name = key_of(0x10).segment() + "/jam";
    band.me = {"mine", key_of(0x50), kNoSeat, false};
    band.token = token_of(7);
  }
  // The proof names this hub as the recipient. Handing the roster to heard() under a peer other
  // than `sender` makes the proof fail, which the refusal checks rely on.
  Roster from(const PeerId& sender, std::vector<Member> members) const {
    return {band.name, std::move(members), roster_proof(band.token, band.name, sender, band.me.key)};
  }
};

TEST(BandNames, MakerSegmentsAndTheNamesBuiltOnThem) {
  const PeerId maker = key_of(0xAB);
  const PeerId other = key_of(0x01);
  const std::string segment = maker.segment();
  ASSERT_EQ(segment, "abababababab");

  struct Case {
    std::string name;
    bool has_segment;
  };
  // A segment is twelve hex digits in either case, at the very start, followed by a slash and at
  // least one more character. Ten digits, a g among them, or nothing after the slash leave a name
  // without one.
  for (const Case& c : std::vector<Case>{{"abababababab/jam", true},
                                         {"ABABABABABAB/j/x", true},
                                         {"abababababab/", false},
                                         {"ababababab/jam", false},
                                         {"abababababag/jam", false},
                                         {"jam/abababababab/x", false},
                                         {"abababababab", false},
                                         {"", false}}) {
    EXPECT_EQ(maker_segment(c.name).has_value(), c.has_segment) << c.name;
  }
  EXPECT_EQ(maker_segment("ABABABABABAB/j/x"), std::pair(std::string("ABABABABABAB"), std::string("j/x")));

  const std::string band = band_name(maker, "jam");
  EXPECT_EQ(band, "abababababab/jam");
  EXPECT_EQ(band_name(other, band), band) << "a name with a maker segment is its own band";
  EXPECT_EQ(local_name(maker, band), "jam");
  EXPECT_EQ(local_name(maker, "ABABABABABAB/jam"), "jam");
  EXPECT_EQ(local_name(other, band), band);
  EXPECT_EQ(local_name(maker, "jam"), "jam");
  // A band counts as joined when its segment belongs to another hub; a plain name such as jam has
  // no segment and so does not.
  EXPECT_FALSE(joined_here(maker, band));
  EXPECT_TRUE(joined_here(other, band));
  EXPECT_FALSE(joined_here(other, "jam"));
}

TEST(BandRoster, BytesBothWaysAndWhatIsRefused) {
  const std::vector<Member> members{member(1, 0, true), {"t\xc3\xa9", key_of(2), kNoSeat, false}};
  trust::Proof proof;
  proof.fill(0xEE);
  const Bytes bytes = roster(1, "seg/jam", proof, members);
  // Two leading bytes, the marker, a two-byte name length, the 7-byte name, the proof and the
  // member count come to 45. Each record is 39 fixed bytes (32 key, 4 seat, 1 maker, 2 ticket
  // length) plus its ticket: 8 for ticket-1, 3 for té, whose é takes two bytes.
  ASSERT_EQ(bytes.size(), 2 + 1 + 2 + 7 + 32 + 1 + (39 + 8) + (39 + 3));
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 5), (Bytes{1, 7, 1, 0, 7}));
  const std::size_t second = 2 + 1 + 2 + 7 + 32 + 1 + 39 + 8;
  EXPECT_EQ(Bytes(bytes.begin() + second + 32, bytes.begin() + second + 39),
            (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 3}))
      << "an unknown seat, no maker, the ticket's length";

  const auto decoded = decode_roster(std::span(bytes).subspan(2));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, (Roster{"seg/jam", members, proof}));

  // Only bit 0 of the maker byte counts.
  Bytes flags = bytes;
  // Offset 81: 45 bytes come before the first record, then 32 of key and 4 of seat.
  flags[2 + 1 + 2 + 7 + 32 + 1 + 36] = 0xFE;
  EXPECT_FALSE(decode_roster(std::span(flags).subspan(2))->members[0].maker);

  struct Bad {
    const char* why;
    Bytes body;
  };
  Bytes body(bytes.begin() + 2, bytes.end());
  // These copies each spoil one field of a valid body: byte 0 the marker, byte 2 the low byte of
  // the name length, byte 3 the first name byte, byte 42 the member count. The body is 132 bytes,
  // so a name of 200 must run past its end.
  Bytes marker = body;
  marker[0] = 0;
  Bytes long_name = body;
  long_name[2] = 200;
  Bytes not_utf8 = body;
  not_utf8[3] = 0xFF;
  Bytes more = body;
  more[1 + 2 + 7 + 32] = 3;
  for (const Bad& bad :
       std::vector<Bad>{{"empty", {}},
                        {"marker 0", marker},
                        {"a name past the end", long_name},
                        {"a name not UTF-8", not_utf8},
                        {"no proof", Bytes(body.begin(), body.begin() + 1 + 2 + 7 + 32)},
                        {"a record cut short", Bytes(body.begin(), body.begin() + 1 + 2 + 7 + 33 + 38)},
                        {"a ticket cut short", Bytes(body.begin(), body.end() - 1)},
                        {"more members than sent", more}}) {
    EXPECT_FALSE(decode_roster(bad.body)) << bad.why;
  }
}

TEST(BandHeard, ProofsNamesAndAFullBand) {
  Fixture f;
  Roster other_band = f.from(key_of(0x10), {});
  other_band.name = "jam";
  EXPECT_EQ(f.band.heard(key_of(0x10), other_band), (Merged{Answer::Refused, false}));

  // Proved for another recipient, or by another sender, or with another token.
  Roster elsewhere{f.band.name, {}, roster_proof(f.band.token, f.band.name, key_of(0x10), key_of(0x51))};
  EXPECT_EQ(f.band.heard(key_of(0x10), elsewhere).answer, Answer::Refused);
  EXPECT_EQ(f.band.heard(key_of(0x11), f.from(key_of(0x10), {})).answer, Answer::Refused);
  Roster stolen{f.band.name, {}, roster_proof(token_of(8), f.band.name, key_of(0x10), f.band.me.key)};
  EXPECT_EQ(f.band.heard(key_of(0x10), stolen).answer, Answer::Refused);
  // Refused rosters leave no trace, so the first good one below still answers New.
  EXPECT_TRUE(f.band.heard_from.empty());

  // New marks the first proved roster from a sender, Again a later one; the second value tells
  // whether the band changed. An empty list changes nothing: the sender itself is not added.
  EXPECT_EQ(f.band.heard(key_of(0x10), f.from(key_of(0x10), {})), (Merged{Answer::New, false}));
  EXPECT_EQ(f.band.heard(key_of(0x10), f.from(key_of(0x10), {})), (Merged{Answer::Again, false}));

  // Nine listed hubs, this one among them: seven join, this hub never does.
  std::vector<Member> nine{f.band.me};
  // Keys 0x11 to 0x18 come with seats 1 to 8. The eighth finds the band full, so the highest seat
  // stored is 7 and this hub takes 8.
  for (std::uint8_t i = 1; i <= 8; ++i) nine.push_back(member(0x10 + i, i));
  const Merged merged = f.band.heard(key_of(0x10), f.from(key_of(0x10), nine));
  EXPECT_EQ(merged, (Merged{Answer::Again, true}));
  EXPECT_EQ(f.band.members.size(), kMaxOthers);
  EXPECT_FALSE(f.band.members.contains(f.band.me.key));
  EXPECT_EQ(f.band.me.seat, 8) << "one past the highest seat heard of";

  // A stranger to a full band, however well proved, is answered full and
  // changes nothing; a member is still heard.
  const Band before = f.band;
  EXPECT_EQ(f.band.heard(key_of(0x70), f.from(key_of(0x70), {member(0x71, 1)})),
            (Merged{Answer::Full, false}));
  EXPECT_EQ(f.band.members, before.members);
  // New, because 0x11 had only been listed by 0x10 and had sent no roster itself.
  EXPECT_EQ(f.band.heard(key_of(0x11), f.from(key_of(0x11), {})).answer, Answer::New);
}

TEST(BandHeard, SeatsMakersTwiceListedAndGoodbyes) {
  Fixture f;
  const PeerId a = key_of(0x10), b = key_of(0x20), c = key_of(0x30);
  // C, listed twice by B, is stored once with what B first knew.
  EXPECT_EQ(f.band.heard(b, f.from(b, {member(0x20, 1), member(0x30, kNoSeat), member(0x30, 4, true)})),
            (Merged{Answer::New, true}));
  EXPECT_EQ(f.band.members.size(), 2u);
  EXPECT_EQ(f.band.members.at(c).seat, 4) << "the second listing filled the unknown seat";
  EXPECT_TRUE(f.band.members.at(c).maker);
  EXPECT_EQ(f.band.me.seat, 5);

  // A third hub cannot move a known seat or take a maker flag away; the
  // member's own roster can.
  EXPECT_EQ(f.band.heard(b, f.from(b, {member(0x30, 2, false)})), (Merged{Answer::Again, false}));
  EXPECT_EQ(f.band.members.at(c), member(0x30, 4, true));
  EXPECT_EQ(f.band.heard(c, f.from(c, {member(0x30, 2, false)})), (Merged{Answer::New, true}));
  EXPECT_EQ(f.band.members.at(c), member(0x30, 2, false));
  EXPECT_EQ(f.band.me.seat, 5) << "a seat once taken is kept";

  // A member that left stays out while others list it, until its own roster.
  f.band.bye(c);
  EXPECT_FALSE(f.band.members.contains(c));
  EXPECT_FALSE(f.band.heard_from.contains(c));
  // The change reported here is the arrival of A; C is passed over because bye() put it among
  // those that left.
  EXPECT_EQ(f.band.heard(b, f.from(b, {member(0x30, 2), member(0x10, 0, true)})),
            (Merged{Answer::Again, true}));
  EXPECT_FALSE(f.band.members.contains(c));
  EXPECT_TRUE(f.band.members.contains(a));
  // New a second time, because bye() also dropped C from heard_from.
  EXPECT_EQ(f.band.heard(c, f.from(c, {member(0x30, 2)})), (Merged{Answer::New, true}));
  EXPECT_TRUE(f.band.members.contains(c));
  EXPECT_FALSE(f.band.left.contains(c));

  // All, by seat as unsigned (unknown last), then key; the maker from the
  // members' flags.
  f.band.members.at(b).seat = kNoSeat;
  std::vector<PeerId> order;
  for (const Member& m : f.band.all()) order.push_back(m.key);
  EXPECT_EQ(order, (std::vector<PeerId>{a, c, f.band.me.key, b}));
  const BandStatus status = status_of(f.band);
  EXPECT_EQ(status.maker, a);
  EXPECT_EQ(status.seat, 5);
  EXPECT_EQ(status.members.size(), 4u);

  EXPECT_EQ(Bye{Bye::Kind::Left}.words(), "left the band");
  EXPECT_EQ(Bye{Bye::Kind::Full}.words(), "the band is full: 8");
}

// Until the recipient is in heard_from it gets an empty roster with a valid proof. That lets it
// recognise this hub without being told the other members' keys and tickets.
TEST(BandRoster, RosterToListsMembersOnlyOnceHeard) {
  Fixture f;
  const PeerId a = key_of(0x10);
  f.band.members.emplace(a, member(0x10, 0, true));
  const auto read = [](const Bytes& bytes) { return *decode_roster(std::span(bytes).subspan(2)); };
  const Roster first = read(f.band.roster_to(1, a));
  EXPECT_TRUE(first.members.empty());
  EXPECT_EQ(first.proof, roster_proof(f.band.token, f.band.name, f.band.me.key, a));
  f.band.heard_from.insert(a);
  EXPECT_EQ(read(f.band.roster_to(1, a)).members, f.band.all());
}

}  // namespace
}  // namespace zelmor_mesh::band

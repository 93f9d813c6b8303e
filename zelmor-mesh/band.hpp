// The band: the hubs, at most eight, that play together in one session.
// Members learn each other from rosters (control kind 7), each proved with
// the session's token for one sender and one recipient, merge what they
// hear, take seats, and say goodbye with a part message (kind 8). Band names
// carry the maker's segment, so that a session joined through any member
// names the same band everywhere.
//
// The band of at most 8 hubs: band names with the maker's segment
// (`maker_segment`, `band_name`, `local_name`, `joined_here`), `Member`, the
// roster (kind 7) with `roster`/`decode_roster` and its proof for one sender
// and one recipient over the roster label, `Band` (`heard` merging a roster
// with its four answers, `roster_to`, `all` by seat, `bye`), `Bye` with its
// words, `BandStatus`.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zelmor-mesh/lib.hpp"
#include "zelmor-mesh/trust.hpp"

namespace zelmor_mesh::band {

// This hub and seven others.
inline constexpr std::size_t kBandSize = 8;
inline constexpr std::size_t kMaxOthers = kBandSize - 1;
inline constexpr std::int32_t kNoSeat = -1;

// A leading "<12 hex digits>/" with something after it: the segment as
// written and the rest; none for any other name.
std::optional<std::pair<std::string, std::string>> maker_segment(std::string_view name);
// The band of a session joined through `peer`: the name itself when it
// already carries a maker segment, else the peer's segment in front.
std::string band_name(const PeerId& peer, std::string_view session);
// The name this hub knows the session by: the plain name of a band made
// here, the whole band name otherwise.
std::string local_name(const PeerId& own, std::string_view band);
// Whether the session was made by another hub.
bool joined_here(const PeerId& own, std::string_view name);

struct Member {
  // How other hubs dial and are admitted to this member.
  std::string ticket;
  PeerId key;
  // 0 for the maker; kNoSeat while not known.
  std::int32_t seat = kNoSeat;
  bool maker = false;
  bool operator==(const Member&) const = default;
};

struct Bye {
  enum class Kind : std::uint8_t { Left, Full };
  Kind kind = Kind::Left;
  bool operator==(const Bye&) const = default;
  // "left the band", or "the band is full: 8".
  std::string words() const;
};

struct Roster {
  std::string name;
  std::vector<Member> members;
  trust::Proof proof{};
  bool operator==(const Roster&) const = default;
};

// The kind 7 message: the name and each ticket cut to 65 535 bytes, at most
// 255 members.
std::vector<std::uint8_t> roster(std::uint8_t version, std::string_view name, const trust::Proof& proof,
                                 std::span<const Member> members);
// The body after the version and kind bytes; none for a marker of 0, a
// length past the end or text that is not UTF-8.
std::optional<Roster> decode_roster(std::span<const std::uint8_t> body);
// What a roster proves: that its sender holds the token of this band, for
// this recipient only.
trust::Proof roster_proof(const Token& token, std::string_view name, const PeerId& sender,
                          const PeerId& recipient);

enum class Answer : std::uint8_t { Again = 0, New = 1, Refused = 2, Full = 3 };

struct Merged {
  Answer answer = Answer::Refused;
  // The members or this hub's seat changed.
  bool changed = false;
  bool operator==(const Merged&) const = default;
};

struct Band {
  std::string name;
  Member me;
  Token token;
  // The other members, in key order.
  std::map<PeerId, Member> members;
  // Hubs whose roster was accepted and that were not relinked since.
  std::set<PeerId> heard_from;
  // Hubs that said goodbye; they come back only through their own roster.
  std::set<PeerId> left;
  // Who told this hub the band is full.
  std::optional<std::pair<PeerId, Bye>> refusal;

  // Checks the sender's roster and merges it.
  Merged heard(const PeerId& sender, const Roster& roster);
  // The roster for one recipient: the members only once its own roster was
  // accepted, so a newly linked hub first learns nothing but the proof.
  std::vector<std::uint8_t> roster_to(std::uint8_t version, const PeerId& recipient) const;
  // This hub and the others by seat as an unsigned number (unknown last),
  // equal seats by key.
  std::vector<Member> all() const;
  // The same rows into `into`, whose rows are reused.
  void all(std::vector<Member>& into) const;
  void bye(const PeerId& key);
};

struct BandStatus {
  std::string name;
  // Every member, this hub included, in `Band::all` order.
  std::vector<Member> members;
  std::int32_t seat = kNoSeat;
  std::optional<PeerId> maker;
  std::optional<std::pair<PeerId, Bye>> refusal;
  bool operator==(const BandStatus&) const = default;
};

BandStatus status_of(const Band& band);
// The same, filled in place.
void status_of(const Band& band, BandStatus& into);

}  // namespace zelmor_mesh::band

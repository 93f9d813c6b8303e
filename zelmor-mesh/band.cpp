/*
 * Builds, reads and merges the rosters by which the hubs of a band learn of each other. Outgoing,
 * `Band::roster_to` computes a `roster_proof` and has `roster` write the bytes; incoming,
 * `decode_roster` parses a body and `Band::heard` checks it before changing any state. `members`,
 * `heard_from` and `left` belong together: an accepted roster puts its sender in `heard_from` and
 * out of `left`, and `bye` does the reverse. `status_of` turns the result into a snapshot.
 */
#include "zelmor-mesh/band.hpp"

#include <algorithm>
#include <cctype>
#include <limits>

#include "ovanti-base/text.hpp"
#include "ovanti-base/utf8.hpp"
#include "zelmor-mesh/labels.hpp"

namespace zelmor_mesh::band {

namespace {

constexpr std::size_t kSegmentDigits = 12;
constexpr std::size_t kWireMax = 65'535;
// The count of members travels in one byte.
constexpr std::size_t kMaxListed = 255;
constexpr std::size_t kProofBytes = 32;
// The least one member takes: 32 key bytes, 4 seat bytes, 1 flag byte and the 2 length bytes of
// its ticket.
constexpr std::size_t kRecordHead = 39;
constexpr std::uint8_t kRosterKind = 7;

bool is_hex(char c) {
  // The cast matters: `isxdigit` is undefined for a negative `char`, which a byte above 127 can
  // be.
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// Highest byte first: 300 in width 2 gives 1, then 44.
void push_be(std::vector<std::uint8_t>& out, std::uint64_t value, std::size_t width) {
  for (std::size_t i = width; i-- > 0;) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Does no bounds check, so the caller must know that `at + width` lies within the bytes.
std::uint64_t be_at(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value = value << 8 | bytes[at + i];
  return value;
}

void push_text(std::vector<std::uint8_t>& out, std::string_view text) {
  // Cutting before the length is written keeps the two length bytes and the text in agreement.
  const std::string_view cut = cut_utf8(text, kWireMax);
  push_be(out, cut.size(), 2);
  out.insert(out.end(), cut.begin(), cut.end());
}

// A u16-length text at `at`, moving `at` past it; none when it runs past
// the end or is not UTF-8.
std::optional<std::string> read_text(std::span<const std::uint8_t> body, std::size_t& at) {
  // `at` must not be past the end on entry, or this unsigned difference would wrap and pass the
  // check.
  if (body.size() - at < 2) return std::nullopt;
  const std::size_t length = be_at(body, at, 2);
  at += 2;
  if (body.size() - at < length) return std::nullopt;
  std::string text(reinterpret_cast<const char*>(body.data() + at), length);
  at += length;
  if (!ovanti_base::utf8::valid(text)) return std::nullopt;
  return text;
}

}  // namespace

std::optional<std::pair<std::string, std::string>> maker_segment(std::string_view name) {
  // The size check comes first, so index 12 exists; 12 digits and a slash with nothing after them
  // are no maker segment.
  if (name.size() <= kSegmentDigits + 1 || name[kSegmentDigits] != '/') return std::nullopt;
  const std::string_view segment = name.substr(0, kSegmentDigits);
  if (!std::ranges::all_of(segment, is_hex)) return std::nullopt;
  return std::pair{std::string(segment), std::string(name.substr(kSegmentDigits + 1))};
}

std::string band_name(const PeerId& peer, std::string_view session) {
  // A second segment in front would give the same band another name on each hub it is joined
  // through.
  if (maker_segment(session)) return std::string(session);
  return peer.segment() + "/" + std::string(session);
}

std::string local_name(const PeerId& own, std::string_view band) {
  // Digits may arrive in either case, so they are lowered before the comparison, which expects the
  // hub's own segment in lower case.
  if (auto split = maker_segment(band);
      split && ovanti_base::text::lower_ascii(split->first) == own.segment())
    return split->second;
  return std::string(band);
}

bool joined_here(const PeerId& own, std::string_view name) {
  const auto split = maker_segment(name);
  // A plain name has no segment and so counts as made here.
  return split && ovanti_base::text::lower_ascii(split->first) != own.segment();
}

std::string Bye::words() const {
  return kind == Kind::Full ? "the band is full: " + std::to_string(kBandSize) : "left the band";
}

std::vector<std::uint8_t> roster(std::uint8_t version, std::string_view name, const trust::Proof& proof,
                                 std::span<const Member> members) {
  std::vector<std::uint8_t> out{version, kRosterKind, 1};
  push_text(out, name);
  out.insert(out.end(), proof.begin(), proof.end());
  // The count byte and the records must match, so both use this capped number.
  const std::size_t count = std::min(members.size(), kMaxListed);
  out.push_back(static_cast<std::uint8_t>(count));
  for (const Member& member : members.first(count)) {
    out.insert(out.end(), member.key.bytes.begin(), member.key.bytes.end());
    push_be(out, static_cast<std::uint32_t>(member.seat), 4);
    out.push_back(member.maker ? 1 : 0);
    push_text(out, member.ticket);
  }
  return out;
}

std::optional<Roster> decode_roster(std::span<const std::uint8_t> body) {
  if (body.empty() || body[0] == 0) return std::nullopt;
  std::size_t at = 1;
  Roster out;
  auto name = read_text(body, at);
  // The extra byte is the member count, read right after the proof.
  if (!name || body.size() - at < kProofBytes + 1) return std::nullopt;
  out.name = std::move(*name);
  std::copy_n(body.begin() + static_cast<std::ptrdiff_t>(at), kProofBytes, out.proof.begin());
  at += kProofBytes;
  const std::size_t count = body[at++];
  out.members.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Covers every fixed read of this record, up to the flag byte at offset 36, and leaves the
    // ticket's length bytes for `read_text`.
    if (body.size() - at < kRecordHead) return std::nullopt;
    Member member;
    std::copy_n(body.begin() + static_cast<std::ptrdiff_t>(at), member.key.bytes.size(),
                member.key.bytes.begin());
    // The cast back to signed restores an unknown seat: -1 travels as four bytes of 255.
    member.seat = static_cast<std::int32_t>(static_cast<std::uint32_t>(be_at(body, at + 32, 4)));
    member.maker = (body[at + 36] & 1) != 0;
    at += 37;
    auto ticket = read_text(body, at);
    if (!ticket) return std::nullopt;
    member.ticket = std::move(*ticket);
    out.members.push_back(std::move(member));
  }
  return out;
}

// The name's length goes in front of it so that the end of the name and the start of the sender's
// key cannot be confused. Sender and recipient have fixed places, so the proof for one direction
// does not fit the other.
trust::Proof roster_proof(const Token& token, std::string_view name, const PeerId& sender,
                          const PeerId& recipient) {
  std::vector<std::uint8_t> length;
  push_be(length, static_cast<std::uint32_t>(std::min<std::size_t>(name.size(), 0xFFFF'FFFF)), 4);
  return trust::hmac_sha256(token.bytes, {crypto::bytes_of(labels::kRoster), length, crypto::bytes_of(name),
                                          sender.bytes, recipient.bytes});
}

Merged Band::heard(const PeerId& sender, const Roster& roster) {
  if (roster.name != name) return {Answer::Refused, false};
  const trust::Proof expected = roster_proof(token, name, sender, me.key);
  if (!crypto::equal_constant_time(expected, roster.proof)) return {Answer::Refused, false};
  // A known sender is still heard when all seven other places are taken; only a newcomer is turned
  // away.
  if (!members.contains(sender) && members.size() >= kMaxOthers) return {Answer::Full, false};

  const bool fresh = heard_from.insert(sender).second;
  // From here on, rosters of third hubs may list the sender again.
  if (fresh) left.erase(sender);
  bool changed = false;
  for (const Member& listed : roster.members) {
    // What others say about this hub is ignored; its own row lives in `me`.
    if (listed.key == me.key) continue;
    // A third hub may not have heard the goodbye yet, and its row would bring the departed hub
    // back.
    if (listed.key != sender && left.contains(listed.key)) continue;
    const auto found = members.find(listed.key);
    if (found == members.end()) {
      // Goes on instead of stopping, because later rows may still update members already known.
      if (members.size() >= kMaxOthers) continue;
      members.emplace(listed.key, listed);
      changed = true;
      continue;
    }
    Member& stored = found->second;
    const Member before = stored;
    if (listed.key == sender) {
      // A hub has the last word on its own row, even where that takes back a seat or the maker
      // flag.
      stored = listed;
    } else {
      // A third hub only fills in what the band did not know.
      if (stored.seat == kNoSeat) stored.seat = listed.seat;
      stored.maker = stored.maker || listed.maker;
    }
    changed = changed || stored != before;
  }

  // Runs after the merge so that seats just learned count. Others at 0 and 3 give this hub 4: gaps
  // are not filled. With no seat known among the others it stays without one, and a seat once held
  // is kept.
  if (me.seat == kNoSeat) {
    // Only seats counted from 0 are known; a peer's other negative numbers
    // say nothing, and the sum stops short of wrapping.
    std::optional<std::int32_t> highest;
    for (const auto& [key, member] : members) {
      if (member.seat >= 0) highest = std::max(highest.value_or(0), member.seat);
    }
    if (highest) {
      me.seat = *highest < std::numeric_limits<std::int32_t>::max() ? *highest + 1 : *highest;
      changed = true;
    }
  }
  return {fresh ? Answer::New : Answer::Again, changed};
}

std::vector<std::uint8_t> Band::roster_to(std::uint8_t version, const PeerId& recipient) const {
  const trust::Proof proof = roster_proof(token, name, me.key, recipient);
  // The empty roster still carries the name and proof, which is all `heard` needs to put this hub
  // in the recipient's `heard_from`.
  if (!heard_from.contains(recipient)) return roster(version, name, proof, {});
  return roster(version, name, proof, all());
}

std::vector<Member> Band::all() const {
  std::vector<Member> out;
  all(out);
  return out;
}

void Band::all(std::vector<Member>& into) const {
  into.resize(members.size() + 1);
  into[0] = me;
  std::size_t at = 1;
  for (const auto& [key, member] : members) into[at++] = member;
  // Keys are unique, so the order is total and no two rows tie.
  std::ranges::sort(into, [](const Member& a, const Member& b) {
    // As unsigned, -1 becomes 4 294 967 295 and sorts behind every real seat.
    const auto seat_a = static_cast<std::uint32_t>(a.seat);
    const auto seat_b = static_cast<std::uint32_t>(b.seat);
    return seat_a != seat_b ? seat_a < seat_b : a.key < b.key;
  });
}

// Forgetting that the hub was heard makes its next accepted roster count as new, and until then
// `roster_to` sends it no members. A key that was never a member is recorded as left too.
void Band::bye(const PeerId& key) {
  members.erase(key);
  heard_from.erase(key);
  left.insert(key);
}

BandStatus status_of(const Band& band) {
  BandStatus status;
  status_of(band, status);
  return status;
}

void status_of(const Band& band, BandStatus& into) {
  into.name = band.name;
  band.all(into.members);
  into.seat = band.me.seat;
  into.refusal = band.refusal;
  // `into` may hold an earlier status, whose maker would otherwise survive when none is known now.
  into.maker.reset();
  if (band.me.maker) {
    into.maker = band.me.key;
  } else {
    // If several members carry the flag, the lowest key is reported.
    for (const auto& [key, member] : band.members) {
      if (member.maker) {
        into.maker = key;
        break;
      }
    }
  }
}

}  // namespace zelmor_mesh::band

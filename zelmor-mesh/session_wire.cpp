/*
 * Turns control messages, unit headers and the two timing datagrams into big-endian bytes and
 * back. Readers test a message's length before they pull fields with be_at and f64_at, which check
 * nothing themselves. read_control picks the body by its kind byte and returns it as a Control, or
 * nullopt when it does not fit. Writers lay the fields at the same offsets, so a change of layout
 * has to be made on both sides.
 */
#include "zelmor-mesh/session_wire.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "ovanti-base/saturate.hpp"
#include "zelmor-mesh/signals.hpp"

namespace zelmor_mesh::session {

namespace {

using Bytes = std::span<const std::uint8_t>;

// The first byte is the most significant: bytes 01 02 at width 2 give 258. The caller must have
// made sure that at + width lies within the bytes.
std::uint64_t be_at(Bytes bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value = value << 8 | bytes[at + i];
  return value;
}

// Any bit pattern comes through, NaN and infinities included, so read_map and read_proposal test
// the result with isfinite.
double f64_at(Bytes bytes, std::size_t at) {
  return std::bit_cast<double>(be_at(bytes, at, 8));
}

void put_be(std::uint8_t* out, std::uint64_t value, std::size_t width) {
  for (std::size_t i = width; i-- > 0;) {
    out[i] = static_cast<std::uint8_t>(value);
    value >>= 8;
  }
}

void push_be(std::vector<std::uint8_t>& out, std::uint64_t value, std::size_t width) {
  const std::size_t at = out.size();
  out.resize(at + width);
  put_be(out.data() + at, value, width);
}

void push_f64(std::vector<std::uint8_t>& out, double value) {
  push_be(out, std::bit_cast<std::uint64_t>(value), 8);
}

std::optional<TempoMap> read_map(Bytes m) {
  if (m.size() < 11) return std::nullopt;
  // Eleven bytes come before the entries: version, kind, 8 of quantum and this count. An entry
  // takes 25: mesh, beat and tempo at 8 each and a play byte, so two entries need 61 bytes. A
  // count of 0 reads as an empty map, which Session::place leaves alone.
  const std::size_t count = m[10];
  if (m.size() < 11 + 25 * count) return std::nullopt;
  TempoMap map;
  map.quantum = f64_at(m, 2);
  if (!std::isfinite(map.quantum)) return std::nullopt;
  map.segments.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = 11 + 25 * i;
    MapSegment segment;
    segment.mesh = static_cast<std::int64_t>(be_at(m, at, 8));
    segment.beat = f64_at(m, at + 8);
    segment.tempo = f64_at(m, at + 16);
    segment.playing = m[at + 24] != 0;
    if (!std::isfinite(segment.beat) || !std::isfinite(segment.tempo)) return std::nullopt;
    map.segments.push_back(segment);
  }
  return map;
}

std::optional<Proposal> read_proposal(Bytes m) {
  // On the wire a change is its enum value plus one, as propose_message writes it, so 0 is refused
  // and 1 to 5 become 0 to 4.
  if (m.size() < 19 || m[10] < 1 || m[10] > 5) return std::nullopt;
  Proposal proposal{static_cast<Change>(m[10] - 1), f64_at(m, 2), f64_at(m, 11)};
  if (!std::isfinite(proposal.at) || !std::isfinite(proposal.value)) return std::nullopt;
  return proposal;
}

}  // namespace

std::int64_t clamp_i64(__int128 value) {
  return static_cast<std::int64_t>(std::clamp<__int128>(value, std::numeric_limits<std::int64_t>::min(),
                                                        std::numeric_limits<std::int64_t>::max()));
}

std::uint64_t clamp_u64(__int128 value) {
  return static_cast<std::uint64_t>(std::clamp<__int128>(value, 0, std::numeric_limits<std::uint64_t>::max()));
}

std::int64_t add_saturating(std::int64_t a, std::int64_t b) {
  std::int64_t sum;
  // A sum can overflow only when both numbers have the same sign, so the sign of b tells which end
  // to stop at.
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::int64_t mesh_time(std::uint64_t host, std::int64_t offset) {
  constexpr auto top = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (host > top) {
    // Only a negative offset can bring a host time past the signed range back.
    if (offset >= 0) return std::numeric_limits<std::int64_t>::max();
    // Negating the lowest int64 would overflow, so the offset is raised by one before the sign
    // flips and the one is added back unsigned. The result is at most 2^63 and host is at least
    // that here, so the subtraction cannot wrap. Host 2^63 with offset -1 gives back = 1 and a
    // mesh time of 2^63 - 1.
    const std::uint64_t back = static_cast<std::uint64_t>(-(offset + 1)) + 1;
    const std::uint64_t value = host - back;
    return value > top ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(value);
  }
  return add_saturating(static_cast<std::int64_t>(host), offset);
}

std::uint64_t age(std::uint64_t now, std::uint64_t then) {
  return now > then ? now - then : 0;
}

std::int64_t round_saturating(double value) {
  return ovanti_base::saturate_round<std::int64_t>(value);
}

void TempoMap::encode(std::vector<std::uint8_t>& out) const {
  const std::size_t count = std::min(segments.size(), kMaxSegments);
  // Clearing keeps the vector's capacity, so a buffer used again, as Session does with scratch_,
  // is seldom reallocated.
  out.clear();
  out.reserve(11 + 25 * count);
  out.push_back(kVersion);
  out.push_back(static_cast<std::uint8_t>(ControlKind::TempoMap));
  push_f64(out, quantum);
  out.push_back(static_cast<std::uint8_t>(count));
  for (std::size_t i = 0; i < count; ++i) {
    const MapSegment& segment = segments[i];
    push_be(out, static_cast<std::uint64_t>(segment.mesh), 8);
    push_f64(out, segment.beat);
    push_f64(out, segment.tempo);
    out.push_back(segment.playing ? 1 : 0);
  }
}

std::vector<std::uint8_t> TempoMap::encode() const {
  std::vector<std::uint8_t> out;
  encode(out);
  return out;
}

std::optional<TempoMap> TempoMap::decode(std::span<const std::uint8_t> message) {
  if (message.size() < 2 || message[0] != kVersion || message[1] != 1) return std::nullopt;
  return read_map(message);
}

std::optional<Control> read_control(std::span<const std::uint8_t> m) {
  if (m.size() < 2 || m[0] != kVersion) return std::nullopt;
  switch (m[1]) {
    case 1:
      if (auto map = read_map(m)) return Control{std::move(*map)};
      return std::nullopt;
    case 2:
      if (auto proposal = read_proposal(m)) return Control{*proposal};
      return std::nullopt;
    case 3: {
      stream::Decoded decoded = stream::StreamDesc::decode(m.subspan(2));
      if (!decoded) return std::nullopt;
      if (auto* other = std::get_if<stream::OtherKind>(&*decoded)) return Control{*other};
      return Control{std::move(std::get<stream::StreamDesc>(*decoded))};
    }
    case 4:
      if (m.size() < 4) return std::nullopt;
      return Control{Withdraw{static_cast<std::uint16_t>(be_at(m, 2, 2))}};
    case 5:
      // Byte 2 must not be 0; codec_ask_message writes 1 there.
      if (m.size() < 4 || m[2] == 0) return std::nullopt;
      return Control{CodecAsk{m[3] == 0 ? std::nullopt : std::optional<std::uint8_t>(m[3])}};
    case 6:
      // Stream at 3, units at 5, lost at 9 and late at 13 end at byte 17, the layout report_bytes
      // writes.
      if (m.size() < 17 || m[2] == 0) return std::nullopt;
      return Control{
          Report{static_cast<std::uint16_t>(be_at(m, 3, 2)), static_cast<std::uint32_t>(be_at(m, 5, 4)),
                 static_cast<std::uint32_t>(be_at(m, 9, 4)), static_cast<std::uint32_t>(be_at(m, 13, 4))}};
    case 7:
      // The band reads the roster itself; an empty one cannot be read.
      if (m.size() < 3) return std::nullopt;
      return Control{RosterBody{std::vector<std::uint8_t>(m.begin() + 2, m.end())}};
    case 8:
      if (m.size() < 3 || m[2] == 0) return std::nullopt;
      // A missing reason byte, or one other than 1, reads as 0.
      return Control{Part{static_cast<std::uint8_t>(m.size() > 3 && m[3] == 1 ? 1 : 0)}};
    case 9:
      if (auto rules = signals::decode_wants(m.subspan(2))) return Control{Wants{std::move(*rules)}};
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

std::vector<std::uint8_t> propose_message(const Proposal& proposal) {
  std::vector<std::uint8_t> out{kVersion, static_cast<std::uint8_t>(ControlKind::Propose)};
  push_f64(out, proposal.at);
  out.push_back(static_cast<std::uint8_t>(static_cast<std::uint8_t>(proposal.change) + 1));
  // Start and stop keep the value field as 0, so the message still has the 19 bytes read_proposal
  // needs and is not refused over a non-finite value passed in with them.
  const bool plain = proposal.change == Change::Start || proposal.change == Change::Stop;
  push_f64(out, plain ? 0.0 : proposal.value);
  return out;
}

std::vector<std::uint8_t> withdraw_message(std::uint16_t id) {
  return {kVersion, static_cast<std::uint8_t>(ControlKind::Withdraw), static_cast<std::uint8_t>(id >> 8),
          static_cast<std::uint8_t>(id)};
}

std::vector<std::uint8_t> codec_ask_message(std::uint8_t codec) {
  return {kVersion, static_cast<std::uint8_t>(ControlKind::CodecAsk), 1, codec};
}

std::vector<std::uint8_t> part_message(std::uint8_t reason) {
  return {kVersion, static_cast<std::uint8_t>(ControlKind::Part), 1, reason};
}

void UnitHeader::write(std::span<std::uint8_t, kHeaderBytes> out) const {
  // The version takes the high four bits and the kind the low four: version 1, kind 1 gives 0x11.
  out[0] = static_cast<std::uint8_t>(version << 4 | (kind & 0x0F));
  out[1] = flags;
  put_be(out.data() + 2, stream, 2);
  put_be(out.data() + 4, count, 4);
  put_be(out.data() + 8, static_cast<std::uint64_t>(mesh), 8);
  put_be(out.data() + 16, std::bit_cast<std::uint64_t>(beat), 8);
}

std::optional<UnitHeader> UnitHeader::read(std::span<const std::uint8_t> d) {
  if (d.size() < kHeaderBytes || d[0] >> 4 != 1) return std::nullopt;
  UnitHeader header;
  header.version = 1;
  header.kind = d[0] & 0x0F;
  header.flags = d[1];
  header.stream = static_cast<std::uint16_t>(be_at(d, 2, 2));
  header.count = static_cast<std::uint32_t>(be_at(d, 4, 4));
  header.mesh = static_cast<std::int64_t>(be_at(d, 8, 8));
  header.beat = f64_at(d, 16);
  return header;
}

std::array<std::uint8_t, kPingBytes> ping_datagram(std::int64_t mesh, double beat, std::uint64_t host) {
  std::array<std::uint8_t, kPingBytes> out{};
  // The first 24 bytes follow UnitHeader's layout as version 1, kind 1, with flags, stream and
  // count left at 0. The host time behind them comes back in the answer, so the pinger need not
  // remember when it sent.
  out[0] = 0x11;
  put_be(out.data() + 8, static_cast<std::uint64_t>(mesh), 8);
  put_be(out.data() + 16, std::bit_cast<std::uint64_t>(beat), 8);
  put_be(out.data() + 24, host, 8);
  return out;
}

std::array<std::uint8_t, kAnswerBytes> answer_datagram(std::int64_t mesh, double beat,
                                                       std::span<const std::uint8_t> ping,
                                                       std::int64_t arrived) {
  std::array<std::uint8_t, kAnswerBytes> out{};
  out[0] = 0x12;
  put_be(out.data() + 8, static_cast<std::uint64_t>(mesh), 8);
  put_be(out.data() + 16, std::bit_cast<std::uint64_t>(beat), 8);
  // The host time sits at the same offset in both datagrams and is copied as raw bytes, with no
  // change of byte order.
  std::memcpy(out.data() + 24, ping.data() + 24, 8);
  put_be(out.data() + 32, static_cast<std::uint64_t>(arrived), 8);
  return out;
}

}  // namespace zelmor_mesh::session

namespace zelmor_mesh::feedback {

std::array<std::uint8_t, kReportBytes> report_bytes(std::uint8_t version, std::uint16_t stream, std::uint32_t units,
                                                    std::uint32_t lost, std::uint32_t late) {
  // The third byte is the non-zero one read_control asks for; it also refuses a version other than
  // kVersion.
  std::array<std::uint8_t, kReportBytes> out{version, static_cast<std::uint8_t>(session::ControlKind::Report), 1};
  session::put_be(out.data() + 3, stream, 2);
  session::put_be(out.data() + 5, units, 4);
  session::put_be(out.data() + 9, lost, 4);
  session::put_be(out.data() + 13, late, 4);
  return out;
}

std::vector<std::uint8_t> report(std::uint8_t version, std::uint16_t stream, std::uint32_t units,
                                 std::uint32_t lost, std::uint32_t late) {
  const auto bytes = report_bytes(version, stream, units, lost, late);
  return {bytes.begin(), bytes.end()};
}

}  // namespace zelmor_mesh::feedback

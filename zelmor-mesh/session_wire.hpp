// What travels on a session's links: the control messages (a version byte,
// a kind byte, then the kind's body) and the 24-byte header in front of
// every datagram, with the two timing datagrams. Readers take a peer's bytes
// and answer none for anything that does not fit, a float that is not a
// finite number included, so one peer cannot poison the timeline every hub
// passes on.
//
// The nine control kinds (`ControlKind`, `read_control` into one `Control`
// variant, the writers, `TempoMap`, `feedback::report`), `UnitHeader`, the
// ping and its answer, and the saturating mesh-time sums; a float that is not
// finite refuses its message.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "ovanti-time/timeline.hpp"
#include "zelmor-mesh/stream.hpp"

namespace zelmor_mesh::session {

inline constexpr std::uint8_t kVersion = 1;
inline constexpr std::size_t kHeaderBytes = 24;
inline constexpr std::size_t kPingBytes = 32;
inline constexpr std::size_t kAnswerBytes = 40;
inline constexpr std::size_t kMaxSegments = 255;

enum class ControlKind : std::uint8_t {
  TempoMap = 1,
  Propose = 2,
  Describe = 3,
  Withdraw = 4,
  CodecAsk = 5,
  Report = 6,
  Roster = 7,
  Part = 8,
  Wants = 9,
};

// Times and sums of a peer's numbers that never wrap.
std::int64_t add_saturating(std::int64_t a, std::int64_t b);
// The host time plus the mesh clock's offset, as a mesh time.
std::int64_t mesh_time(std::uint64_t host, std::int64_t offset);
// now − then, 0 when then is later.
std::uint64_t age(std::uint64_t now, std::uint64_t then);
// A peer's float as a whole count, halves away from zero, a non-number 0.
std::int64_t round_saturating(double value);
// A sum worked out wider than 64 bits, held to the range of the result.
std::int64_t clamp_i64(__int128 value);
std::uint64_t clamp_u64(__int128 value);

struct MapSegment {
  std::int64_t mesh = 0;
  // On the sender's host clock; 0 in a map read off the wire.
  std::uint64_t host = 0;
  double beat = 0;
  double tempo = 0;
  bool playing = false;
  bool operator==(const MapSegment&) const = default;
};

struct TempoMap {
  std::vector<MapSegment> segments;
  double quantum = 4;

  bool operator==(const TempoMap&) const = default;

  // The kind 1 message with at most the first 255 segments.
  std::vector<std::uint8_t> encode() const;
  void encode(std::vector<std::uint8_t>& out) const;
  // A whole kind 1 message.
  static std::optional<TempoMap> decode(std::span<const std::uint8_t> message);
};

using Change = ovanti_time::timeline::Change::Kind;

struct Proposal {
  Change change = Change::Tempo;
  double at = 0;
  double value = 0;
  bool operator==(const Proposal&) const = default;
};

struct Withdraw {
  std::uint16_t id = 0;
  bool operator==(const Withdraw&) const = default;
};

struct CodecAsk {
  // None: the sender has no preference.
  std::optional<std::uint8_t> codec;
  bool operator==(const CodecAsk&) const = default;
};

struct Report {
  std::uint16_t stream = 0;
  std::uint32_t units = 0;
  std::uint32_t lost = 0;
  std::uint32_t late = 0;
  bool operator==(const Report&) const = default;
};

// A roster's body as it came; the band reads it.
struct RosterBody {
  std::vector<std::uint8_t> bytes;
  bool operator==(const RosterBody&) const = default;
};

struct Part {
  // 0 the sender left, 1 the band is full.
  std::uint8_t reason = 0;
  bool full() const { return reason == 1; }
  bool operator==(const Part&) const = default;
};

struct Wants {
  std::vector<std::string> rules;
  bool operator==(const Wants&) const = default;
};

using Control = std::variant<TempoMap, Proposal, stream::StreamDesc, stream::OtherKind, Withdraw, CodecAsk,
                             Report, RosterBody, Part, Wants>;

// One control message as a link gave it; none when it does not fit.
std::optional<Control> read_control(std::span<const std::uint8_t> message);

std::vector<std::uint8_t> propose_message(const Proposal& proposal);
std::vector<std::uint8_t> withdraw_message(std::uint16_t id);
// Codec 0 asks for no preference.
std::vector<std::uint8_t> codec_ask_message(std::uint8_t codec);
std::vector<std::uint8_t> part_message(std::uint8_t reason);

struct UnitHeader {
  std::int64_t mesh = 0;
  double beat = 0;
  std::uint32_t count = 0;
  std::uint16_t stream = 0;
  std::uint8_t version = 1;
  std::uint8_t kind = 0;
  std::uint8_t flags = 0;

  bool operator==(const UnitHeader&) const = default;

  void write(std::span<std::uint8_t, kHeaderBytes> out) const;
  // None for fewer than 24 bytes or another header version.
  static std::optional<UnitHeader> read(std::span<const std::uint8_t> datagram);
};

std::array<std::uint8_t, kPingBytes> ping_datagram(std::int64_t mesh, double beat, std::uint64_t host);
// The answer to a ping of at least 32 bytes: its bytes 24 to 31 echoed.
std::array<std::uint8_t, kAnswerBytes> answer_datagram(std::int64_t mesh, double beat,
                                                       std::span<const std::uint8_t> ping,
                                                       std::int64_t arrived);

}  // namespace zelmor_mesh::session

namespace zelmor_mesh::feedback {
inline constexpr std::size_t kReportBytes = 17;
// The kind 6 message.
std::array<std::uint8_t, kReportBytes> report_bytes(std::uint8_t version, std::uint16_t stream, std::uint32_t units,
                                                    std::uint32_t lost, std::uint32_t late);
std::vector<std::uint8_t> report(std::uint8_t version, std::uint16_t stream, std::uint32_t units,
                                 std::uint32_t lost, std::uint32_t late);
}  // namespace zelmor_mesh::feedback

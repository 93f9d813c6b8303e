// The bytes of the two Link message families: discovery messages on the
// multicast group and measurement messages between two endpoints, with the
// typed payload entries they carry and the node ids that name peers.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "ovanti-link/timeline.hpp"

namespace ovanti_link::wire {

using Bytes = std::vector<std::uint8_t>;

struct NodeId {
  std::array<std::uint8_t, 8> bytes{};

  static NodeId random();
  // Printable bytes as themselves, any other as "\x" and two lower-case hex digits.
  std::string text() const;

  // Byte by byte from the first: the order of big-endian 64-bit numbers.
  auto operator<=>(const NodeId&) const = default;
};

// An IPv4 address and UDP port as the "mep4" entry carries them.
struct Endpoint4 {
  std::array<std::uint8_t, 4> address{};
  std::uint16_t port = 0;
  bool loopback() const { return address[0] == 127; }
  auto operator<=>(const Endpoint4&) const = default;
};

struct StartStop {
  bool playing = false;
  std::int64_t beats = 0;  // micro-beats
  std::int64_t time = 0;   // session microseconds
  bool operator==(const StartStop&) const = default;
};

// A four-byte key as the big-endian number of its ASCII letters.
constexpr std::uint32_t key(const char (&k)[5]) {
  return (std::uint32_t(std::uint8_t(k[0])) << 24) | (std::uint32_t(std::uint8_t(k[1])) << 16) |
         (std::uint32_t(std::uint8_t(k[2])) << 8) | std::uint32_t(std::uint8_t(k[3]));
}

namespace entry {
struct Timeline {
  timeline::Timeline value;
  bool operator==(const Timeline&) const = default;
};
struct Session {
  NodeId value;
  bool operator==(const Session&) const = default;
};
struct Endpoint {
  Endpoint4 value;
  bool operator==(const Endpoint&) const = default;
};
struct StartStop {
  wire::StartStop value;
  bool operator==(const StartStop&) const = default;
};
struct PingTime {
  std::int64_t value = 0;
  bool operator==(const PingTime&) const = default;
};
struct SessionTime {
  std::int64_t value = 0;
  bool operator==(const SessionTime&) const = default;
};
struct PrevSessionTime {
  std::int64_t value = 0;
  bool operator==(const PrevSessionTime&) const = default;
};
// Anything not recognised, kept as it came so that it is written back unchanged.
struct Unknown {
  std::uint32_t key = 0;
  Bytes value;
  bool operator==(const Unknown&) const = default;
};
}  // namespace entry

using Entry = std::variant<entry::Timeline, entry::Session, entry::Endpoint, entry::StartStop, entry::PingTime,
                           entry::SessionTime, entry::PrevSessionTime, entry::Unknown>;

// The first entry of a kind, which is the one readers take.
template <typename T>
const T* first(const std::vector<Entry>& entries) {
  for (const Entry& e : entries)
    if (const T* hit = std::get_if<T>(&e)) return hit;
  return nullptr;
}

// The key of the entry that did not fit; 0 when not even an entry header was left.
struct DecodeError {
  std::uint32_t key = 0;
  bool operator==(const DecodeError&) const = default;
};

void encode_payload(const std::vector<Entry>& entries, Bytes& out);
std::expected<std::vector<Entry>, DecodeError> decode_payload(std::span<const std::uint8_t> bytes);

enum class Kind : std::uint8_t { Alive = 1, Response = 2, ByeBye = 3 };

inline constexpr std::size_t kDiscoveryHeader = 20;
inline constexpr std::size_t kMeasurementHeader = 9;
inline constexpr std::size_t kMaxDatagram = 512;

struct Discovery {
  std::vector<Entry> entries;
  NodeId node;
  std::uint16_t group = 0;
  Kind kind = Kind::Alive;
  std::uint8_t ttl = 5;

  Bytes encode() const;
  // A datagram of the discovery family whose payload decodes, else nothing.
  static std::optional<Discovery> decode(std::span<const std::uint8_t> datagram);

  bool operator==(const Discovery&) const = default;
};

// The header of a measurement message: "_link_v", version 1 and the kind.
bool is_measurement(std::span<const std::uint8_t> datagram);
Bytes measurement(std::uint8_t kind, const std::vector<Entry>& entries);

}  // namespace ovanti_link::wire

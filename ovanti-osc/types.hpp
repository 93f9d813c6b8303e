// OSC values, messages and packets, and their wire form: `Message::encode`
// writes one message as a datagram, `wire::parse` reads one datagram back.
// Plain values throughout: they own their texts and bytes and move between
// threads by value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ovanti_osc::types {

using Bytes = std::vector<std::uint8_t>;

// A raw 64-bit OSC time tag, kept exactly as on the wire.
struct Time {
  std::uint64_t raw = 0;
  bool operator==(const Time&) const = default;
};

struct Nil {
  bool operator==(const Nil&) const = default;
};

// The cases of `Value`, in the order of its alternatives.
enum class Kind : std::uint8_t { Int32, Float32, Str, Blob, Int64, Double, Time, Bool, Nil };

using ValueStorage = std::variant<std::int32_t, float, std::string, Bytes, std::int64_t, double, Time, bool, Nil>;

// One argument: i, f, s, b, h, d, t, T/F or N on the wire. Built from the
// C++ value of its case: Value(1) is Int32, Value(1.0f) Float32,
// Value("x") Str, Value(Bytes{...}) Blob, Value(std::int64_t{1}) Int64,
// Value(1.0) Double, Value(Time{n}) Time, Value(true) Bool, Value() Nil.
struct Value : ValueStorage {
  using ValueStorage::ValueStorage;
  Value() : ValueStorage(Nil{}) {}
  Value(std::string_view text) : ValueStorage(std::in_place_type<std::string>, text) {}

  Kind kind() const { return static_cast<Kind>(index()); }

  bool operator==(const Value& other) const {
    return static_cast<const ValueStorage&>(*this) == static_cast<const ValueStorage&>(other);
  }
};

enum class EncodeError : std::uint8_t { BadAddress, NulInString, BlobTooLong };

// The text shown wherever an encode error is shown.
std::string_view text(EncodeError error);

struct Message {
  std::string address;
  std::vector<Value> args;

  Message() = default;
  explicit Message(std::string address, std::vector<Value> args = {})
      : address(std::move(address)), args(std::move(args)) {}

  // Appends one argument: Message("/a").arg(1.0f).arg("x").
  Message& arg(Value value) & {
    args.push_back(std::move(value));
    return *this;
  }
  Message&& arg(Value value) && {
    args.push_back(std::move(value));
    return std::move(*this);
  }

  // The datagram of this message; nothing when any part cannot be written.
  std::expected<Bytes, EncodeError> encode() const;
  // The same, written over `out`, whose storage it reuses: a buffer kept
  // from message to message costs no allocation once it is big enough. On
  // an error `out` is left as it was.
  std::expected<void, EncodeError> encode_into(Bytes& out) const;

  bool operator==(const Message&) const = default;
};

struct Packet;

struct Bundle {
  // As on the wire, not interpreted; 1 means immediately.
  std::uint64_t time = 1;
  std::vector<Packet> packets;

  bool operator==(const Bundle&) const;
};

// One message of a packet with the time tag of the innermost bundle that
// holds it (none for a bare message). It points into the packet.
struct TimedMessage {
  std::optional<std::uint64_t> time;
  const Message* message = nullptr;
};

struct Packet : std::variant<Message, Bundle> {
  using variant::variant;

  const Message* message() const { return std::get_if<Message>(this); }
  const Bundle* bundle() const { return std::get_if<Bundle>(this); }

  // Every message, depth first and in order.
  std::vector<TimedMessage> messages() const;

  bool operator==(const Packet& other) const {
    return static_cast<const variant&>(*this) == static_cast<const variant&>(other);
  }
};

inline bool Bundle::operator==(const Bundle& other) const {
  return time == other.time && packets == other.packets;
}

}  // namespace ovanti_osc::types

namespace ovanti_osc::wire {

struct ParseError {
  enum class Kind : std::uint8_t {
    Truncated,   // the data ends inside a field, a string lacks its NUL, a size passes the end
    Empty,       // no bytes at all
    NotPacket,   // neither "/" nor "#bundle" at the start
    Padding,     // a non-zero padding byte after a string or a blob
    NotUtf8,     // a string that is not UTF-8
    NoTypeTags,  // a type-tag string that is empty or lacks its ","
    UnknownTag,  // a tag other than i f s b h d t T F N
    BadSize,     // a negative blob count; a bundle element size negative or not a multiple of 4
    Trailing,    // bytes left after a message's last argument
    TooDeep,     // a packet more than `max_depth` levels below the top
  };

  Kind kind = Kind::Empty;
  // Byte offset of the fault within the (innermost) packet that holds it;
  // 0 for Empty, NotPacket and TooDeep.
  std::size_t position = 0;
  // The refused tag of an UnknownTag.
  char tag = 0;

  bool operator==(const ParseError&) const = default;
};

// For logs and test output: "Truncated at 12", "UnknownTag 'r' at 9".
std::string describe(const ParseError& error);

inline constexpr std::size_t max_depth = 32;

// Parses one datagram. A bad element refuses the whole packet.
std::expected<types::Packet, ParseError> parse(std::span<const std::uint8_t> data);

// The same at a nesting depth; a bundle's elements are parsed one deeper.
std::expected<types::Packet, ParseError> parse_at_depth(std::span<const std::uint8_t> data, std::size_t depth);

}  // namespace ovanti_osc::wire

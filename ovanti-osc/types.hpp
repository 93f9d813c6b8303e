// OSC values, messages and packets, and their wire form: `Message::encode`
// writes one message as a datagram, `wire::parse` reads one datagram back.
// Plain values throughout: they own their texts and bytes and move between
// threads by value.
#pragma once

#include <bit>
#include <cstddef>
#include <cstring>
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

// Parses one datagram. A bad element refuses the whole packet. The owning
// form, for a packet that is kept or handed on; `parse_view` reads the same
// bytes in place.
std::expected<types::Packet, ParseError> parse(std::span<const std::uint8_t> data);

// ---- reading in place ---------------------------------------------------------
//
// A view of a parsed datagram allocates nothing: its address, texts and
// blobs point into the datagram, which must outlive it, and its arguments
// are decoded as they are walked. `parse_view` accepts and refuses exactly
// what `parse` does, with the same errors.

// One argument as it stands in the datagram, in the order of `Value`'s
// cases (`Kind`): a text or a blob is a view of its bytes.
using ArgView = std::variant<std::int32_t, float, std::string_view, std::span<const std::uint8_t>, std::int64_t,
                             double, types::Time, bool, types::Nil>;

class MessageView {
 public:
  // The arguments in order, each decoded when it is reached.
  class iterator {
   public:
    using value_type = ArgView;
    using difference_type = std::ptrdiff_t;

    iterator() = default;
    const ArgView& operator*() const { return current_; }
    const ArgView* operator->() const { return &current_; }
    iterator& operator++() {
      if (++tag_ != end_) decode();
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const iterator& other) const { return tag_ == other.tag_; }

   private:
    friend class MessageView;
    iterator(const char* tag, const char* end, const std::uint8_t* field) : tag_(tag), end_(end), next_(field) {
      if (tag_ != end_) decode();
    }
    // Decodes the argument at `tag_` and steps past its field.
    void decode();

    const char* tag_ = nullptr;
    const char* end_ = nullptr;
    const std::uint8_t* next_ = nullptr;
    ArgView current_;
  };

  MessageView() = default;
  // Over bytes `parse_view` has checked: `tags` without its ",", `args` at the
  // first argument's field.
  MessageView(std::string_view address, std::string_view tags, const std::uint8_t* args)
      : address_(address), tags_(tags), args_(args) {}

  std::string_view address() const { return address_; }
  // One letter an argument, without the ",".
  std::string_view tags() const { return tags_; }
  std::size_t size() const { return tags_.size(); }
  bool empty() const { return tags_.empty(); }
  iterator begin() const { return {tags_.data(), tags_.data() + tags_.size(), args_}; }
  iterator end() const {
    const char* end = tags_.data() + tags_.size();
    return {end, end, nullptr};
  }

  // The owning message of the same address and arguments.
  types::Message to_message() const;

 private:
  friend struct ViewAccess;
  std::string_view address_;
  std::string_view tags_;
  const std::uint8_t* args_ = nullptr;
};

class PacketView {
 public:
  bool is_bundle() const { return !data_.empty() && data_[0] == '#'; }
  // The message of a bare message; none for a bundle.
  const MessageView* message() const { return is_bundle() ? nullptr : &message_; }
  // A bundle's time tag, as on the wire.
  std::uint64_t time() const;

  // A bundle's elements in order; none for a message.
  class Elements;
  Elements elements() const;

  // Calls `f(std::optional<std::uint64_t> time, const MessageView&)` for every
  // message, depth first and in order, with the time tag of the innermost
  // bundle that holds it (none for a bare message).
  template <class F>
  void for_each_message(F&& f) const {
    walk(std::nullopt, f);
  }

  // The owning packet of the same contents.
  types::Packet to_packet() const;

 private:
  friend std::expected<PacketView, ParseError> parse_view(std::span<const std::uint8_t> data);
  // The view of an element whose bytes have been checked.
  static PacketView checked(std::span<const std::uint8_t> data);
  template <class F>
  void walk(std::optional<std::uint64_t> time, F& f) const;

  std::span<const std::uint8_t> data_;
  MessageView message_;
};

std::expected<PacketView, ParseError> parse_view(std::span<const std::uint8_t> data);

namespace detail {
inline std::uint32_t get32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return __builtin_bswap32(v);
}
inline std::uint64_t get64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}
}  // namespace detail

inline void MessageView::iterator::decode() {
  const std::uint8_t* field = next_;
  switch (*tag_) {
    case 'i':
      current_.emplace<std::int32_t>(static_cast<std::int32_t>(detail::get32(field)));
      next_ += 4;
      break;
    case 'f':
      current_.emplace<float>(std::bit_cast<float>(detail::get32(field)));
      next_ += 4;
      break;
    case 's': {
      std::string_view text(reinterpret_cast<const char*>(field));
      current_.emplace<std::string_view>(text);
      next_ += (text.size() & ~std::size_t{3}) + 4;
      break;
    }
    case 'b': {
      const std::size_t count = detail::get32(field);
      current_.emplace<std::span<const std::uint8_t>>(field + 4, count);
      next_ += 4 + ((count + 3) & ~std::size_t{3});
      break;
    }
    case 'h':
      current_.emplace<std::int64_t>(static_cast<std::int64_t>(detail::get64(field)));
      next_ += 8;
      break;
    case 'd':
      current_.emplace<double>(std::bit_cast<double>(detail::get64(field)));
      next_ += 8;
      break;
    case 't':
      current_.emplace<types::Time>(types::Time{detail::get64(field)});
      next_ += 8;
      break;
    case 'T':
      current_.emplace<bool>(true);
      break;
    case 'F':
      current_.emplace<bool>(false);
      break;
    default:
      current_.emplace<types::Nil>();
      break;
  }
}

class PacketView::Elements {
 public:
  class iterator {
   public:
    using value_type = PacketView;
    using difference_type = std::ptrdiff_t;

    iterator() = default;
    PacketView operator*() const { return PacketView::checked({at_ + 4, detail::get32(at_)}); }
    iterator& operator++() {
      at_ += 4 + detail::get32(at_);
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const iterator& other) const { return at_ == other.at_; }

   private:
    friend class Elements;
    explicit iterator(const std::uint8_t* at) : at_(at) {}
    const std::uint8_t* at_ = nullptr;
  };

  iterator begin() const { return iterator(begin_); }
  iterator end() const { return iterator(end_); }

 private:
  friend class PacketView;
  Elements(const std::uint8_t* begin, const std::uint8_t* end) : begin_(begin), end_(end) {}
  const std::uint8_t* begin_;
  const std::uint8_t* end_;
};

// "#bundle\0" and the time tag come before the first element.
inline std::uint64_t PacketView::time() const { return is_bundle() ? detail::get64(data_.data() + 8) : 0; }

inline PacketView::Elements PacketView::elements() const {
  if (!is_bundle()) return {nullptr, nullptr};
  return {data_.data() + 16, data_.data() + data_.size()};
}

template <class F>
void PacketView::walk(std::optional<std::uint64_t> time, F& f) const {
  if (!is_bundle()) {
    f(time, message_);
    return;
  }
  for (const PacketView& element : elements()) element.walk(this->time(), f);
}

}  // namespace ovanti_osc::wire

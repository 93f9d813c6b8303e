// Encoding and parsing of OSC 1.0 datagrams. Both sides work on one buffer:
// the encoder sizes the datagram first and writes it in place; the parser
// reads fields straight out of the received bytes and copies only the texts
// and blobs the packet keeps.
#include <bit>
#include <climits>
#include <cstring>
#include <optional>

#include "ovanti-base/utf8.hpp"
#include "ovanti-osc/types.hpp"

namespace ovanti_osc::types {

namespace {

// An OSC-string takes its bytes and 1 to 4 NULs.
constexpr std::size_t string_field(std::size_t length) { return (length & ~std::size_t{3}) + 4; }
// A blob takes its count, its bytes and 0 to 3 NULs.
constexpr std::size_t blob_field(std::size_t length) { return 4 + ((length + 3) & ~std::size_t{3}); }

bool has_nul(std::string_view text) { return std::memchr(text.data(), 0, text.size()) != nullptr; }

inline void put32(std::uint8_t* out, std::uint32_t v) {
  v = __builtin_bswap32(v);
  std::memcpy(out, &v, 4);
}
inline void put64(std::uint8_t* out, std::uint64_t v) {
  v = __builtin_bswap64(v);
  std::memcpy(out, &v, 8);
}

// Checks one argument and adds the room it takes; a refused argument
// leaves its error.
struct Measure {
  std::size_t size = 0;
  std::optional<EncodeError> refused;

  void operator()(std::int32_t) { size += 4; }
  void operator()(float) { size += 4; }
  void operator()(const std::string& s) {
    if (has_nul(s)) refused = EncodeError::NulInString;
    size += string_field(s.size());
  }
  void operator()(const Bytes& b) {
    if (b.size() > static_cast<std::size_t>(INT32_MAX)) refused = EncodeError::BlobTooLong;
    size += blob_field(b.size());
  }
  void operator()(std::int64_t) { size += 8; }
  void operator()(double) { size += 8; }
  void operator()(Time) { size += 8; }
  void operator()(bool) {}
  void operator()(Nil) {}
};

// Writes one argument's tag and field into zero-filled room.
struct Write {
  std::uint8_t* tag;
  std::uint8_t* field;

  void operator()(std::int32_t v) { put('i', static_cast<std::uint32_t>(v)); }
  void operator()(float v) { put('f', std::bit_cast<std::uint32_t>(v)); }
  void operator()(const std::string& s) {
    *tag++ = 's';
    std::memcpy(field, s.data(), s.size());
    field += string_field(s.size());
  }
  void operator()(const Bytes& b) {
    *tag++ = 'b';
    put32(field, static_cast<std::uint32_t>(b.size()));
    if (!b.empty()) std::memcpy(field + 4, b.data(), b.size());
    field += blob_field(b.size());
  }
  void operator()(std::int64_t v) { put('h', static_cast<std::uint64_t>(v)); }
  void operator()(double v) { put('d', std::bit_cast<std::uint64_t>(v)); }
  void operator()(Time t) { put('t', t.raw); }
  void operator()(bool b) { *tag++ = b ? 'T' : 'F'; }
  void operator()(Nil) { *tag++ = 'N'; }

  void put(char t, std::uint32_t v) {
    *tag++ = static_cast<std::uint8_t>(t);
    put32(field, v);
    field += 4;
  }
  void put(char t, std::uint64_t v) {
    *tag++ = static_cast<std::uint8_t>(t);
    put64(field, v);
    field += 8;
  }
};

// The datagram's size, or why the message cannot be written.
std::expected<std::size_t, EncodeError> measure(const Message& m) {
  if (m.address.empty() || m.address.front() != '/') return std::unexpected(EncodeError::BadAddress);
  if (has_nul(m.address)) return std::unexpected(EncodeError::NulInString);
  Measure measure{string_field(m.address.size()) + string_field(1 + m.args.size()), {}};
  for (const Value& value : m.args) {
    std::visit(measure, static_cast<const ValueStorage&>(value));
    if (measure.refused) return std::unexpected(*measure.refused);
  }
  return measure.size;
}

// Writes a measured message into its zero-filled room, so every NUL and
// padding byte is already in place.
void write(const Message& m, std::uint8_t* out) {
  std::memcpy(out, m.address.data(), m.address.size());
  out += string_field(m.address.size());
  Write write{out, out + string_field(1 + m.args.size())};
  *write.tag++ = ',';
  for (const Value& value : m.args) std::visit(write, static_cast<const ValueStorage&>(value));
}

}  // namespace

std::expected<Bytes, EncodeError> Message::encode() const {
  auto size = measure(*this);
  if (!size) return std::unexpected(size.error());
  std::expected<Bytes, EncodeError> out(std::in_place, *size);
  write(*this, out->data());
  return out;
}

std::expected<void, EncodeError> Message::encode_into(Bytes& out) const {
  auto size = measure(*this);
  if (!size) return std::unexpected(size.error());
  out.clear();
  out.resize(*size);
  write(*this, out.data());
  return {};
}

}  // namespace ovanti_osc::types

namespace ovanti_osc::wire {

using types::Bundle;
using types::Bytes;
using types::Message;
using types::Packet;
using types::Value;
using Kind = ParseError::Kind;

namespace {

using detail::get32;
using detail::get64;

}  // namespace

// Fills a view as its message is read.
struct ViewAccess {
  static std::string_view& address(MessageView& v) { return v.address_; }
  static std::string_view& tags(MessageView& v) { return v.tags_; }
  static const std::uint8_t*& args(MessageView& v) { return v.args_; }
};

namespace {

std::unexpected<ParseError> error(Kind kind, std::size_t position = 0, char tag = 0) {
  return std::unexpected(ParseError{kind, position, tag});
}

// A cursor over one packet's bytes; positions are relative to that packet.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}

  std::size_t position() const { return pos_; }
  std::size_t left() const { return data_.size() - pos_; }
  bool at_end() const { return pos_ == data_.size(); }
  const std::uint8_t* here() const { return data_.data() + pos_; }

  // Reads an OSC-string and returns its text, without the NULs.
  [[gnu::always_inline]] std::expected<std::string_view, ParseError> string() {
    const std::uint8_t* start = here();
    const std::size_t room = left();
    // Plain ASCII, the usual case, is checked eight bytes at a time while
    // looking for the NUL; anything else goes to the full UTF-8 check.
    std::size_t length = 0;
    bool ascii = true;
    for (;; length += 8) {
      if (length + 8 > room) {
        const void* nul = std::memchr(start + length, 0, room - length);
        if (nul == nullptr) return error(Kind::Truncated, data_.size());
        const std::size_t end = static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - start);
        for (std::size_t k = length; k < end; ++k) ascii = ascii && start[k] < 0x80;
        length = end;
        break;
      }
      std::uint64_t word;
      std::memcpy(&word, start + length, 8);
      const std::uint64_t zero = (word - 0x0101010101010101ull) & ~word & 0x8080808080808080ull;
      if (zero != 0) {
        // The lowest flagged byte is the first NUL; only the bytes before
        // it belong to the text.
        const std::uint64_t before = (zero & (~zero + 1)) - 1;
        if ((word & before & 0x8080808080808080ull) != 0) ascii = false;
        length += static_cast<std::size_t>(std::countr_zero(zero) / 8);
        break;
      }
      if ((word & 0x8080808080808080ull) != 0) ascii = false;
    }
    std::string_view text(reinterpret_cast<const char*>(start), length);
    if (!ascii) {
      const std::size_t bad = ovanti_base::utf8::invalid_at(text);
      if (bad != std::string_view::npos) return error(Kind::NotUtf8, pos_ + bad);
    }
    std::size_t field = (length & ~std::size_t{3}) + 4;
    if (field > room) return error(Kind::Truncated, data_.size());
    // The NUL and the padding after it are the last 4 - length % 4 bytes
    // of the field's last word.
    if ((get32(start + field - 4) & (0xFFFFFFFFu >> (8 * (length & 3)))) != 0)
      return error(Kind::Padding, pos_ + length);
    pos_ += field;
    return text;
  }

  std::expected<std::uint32_t, ParseError> u32() {
    if (left() < 4) return error(Kind::Truncated, pos_);
    std::uint32_t v = get32(here());
    pos_ += 4;
    return v;
  }

  std::expected<std::uint64_t, ParseError> u64() {
    if (left() < 8) return error(Kind::Truncated, pos_);
    std::uint64_t v = get64(here());
    pos_ += 8;
    return v;
  }

  void skip(std::size_t n) { pos_ += n; }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

// Reads a blob's field and returns its bytes, without the padding.
[[gnu::always_inline]] inline std::expected<std::span<const std::uint8_t>, ParseError> read_blob(Reader& in) {
  std::size_t count_at = in.position();
  auto count = in.u32();
  if (!count) return std::unexpected(count.error());
  auto signed_count = static_cast<std::int32_t>(*count);
  if (signed_count < 0) return error(Kind::BadSize, count_at);
  auto n = static_cast<std::size_t>(signed_count);
  std::size_t field = (n + 3) & ~std::size_t{3};
  if (field > in.left()) return error(Kind::Truncated, in.position());
  const std::uint8_t* bytes = in.here();
  for (std::size_t k = n; k < field; ++k) {
    if (bytes[k] != 0) return error(Kind::Padding, in.position() + n);
  }
  in.skip(field);
  return std::span(bytes, n);
}

// Reads a message's fields, into `message` when the parse keeps them: the
// owning parse and the view share this one reader, so both accept and
// refuse exactly the same bytes.
template <bool keep>
std::expected<void, ParseError> read_message(std::span<const std::uint8_t> data, Message* message,
                                             MessageView* view) {
  Reader in(data);
  auto address = in.string();
  if (!address) return std::unexpected(address.error());
  if constexpr (keep) {
    message->address.assign(*address);
  } else {
    ViewAccess::address(*view) = *address;
  }
  if (in.at_end()) return {};

  std::size_t tags_at = in.position();
  auto tags = in.string();
  if (!tags) return std::unexpected(tags.error());
  if (tags->empty() || tags->front() != ',') return error(Kind::NoTypeTags, tags_at);

  const std::string_view list = *tags;
  if constexpr (keep) {
    message->args.reserve(list.size() - 1);
  } else {
    ViewAccess::tags(*view) = list.substr(1);
    ViewAccess::args(*view) = in.here();
  }
  for (std::size_t t = 1; t < list.size(); ++t) {
    const char tag = list[t];
    switch (tag) {
      case 'i':
      case 'f': {
        auto v = in.u32();
        if (!v) return std::unexpected(v.error());
        if constexpr (keep) {
          if (tag == 'i') {
            message->args.emplace_back(static_cast<std::int32_t>(*v));
          } else {
            message->args.emplace_back(std::bit_cast<float>(*v));
          }
        }
        break;
      }
      case 'h':
      case 'd':
      case 't': {
        auto v = in.u64();
        if (!v) return std::unexpected(v.error());
        if constexpr (keep) {
          if (tag == 'h') {
            message->args.emplace_back(static_cast<std::int64_t>(*v));
          } else if (tag == 'd') {
            message->args.emplace_back(std::bit_cast<double>(*v));
          } else {
            message->args.emplace_back(types::Time{*v});
          }
        }
        break;
      }
      case 's': {
        auto s = in.string();
        if (!s) return std::unexpected(s.error());
        if constexpr (keep) message->args.emplace_back(std::in_place_type<std::string>, *s);
        break;
      }
      case 'b': {
        auto blob = read_blob(in);
        if (!blob) return std::unexpected(blob.error());
        if constexpr (keep) message->args.emplace_back(std::in_place_type<Bytes>, blob->begin(), blob->end());
        break;
      }
      case 'T':
        if constexpr (keep) message->args.emplace_back(true);
        break;
      case 'F':
        if constexpr (keep) message->args.emplace_back(false);
        break;
      case 'N':
        if constexpr (keep) message->args.emplace_back(types::Nil{});
        break;
      default:
        return error(Kind::UnknownTag, tags_at + t, tag);
    }
  }
  if (!in.at_end()) return error(Kind::Trailing, in.position());
  return {};
}

// The owning parse gives the packet; the check alone gives nothing, and
// fills the view of a bare message in place.
template <bool keep>
using Parsed = std::expected<std::conditional_t<keep, Packet, void>, ParseError>;

template <bool keep>
Parsed<keep> parse_packet(std::span<const std::uint8_t> data, std::size_t depth, MessageView* view);

template <bool keep>
Parsed<keep> parse_message(std::span<const std::uint8_t> data, MessageView* view) {
  if constexpr (keep) {
    // Filled where it is returned: nothing of the message is moved afterwards.
    Parsed<true> packet(std::in_place, std::in_place_type<Message>);
    if (auto read = read_message<true>(data, std::get_if<Message>(&*packet), nullptr); !read)
      packet = std::unexpected(read.error());
    return packet;
  } else {
    return read_message<false>(data, nullptr, view);
  }
}

template <bool keep>
Parsed<keep> parse_bundle(std::span<const std::uint8_t> data, std::size_t depth) {
  Reader in(data);
  auto marker = in.string();
  if (!marker) return std::unexpected(marker.error());
  if (*marker != "#bundle") return error(Kind::NotPacket);
  auto time = in.u64();
  if (!time) return std::unexpected(time.error());

  [[maybe_unused]] Bundle bundle{*time, {}};
  while (!in.at_end()) {
    std::size_t size_at = in.position();
    auto size = in.u32();
    if (!size) return std::unexpected(size.error());
    auto signed_size = static_cast<std::int32_t>(*size);
    if (signed_size < 0 || signed_size % 4 != 0) return error(Kind::BadSize, size_at);
    auto n = static_cast<std::size_t>(signed_size);
    if (n > in.left()) return error(Kind::Truncated, in.position());
    [[maybe_unused]] MessageView element_view;
    auto element = parse_packet<keep>(data.subspan(in.position(), n), depth + 1, &element_view);
    if (!element) return std::unexpected(element.error());
    if constexpr (keep) bundle.packets.push_back(std::move(*element));
    in.skip(n);
  }
  if constexpr (keep) {
    return Packet(std::move(bundle));
  } else {
    return {};
  }
}

template <bool keep>
Parsed<keep> parse_packet(std::span<const std::uint8_t> data, std::size_t depth, MessageView* view) {
  if (depth > max_depth) return error(Kind::TooDeep);
  if (data.empty()) return error(Kind::Empty);
  switch (data[0]) {
    case '/':
      return parse_message<keep>(data, view);
    case '#':
      return parse_bundle<keep>(data, depth);
    default:
      return error(Kind::NotPacket);
  }
}

}  // namespace

std::expected<Packet, ParseError> parse(std::span<const std::uint8_t> data) {
  return parse_packet<true>(data, 0, nullptr);
}

std::expected<PacketView, ParseError> parse_view(std::span<const std::uint8_t> data) {
  // Filled where it is returned.
  std::expected<PacketView, ParseError> view(std::in_place);
  view->data_ = data;
  if (auto checked = parse_packet<false>(data, 0, &view->message_); !checked)
    view = std::unexpected(checked.error());
  return view;
}

PacketView PacketView::checked(std::span<const std::uint8_t> data) {
  PacketView view;
  view.data_ = data;
  if (data[0] == '/') (void)read_message<false>(data, nullptr, &view.message_);
  return view;
}

types::Message MessageView::to_message() const {
  types::Message out{std::string(address_)};
  out.args.reserve(size());
  for (const ArgView& arg : *this) {
    std::visit(
        [&out]<class A>(const A& v) {
          if constexpr (std::is_same_v<A, std::string_view>) {
            out.args.emplace_back(std::in_place_type<std::string>, v);
          } else if constexpr (std::is_same_v<A, std::span<const std::uint8_t>>) {
            out.args.emplace_back(std::in_place_type<Bytes>, v.begin(), v.end());
          } else {
            out.args.emplace_back(v);
          }
        },
        arg);
  }
  return out;
}

types::Packet PacketView::to_packet() const {
  if (!is_bundle()) return types::Packet(message_.to_message());
  Bundle bundle{time(), {}};
  for (const PacketView& element : elements()) bundle.packets.push_back(element.to_packet());
  return types::Packet(std::move(bundle));
}

}  // namespace ovanti_osc::wire

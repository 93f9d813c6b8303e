// The mesh's small value types: a hub's identity (`PeerId`) with its text
// forms and the OSC addresses built from it, the hub's signing key
// (`HubKey`), session tokens, datagram kinds, the escaping of names in ticket
// texts, and the one error of every mesh operation (`MeshError`).
//
// `PeerId` (hex, segment, the `/zelmor/mesh/<segment>/…` addresses and
// `split_address`), `HubKey` (no text form; every copy wipes its seed),
// `Token`, `Medium`, `Ticket::escape`/`unescape`, `MeshError` with its nine
// sentences and debugging form.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "zelmor-mesh/crypto.hpp"

namespace zelmor_mesh {

// A hub's identity: its Ed25519 public key (32 bytes, RFC 8032's compressed
// form). Ordered by its bytes as unsigned values, first byte first, so every
// list taken from a map keyed by peer comes in ascending byte order.
struct PeerId {
  std::array<std::uint8_t, 32> bytes{};

  auto operator<=>(const PeerId&) const = default;

  // 64 lower-case hex digits.
  std::string to_hex() const;
  // Exactly 64 ASCII hex digits, either case; anything else gives none.
  static std::optional<PeerId> from_hex(std::string_view text);
  // The first 6 bytes as 12 lower-case hex digits: how messages, rows and
  // OSC addresses name a peer.
  std::string segment() const;
  // "/zelmor/mesh/<segment>/<address>" with the address's leading slashes
  // dropped, or "/zelmor/mesh/<segment>" when nothing is left.
  std::string address(std::string_view signal_address) const;
};

// The segment (as written, in its own case) and the rest of an address under
// "/zelmor/mesh/<12 hex digits>", or none for any other address.
std::optional<std::pair<std::string, std::string>> split_address(std::string_view address);

// A session's 16-byte secret: it keys every token proof of the session.
struct Token {
  std::array<std::uint8_t, 16> bytes{};

  bool operator==(const Token&) const = default;

  std::string to_hex() const;
  static std::optional<Token> from_hex(std::string_view text);
  // The 32-byte proof that the dialling hub holds this token, over the two
  // hellos of a link (dialling hub's first); defined with the handshake.
  std::array<std::uint8_t, 32> prove(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) const;
};

// The hub's Ed25519 signing key. Only its public half (`id`) and signatures
// made with it ever leave the hub: it has no text form, and every copy wipes
// its secret when released.
class HubKey {
 public:
  // A new key from 32 bytes of the system's random source.
  static HubKey generate();
  // The key expanded from a seed; every 32-byte value is a valid seed.
  static HubKey from_seed(const crypto::Seed& seed);

  HubKey(const HubKey& other) = default;
  HubKey& operator=(const HubKey& other) = default;
  ~HubKey();

  const PeerId& id() const { return id_; }
  // The secret seed, for the one transport that builds its own identity
  // from it and for the configuration that keeps it.
  const crypto::Seed& seed() const { return seed_; }
  crypto::Signature sign(crypto::Bytes message) const;

 private:
  HubKey() = default;
  crypto::Seed seed_{};
  crypto::SecretKey secret_{};
  PeerId id_;
};

// The kind byte beside every datagram of a link.
enum class Medium : std::uint8_t { None = 0, Audio = 1, Reserved = 2, Signals = 3, Timing = 4 };

// 0 to 4 as themselves; 5 to 255 as `Medium::None`.
Medium medium_from_u8(std::uint8_t code);

// Names inside ticket texts, which separate them with commas and slashes.
struct Ticket {
  // "%" → "%25", then "/" → "%2F", then "," → "%2C".
  static std::string escape(std::string_view text);
  // The inverse of `escape`, which also reads lower-case escapes.
  static std::string unescape(std::string_view text);
};

// The longest beginning of `text` of at most `max` bytes that ends on a
// UTF-8 character boundary: how the wire forms cut names that are too long.
std::string_view cut_utf8(std::string_view text, std::size_t max);

// What a blank pasted ticket is refused with, before any endpoint reads it.
inline constexpr std::string_view kEmptyTicket = "the ticket is empty";

// The error of every fallible mesh operation.
class MeshError {
 public:
  enum class Kind : std::uint8_t {
    TooBig,
    Unreachable,
    Closed,
    BadTicket,
    Io,
    Forged,
    Unadmitted,
    WrongSession,
    BadToken
  };

  static MeshError too_big(std::uint64_t len, std::uint64_t max) { return {Kind::TooBig, {}, len, max}; }
  static MeshError unreachable(std::string segment) { return {Kind::Unreachable, std::move(segment)}; }
  // The segment with why the peer could not be reached: "<segment>: <why>".
  static MeshError unreachable(std::string_view segment, std::string_view why) {
    std::string text(segment);
    text.append(": ").append(why);
    return {Kind::Unreachable, std::move(text)};
  }
  static MeshError closed() { return {Kind::Closed, {}}; }
  static MeshError bad_ticket(std::string text) { return {Kind::BadTicket, std::move(text)}; }
  static MeshError io(std::string text) { return {Kind::Io, std::move(text)}; }
  static MeshError forged(std::string segment) { return {Kind::Forged, std::move(segment)}; }
  static MeshError unadmitted(std::string segment) { return {Kind::Unadmitted, std::move(segment)}; }
  static MeshError wrong_session(std::string name) { return {Kind::WrongSession, std::move(name)}; }
  static MeshError bad_token(std::string name) { return {Kind::BadToken, std::move(name)}; }

  Kind kind() const { return kind_; }
  // The carried text (a segment, a session's name, a ticket or a failure's
  // sentence); empty for `TooBig` and `Closed`.
  const std::string& text() const { return text_; }
  std::uint64_t len() const { return len_; }
  std::uint64_t max() const { return max_; }

  // The sentence users read.
  std::string message() const;
  // What logs print for the value: `TooBig { len: 1500, max: 1200 }`,
  // `Closed`, or the variant's name with its text quoted in parentheses.
  std::string debug() const;

  bool operator==(const MeshError&) const = default;

 private:
  MeshError(Kind kind, std::string text, std::uint64_t len = 0, std::uint64_t max = 0)
      : kind_(kind), text_(std::move(text)), len_(len), max_(max) {}
  Kind kind_;
  std::string text_;
  std::uint64_t len_;
  std::uint64_t max_;
};

}  // namespace zelmor_mesh

/*
 * Turns peer ids and tokens into hex text and back, builds and splits peer addresses, escapes
 * ticket names, and words mesh errors. The two `from_hex` readers share `read_hex`, while
 * `segment`, which supplies the peer part of an address, shares `hex_of` with both `to_hex`
 * writers. Malformed text comes back as an empty optional, not as an exception. `HubKey` holds the
 * one secret state here: it is filled from a seed and wiped on destruction.
 */
#include "zelmor-mesh/lib.hpp"

#include <fmt/format.h>

#include "ovanti-base/text.hpp"

namespace zelmor_mesh {

namespace {

constexpr char kDigits[] = "0123456789abcdef";
constexpr std::string_view kMeshPrefix = "/zelmor/mesh/";

// Writes the high half of each byte first, so 0x0a becomes "0a" and the text is exactly twice as
// long as the input.
std::string hex_of(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length is counted in bytes, so a non-ASCII character makes the text either
// the wrong length or holds a byte that is no digit: both give none.
bool read_hex(std::string_view text, std::span<std::uint8_t> out) {
  if (text.size() != out.size() * 2) return false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int high = digit_value(text[2 * i]);
    const int low = digit_value(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    // Both digits are known to be 0 to 15 here, so the result fits a byte: 'a' and 'F' give 10 <<
    // 4 | 15 = 175.
    out[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return true;
}

// Works in one pass from left to right and does not search the text it has just inserted. `from`
// must not be empty: an empty match would leave `at` where it was, and the loop would not end.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (true) {
    const std::size_t next = text.find(from, at);
    if (next == std::string_view::npos) break;
    out.append(text.substr(at, next - at));
    out.append(to);
    at = next + from.size();
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace

std::string PeerId::to_hex() const {
  return hex_of(bytes);
}

// A failure part-way through leaves earlier bytes written in `out`, which is dropped with them.
std::optional<PeerId> PeerId::from_hex(std::string_view text) {
  PeerId out;
  if (!read_hex(text, out.bytes)) return std::nullopt;
  return out;
}

std::string PeerId::segment() const {
  return hex_of(std::span(bytes).first(6));
}

std::string PeerId::address(std::string_view signal_address) const {
  // "//a/b" is appended as "/a/b"; an address that is empty or all slashes adds nothing, not even
  // a separator.
  const std::size_t start = signal_address.find_first_not_of('/');
  std::string out = std::string(kMeshPrefix) + segment();
  if (start == std::string_view::npos) return out;
  out += '/';
  out.append(signal_address.substr(start));
  return out;
}

std::optional<std::pair<std::string, std::string>> split_address(std::string_view address) {
  // The 12 is the two hex digits for each of the 6 bytes that `PeerId::segment` writes; the two
  // must change together.
  constexpr std::size_t kSegmentEnd = kMeshPrefix.size() + 12;
  if (!address.starts_with(kMeshPrefix) || address.size() < kSegmentEnd) return std::nullopt;
  const std::string_view segment = address.substr(kMeshPrefix.size(), 12);
  for (const char c : segment)
    if (digit_value(c) < 0) return std::nullopt;
  // An address that ends at the segment gives an empty rest, as does one with a single slash after
  // it.
  if (address.size() == kSegmentEnd) return std::pair{std::string(segment), std::string()};
  // Refuses a longer run such as a thirteenth digit, which would otherwise be taken for a shorter
  // segment.
  if (address[kSegmentEnd] != '/') return std::nullopt;
  return std::pair{std::string(segment), std::string(address.substr(kSegmentEnd + 1))};
}

std::string Token::to_hex() const {
  return hex_of(bytes);
}

std::optional<Token> Token::from_hex(std::string_view text) {
  Token out;
  if (!read_hex(text, out.bytes)) return std::nullopt;
  return out;
}

HubKey HubKey::generate() {
  crypto::Seed seed{};
  crypto::random_bytes(seed);
  HubKey key = from_seed(seed);
  // The key already holds its own copy of the seed, so the local one is cleared before its stack
  // space is reused.
  crypto::wipe(seed);
  return key;
}

HubKey HubKey::from_seed(const crypto::Seed& seed) {
  HubKey key;
  key.seed_ = seed;
  crypto::seed_keypair(seed, key.id_.bytes, key.secret_);
  return key;
}

HubKey::~HubKey() {
  crypto::wipe(seed_);
  crypto::wipe(secret_);
}

crypto::Signature HubKey::sign(crypto::Bytes message) const {
  return crypto::sign(secret_, message);
}

Medium medium_from_u8(std::uint8_t code) {
  // Relies on the enumerators filling 0 to 4 without a gap; a new medium needs this bound moved as
  // well.
  return code <= 4 ? static_cast<Medium>(code) : Medium::None;
}

std::string Ticket::escape(std::string_view text) {
  // The percent sign goes first: "a/b" becomes "a%2Fb", whereas escaping it last would turn that
  // into "a%252Fb".
  return replace_all(replace_all(replace_all(text, "%", "%25"), "/", "%2F"), ",", "%2C");
}

// "%25" is undone last, so that an escaped percent sign never joins the
// characters after it into a new escape.
std::string Ticket::unescape(std::string_view text) {
  std::string out = replace_all(replace_all(text, "%2F", "/"), "%2f", "/");
  out = replace_all(replace_all(out, "%2C", ","), "%2c", ",");
  return replace_all(out, "%25", "%");
}

std::string_view cut_utf8(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  // `text[cut]` is the first byte left out. While it is a UTF-8 continuation byte the cut falls
  // inside a character and moves back: "aé" is 3 bytes, and a `max` of 2 gives "a".
  std::size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

std::string MeshError::message() const {
  using ovanti_base::text::q;
  switch (kind_) {
    case Kind::TooBig:
      return fmt::format("message of {} bytes is over the link's {}", len_, max_);
    case Kind::Unreachable: {
      // "<segment>: <why>" reads as the peer being unreachable, and why.
      const std::size_t colon = text_.find(": ");
      if (colon == std::string::npos) return fmt::format("peer {} is unreachable", text_);
      return fmt::format("peer {} is unreachable: {}", text_.substr(0, colon), text_.substr(colon + 2));
    }
    case Kind::Closed:
      return "the link is closed";
    case Kind::BadTicket:
      return fmt::format("not a ticket this endpoint reads: {}", text_);
    case Kind::Io:
      return text_;
    case Kind::Forged:
      return fmt::format("peer {} could not prove it holds its key", text_);
    case Kind::Unadmitted:
      return fmt::format("peer {} was not admitted", text_);
    case Kind::WrongSession:
      return fmt::format("no invitation to session {}", q(text_));
    case Kind::BadToken:
      return fmt::format("not a ticket for session {}: its secret is not the session's", q(text_));
  }
  return text_;
}

std::string MeshError::debug() const {
  // Indexed by the numeric value of `Kind`, so the order must match the enumeration's.
  static constexpr std::string_view kNames[] = {"TooBig", "Unreachable", "Closed",       "BadTicket", "Io",
                                                "Forged", "Unadmitted",  "WrongSession", "BadToken"};
  const std::string_view name = kNames[static_cast<std::size_t>(kind_)];
  if (kind_ == Kind::TooBig) return fmt::format("{} {{ len: {}, max: {} }}", name, len_, max_);
  if (kind_ == Kind::Closed) return std::string(name);
  return fmt::format("{}({})", name, ovanti_base::text::q(text_));
}

}  // namespace zelmor_mesh

/*
 * Builds, serialises, parses and checks stream descriptions together with their provenance chains.
 * A description starts with one path key and no chain, `signed_with` adds that hub's link, and
 * each further hop calls `relayed` and then `signed_with`, in that order because the signature
 * covers the new id. `encode` and `decode` mirror each other byte for byte, except that `decode`
 * starts after the two leading message bytes. Signing and checking both rebuild the signed bytes
 * through `provenance`, so the two can't drift apart.
 */
#include "zelmor-mesh/stream.hpp"

#include <algorithm>

#include "ovanti-base/utf8.hpp"
#include "zelmor-mesh/labels.hpp"
#include "zelmor-mesh/trust.hpp"

namespace zelmor_mesh::stream {

namespace {

// The key count, link count and name length each travel in one byte.
constexpr std::size_t kWireMax = 255;
// A two-byte id followed by a 64-byte signature.
constexpr std::size_t kLinkBytes = 66;

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

// The caller must have checked that `at + 1` is in range.
std::uint16_t u16_at(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

}  // namespace

StreamDesc StreamDesc::audio(std::uint16_t id, std::uint8_t codec, std::uint32_t rate, std::uint8_t channels,
                             const PeerId& origin, std::string name) {
  return {{origin}, std::move(name), {}, rate, id, kAudio, codec, channels};
}

StreamDesc StreamDesc::signals(std::uint16_t id, const PeerId& origin, std::string name) {
  return {{origin}, std::move(name), {}, 0, id, kSignals, 0, 0};
}

std::vector<std::uint8_t> StreamDesc::encode(std::uint8_t version) const {
  const std::size_t keys = std::min(path.size(), kWireMax);
  const std::string_view cut = cut_utf8(name, kWireMax);
  const std::size_t links = std::min(chain.size(), kWireMax);
  std::vector<std::uint8_t> out;
  // The 14 fixed bytes are 13 up to the key count plus the name's length byte.
  out.reserve(14 + 32 * keys + cut.size() + (links ? 2 + kLinkBytes * links : 0));
  out.insert(out.end(), {version, kDescriptionKind, 1});
  put_u16(out, id);
  out.insert(out.end(), {kind, codec});
  // High byte first: 48000 goes out as 00 00 BB 80.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(rate >> shift));
  out.push_back(channels);
  out.push_back(static_cast<std::uint8_t>(keys));
  for (std::size_t i = 0; i < keys; ++i) out.insert(out.end(), path[i].bytes.begin(), path[i].bytes.end());
  out.push_back(static_cast<std::uint8_t>(cut.size()));
  out.insert(out.end(), cut.begin(), cut.end());
  // Without links the section is left out entirely, which `decode` reads as an empty chain.
  if (links) {
    out.insert(out.end(), {1, static_cast<std::uint8_t>(links)});
    for (std::size_t i = 0; i < links; ++i) {
      put_u16(out, chain[i].id);
      out.insert(out.end(), chain[i].signature.begin(), chain[i].signature.end());
    }
  }
  return out;
}

std::optional<std::vector<ChainLink>> decode_chain(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 2 || bytes[0] != 1) return std::nullopt;
  const std::size_t links = bytes[1];
  // Subtracting is fine here because at least two bytes were checked above. Bytes after the last
  // link are ignored.
  if (bytes.size() - 2 < kLinkBytes * links) return std::nullopt;
  std::vector<ChainLink> out(links);
  for (std::size_t i = 0; i < links; ++i) {
    // Link 1 starts at 2 + 66 = 68, with its signature at 70 to 133.
    const std::size_t at = 2 + kLinkBytes * i;
    out[i].id = u16_at(bytes, at);
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at + 2), 64, out[i].signature.begin());
  }
  return out;
}

Decoded StreamDesc::decode(std::span<const std::uint8_t> body) {
  if (body.size() < 11 || body[0] != 1) return std::nullopt;
  const std::size_t keys = body[10];
  std::size_t at = 11;
  if (body.size() - at < 32 * keys) return std::nullopt;
  StreamDesc out;
  out.id = u16_at(body, 1);
  out.kind = body[3];
  out.codec = body[4];
  out.rate = static_cast<std::uint32_t>(body[5]) << 24 | static_cast<std::uint32_t>(body[6]) << 16 |
             static_cast<std::uint32_t>(body[7]) << 8 | body[8];
  out.channels = body[9];
  out.path.resize(keys);
  for (PeerId& key : out.path) {
    std::copy_n(body.begin() + static_cast<std::ptrdiff_t>(at), 32, key.bytes.begin());
    at += 32;
  }
  // The keys may have used up the body, leaving no name length to read.
  if (at >= body.size()) return std::nullopt;
  const std::size_t length = body[at++];
  if (body.size() - at < length) return std::nullopt;
  out.name.assign(body.begin() + static_cast<std::ptrdiff_t>(at),
                  body.begin() + static_cast<std::ptrdiff_t>(at + length));
  if (!ovanti_base::utf8::valid(out.name)) return std::nullopt;
  // A damaged chain only leaves the description unsigned.
  out.chain = decode_chain(body.subspan(at + length)).value_or(std::vector<ChainLink>());
  // Tested last, so a malformed body of an unknown kind gives none rather than an id to refuse.
  if (out.kind != kAudio && out.kind != kSignals) return OtherKind{out.id};
  return out;
}

std::vector<std::uint8_t> provenance(std::uint16_t id, const PeerId& key, const crypto::Signature& previous) {
  std::vector<std::uint8_t> out(labels::kProvenance.begin(), labels::kProvenance.end());
  out.reserve(123);
  put_u16(out, id);
  out.insert(out.end(), key.bytes.begin(), key.bytes.end());
  out.insert(out.end(), previous.begin(), previous.end());
  return out;
}

StreamDesc StreamDesc::signed_with(const HubKey& key) const {
  StreamDesc out = *this;
  // Path {A, B} with A's link alone makes B's link due. If B passes it on unsigned, C finds three
  // keys and one link, and the chain is cleared; later hops can't restart it, as the path stays
  // too far ahead.
  if (!path.empty() && path.back() == key.id() && path.size() == chain.size() + 1) {
    const crypto::Signature previous = chain.empty() ? crypto::Signature{} : chain.back().signature;
    out.chain.push_back({key.sign(provenance(id, key.id(), previous)), id});
  } else if (path.size() != chain.size()) {
    out.chain.clear();
  }
  return out;
}

StreamDesc StreamDesc::relayed(const PeerId& key, std::uint16_t new_id) const {
  StreamDesc out = *this;
  out.path.push_back(key);
  out.id = new_id;
  return out;
}

Verdict StreamDesc::chain_verdict() const {
  if (chain.empty()) return Verdict::Unsigned;
  if (path.empty()) return Verdict::Broken;
  // A relayed but not yet signed description is already Broken here, its chain being one short.
  const Verdict found =
      chain.size() == path.size() && chain.back().id == id ? Verdict::Complete : Verdict::Broken;
  const std::size_t checked = std::min(chain.size(), path.size());
  for (std::size_t i = 0; i < checked; ++i) {
    const crypto::Signature previous = i == 0 ? crypto::Signature{} : chain[i - 1].signature;
    // Each link is checked with its own id, since ids change from hop to hop, and with the
    // signature before it, so replacing an earlier link breaks the next.
    if (!trust::signed_by(path[i], provenance(chain[i].id, path[i], previous), chain[i].signature))
      return Verdict::Broken;
  }
  return found;
}

}  // namespace zelmor_mesh::stream

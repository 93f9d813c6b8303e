// The description of a published stream (the body of control message kind
// 3): what the stream is, what it is called, the hubs it came through, and
// the provenance chain of signatures that ties each hop's key to the id it
// published the stream under.
//
// `StreamDesc` with its wire form and provenance chain (`signed_with`,
// `relayed`, `chain_verdict`), `decode_chain`.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "zelmor-mesh/lib.hpp"

namespace zelmor_mesh::stream {

inline constexpr std::uint8_t kAudio = 1;
inline constexpr std::uint8_t kSignals = 2;
// The control message kind that carries descriptions.
inline constexpr std::uint8_t kDescriptionKind = 3;

// One hop of the provenance chain.
struct ChainLink {
  crypto::Signature signature{};
  // The id under which that hop published the stream.
  std::uint16_t id = 0;
  bool operator==(const ChainLink&) const = default;
};

// What `StreamDesc::chain_verdict` finds.
enum class Verdict : std::uint8_t {
  // Nobody signed.
  Unsigned = 0,
  // One link per path key, each verifies, and the last names this id.
  Complete = 1,
  // A link missing or failing, another last id, or a chain with no path.
  Broken = 2,
};

// A body read whole whose kind is neither audio nor signals: the session
// refuses the stream by its id.
struct OtherKind {
  std::uint16_t id = 0;
  bool operator==(const OtherKind&) const = default;
};

struct StreamDesc;
// A description, the other-kind answer, or none for a malformed body.
using Decoded = std::optional<std::variant<StreamDesc, OtherKind>>;

struct StreamDesc {
  // The hub that made the stream first, then each hub that passed it on; the
  // last sends this description.
  std::vector<PeerId> path;
  std::string name;
  std::vector<ChainLink> chain;
  // Hz; 0 for signals.
  std::uint32_t rate = 0;
  // The id its units carry in the sending hub's session.
  std::uint16_t id = 0;
  std::uint8_t kind = kAudio;
  // 1 L16, 2 Opus; 0 for signals.
  std::uint8_t codec = 0;
  std::uint8_t channels = 0;

  bool operator==(const StreamDesc&) const = default;

  static StreamDesc audio(std::uint16_t id, std::uint8_t codec, std::uint32_t rate, std::uint8_t channels,
                          const PeerId& origin, std::string name);
  static StreamDesc signals(std::uint16_t id, const PeerId& origin, std::string name);

  // The whole control message: the version byte given, the kind byte 3,
  // then the body; the name, path and chain cut to what the wire holds.
  std::vector<std::uint8_t> encode(std::uint8_t version) const;
  // Reads a body (from its description version byte on).
  static Decoded decode(std::span<const std::uint8_t> body);

  // A copy with this hub's link appended when it is due (the path ends in
  // this hub's key, one key ahead of the chain); a chain that does not match
  // the path is dropped, so a half-signed description goes on unsigned.
  StreamDesc signed_with(const HubKey& key) const;
  // A copy passed on by another hub under another id: its key appended to
  // the path, the chain unchanged.
  StreamDesc relayed(const PeerId& key, std::uint16_t new_id) const;
  Verdict chain_verdict() const;
};

// The chain links after the name, when the marker and every announced link
// are there in full; else none.
std::optional<std::vector<ChainLink>> decode_chain(std::span<const std::uint8_t> bytes);

// The 123 bytes link `id`'s signature covers: the label, the id, the
// signer's key and the previous link's signature (zeros for the first).
std::vector<std::uint8_t> provenance(std::uint16_t id, const PeerId& key, const crypto::Signature& previous);

}  // namespace zelmor_mesh::stream

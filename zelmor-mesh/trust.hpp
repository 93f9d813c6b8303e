// The handshake that opens every link between two hubs: the hello, the
// transcript both signatures and the token proof cover, the verdict byte,
// the `Admission` record that decides who may link, and the six steps as one
// function pair (`dial`, `answer`) that every transport runs inside its own
// hello framing.
//
// `Hello` (`make`, `encode`, `read` keeping the raw bytes), the transcript,
// signatures, `Token::prove` and `hmac_sha256`, the verdict byte, `Admission`,
// and the six handshake steps as `dial` and `answer` over a `HandshakeWire`
// that each transport frames its own way.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zelmor-mesh/lib.hpp"

namespace zelmor_mesh::trust {

using Bytes = std::span<const std::uint8_t>;
using Proof = std::array<std::uint8_t, 32>;

// Where `Hello::read` takes its bytes from: a stream or a buffer.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `into.size()` bytes: how many came (0 at the end), or the
  // system's error number. An interrupted read (EINTR) is tried again.
  virtual std::expected<std::size_t, int> read_some(std::span<std::uint8_t> into) = 0;
};

// Bytes already in memory.
class Cursor final : public ByteSource {
 public:
  explicit Cursor(Bytes bytes) : left_(bytes) {}
  std::expected<std::size_t, int> read_some(std::span<std::uint8_t> into) override;
  Bytes left() const { return left_; }

 private:
  Bytes left_;
};

// Fills `into` whole from the source: `Io` "failed to fill whole buffer"
// when the source ends first, `Io` with the system's sentence on a read
// error.
std::expected<void, MeshError> read_exact(ByteSource& source, std::span<std::uint8_t> into);

// The opening message of a link.
struct Hello {
  std::string name;
  // The session the dialling hub joins; empty for a peer known by its key
  // alone, and always empty in the dialled hub's hello.
  std::string session;
  PeerId key;
  // New for every hello; nothing reads it, it makes every transcript unique.
  std::array<std::uint8_t, 32> nonce{};

  bool operator==(const Hello&) const = default;

  // The hub key's public half and a fresh nonce from the system's random
  // source.
  static Hello make(const HubKey& key, std::string_view name, std::string_view session);
  // Appends the key, the nonce, then each text behind a 2-byte big-endian
  // length, cut at a character boundary to at most 65535 bytes.
  void encode(std::vector<std::uint8_t>& out) const;
  // Reads those fields, appending each to `raw` once it came whole, so that
  // `raw` holds exactly the bytes the hello arrived as, even on failure.
  static std::expected<Hello, MeshError> read(ByteSource& source, std::vector<std::uint8_t>& raw);
};

// The label, the role byte (0 the dialling hub signs, 1 the dialled hub),
// then each hello's bytes behind a 4-byte big-endian length, dialling hub's
// first.
std::vector<std::uint8_t> transcript(std::uint8_t role, Bytes a, Bytes b);
crypto::Signature prove(const HubKey& key, std::uint8_t role, Bytes a, Bytes b);
// `Forged` (the key's segment) when the key is no valid point or the
// signature does not verify over the transcript.
std::expected<void, MeshError> check(const PeerId& key, std::uint8_t role, Bytes a, Bytes b, Bytes signature);
// Whether the key is a valid point and the signature verifies over the message.
bool signed_by(const PeerId& key, Bytes message, Bytes signature);

// HMAC-SHA256 (RFC 2104) of the parts joined; the key, at most one 64-byte
// block, is zero-padded to it.
Proof hmac_sha256(Bytes key, std::initializer_list<Bytes> parts);

// The dialled hub's one-byte answer to an outcome of admission: 0 admitted,
// 1 `Forged`, 2 `Unadmitted`, 3 `WrongSession`, 5 `BadToken`, 4 any other.
std::uint8_t verdict_of(const std::expected<void, MeshError>& outcome);
// The dialling hub's result for a verdict byte, given its own key and the
// session of its own hello; 4 and 6 to 255 are refusals ("refused (n)").
std::expected<void, MeshError> from_verdict(std::uint8_t verdict, const PeerId& key,
                                            std::string_view session);

// Who may link to this hub.
struct Admission {
  // The sessions invited to, with their tokens.
  std::map<std::string, Token> sessions;
  // The admitted peers, each with the session that let it in (none: admitted
  // by its key alone).
  std::map<PeerId, std::optional<std::string>> peers;
  std::set<PeerId> barred;

  bool operator==(const Admission&) const = default;

  // The session's token, made the first time; an empty name is `BadTicket`
  // "a ticket names a session".
  std::expected<Token, MeshError> invite(std::string_view session);
  // Lifts a bar and admits the key by itself.
  void admit(const PeerId& key);
  // Bars the key; whether it was among the admitted peers.
  bool revoke(const PeerId& key);
  // Ends the session; the peers it let in, in ascending key order.
  std::expected<std::vector<PeerId>, MeshError> end(std::string_view session);
  // Whether a dialling hub with this key, hello session and token proof over
  // the two hellos is let in; a peer proving a session is recorded with it.
  std::expected<void, MeshError> let_in(const PeerId& key, std::string_view session, Bytes proof, Bytes a,
                                        Bytes b);
};

// An endpoint's admission with the one lock every holder takes for each
// operation on it.
struct SharedAdmission {
  std::mutex lock;
  Admission admission;
};

// How one side of a handshake moves its pieces: the transport frames its
// hello its own way and moves the bytes. Every call may block.
class HandshakeWire {
 public:
  virtual ~HandshakeWire() = default;
  // Sends this side's hello in the transport's framing; gives every byte
  // that went out for it (the hello's bytes in the transcript).
  virtual std::expected<std::vector<std::uint8_t>, MeshError> send_hello(const Hello& hello) = 0;
  // Reads the other side's hello in the transport's framing; gives it and
  // every byte it arrived as.
  virtual std::expected<std::pair<Hello, std::vector<std::uint8_t>>, MeshError> read_hello() = 0;
  virtual std::expected<void, MeshError> send(Bytes bytes) = 0;
  virtual std::expected<void, MeshError> read(std::span<std::uint8_t> into) = 0;
};

// What a finished handshake knows of the other hub.
struct Opened {
  Hello hello;
};

// The dialling side (steps 1, 3, 4 and 6). `expected_key` is the hub it
// meant to reach; a dialled hub of another key gets `refuse_other(hello)`,
// the transport's own refusal. `token` is the joined session's, when held.
std::expected<Opened, MeshError> dial(HandshakeWire& wire, const HubKey& key, std::string_view name,
                                      std::string_view session, const std::optional<Token>& token,
                                      const PeerId& expected_key,
                                      MeshError (*refuse_other)(const Hello& hello));

// The dialled side (steps 2 and 5): the verdict is decided under the
// admission's lock and sent; success only on verdict 0.
std::expected<Opened, MeshError> answer(HandshakeWire& wire, const HubKey& key, std::string_view name,
                                        SharedAdmission& admission);

}  // namespace zelmor_mesh::trust

/*
 * Builds and reads the hellos, derives the transcript that signatures and token proofs cover,
 * keeps the record of who may link, and runs both sides of the handshake over a `HandshakeWire`.
 * `dial` and `answer` mirror each other: hellos cross first, then the dialled hub signs, the
 * dialling hub replies with signature and proof, and one verdict byte closes the exchange. Both
 * sides must feed the same raw hello bytes, in the same order, into the transcript, or no check
 * succeeds. The admission record is the only state that outlives a handshake, and `answer` touches
 * it under the shared lock.
 */
#include "zelmor-mesh/trust.hpp"

#include <cerrno>
#include <cstring>
#include <utility>

#include "ovanti-base/errno_text.hpp"
#include "ovanti-base/utf8.hpp"
#include "zelmor-mesh/labels.hpp"

namespace zelmor_mesh::trust {

namespace {

// The largest length two bytes can carry.
constexpr std::size_t kTextMax = 65535;

// High byte first: 65534 goes out as 0xff 0xfe. Larger values would lose their upper bits, so the
// text is cut before its size gets here.
void put_u16(std::vector<std::uint8_t>& out, std::size_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

void put_text(std::vector<std::uint8_t>& out, std::string_view text) {
  const std::string_view cut = cut_utf8(text, kTextMax);
  // The length is that of the cut text; writing the original size would make the reader wait for
  // bytes that are not sent.
  put_u16(out, cut.size());
  out.insert(out.end(), cut.begin(), cut.end());
}

// One text behind its 2-byte length, appended to `raw` once whole.
std::expected<std::string, MeshError> read_text(ByteSource& source, std::vector<std::uint8_t>& raw) {
  std::array<std::uint8_t, 2> length{};
  if (auto got = read_exact(source, length); !got) return std::unexpected(got.error());
  // Any two-byte length is acceptable, so at most 65535 bytes are allocated. With length 0 the
  // next read returns at once without touching the source.
  std::string text(static_cast<std::size_t>(length[0] << 8 | length[1]), '\0');
  if (auto got = read_exact(source, {reinterpret_cast<std::uint8_t*>(text.data()), text.size()}); !got)
    return std::unexpected(got.error());
  // Appended only after both reads succeeded, and before the UTF-8 check, so `raw` gains the whole
  // field even when its text is then refused.
  raw.insert(raw.end(), length.begin(), length.end());
  raw.insert(raw.end(), text.begin(), text.end());
  if (!ovanti_base::utf8::valid(text)) return std::unexpected(MeshError::io("a hello's name is not UTF-8"));
  return text;
}

}  // namespace

// Returns 0 both at the end and for an empty `into`. `left_` is only a view, so the bytes it was
// made from must outlive the cursor.
std::expected<std::size_t, int> Cursor::read_some(std::span<std::uint8_t> into) {
  const std::size_t n = std::min(into.size(), left_.size());
  if (n == 0) return 0;
  std::memcpy(into.data(), left_.data(), n);
  left_ = left_.subspan(n);
  return n;
}

std::expected<void, MeshError> read_exact(ByteSource& source, std::span<std::uint8_t> into) {
  std::size_t filled = 0;
  // A source may give fewer bytes than asked for, so this asks for the rest until `into` is full.
  // An empty `into` succeeds without a read, even at the end of the source.
  while (filled < into.size()) {
    const auto got = source.read_some(into.subspan(filled));
    if (!got) {
      if (got.error() == EINTR) continue;
      return std::unexpected(MeshError::io(ovanti_base::errno_text(got.error())));
    }
    // Without this check a source that has ended would be asked again forever, as `filled` would
    // no longer grow.
    if (*got == 0) return std::unexpected(MeshError::io("failed to fill whole buffer"));
    filled += *got;
  }
  return {};
}

Hello Hello::make(const HubKey& key, std::string_view name, std::string_view session) {
  // Name and session are stored uncut. Only `encode` shortens them, so a hello with a longer text
  // differs from the one the other side reads.
  Hello hello{std::string(name), std::string(session), key.id(), {}};
  crypto::random_bytes(hello.nonce);
  return hello;
}

void Hello::encode(std::vector<std::uint8_t>& out) const {
  out.insert(out.end(), key.bytes.begin(), key.bytes.end());
  out.insert(out.end(), nonce.begin(), nonce.end());
  put_text(out, name);
  put_text(out, session);
}

// `raw` is appended to, never cleared, so a caller can put its framing bytes there first. The
// fields must be read in the order `encode` writes them, since only the lengths tell where each
// text ends.
std::expected<Hello, MeshError> Hello::read(ByteSource& source, std::vector<std::uint8_t>& raw) {
  std::array<std::uint8_t, 64> fixed{};
  if (auto got = read_exact(source, fixed); !got) return std::unexpected(got.error());
  raw.insert(raw.end(), fixed.begin(), fixed.end());
  Hello hello;
  std::memcpy(hello.key.bytes.data(), fixed.data(), 32);
  std::memcpy(hello.nonce.data(), fixed.data() + 32, 32);
  auto name = read_text(source, raw);
  if (!name) return std::unexpected(name.error());
  auto session = read_text(source, raw);
  if (!session) return std::unexpected(session.error());
  hello.name = std::move(*name);
  hello.session = std::move(*session);
  return hello;
}

std::vector<std::uint8_t> transcript(std::uint8_t role, Bytes a, Bytes b) {
  // Sized once for everything: the label, 1 role byte, two 4-byte lengths and both hellos. The
  // writes below go through a bare pointer, so this sum must match them exactly whenever the
  // layout changes.
  std::vector<std::uint8_t> out(labels::kTranscript.size() + 9 + a.size() + b.size());
  std::uint8_t* at = out.data();
  const auto put = [&at](Bytes part) {
    // An empty span may hold a null pointer, which `memcpy` does not allow even for zero bytes.
    if (!part.empty()) std::memcpy(at, part.data(), part.size());
    at += part.size();
  };
  const auto put_length = [&at](std::size_t length) {
    // Most significant byte first: 300 becomes 00 00 01 2c. The lengths keep the boundary between
    // the hellos unambiguous; without them "ab" + "c" and "a" + "bc" would give the same
    // transcript.
    for (int shift = 24; shift >= 0; shift -= 8) *at++ = static_cast<std::uint8_t>(length >> shift);
  };
  put(crypto::bytes_of(labels::kTranscript));
  *at++ = role;
  put_length(a.size());
  put(a);
  put_length(b.size());
  put(b);
  return out;
}

crypto::Signature prove(const HubKey& key, std::uint8_t role, Bytes a, Bytes b) {
  return key.sign(transcript(role, a, b));
}

bool signed_by(const PeerId& key, Bytes message, Bytes signature) {
  return crypto::verify(key.bytes, message, signature);
}

std::expected<void, MeshError> check(const PeerId& key, std::uint8_t role, Bytes a, Bytes b,
                                     Bytes signature) {
  // The transcript is rebuilt from the verifier's own view of role and hellos, so a signature made
  // for the other role or for swapped hellos fails here.
  if (!signed_by(key, transcript(role, a, b), signature))
    return std::unexpected(MeshError::forged(key.segment()));
  return {};
}

Proof hmac_sha256(Bytes key, std::initializer_list<Bytes> parts) {
  std::array<std::uint8_t, 64> inner_pad{};
  std::array<std::uint8_t, 64> outer_pad{};
  if (!key.empty()) std::memcpy(inner_pad.data(), key.data(), std::min<std::size_t>(key.size(), 64));
  // Copied before the XOR, as both pads start from the same zero-padded key.
  outer_pad = inner_pad;
  for (auto& b : inner_pad) b ^= 0x36;
  for (auto& b : outer_pad) b ^= 0x5c;
  // The inner hash covers the pad followed by the parts in order, and the outer hash covers the
  // other pad followed by the inner digest.
  std::vector<Bytes> inner_parts{Bytes(inner_pad)};
  inner_parts.insert(inner_parts.end(), parts.begin(), parts.end());
  const crypto::Digest inner = crypto::sha256(inner_parts);
  const crypto::Digest outer = crypto::sha256({outer_pad, inner});
  // XOR with a known constant is easily undone, so each pad is as secret as the key and is cleared
  // before returning.
  crypto::wipe(inner_pad);
  crypto::wipe(outer_pad);
  return outer;
}

std::uint8_t verdict_of(const std::expected<void, MeshError>& outcome) {
  if (outcome) return 0;
  switch (outcome.error().kind()) {
    case MeshError::Kind::Forged:
      return 1;
    case MeshError::Kind::Unadmitted:
      return 2;
    case MeshError::Kind::WrongSession:
      return 3;
    case MeshError::Kind::BadToken:
      return 5;
    // Kinds without a number of their own become 4, so the dialling hub still gets an answer.
    default:
      return 4;
  }
}

// Runs on the refused side, which is why errors 1 and 2 name the caller's own key: it is that key
// the other hub turned away.
std::expected<void, MeshError> from_verdict(std::uint8_t verdict, const PeerId& key,
                                            std::string_view session) {
  switch (verdict) {
    case 0:
      return {};
    case 1:
      return std::unexpected(MeshError::forged(key.segment()));
    case 2:
      return std::unexpected(MeshError::unadmitted(key.segment()));
    case 3:
      return std::unexpected(MeshError::wrong_session(std::string(session)));
    case 5:
      return std::unexpected(MeshError::bad_token(std::string(session)));
    default:
      return std::unexpected(MeshError::io("refused (" + std::to_string(verdict) + ")"));
  }
}

std::expected<Token, MeshError> Admission::invite(std::string_view session) {
  if (session.empty()) return std::unexpected(MeshError::bad_ticket("a ticket names a session"));
  const auto found = sessions.find(std::string(session));
  // Inviting again gives the same token, so tickets already handed out keep working. A new one is
  // made only when the session is unknown, which includes one that has ended.
  if (found != sessions.end()) return found->second;
  Token token;
  crypto::random_bytes(token.bytes);
  sessions.emplace(std::string(session), token);
  return token;
}

void Admission::admit(const PeerId& key) {
  barred.erase(key);
  // Overwrites a record that names a session, so ending that session later no longer removes this
  // peer.
  peers.insert_or_assign(key, std::nullopt);
}

bool Admission::revoke(const PeerId& key) {
  // The bar is set whether or not the key was a peer, which keeps out a key that has not linked
  // yet. Sessions and their tokens are untouched.
  barred.insert(key);
  return peers.erase(key) > 0;
}

std::expected<std::vector<PeerId>, MeshError> Admission::end(std::string_view session) {
  const auto found = sessions.find(std::string(session));
  if (found == sessions.end()) return std::unexpected(MeshError::wrong_session(std::string(session)));
  sessions.erase(found);
  std::vector<PeerId> gone;
  for (auto it = peers.begin(); it != peers.end();) {
    // A peer admitted by key alone has no session, and an empty optional never equals a name, so
    // it stays. Walking the map in key order is what sorts the result.
    if (it->second == session) {
      gone.push_back(it->first);
      // `erase` invalidates the iterator it is given, so the loop goes on from the one it returns.
      it = peers.erase(it);
    } else {
      ++it;
    }
  }
  return gone;
}

// The order of the checks decides which error is reported: bar, then key-only admission, then
// unknown session, then proof. The record is changed only after all of them pass, so a refusal
// leaves it as it was.
std::expected<void, MeshError> Admission::let_in(const PeerId& key, std::string_view session, Bytes proof,
                                                 Bytes a, Bytes b) {
  // Comes first so that a barred key cannot return with a token that is still valid.
  if (barred.contains(key)) return std::unexpected(MeshError::unadmitted(key.segment()));
  if (session.empty()) {
    const auto found = peers.find(key);
    if (found != peers.end() && !found->second) return {};
    // A peer let in through a session proves its token on every link.
    return std::unexpected(MeshError::unadmitted(key.segment()));
  }
  const auto invited = sessions.find(std::string(session));
  if (invited == sessions.end()) return std::unexpected(MeshError::wrong_session(std::string(session)));
  // Computed afresh from the stored token over this handshake's two hellos; a proof made for
  // another pair of hellos, with other nonces, does not match.
  const Proof expected = invited->second.prove(a, b);
  // Constant time, so the duration does not tell how many leading bytes were right.
  if (!crypto::equal_constant_time(expected, proof))
    return std::unexpected(MeshError::bad_token(std::string(session)));
  // Leaves an existing record alone. With `insert_or_assign` a peer admitted by its key would
  // become tied to the session and be dropped when it ends.
  peers.try_emplace(key, std::string(session));
  return {};
}

namespace {

// The two sides sign under different role bytes, so a signature sent by one cannot be returned as
// the other's.
constexpr std::uint8_t kDialling = 0;
constexpr std::uint8_t kDialled = 1;

}  // namespace

std::expected<Opened, MeshError> dial(HandshakeWire& wire, const HubKey& key, std::string_view name,
                                      std::string_view session, const std::optional<Token>& token,
                                      const PeerId& expected_key,
                                      MeshError (*refuse_other)(const Hello& hello)) {
  const Hello mine = Hello::make(key, name, session);
  // `a` holds the bytes as they went out, framing included; encoding `mine` again could give a
  // different transcript from the one the other hub computes.
  auto a = wire.send_hello(mine);
  if (!a) return std::unexpected(a.error());
  auto theirs = wire.read_hello();
  if (!theirs) return std::unexpected(theirs.error());
  auto& [hello, b] = *theirs;
  // A valid signature shows only that the other hub holds the key it named. This comparison ties
  // that key to the hub meant to be reached, before anything is signed for it.
  if (hello.key != expected_key) return std::unexpected(refuse_other(hello));
  crypto::Signature signature{};
  if (auto got = wire.read(signature); !got) return std::unexpected(got.error());
  if (auto checked = check(hello.key, kDialled, *a, b, signature); !checked)
    return std::unexpected(checked.error());

  // 64 bytes of signature, then 32 of proof. The size is fixed because `answer` reads exactly 96
  // bytes; without a token the proof half stays zero.
  std::vector<std::uint8_t> reply(96, 0);
  const crypto::Signature own = prove(key, kDialling, *a, b);
  std::copy(own.begin(), own.end(), reply.begin());
  if (token) {
    const Proof proof = token->prove(*a, b);
    std::copy(proof.begin(), proof.end(), reply.begin() + 64);
  }
  if (auto sent = wire.send(reply); !sent) return std::unexpected(sent.error());
  std::array<std::uint8_t, 1> verdict{};
  if (auto got = wire.read(verdict); !got) return std::unexpected(got.error());
  // The verdict is a single byte, so the key and session for the error text are filled in from
  // this side.
  if (auto result = from_verdict(verdict[0], key.id(), mine.session); !result)
    return std::unexpected(result.error());
  return Opened{std::move(hello)};
}

std::expected<Opened, MeshError> answer(HandshakeWire& wire, const HubKey& key, std::string_view name,
                                        SharedAdmission& shared) {
  auto theirs = wire.read_hello();
  if (!theirs) return std::unexpected(theirs.error());
  auto& [hello, a] = *theirs;
  const Hello mine = Hello::make(key, name, "");
  auto b = wire.send_hello(mine);
  if (!b) return std::unexpected(b.error());
  // Sent before waiting for the reply, because `dial` reads this signature before it writes
  // anything more; waiting first would leave both sides blocked.
  if (auto sent = wire.send(prove(key, kDialled, a, *b)); !sent) return std::unexpected(sent.error());

  std::array<std::uint8_t, 96> reply{};
  if (auto got = wire.read(reply); !got) return std::unexpected(got.error());
  const Bytes signature = std::span(reply).first(64);
  const Bytes proof = std::span(reply).subspan(64);
  // Kept rather than returned at once, so that a forged signature is also answered with a verdict
  // byte. Admission is consulted only when the dialling hub has shown that it holds its key.
  std::expected<void, MeshError> outcome = check(hello.key, kDialling, a, *b, signature);
  if (outcome) {
    // Held just for the decision and released before the verdict is sent, since a send may block
    // and would hold up others waiting for the record.
    const std::lock_guard held(shared.lock);
    outcome = shared.admission.let_in(hello.key, hello.session, proof, a, *b);
  }
  const std::array<std::uint8_t, 1> verdict{verdict_of(outcome)};
  if (auto sent = wire.send(verdict); !sent) return std::unexpected(sent.error());
  // The refusal is reported here only after the other side has been told.
  if (!outcome) return std::unexpected(outcome.error());
  return Opened{std::move(hello)};
}

}  // namespace zelmor_mesh::trust

namespace zelmor_mesh {

std::array<std::uint8_t, 32> Token::prove(std::span<const std::uint8_t> a,
                                          std::span<const std::uint8_t> b) const {
  // Role 0 is used by both the prover and the verifier, so they arrive at the same message. The
  // token is the HMAC key and is not itself part of what is sent.
  const std::vector<std::uint8_t> message = trust::transcript(0, a, b);
  return trust::hmac_sha256(bytes, {crypto::bytes_of(labels::kToken), message});
}

}  // namespace zelmor_mesh

/*
 * Exercises the handshake's building blocks one by one: hello bytes, HMAC, transcript, signatures,
 * verdict byte and admission record. Most hellos carry fresh keys and nonces, so their tests look
 * at sizes, offsets, round trips and errors, while the HMAC result and the transcript layout are
 * compared byte for byte. The tests share no state with one another. The admission test is the
 * exception inside itself: it is one long sequence in which each step depends on the record the
 * earlier steps left.
 */
#include "zelmor-mesh/trust.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <string>
#include <vector>

#include "zelmor-mesh/labels.hpp"
#include "zelmor-mesh/tests/hex.hpp"

namespace zelmor_mesh::trust {
namespace {

using ByteVector = std::vector<std::uint8_t>;

ByteVector bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

using tests::hex;

ByteVector encoded(const Hello& hello) {
  ByteVector out;
  hello.encode(out);
  return out;
}

// RFC 4231, test case 1.
TEST(Hmac, MatchesRfc4231TestOne) {
  const ByteVector key(20, 0x0b);
  const ByteVector data = bytes("Hi There");
  // The message is passed as "Hi " and "There" to show that splitting it into parts gives the same
  // digest as hashing it joined.
  EXPECT_EQ(hex(hmac_sha256(key, {std::span(data).first(3), std::span(data).subspan(3)})),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
}

TEST(Hellos, ReadBackWithTheirRawBytes) {
  const HubKey key = HubKey::generate();
  const Hello hello = Hello::make(key, "Stage Left", "jam");
  EXPECT_EQ(hello.key, key.id());
  // Same key and same texts, yet the nonces must differ; that is what keeps two handshakes between
  // the same hubs from sharing a transcript.
  EXPECT_NE(hello.nonce, Hello::make(key, "Stage Left", "jam").nonce);
  ByteVector wire = encoded(hello);
  // 32 bytes of key and 32 of nonce, then 2 + 10 for "Stage Left" and 2 + 3 for "jam". The name's
  // length therefore sits at offsets 64 and 65, high byte first.
  ASSERT_EQ(wire.size(), 64u + 2 + 10 + 2 + 3);
  EXPECT_EQ(wire[64], 0);
  EXPECT_EQ(wire[65], 10);
  const ByteVector sent = wire;
  wire.push_back(0xff);  // bytes after the hello are not read
  Cursor source(wire);
  ByteVector raw = {0xaa};  // what the transport framed the hello with stays first
  const auto read = Hello::read(source, raw);
  ASSERT_TRUE(read) << read.error().debug();
  EXPECT_EQ(*read, hello);
  // Skips the 0xaa already in `raw`: reading appends, and must neither clear the vector nor take
  // in the trailing 0xff.
  EXPECT_EQ(ByteVector(raw.begin() + 1, raw.end()), sent);
  EXPECT_EQ(source.left().size(), 1u);
}

TEST(Hellos, CutLongNamesOnCharacterBoundaries) {
  std::string name;
  // Each character is two bytes, 70000 in all. A plain cut at 65535 would split one in half, so
  // the longest whole-character prefix is 65534 bytes.
  for (int i = 0; i < 35000; ++i) name += "\xc3\xa9";
  const ByteVector wire = encoded(Hello::make(HubKey::generate(), name, ""));
  EXPECT_EQ(wire[64] << 8 | wire[65], 65534);
  EXPECT_EQ(wire.size(), 64u + 2 + 65534 + 2);
  Cursor source(wire);
  ByteVector raw;
  EXPECT_EQ(Hello::read(source, raw)->name, name.substr(0, 65534));
}

TEST(Hellos, ThatDoNotReadAreIoErrorsAndKeepWhatCameWhole) {
  // 64 + 2 + 2 + 2 + 3 = 73 bytes; the name's first byte is at offset 66 and the session's last at
  // 72.
  const ByteVector good = encoded(Hello::make(HubKey::generate(), "ab", "jam"));
  ByteVector short_session = good;
  // Drops the session's length and text, leaving 68 bytes, then announces 10 bytes but supplies 9,
  // so the source ends inside the session.
  short_session.resize(good.size() - 5);
  short_session.insert(short_session.end(), {0, 10});
  short_session.insert(short_session.end(), 9, 'x');
  ByteVector bad_name = good;
  bad_name[66] = 0xff;
  ByteVector bad_session = good;
  // 0xc3 opens a two-byte character, and as the last byte of the session it has nothing to
  // complete it.
  bad_session[good.size() - 1] = 0xc3;
  const struct {
    ByteVector wire;
    std::string_view message;
    // How many leading bytes of `wire` must be in `raw` after the failure. A field cut short adds
    // nothing, not even its length, while a text that came whole but is not UTF-8 is still kept:
    // `bad_name` keeps 68 bytes, `bad_session` all 73.
    std::size_t raw_kept;
  } cases[] = {
      {short_session, "failed to fill whole buffer", 64 + 2 + 2},
      {ByteVector(good.begin(), good.begin() + 63), "failed to fill whole buffer", 0},
      {bad_name, "a hello's name is not UTF-8", 64 + 2 + 2},
      {bad_session, "a hello's name is not UTF-8", good.size()},
  };
  for (const auto& c : cases) {
    Cursor source(c.wire);
    ByteVector raw;
    const auto read = Hello::read(source, raw);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), MeshError::io(std::string(c.message)));
    EXPECT_EQ(raw, ByteVector(c.wire.begin(), c.wire.begin() + static_cast<std::ptrdiff_t>(c.raw_kept)));
  }
}

// A stream that is interrupted once, then fails.
class Troubled final : public ByteSource {
 public:
  explicit Troubled(const ByteVector& bytes) : bytes_(bytes.begin(), bytes.end()) {}
  // Gives one byte per call, so a caller has to loop to fill anything larger. Once the bytes run
  // out it reports an error instead of 0, which separates a broken stream from one that ended.
  std::expected<std::size_t, int> read_some(std::span<std::uint8_t> into) override {
    if (!interrupted_) {
      interrupted_ = true;
      return std::unexpected(EINTR);
    }
    if (bytes_.empty()) return std::unexpected(ECONNRESET);
    into[0] = bytes_.front();
    bytes_.pop_front();
    return 1;
  }

 private:
  std::deque<std::uint8_t> bytes_;
  bool interrupted_ = false;
};

TEST(Hellos, RetryInterruptedReadsAndReportOtherErrors) {
  const ByteVector wire = encoded(Hello::make(HubKey::generate(), "ab", "jam"));
  Troubled whole(wire);
  ByteVector raw;
  EXPECT_TRUE(Hello::read(whole, raw));
  // 70 bytes end just after the session's 2-byte length, so the reset arrives while the session's
  // text is being read.
  Troubled cut(ByteVector(wire.begin(), wire.begin() + 70));
  const auto read = Hello::read(cut, raw);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), MeshError::Kind::Io);
  // The system's own sentence must come through; the short-read message is kept for a source that
  // returns 0.
  EXPECT_NE(read.error().text(), "failed to fill whole buffer");
}

TEST(Transcripts, LayTheLabelRoleAndBothHellos) {
  const ByteVector b = {7, 8, 9};
  ByteVector expected(labels::kTranscript.begin(), labels::kTranscript.end());
  // Role 1, a zero length for the empty first hello, then length 3 and its bytes. An empty hello
  // still takes its four length bytes, so the layout never shifts.
  expected.insert(expected.end(), {1, 0, 0, 0, 0, 0, 0, 0, 3, 7, 8, 9});
  EXPECT_EQ(transcript(1, {}, b), expected);
  EXPECT_EQ(expected.size(), 38u);
}

TEST(Signatures, CheckOnlyTheirOwnRoleAndOrder) {
  const HubKey key = HubKey::generate();
  const ByteVector a = bytes("hello a");
  const ByteVector b = bytes("hello b");
  const auto signature = prove(key, 0, a, b);
  EXPECT_TRUE(check(key.id(), 0, a, b, signature));
  const MeshError forged = MeshError::forged(key.id().segment());
  // The signature itself is untouched in these checks; only the role, the order of the hellos or
  // the key changes, and each of these alters what is verified.
  EXPECT_EQ(check(key.id(), 1, a, b, signature).error(), forged);
  EXPECT_EQ(check(key.id(), 0, b, a, signature).error(), forged);
  EXPECT_EQ(check(HubKey::generate().id(), 0, a, b, signature).error().kind(), MeshError::Kind::Forged);
  // A key that is no valid point has to end as an ordinary `Forged` refusal, with no separate
  // error for the caller to handle.
  PeerId off_curve;
  off_curve.bytes[0] = 2;
  EXPECT_EQ(check(off_curve, 0, a, b, signature).error(), MeshError::forged(off_curve.segment()));
  EXPECT_FALSE(signed_by(off_curve, a, signature));
}

TEST(Verdicts, MapBothWays) {
  const PeerId me = HubKey::generate().id();
  // An empty `expected<void, MeshError>` is the success outcome.
  EXPECT_EQ(verdict_of({}), 0);
  // Several kinds share verdict 4, so the mapping loses detail: `closed` and `io` both come back
  // on the dialling side as `Io` "refused (4)".
  const struct {
    MeshError error;
    std::uint8_t verdict;
  } outcomes[] = {
      {MeshError::forged("x"), 1}, {MeshError::unadmitted("x"), 2}, {MeshError::wrong_session("x"), 3},
      {MeshError::closed(), 4},    {MeshError::io("x"), 4},         {MeshError::bad_token("x"), 5},
  };
  for (const auto& o : outcomes)
    EXPECT_EQ(verdict_of(std::unexpected(o.error)), o.verdict) << o.error.debug();

  EXPECT_TRUE(from_verdict(0, me, "jam"));
  EXPECT_EQ(from_verdict(1, me, "jam").error(), MeshError::forged(me.segment()));
  EXPECT_EQ(from_verdict(2, me, "jam").error(), MeshError::unadmitted(me.segment()));
  // The quote inside the session name must come out escaped in the message.
  EXPECT_EQ(from_verdict(3, me, "a\"b").error().message(), "no invitation to session \"a\\\"b\"");
  EXPECT_EQ(from_verdict(5, me, "jam").error(), MeshError::bad_token("jam"));
  // Goes 4, 6, 7 and on to 255, since 5 has its own error above. The counter is an `int` because a
  // `std::uint8_t` would wrap before reaching 256 and never end the loop.
  for (int v = 4; v < 256; v += v == 4 ? 2 : 1) {
    if (v == 5) continue;
    EXPECT_EQ(from_verdict(static_cast<std::uint8_t>(v), me, "jam").error(),
              MeshError::io("refused (" + std::to_string(v) + ")"));
  }
}

// One admission, one sequence of steps after another; each step says what
// it expects, and every refusal must leave the admission as it was.
TEST(Admissions, FollowTheirSequences) {
  // Fixed keys instead of generated ones, so that `p` sorts before `q` and the order in which
  // `end` lists them can be checked.
  const PeerId p = *PeerId::from_hex(std::string(62, '0') + "01");
  const PeerId q = *PeerId::from_hex(std::string(62, '0') + "02");
  const ByteVector a = bytes("A");
  const ByteVector b = bytes("B");
  Admission admission;
  const Token jam = *admission.invite("jam");
  const auto proof = [&](const Token& t) { return t.prove(a, b); };
  // Wraps the real call with a copy taken beforehand, so each refusal made through it also proves
  // that sessions, peers and bars were left unchanged.
  const auto let_in = [&](const PeerId& key, std::string_view session, const Proof& with) {
    const Admission before = admission;
    auto outcome = admission.let_in(key, session, with, a, b);
    if (!outcome) {
      EXPECT_EQ(admission, before) << outcome.error().debug();
    }
    return outcome;
  };

  // Invitations keep their token; an empty name is no session.
  EXPECT_EQ(admission.invite("jam"), jam);
  EXPECT_EQ(admission.invite("").error(), MeshError::bad_ticket("a ticket names a session"));
  EXPECT_EQ(admission.sessions.size(), 1u);

  // A session this hub never invited to is refused before any proof.
  EXPECT_EQ(let_in(p, "other", Proof{}).error(), MeshError::wrong_session("other"));
  // A zero proof and another session's token are not the session's.
  EXPECT_EQ(let_in(p, "jam", Proof{}).error(), MeshError::bad_token("jam"));
  EXPECT_EQ(let_in(p, "jam", proof(Token{})).error(), MeshError::bad_token("jam"));
  // Unknown keys without a session are not admitted.
  EXPECT_EQ(let_in(p, "", Proof{}).error(), MeshError::unadmitted(p.segment()));

  // Both come in through the session; without it they are still strangers.
  EXPECT_TRUE(let_in(q, "jam", proof(jam)));
  EXPECT_TRUE(let_in(p, "jam", proof(jam)));
  EXPECT_EQ(admission.peers.at(p), "jam");
  EXPECT_EQ(let_in(p, "", Proof{}).error(), MeshError::unadmitted(p.segment()));

  // Ending the session lets both go, in key order; its tickets let no one in.
  EXPECT_EQ(admission.end("jam"), (std::vector<PeerId>{p, q}));
  EXPECT_TRUE(admission.peers.empty());
  EXPECT_EQ(let_in(q, "", Proof{}).error(), MeshError::unadmitted(q.segment()));
  EXPECT_EQ(let_in(q, "jam", proof(jam)).error(), MeshError::wrong_session("jam"));
  EXPECT_EQ(admission.end("jam").error(), MeshError::wrong_session("jam"));
  const Token again = *admission.invite("jam");
  EXPECT_NE(again, jam);

  // Admitted after a session, a peer stays admitted by its key alone.
  EXPECT_TRUE(let_in(p, "jam", proof(again)));
  admission.admit(p);
  EXPECT_TRUE(let_in(p, "", Proof{}));
  EXPECT_TRUE(let_in(p, "jam", proof(again)));
  // Proving the session again did not replace the key-only record, which is why ending "jam" below
  // removes nobody.
  EXPECT_EQ(admission.peers.at(p), std::nullopt);
  EXPECT_EQ(admission.end("jam"), std::vector<PeerId>{});
  EXPECT_TRUE(let_in(p, "", Proof{}));

  // A barred key is refused even with a valid proof; admit lifts the bar.
  const Token band = *admission.invite("band");
  EXPECT_TRUE(admission.revoke(p));
  EXPECT_EQ(let_in(p, "band", proof(band)).error(), MeshError::unadmitted(p.segment()));
  // `q` went when "jam" first ended, so there is no peer to remove and the result is false, but
  // the bar is set all the same.
  EXPECT_FALSE(admission.revoke(q));
  EXPECT_TRUE(admission.barred.contains(q));
  admission.admit(q);
  EXPECT_FALSE(admission.barred.contains(q));
  EXPECT_TRUE(let_in(q, "", Proof{}));
}

}  // namespace
}  // namespace zelmor_mesh::trust

/*
 * Checks the stream description's wire form and its chain of signatures. The first tests encode a
 * description, strip the two leading bytes with body_of and read the rest back through decoded,
 * comparing bytes, sizes and fields. Damaged bodies are made by patching or cutting a good one at
 * fixed offsets. The last test signs a stream at one hub, relays it through a second, and checks
 * which later changes break the chain.
 */
#include "zelmor-mesh/stream.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "zelmor-mesh/republish.hpp"

namespace zelmor_mesh::stream {
namespace {

using ByteVector = std::vector<std::uint8_t>;

// The body of an encoded message: what follows its version and kind bytes.
ByteVector body_of(const ByteVector& message) {
  // The message needs at least two bytes, or the start iterator would pass the end.
  return {message.begin() + 2, message.end()};
}

StreamDesc decoded(const ByteVector& body) {
  // The expectation doesn't stop the test, so the return repeats the check before dereferencing
  // and falls back to an empty description.
  const Decoded got = StreamDesc::decode(body);
  EXPECT_TRUE(got && std::holds_alternative<StreamDesc>(*got));
  return got && std::holds_alternative<StreamDesc>(*got) ? std::get<StreamDesc>(*got) : StreamDesc{};
}

TEST(StreamDescriptions, EncodeSignalsByteForByte) {
  const HubKey k = HubKey::generate();
  const StreamDesc signals = StreamDesc::signals(7, k.id(), "osc");
  const ByteVector message = signals.encode(1);
  // Id 7 takes two bytes, high byte first; the 2 after it is the stream kind and the last 1 counts
  // the path's keys. 13 + 32 key bytes + 1 length byte + 3 name bytes = 49.
  ByteVector expected = {1, 3, 1, 0x00, 0x07, 2, 0, 0, 0, 0, 0, 0, 1};
  expected.insert(expected.end(), k.id().bytes.begin(), k.id().bytes.end());
  expected.insert(expected.end(), {3, 'o', 's', 'c'});
  EXPECT_EQ(message, expected);
  EXPECT_EQ(message.size(), 49u);

  EXPECT_EQ(decoded(body_of(message)), signals);
  // Bytes after the name that form no chain are ignored, not treated as damage.
  ByteVector trailing = body_of(message);
  trailing.insert(trailing.end(), {0, 1, 2});
  EXPECT_EQ(decoded(trailing), signals);

  const StreamDesc audio = StreamDesc::audio(0, 2, 48000, 2, k.id(), "program");
  EXPECT_EQ(decoded(body_of(audio.encode(1))), audio);
}

TEST(StreamDescriptions, DecodeMalformedOtherKindsAndDamagedChains) {
  const HubKey k = HubKey::generate();
  const StreamDesc signed_signals = StreamDesc::signals(7, k.id(), "osc").signed_with(k);
  const ByteVector body = body_of(signed_signals.encode(1));
  ASSERT_EQ(decoded(body), signed_signals);
  // Offset 47 in the body, just past the name: 11 fixed bytes, one 32-byte key, the length byte
  // and "osc".
  const std::size_t after_name = 11 + 32 + 1 + 3;

  // A marker announcing two links with one there: an unsigned description.
  ByteVector one_missing = body;
  one_missing[after_name + 1] = 2;
  EXPECT_TRUE(decoded(one_missing).chain.empty());
  EXPECT_TRUE(decode_chain(std::span(body).subspan(after_name)));
  EXPECT_FALSE(decode_chain(std::span(one_missing).subspan(after_name)));

  ByteVector kind_nine = body;
  // An unknown kind is not malformed: the id, 7, is still reported.
  kind_nine[3] = 9;
  EXPECT_EQ(StreamDesc::decode(kind_nine), Decoded(OtherKind{7}));

  ByteVector version_two = body;
  version_two[0] = 2;
  ByteVector bad_name = body;
  // Overwrites the name's last byte with 0xff, which never occurs in UTF-8.
  bad_name[after_name - 1] = 0xff;
  const ByteVector no_name_length(body.begin(), body.begin() + 11 + 32);
  const ByteVector short_name(body.begin(), body.begin() + after_name - 1);
  const ByteVector short_keys(body.begin(), body.begin() + 11 + 31);
  for (const ByteVector& malformed :
       {version_two, bad_name, no_name_length, short_name, short_keys, ByteVector(10, 1)})
    EXPECT_EQ(StreamDesc::decode(malformed), Decoded());
}

TEST(StreamDescriptions, CutLongNamesPathsAndChainsOnTheWire) {
  // 150 two-byte characters make 300 bytes. A one-byte length allows 255, but that would split the
  // 128th character, so the cut falls at 254.
  std::string name;
  for (int i = 0; i < 150; ++i) name += "\xc3\xa9";
  StreamDesc long_one = StreamDesc::signals(1, PeerId{}, name);
  long_one.path.resize(300);
  long_one.chain.resize(300);
  const ByteVector message = long_one.encode(1);
  EXPECT_EQ(message[12], 255);
  EXPECT_EQ(message[13 + 32 * 255], 254);
  EXPECT_EQ(message.size(), 14u + 32 * 255 + 254 + 2 + 66 * 255);
  const StreamDesc back = decoded(body_of(message));
  EXPECT_EQ(back.name, name.substr(0, 254));
  EXPECT_EQ(back.path.size(), 255u);
  EXPECT_EQ(back.chain.size(), 255u);
}

TEST(Provenance, ChainsRelayedStreams) {
  const HubKey a = HubKey::generate();
  const HubKey b = HubKey::generate();
  const StreamDesc made = StreamDesc::audio(0, 1, 48000, 2, a.id(), "program").signed_with(a);
  EXPECT_EQ(made.chain_verdict(), Verdict::Complete);
  EXPECT_EQ(StreamDesc::audio(0, 1, 48000, 2, a.id(), "x").chain_verdict(), Verdict::Unsigned);

  // The 5 becomes the stream's id at the relaying hub.
  const republish::Republish record{a.id(), 0, 0, 5};
  const StreamDesc relayed = record.describe(made, b.id());
  EXPECT_EQ(relayed.path, (std::vector<PeerId>{a.id(), b.id()}));
  EXPECT_EQ(relayed.id, 5);
  // Passed on but not signed by B: one link short.
  EXPECT_EQ(relayed.chain_verdict(), Verdict::Broken);
  // Signed by a hub that is not the path's last: it goes on unsigned.
  EXPECT_EQ(relayed.signed_with(HubKey::generate()).chain_verdict(), Verdict::Unsigned);

  const StreamDesc signed_by_b = relayed.signed_with(b);
  ASSERT_EQ(signed_by_b.chain.size(), 2u);
  // Each link keeps the id its signer used, so A's link still says 0 after the relay renumbered
  // the stream.
  EXPECT_EQ(signed_by_b.chain[0].id, 0);
  EXPECT_EQ(signed_by_b.chain[1].id, 5);
  // As a third hub reads it off the wire.
  const StreamDesc received = decoded(body_of(signed_by_b.encode(1)));
  EXPECT_EQ(received.chain_verdict(), Verdict::Complete);
  // Signing again changes nothing: the chain already matches the path.
  EXPECT_EQ(signed_by_b.signed_with(b), signed_by_b);

  StreamDesc changed_id = received;
  // B's link was signed for id 5.
  changed_id.id = 6;
  EXPECT_EQ(changed_id.chain_verdict(), Verdict::Broken);
  StreamDesc bent = received;
  bent.chain[0].signature[0] ^= 1;
  EXPECT_EQ(bent.chain_verdict(), Verdict::Broken);
  StreamDesc no_path = received;
  no_path.path.clear();
  EXPECT_EQ(no_path.chain_verdict(), Verdict::Broken);
  // The chain leaves name and codec to the sender.
  StreamDesc renamed = received;
  renamed.name = "other";
  renamed.codec = 2;
  EXPECT_EQ(renamed.chain_verdict(), Verdict::Complete);
}

}  // namespace
}  // namespace zelmor_mesh::stream

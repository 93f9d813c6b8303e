/*
 * Checks the OSC byte format in both directions: encoding against bytes written out by hand,
 * parsing against exact errors, and random messages sent through both. The string helpers build
 * datagrams without validating them, so malformed ones are as easy to make as valid ones. Two
 * parsers are compared, one returning an owning packet and one a view into the caller's bytes, and
 * they are held to the same results and errors. Bytes given to the view must outlive it, so they
 * are kept in named variables.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "ovanti-osc/types.hpp"

namespace ovanti_osc::wire {
// GoogleTest finds this overload by argument-dependent lookup, so it has to stand in this
// namespace and not in the unnamed one below.
void PrintTo(const ParseError& e, std::ostream* os) { *os << describe(e); }
}  // namespace ovanti_osc::wire

namespace {

using namespace std::string_literals;
using ovanti_osc::types::Bundle;
using ovanti_osc::types::Bytes;
using ovanti_osc::types::EncodeError;
using ovanti_osc::types::Message;
using ovanti_osc::types::Nil;
using ovanti_osc::types::Packet;
using ovanti_osc::types::Time;
using ovanti_osc::types::Value;
using ovanti_osc::wire::ArgView;
using ovanti_osc::wire::parse;
using ovanti_osc::wire::parse_view;
using ovanti_osc::wire::ParseError;
using K = ParseError::Kind;

// Takes the length from the std::string, so embedded NULs survive; literals that hold them need
// the s suffix.
Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string be32(std::uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// The header takes 16 bytes, eight of marker and eight of time, so the first element's size stands
// at offset 16 and its data at 20. Elements are neither checked nor padded, which lets the error
// cases pass empty or malformed ones.
std::string bundle(std::uint64_t time, const std::vector<std::string>& elements) {
  std::string out = "#bundle\0"s + be32(std::uint32_t(time >> 32)) + be32(std::uint32_t(time));
  for (const auto& e : elements) out += be32(std::uint32_t(e.size())) + e;
  return out;
}

TEST(Encode, Layout) {
  struct Case {
    Message message;
    std::string expected;
  };
  // A string ends in one to four NULs that bring it to a multiple of four, so "/abc" takes eight
  // bytes. A blob has its size in front and no terminator, so four bytes get no padding and one
  // byte gets three. True, false and Nil stand in the tags alone.
  const Case cases[] = {
      {Message("/a"), "/a\0\0,\0\0\0"s},
      {Message("/abc"), "/abc\0\0\0\0,\0\0\0"s},
      {Message("/a").arg(""), "/a\0\0,s\0\0\0\0\0\0"s},
      {Message("/a").arg(Bytes{1, 2, 3, 4}), "/a\0\0,b\0\0"s + be32(4) + "\x01\x02\x03\x04"},
      {Message("/a").arg(Bytes{9}), "/a\0\0,b\0\0"s + be32(1) + "\x09\0\0\0"s},
      {Message("/a").arg(Bytes{}), "/a\0\0,b\0\0"s + be32(0)},
      {Message("/a").arg(true).arg(false).arg(Nil{}), "/a\0\0,TFN\0\0\0\0"s},
      {Message("/a").arg(-2), "/a\0\0,i\0\0\xff\xff\xff\xfe"s},
      {Message("/a").arg(1.0f), "/a\0\0,f\0\0\x3f\x80\0\0"s},
      {Message("/a").arg(std::int64_t{-1}).arg(0.5).arg(Time{0x0102030405060708}),
       "/a\0\0,hdt\0\0\0\0\xff\xff\xff\xff\xff\xff\xff\xff\x3f\xe0\0\0\0\0\0\0\x01\x02\x03\x04\x05\x06\x07\x08"s},
      {Message("/a").arg("abcd").arg("xyz"), "/a\0\0,ss\0abcd\0\0\0\0xyz\0"s},
  };
  // A reused buffer that held longer, non-zero bytes: every padding byte
  // must still come out zero.
  Bytes reused(64, 0xee);
  for (const auto& c : cases) {
    auto encoded = c.message.encode();
    ASSERT_TRUE(encoded.has_value()) << c.message.address;
    EXPECT_EQ(*encoded, bytes(c.expected)) << testing::PrintToString(c.message.args.size()) << " args";
    // The fill covers whatever length the previous case left and the resize adds the rest, so all
    // 64 bytes are non-zero before each encode. Every expected result is shorter, so the
    // comparison also shows that the buffer is cut to size.
    std::fill(reused.begin(), reused.end(), 0xee);
    reused.resize(64, 0xee);
    ASSERT_TRUE(c.message.encode_into(reused).has_value());
    EXPECT_EQ(reused, bytes(c.expected)) << "into a reused buffer";
  }
}

TEST(Encode, Errors) {
  struct Case {
    Message message;
    EncodeError expected;
  };
  const Case cases[] = {
      {Message(""), EncodeError::BadAddress},
      {Message("a/b"), EncodeError::BadAddress},
      {Message("/a\0b"s), EncodeError::NulInString},
      {Message("/a").arg(1).arg("x\0"s), EncodeError::NulInString},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.message.encode(), std::unexpected(c.expected)) << c.message.address;
    Bytes kept{1, 2, 3};
    EXPECT_EQ(c.message.encode_into(kept), std::unexpected(c.expected));
    EXPECT_EQ(kept, (Bytes{1, 2, 3})) << "an error leaves the buffer as it was";
  }
  EXPECT_EQ(text(EncodeError::BadAddress), "address must begin with '/'");
  EXPECT_EQ(text(EncodeError::NulInString), "string contains an interior NUL");
  // Only the wording is checked, since a blob that earns this error would have to exceed
  // 2147483647 bytes.
  EXPECT_EQ(text(EncodeError::BlobTooLong), "blob longer than an int32 can state");
}

TEST(Parse, Errors) {
  struct Case {
    std::string data;
    ParseError expected;
  };
  // An 'x' stands at 3 where a NUL belongs, yet the error gives 2, where the padding starts. The
  // blob row likewise says 13 though its wrong byte is at 14.
  std::string bad_padding = "/a\0x,\0\0\0"s;
  // The number after the kind is a byte offset. For a number cut short it is where the value
  // begins, as 8 for the lone 'd', but for a string without a terminator it is the end of the
  // data, as 12 for "abcd" starting at 8. A bad size points at the size field.
  const Case cases[] = {
      {"", {K::Empty}},
      {"x", {K::NotPacket}},
      {"#bundles\0\0\0\0"s + std::string(8, '\0'), {K::NotPacket}},
      {"/abc", {K::Truncated, 4}},
      {"/abc\0\0"s, {K::Truncated, 6}},
      {bad_padding, {K::Padding, 2}},
      {"/\xff\0\0"s, {K::NotUtf8, 1}},
      {"/\xc0\xaf\0"s, {K::NotUtf8, 1}},         // overlong "/"
      {"/a\xed\xa0\x80\0\0\0"s, {K::NotUtf8, 2}},  // a surrogate
      {"/a\0\0i\0\0\0"s, {K::NoTypeTags, 4}},
      {"/a\0\0\0\0\0\0"s, {K::NoTypeTags, 4}},
      {"/a\0\0,i\0\0\0\0"s, {K::Truncated, 8}},
      {"/a\0\0,d\0\0\0\0\0\0"s, {K::Truncated, 8}},
      {"/a\0\0,s\0\0abcd"s, {K::Truncated, 12}},
      {"/a\0\0,b\0\0"s + be32(0xffffffff), {K::BadSize, 8}},
      {"/a\0\0,b\0\0"s + be32(5) + "abcd", {K::Truncated, 12}},
      {"/a\0\0,b\0\0"s + be32(1) + "a\0\x01\0"s, {K::Padding, 13}},
      {"/a\0\0,i\0\0\0\0\0\0\0\0\0\0"s, {K::Trailing, 12}},
      {"/a\0\0,\0\0\0\0\0\0\0"s, {K::Trailing, 8}},
      {"/a\0\0,if\0\0\0\0\0"s, {K::Truncated, 12}},
      {"#bundle\0"s + "\0\0\0"s, {K::Truncated, 8}},
      {bundle(1, {}) + "\0\0"s, {K::Truncated, 16}},
      {bundle(1, {"/a\0\0,\0\0\0"s}) + be32(4), {K::Truncated, 32}},
      {bundle(1, {}) + be32(0x80000000), {K::BadSize, 16}},
      {bundle(1, {}) + be32(6) + "/a\0\0,\0"s, {K::BadSize, 16}},
      {bundle(1, {""}), {K::Empty}},
      // An element's fault keeps its position within the element.
      {bundle(1, {"/a\0\0,\0\0\0"s, "/b\0\0,x\0\0"s}), {K::UnknownTag, 5, 'x'}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse(bytes(c.data)), std::unexpected(c.expected)) << testing::PrintToString(c.data);
    const Bytes data = bytes(c.data);
    auto view = parse_view(data);
    ASSERT_FALSE(view) << "the view took " << testing::PrintToString(c.data);
    EXPECT_EQ(view.error(), c.expected) << "view of " << testing::PrintToString(c.data);
  }
}

TEST(Parse, RefusesTagsOutsideTheCore) {
  for (char tag : std::string("IcrmS[]")) {
    // The comma is at 4 and the valid 'i' at 5, so the refused tag is at 6. The value for 'i' is
    // present, which leaves the tag as the only fault.
    std::string data = "/a\0\0,i"s + tag + "\0"s + be32(7);
    EXPECT_EQ(parse(bytes(data)), std::unexpected(ParseError{K::UnknownTag, 6, tag})) << tag;
  }
}

TEST(Parse, AddressAloneIsAMessageWithoutArguments) {
  // Accepted because the data ends right after the padded address; if other bytes follow without a
  // comma in front, the result is NoTypeTags, as in the error table.
  EXPECT_EQ(parse(bytes("/abc\0\0\0\0"s)), Packet(Message("/abc")));
}

TEST(Parse, EveryKindOfArgument) {
  Message m = Message("/zelmor/x")
                  .arg(7)
                  .arg(-1.5f)
                  .arg("text é")
                  .arg(Bytes{0, 255, 3})
                  .arg(std::int64_t{1} << 40)
                  .arg(2.25)
                  .arg(Time{1})
                  .arg(true)
                  .arg(false)
                  .arg(Nil{})
                  .arg("");
  auto encoded = m.encode();
  ASSERT_TRUE(encoded);
  EXPECT_EQ(parse(*encoded), Packet(m));

  // The view decodes each argument in place, texts and blobs pointing into
  // the datagram.
  auto view = parse_view(*encoded);
  ASSERT_TRUE(view);
  ASSERT_NE(view->message(), nullptr);
  const auto& mv = *view->message();
  EXPECT_EQ(mv.address(), "/zelmor/x");
  EXPECT_EQ(mv.tags(), "ifsbhdtTFNs");
  std::vector<ArgView> args(mv.begin(), mv.end());
  ASSERT_EQ(args.size(), 11u);
  // std::get throws when the argument holds another type, so these lines check the decoded type
  // along with the value.
  EXPECT_EQ(std::get<std::int32_t>(args[0]), 7);
  EXPECT_EQ(std::get<float>(args[1]), -1.5f);
  EXPECT_EQ(std::get<std::string_view>(args[2]), "text é");
  auto blob = std::get<std::span<const std::uint8_t>>(args[3]);
  EXPECT_EQ(Bytes(blob.begin(), blob.end()), (Bytes{0, 255, 3}));
  EXPECT_GE(blob.data(), encoded->data());
  EXPECT_LT(blob.data(), encoded->data() + encoded->size());
  EXPECT_EQ(std::get<std::int64_t>(args[4]), std::int64_t{1} << 40);
  EXPECT_EQ(std::get<double>(args[5]), 2.25);
  EXPECT_EQ(std::get<Time>(args[6]), Time{1});
  EXPECT_EQ(std::get<bool>(args[7]), true);
  EXPECT_EQ(std::get<bool>(args[8]), false);
  EXPECT_TRUE(std::holds_alternative<Nil>(args[9]));
  EXPECT_EQ(std::get<std::string_view>(args[10]), "");
  EXPECT_EQ(mv.to_message(), m);
}

TEST(Parse, BundlesAndFlattening) {
  std::string a = "/a\0\0,i\0\0"s + be32(1);
  std::string b = "/b\0\0,\0\0\0"s;
  // Each message must report the time of the bundle nearest to it: 5 for the one in the outer
  // bundle, 7 for the one in the inner.
  auto packet = parse(bytes(bundle(5, {a, bundle(7, {b})})));
  ASSERT_TRUE(packet) << describe(packet.error());
  auto flat = packet->messages();
  ASSERT_EQ(flat.size(), 2u);
  EXPECT_EQ(flat[0].time, 5u);
  EXPECT_EQ(*flat[0].message, Message("/a").arg(1));
  EXPECT_EQ(flat[1].time, 7u);
  EXPECT_EQ(*flat[1].message, Message("/b"));

  auto empty = parse(bytes(bundle(1, {})));
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, Packet(Bundle{1, {}}));
  EXPECT_TRUE(empty->messages().empty());

  auto bare = parse(bytes(b));
  ASSERT_TRUE(bare);
  ASSERT_EQ(bare->messages().size(), 1u);
  // The time is absent rather than zero, which tells a bare message from one in a bundle tagged 0.
  EXPECT_EQ(bare->messages()[0].time, std::nullopt);

  // The view walks the same messages with the same time tags.
  const Bytes nested = bytes(bundle(5, {a, bundle(7, {b})}));
  auto view = parse_view(nested);
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->is_bundle());
  EXPECT_EQ(view->time(), 5u);
  std::vector<std::pair<std::optional<std::uint64_t>, Message>> walked;
  view->for_each_message([&](std::optional<std::uint64_t> time, const auto& message) {
    walked.emplace_back(time, message.to_message());
  });
  ASSERT_EQ(walked.size(), 2u);
  EXPECT_EQ(walked[0], std::pair(std::optional<std::uint64_t>(5), Message("/a").arg(1)));
  EXPECT_EQ(walked[1], std::pair(std::optional<std::uint64_t>(7), Message("/b")));
  EXPECT_EQ(view->to_packet(), *packet);
}

TEST(Parse, NestingDepth) {
  // `levels` bundles around one message: the message sits that many levels down.
  auto nested = [](int levels, std::string inner) {
    for (int i = 0; i < levels; ++i) inner = bundle(1, {inner});
    return bytes(inner);
  };
  std::string msg = "/a\0\0,\0\0\0"s;
  EXPECT_TRUE(parse(nested(32, msg)));
  EXPECT_EQ(parse(nested(33, msg)), std::unexpected(ParseError{K::TooDeep}));
  // A bundle 32 levels down may still be empty.
  EXPECT_TRUE(parse(nested(32, bundle(1, {}))));
  // The limit counts the bundles around an element, not the element itself: 32 around an empty
  // bundle make 33 in all and pass, while 33 around it fail.
  EXPECT_EQ(parse(nested(33, bundle(1, {}))), std::unexpected(ParseError{K::TooDeep}));
}

Value random_value(std::mt19937_64& rng) {
  auto text = [&rng] {
    // The pieces are one to four bytes long in UTF-8 and none holds a NUL, because the encoder
    // refuses NULs and the parser refuses malformed text.
    static const std::string letters[] = {"a", "Z", "/", " ", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x8e\xb5", "\x7f"};
    std::string s;
    for (auto n = rng() % 9; n > 0; --n) s += letters[rng() % std::size(letters)];
    return s;
  };
  switch (rng() % 10) {
    case 0:
      return Value(static_cast<std::int32_t>(rng()));
    case 1:
      // Dividing an integer keeps the float finite. A NaN compares unequal to itself and would
      // fail the round trip even if its bytes came back intact; the double below is made the same
      // way.
      return Value(static_cast<float>(static_cast<std::int32_t>(rng())) / 1024.0f);
    case 2:
      return Value(text());
    case 3: {
      Bytes b(rng() % 9);
      for (auto& x : b) x = static_cast<std::uint8_t>(rng());
      return Value(std::move(b));
    }
    case 4:
      return Value(static_cast<std::int64_t>(rng()));
    case 5:
      return Value(static_cast<double>(static_cast<std::int64_t>(rng())) / 3.0);
    case 6:
      return Value(Time{rng()});
    case 7:
      return Value(true);
    case 8:
      return Value(false);
    default:
      return Value();
  }
}

// Any message without NULs in its texts comes back equal from its own bytes.
TEST(RoundTrip, GeneratedMessages) {
  std::mt19937_64 rng(20261216);
  for (int i = 0; i < 3000; ++i) {
    Message m("/" + std::to_string(rng() % 100000));
    for (auto n = rng() % 12; n > 0; --n) m.arg(random_value(rng));
    auto encoded = m.encode();
    ASSERT_TRUE(encoded);
    ASSERT_EQ(encoded->size() % 4, 0u);
    auto parsed = parse(*encoded);
    ASSERT_TRUE(parsed) << describe(parsed.error());
    ASSERT_EQ(*parsed, Packet(m)) << "message " << i;
  }
}

// Random datagrams, and encoded messages and bundles with bytes changed, cut
// or added: the view refuses what the owning parse refuses, with the same
// error, and holds what it holds.
TEST(ParseView, AgreesWithTheOwningParse) {
  std::mt19937_64 rng(20261231);
  std::size_t accepted = 0, refused = 0;
  for (int i = 0; i < 4000; ++i) {
    Message m("/" + std::to_string(rng() % 1000));
    for (auto n = rng() % 8; n > 0; --n) m.arg(random_value(rng));
    std::string text;
    {
      Bytes encoded = *m.encode();
      text.assign(encoded.begin(), encoded.end());
    }
    // About one case in four becomes a bundle of two elements: the message, then either the
    // message again or a bundle around it.
    if (rng() % 4 == 0) text = bundle(rng() % 3, {text, rng() % 2 ? text : bundle(1, {text})});
    switch (rng() % 5) {
      case 0:
        break;
      case 1:  // a changed byte
        text[rng() % text.size()] = static_cast<char>(rng());
        break;
      case 2:  // cut short
        // The new length is below the old, so at least one byte goes and an empty datagram is
        // possible.
        text.resize(rng() % text.size());
        break;
      case 3:  // bytes added
        for (auto n = 1 + rng() % 8; n > 0; --n) text += static_cast<char>(rng() % 3 == 0 ? 0 : rng());
        break;
      default:  // a common tag byte or size changed
        // The modulus 14 leaves out the literal's closing NUL. Swapping one tag for another can
        // make the arguments misfit: 'i' turned into 'd' asks for eight bytes where four were
        // written.
        text[rng() % text.size()] = "ifsbhdtTFN,\0\x04\xff"[rng() % 14];
        break;
    }
    const Bytes data = bytes(text);
    auto owned = parse(data);
    auto view = parse_view(data);
    // Has to come first: once both agree, testing owned alone decides whether view holds a packet
    // or an error.
    ASSERT_EQ(owned.has_value(), view.has_value()) << testing::PrintToString(text);
    if (owned) {
      ++accepted;
      ASSERT_EQ(view->to_packet(), *owned) << testing::PrintToString(text);
    } else {
      ++refused;
      ASSERT_EQ(view.error(), owned.error()) << testing::PrintToString(text);
    }
  }
  // Both sides of the comparison are well exercised.
  EXPECT_GT(accepted, 800u);
  // Each round that passes its checks adds one to a single count, 4000 in all, so more than a
  // fifth must fall on each side.
  EXPECT_GT(refused, 800u);
}

}  // namespace

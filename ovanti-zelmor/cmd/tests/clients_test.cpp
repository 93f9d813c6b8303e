/*
 * Checks the pieces that the client commands are built from: the text of a message's values, the
 * resolving of a hub address, and the reading, timing and describing of RTP audio. The RTP tests
 * make their packets byte by byte with `packet`, so the parser is held against the wire format and
 * not against a writer of the program's own.
 */
#include "ovanti-zelmor/cmd/clients.hpp"

#include <gtest/gtest.h>

#include "ovanti-zelmor/cmd/rtp.hpp"

namespace zelmor::cmd {
namespace {

using ovanti_osc::types::Message;
using ovanti_osc::types::Value;

TEST(Monitor, ValueTexts) {
  // The type decides the form: a 32-bit integer prints bare, while a 64-bit integer, a float and a
  // bool print as numbers with three decimals, so the same 7 reads "7" or "7.000".
  const std::pair<std::vector<Value>, std::string> cases[] = {
      {{}, ""},
      {{Value(std::int32_t{7})}, "7"},
      {{Value(std::int64_t{7})}, "7.000"},
      {{Value(0.5f)}, "0.500"},
      {{Value(2.25)}, "2.250"},
      {{Value(true)}, "1.000"},
      {{Value(false)}, "0.000"},
      {{Value(std::string_view("go"))}, "go"},
      {{Value(ovanti_osc::types::Bytes{1, 2})}, "Blob([1, 2])"},
      {{Value(ovanti_osc::types::Time{5})}, "Time(5)"},
      {{Value()}, "Nil"},
  };
  for (const auto& [args, text] : cases) EXPECT_EQ(monitor::value_text(Message("/a", args)), text);
}

TEST(ResolveHub, DefaultPortAndErrors) {
  auto plain = resolve_hub("127.0.0.1");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->to_string(), "127.0.0.1:9000");
  EXPECT_EQ(resolve_hub("[::1]:5004")->to_string(), "[::1]:5004");
  // Names under `.invalid` are reserved and never resolve, so this fails with or without a
  // network.
  EXPECT_FALSE(resolve_hub("no-such-host.invalid"));
}

// Twelve header bytes, then the samples, all in network byte order. 0x80 is RTP version 2 with no
// padding, extension or contributing sources; 96 is the payload type, and the last four bytes are
// the source id, 1.
std::vector<std::uint8_t> packet(std::uint16_t sequence, std::uint32_t timestamp, std::vector<std::int16_t> samples) {
  std::vector<std::uint8_t> d{0x80, 96, std::uint8_t(sequence >> 8), std::uint8_t(sequence), std::uint8_t(timestamp >> 24),
                              std::uint8_t(timestamp >> 16), std::uint8_t(timestamp >> 8), std::uint8_t(timestamp), 0, 0, 0, 1};
  for (auto s : samples) {
    d.push_back(std::uint8_t(std::uint16_t(s) >> 8));
    d.push_back(std::uint8_t(s));
  }
  return d;
}

TEST(Rtp, ParseRefusesWhatIsNotL16) {
  auto p = rtp::parse(packet(10, 480, {32767, -32767}));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->sequence, 10);
  EXPECT_EQ(p->timestamp, 480u);
  // Full scale is 32767, so both ends land exactly on 1.0 and -1.0.
  EXPECT_EQ(p->samples, (std::vector<float>{1.0f, -1.0f}));
  // Thirteen bytes leave half a 16-bit sample after the header.
  auto odd = packet(1, 1, {});
  odd.push_back(0);
  EXPECT_FALSE(rtp::parse(odd));
  auto version = packet(1, 1, {});
  version[0] = 0x90;  // an extension
  EXPECT_FALSE(rtp::parse(version));
  // Ten bytes are shorter than the header itself.
  EXPECT_FALSE(rtp::parse(std::vector<std::uint8_t>(10, 0x80)));
}

TEST(Rtp, Jitter) {
  rtp::Jitter steady(48000);
  // 480 frames at 48000 Hz last 10 ms, the same as the step in arrival time, so the transit time
  // never changes.
  for (int i = 0; i < 100; ++i) EXPECT_NEAR(steady.arrived(i * 0.01, std::uint32_t(i * 480)), 0.0, 1e-6);
  rtp::Jitter late(48000);
  late.arrived(0.0, 0);
  EXPECT_NEAR(late.arrived(0.02, 480), 10.0 / 16, 1e-6);  // 10 ms late, a sixteenth of it
  rtp::Jitter wrapped(48000);
  // This start is 240 frames below the wrap and 0xF0 is 240 above it.
  wrapped.arrived(0.0, 0xFFFFFF10u);
  EXPECT_NEAR(wrapped.arrived(0.01, 0xF0u), 0.0, 1e-6);  // 480 on across the wrap, 10 ms later
}

TEST(Rtp, Descriptions) {
  EXPECT_EQ(rtp::sdp("127.0.0.1", 5004, 48000, 2),
            "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=ovanti-zelmor engine audio\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
            "m=audio 5004 RTP/AVP 96\r\na=rtpmap:96 L16/48000/2\r\na=recvonly\r\n");
  std::string in = rtp::sdp_in("::1", 5004, 44100, 1);
  // An IPv6 host turns the address type into IP6, and an input is described as `sendonly` where
  // the output is `recvonly`.
  EXPECT_NE(in.find("s=ovanti-zelmor rtp input\r\nc=IN IP6 ::1\r\n"), std::string::npos);
  EXPECT_TRUE(in.ends_with("a=rtpmap:96 L16/44100/1\r\na=sendonly\r\n"));
}

}  // namespace
}  // namespace zelmor::cmd

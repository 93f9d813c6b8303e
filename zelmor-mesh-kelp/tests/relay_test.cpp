// The relay protocol's bytes: frames, registrations, relay URLs and the
// stand-in addresses of relayed hubs.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ovanti-rt/realtime.hpp"
#include "zelmor-mesh-kelp/relay.hpp"
#include "zelmor-mesh-kelp/ticket.hpp"

namespace {

using namespace zelmor_mesh_kelp;
using zelmor_mesh::HubKey;

// Decoding works on a growing buffer: take_frames removes the whole frames from the front and
// leaves a partial one where it is, so a caller can append what it reads next and call again.
TEST(KelpRelay, FramesComeOffWholeAndJunkIsRefused) {
  const auto key = HubKey::generate().id();
  const std::vector<std::uint8_t> bytes{1, 2, 3};
  auto stream = relay::encode(relay::Type::Packet, key, bytes);
  const auto ping = relay::encode(relay::Type::Ping, std::span<const std::uint8_t>{});
  // Two frames back to back, as one read from a stream socket may deliver them.
  stream.insert(stream.end(), ping.begin(), ping.end());
  // Cut inside the second frame: only the first comes off.
  std::vector<std::uint8_t> buffer(stream.begin(), stream.end() - 2);
  auto frames = relay::take_frames(buffer);
  ASSERT_TRUE(frames);
  ASSERT_EQ(frames->size(), 1u);
  EXPECT_EQ((*frames)[0].type, relay::Type::Packet);
  const auto keyed = relay::split_keyed((*frames)[0].body);
  ASSERT_TRUE(keyed);
  EXPECT_EQ(keyed->first, key);
  EXPECT_EQ(std::vector(keyed->second.begin(), keyed->second.end()), bytes);
  // The last two bytes complete the ping. This works only if the first call left the ping's
  // opening bytes in the buffer; had it dropped them, these two would be read as the start of a
  // new frame.
  buffer.insert(buffer.end(), stream.end() - 2, stream.end());
  frames = relay::take_frames(buffer);
  ASSERT_TRUE(frames);
  ASSERT_EQ(frames->size(), 1u);
  EXPECT_EQ((*frames)[0].type, relay::Type::Ping);
  EXPECT_TRUE(buffer.empty());

  // The first byte is the type, and 'G' is 71. The type is judged before the length, since the
  // next four bytes, read as a length, would be far too big as well.
  std::vector<std::uint8_t> junk{'G', 'E', 'T', ' ', '/'};
  EXPECT_EQ(relay::take_frames(junk).error(), "not a relay frame: type 71");
  // After the type come four length bytes, highest first: 0x00001001 is 4097. The header alone is
  // enough for the refusal, so a sender cannot make the reader wait for such a body.
  std::vector<std::uint8_t> huge{5, 0, 0, 0x10, 0x01};
  EXPECT_EQ(relay::take_frames(huge).error(), "relay frame too big: 4097 bytes");
  // A keyed body starts with a 32-byte key, so 31 bytes cannot hold one.
  EXPECT_FALSE(relay::split_keyed(std::vector<std::uint8_t>(31)));
}

// The body is the sender's key followed by a signature that covers the nonce; the check returns
// the key it has proved.
TEST(KelpRelay, ARegistrationChecksOnlyOverItsOwnNonce) {
  const auto key = HubKey::generate();
  std::array<std::uint8_t, relay::kNonce> nonce{}, other{};
  nonce.fill(7);
  other.fill(8);
  auto body = relay::registration(key, nonce);
  EXPECT_EQ(relay::check_registration(body, nonce).value(), key.id());
  // A registration replayed to a connection with another nonce.
  EXPECT_EQ(relay::check_registration(body, other).error(), "the registration's signature does not check");
  // Another key claimed under the signature.
  auto forged = body;
  // The key comes first in the body, so this flips one bit of it and leaves the signature alone.
  // Only the refusal is asserted, not its words, since the changed bytes may or may not still be a
  // usable key.
  forged[0] ^= 1;
  EXPECT_FALSE(relay::check_registration(forged, nonce));
  // One byte short, the body fails on its size, which has its own message apart from the
  // signature's.
  body.pop_back();
  EXPECT_EQ(relay::check_registration(body, nonce).error(), "a registration is a key and a signature");
}

TEST(KelpRelay, RelayUrlsAndWhereTheyLead) {
  struct Case {
    std::string_view url;
    bool tls;
    std::string_view host;
    std::uint16_t port;
  };
  // Without a port the scheme decides: 80 for http, 443 for https. A path is accepted but dropped,
  // and an IPv6 host loses its brackets.
  for (const Case c : {Case{"http://10.0.0.1:3340", false, "10.0.0.1", 3340}, Case{"http://relay.example", false, "relay.example", 80},
                       Case{"https://relay.example/path", true, "relay.example", 443},
                       Case{"https://[fd00::1]:8443/", true, "fd00::1", 8443}}) {
    const auto target = relay::target_of(c.url);
    ASSERT_TRUE(target) << c.url << ": " << target.error();
    EXPECT_EQ(target->tls, c.tls) << c.url;
    EXPECT_EQ(target->host, c.host) << c.url;
    EXPECT_EQ(target->port, c.port) << c.url;
  }
  // Ports must lie in 1 to 65535, so 0, 99999 and an empty one fail. So do a missing host, a user
  // name, an unclosed bracket, a missing scheme and a space.
  for (const std::string_view bad : {"ftp://x", "http://", "http://h:0", "http://h:99999", "http://h:", "http://u@h",
                                     "http://[::1", "relay.example:80", "http://a b"})
    EXPECT_FALSE(relay::target_of(bad)) << bad;
  EXPECT_EQ(relay::target_of("ftp://x").error(), "not a relay URL (not http or https): ftp://x");
}

TEST(KelpRelay, AStandInAddressIsARelayPathAndNoOther) {
  const auto key = HubKey::generate().id();
  const auto a = relay::stand_in(key);
  EXPECT_TRUE(a.is_relay());
  EXPECT_EQ(a, relay::stand_in(key));
  EXPECT_NE(a, relay::stand_in(HubKey::generate().id()));
  for (const auto* text : {"[::1]:5", "10.0.0.1:5", "[fd00::1]:5", "[100:0:0:1::]:5"})
    EXPECT_FALSE(quic::SocketAddr::parse(text)->is_relay()) << text;
  // A ticket's relay URL, its "/" written "%2F", reads back first.
  EndpointAddr address{key, {"http://10.0.0.1:3340"}, {quic::SocketAddr::v4(10, 1, 0, 2, 4000)}};
  const auto text = ticket::addrs(address);
  EXPECT_EQ(text, "http:%2F%2F10.0.0.1:3340,10.1.0.2:4000");
  EXPECT_EQ(ticket::parse_addrs(key, text), address);
}

// A relayed link's units come in on the client's thread: it asks for real
// time, as the mesh thread that takes a direct path's does, before it first
// tries to reach the relay (none answers here).
std::atomic<bool> g_asked{false};
// Room for 15 characters and the closing zero, which "mesh-kelp-relay" fills exactly.
char g_asker[16] = {};

// Runs on the thread that asks, so pthread_self names the asker. The name is written before the
// flag is stored, so whoever sees the flag true can read the name.
bool note_asker(const ovanti_rt::TimeConstraint&) {
  pthread_getname_np(pthread_self(), g_asker, sizeof g_asker);
  g_asked.store(true);
  return true;
}

TEST(KelpRelay, TheClientsThreadAsksForRealTime) {
  // Installed before the client starts, or its thread could ask before anyone listens.
  ovanti_rt::set_policy_setter(note_asker);
  auto client = relay::Client::start("http://127.0.0.1:9", HubKey::generate(), {});
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!g_asked.load() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The client goes and the setter is cleared before the assertions: a failed ASSERT returns at
  // once and would leave note_asker in place for later tests.
  client.reset();
  ovanti_rt::set_policy_setter(nullptr);
  ASSERT_TRUE(g_asked.load());
  EXPECT_STREQ(g_asker, "mesh-kelp-relay");
}

}  // namespace

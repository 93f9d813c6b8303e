// Outside clients (python3, socat) that misbehave on purpose against a real
// endpoint: strangers, silent and trickling callers, a flood of them, a peer
// that stops reading and one that sends a frame over the limit.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "ovanti-rt/log.hpp"
#include "zelmor-mesh-overlay/endpoint.hpp"
#include "zelmor-mesh-overlay/tests/overlay_support.hpp"

namespace {

using namespace zelmor_mesh_overlay;
using namespace zelmor_mesh_overlay::testing;
using namespace std::chrono_literals;
using zelmor_mesh::HubKey;

// Ends in a space because the tests append the script's arguments directly.
const std::string kPeer = "/usr/bin/python3 " ZELMOR_OVERLAY_SOURCE "/tests/outside_peer.py ";
const std::string kLabels = ZELMOR_MESH_SOURCE "/labels.hpp";
// 64 hex digits, handed to the script as text and turned into a key by seeded, so a test can admit
// the outside peer before it dials.
const std::string kSeed = "4f" + std::string(62, '1');

zelmor_mesh::PeerId seeded() {
  zelmor_mesh::crypto::Seed seed{};
  for (std::size_t i = 0; i < seed.size(); ++i)
    seed[i] = static_cast<std::uint8_t>(std::stoi(kSeed.substr(2 * i, 2), nullptr, 16));
  return HubKey::from_seed(seed).id();
}

// Everything the command prints.
std::string run(const std::string& command) {
  // The command's exit status is not looked at: a test judges a command by its printed text alone.
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  std::array<char, 4096> chunk{};
  while (std::size_t got = std::fread(chunk.data(), 1, chunk.size(), pipe)) out.append(chunk.data(), got);
  ::pclose(pipe);
  return out;
}

// The future comes from std::async, so its destructor waits for the command: a test that leaves
// early still does not outlive the process it started.
std::future<std::string> start(const std::string& command) {
  return std::async(std::launch::async, [command] { return run(command); });
}

// Port 0 leaves the choice to the system, so callers ask bound() for the port to dial.
std::shared_ptr<OverlayEndpoint> bind(std::string name, net::IpAddr ip) {
  auto endpoint = OverlayEndpoint::bind(HubKey::generate(), std::move(name), ip, 0);
  EXPECT_TRUE(endpoint);
  return *endpoint;
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Guards warned, since the sink may be called from a thread other than the test's.
std::mutex warned_lock;
std::vector<std::string> warned;

void keep_warning(ovanti_rt::log::Level, std::string_view target, std::string_view message) {
  const std::lock_guard held(warned_lock);
  warned.push_back(std::string(target) + " " + std::string(message));
}

TEST(OverlayStrangers, AreClosedWithNoByteBack) {
  const auto a = bind("Hub A", net::IpAddr::v4(127, 0, 0, 1));
  const std::string port = std::to_string(a->bound().port);
  // A well-formed hello to start from; each variant below spoils one byte of it, so the refusal is
  // down to that byte.
  const auto body = hello::Hello::encode(zelmor_mesh::trust::Hello::make(HubKey::generate(), "x", ""),
                                         *net::parse_sock_addr("127.0.0.1:1"), 0, 0);
  const auto with = [&](std::size_t at, std::uint8_t value) {
    auto bytes = body;
    bytes[at] = value;
    return bytes;
  };
  auto unparsed = body;
  unparsed[9] = 'x';  // "x27.0.0.1:1"
  for (const auto& bytes : {with(0, 'X'), with(4, 3), with(5, 2), unparsed}) {
    const std::string said = run(kPeer + "raw 127.0.0.1 " + port + " " + hex(bytes));
    // The prefix pins both numbers: no byte received, and a time that starts with 0.
    EXPECT_TRUE(said.starts_with("got 0 after 0.")) << said;
  }
  // With -t 10 socat goes on listening for up to ten seconds after printf has ended, so a late
  // answer would still be counted by wc.
  EXPECT_EQ(run("printf 'GET / HTTP/1.0\\r\\n\\r\\n' | socat -t 10 - TCP:127.0.0.1:" + port + " | wc -c"),
            "0\n");
}

TEST(OverlayStrangers, SilentAndTricklingCallersAreCutWhileARealHubStillLinks) {
  const auto a = bind("Hub A", net::IpAddr::v4(127, 0, 0, 1));
  const auto b = bind("Hub B", net::IpAddr::v4(127, 0, 0, 2));
  const std::string port = std::to_string(a->bound().port);
  // B needs the ticket before the flood starts; from then on only its dialling is under test.
  ASSERT_TRUE(b->admit(*a->invite("jam")));
  const auto body = hello::Hello::encode(zelmor_mesh::trust::Hello::make(HubKey::generate(), "x", ""),
                                         *net::parse_sock_addr("127.0.0.1:1"), 0, 0);
  auto trickle = start(kPeer + "raw 127.0.0.1 " + port + " " + hex(body) + " trickle");
  auto socat = start("socat -T 20 EXEC:'sleep 20' TCP:127.0.0.1:" + port + " ; echo done");
  // Both hold their handshakes before the flood fills the others.
  for (int i = 0; i < 300 && threads_named("mesh-overlay-he") < 2; ++i) std::this_thread::sleep_for(10ms);
  auto flood = start(kPeer + "silent 127.0.0.1 " + port + " 200 12");
  std::size_t most = 0;
  std::optional<MeshError> last;
  bool linked = false;
  // A single try may fail while the silent callers fill the handshakes, so B tries up to 120 times
  // with 100 ms between failures. The last error is kept for the message if none succeeds.
  for (int i = 0; i < 120 && !linked; ++i) {
    // Sampled before each try. The name searched for has 15 characters, the most that Linux keeps
    // of a thread name.
    most = std::max<std::size_t>(most, threads_named("mesh-overlay-he"));
    auto link = b->connect(a->id());
    linked = link.has_value();
    if (!linked) {
      last = link.error();
      std::this_thread::sleep_for(100ms);
    }
  }
  EXPECT_TRUE(linked) << (last ? last->message() : "");
  // Waits for the script to finish; all 200 silent connections must have been closed.
  EXPECT_EQ(flood.get(), "open\nclosed 200 of 200\n");
  EXPECT_LE(most, kHandshakes);
  const std::string trickled = trickle.get();
  // This caller goes on sending, yet is cut at about five seconds: single bytes do not buy it more
  // time. Both prefixes pass because the measured time may fall just short of five.
  EXPECT_TRUE(trickled.starts_with("got 0 after 5.") || trickled.starts_with("got 0 after 4.")) << trickled;
  EXPECT_EQ(socat.get(), "done\n");
}

TEST(OverlayStrangers, APeerThatStopsReadingIsLetGoWhileTheSenderKeepsItsTurns) {
  const auto a = bind("Hub A", net::IpAddr::v4(127, 0, 0, 1));
  a->admit_peer(seeded());
  auto peer = start(kPeer + "link 127.0.0.1 " + std::to_string(a->bound().port) + " " + kSeed + " " +
                    kLabels + " stall");
  auto link = accepted(*a);
  ASSERT_TRUE(link);
  const std::vector<std::uint8_t> frame(65536, 1);
  std::optional<MeshError> ended;
  int turns = 0;
  // Up to 20000 frames of 65536 bytes are offered, about 1.3 GB, far more than socket buffers take
  // in for a peer that reads nothing. The first refused send ends the loop; if none is refused,
  // ended stays empty and the check below fails.
  for (; turns < 20000 && !ended; ++turns) {
    if (auto sent = link->send_control(frame); !sent) ended = sent.error();
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(ended, MeshError::closed());
  // Let go by this side, not ended by the peer's leaving.
  EXPECT_EQ(peer.wait_for(0s), std::future_status::timeout);
  link.reset();
  EXPECT_EQ(peer.get(), "verdict 0\n");
}

TEST(OverlayStrangers, AFrameOverTheLimitEndsTheLinkWithOneWarningAndStrayDatagramsAreDropped) {
  // Set before the endpoint exists, so that no warning of its is missed.
  ovanti_rt::log::set_sink(keep_warning);
  const auto a = bind("Hub A", net::IpAddr::v4(127, 0, 0, 1));
  const auto key = seeded();
  a->admit_peer(key);
  auto peer = start(kPeer + "link 127.0.0.1 " + std::to_string(a->bound().port) + " " + kSeed + " " +
                    kLabels + " oversize");
  auto link = accepted(*a);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->name(), "Outside");
  // Waiting for the script's end puts all its sending before the reads below, which ask once and
  // do not poll.
  EXPECT_EQ(peer.get(), "verdict 0\nended\n");
  std::vector<std::uint8_t> buffer(1200);
  const auto got = link->try_recv_datagram(buffer);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<long>((*got)->second)), "good");
  // Nothing follows "good": the stray datagrams were not queued for the reader.
  EXPECT_FALSE(*link->try_recv_datagram(buffer));
  // The frame sent before the oversized one is still handed out; only then does the link read as
  // closed.
  EXPECT_EQ(**link->try_recv_control(), (std::vector<std::uint8_t>{'b', 'e', 'f', 'o', 'r', 'e'}));
  EXPECT_EQ(link->try_recv_control().error(), MeshError::closed());
  ovanti_rt::log::set_sink(nullptr);
  const std::lock_guard held(warned_lock);
  // The declared size is one byte over the limit, 1048576 + 1. Comparing the whole list also fails
  // on a second warning.
  EXPECT_EQ(warned,
            (std::vector<std::string>{"zelmor_mesh_overlay mesh: dropped the link to " + key.segment() +
                                      ": its control frame is too big (message of 1048577 bytes is over "
                                      "the link's 1048576)"}));
}

}  // namespace

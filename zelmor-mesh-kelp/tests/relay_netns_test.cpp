// Kelp endpoints and the relay server on loopback: registration and its
// refusals, invitations waiting for the home relay, and a link that starts
// through the relay and moves to the direct path.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/wait.h>

#include <csignal>
#include <cstdio>
#include <thread>

#include "zelmor-mesh-kelp/endpoint.hpp"

namespace {

using namespace zelmor_mesh_kelp;
using namespace std::chrono_literals;
using zelmor_mesh::HubKey;
using Clock = std::chrono::steady_clock;

// The relay server on a loopback port of its choosing.
class RelayServer {
 public:
  RelayServer() {
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::execl(ZELMOR_RELAY_SERVER, ZELMOR_RELAY_SERVER, "127.0.0.1", "0", nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    char line[128] = {};
    FILE* read = ::fdopen(out[0], "r");
    EXPECT_TRUE(std::fgets(line, sizeof line, read));
    std::fclose(read);
    unsigned port = 0;
    EXPECT_EQ(std::sscanf(line, "listening on 127.0.0.1:%u", &port), 1) << line;
    port_ = static_cast<std::uint16_t>(port);
  }
  ~RelayServer() { stop(); }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  std::uint16_t port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

Options with_relay(std::string url) {
  return Options{Relays{Relays::Kind::Urls, {std::move(url)}}, quic::SocketAddr::v4(127, 0, 0, 1, 0)};
}

// A raw client of the relay: what it sends and the frames it gets back.
struct RelayRaw {
  int fd = -1;
  std::vector<std::uint8_t> in;
  explicit RelayRaw(std::uint16_t port) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin), 0);
  }
  ~RelayRaw() { ::close(fd); }
  void send(const std::vector<std::uint8_t>& bytes) { ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
  // The next frame, or none when the relay closes or says nothing by the limit.
  std::optional<relay::Frame> next(std::chrono::milliseconds limit = 7000ms) {
    const auto until = Clock::now() + limit;
    for (;;) {
      auto frames = relay::take_frames(in);
      if (frames && !frames->empty()) {
        // Put back what came after the first.
        std::vector<std::uint8_t> rest;
        for (std::size_t i = 1; i < frames->size(); ++i) {
          auto bytes = relay::encode((*frames)[i].type, (*frames)[i].body);
          rest.insert(rest.end(), bytes.begin(), bytes.end());
        }
        in.insert(in.begin(), rest.begin(), rest.end());
        return (*frames)[0];
      }
      pollfd p{fd, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) != 1) return std::nullopt;
      std::array<std::uint8_t, 4096> buf;
      const auto n = ::read(fd, buf.data(), buf.size());
      if (n <= 0) return std::nullopt;
      in.insert(in.end(), buf.begin(), buf.begin() + n);
    }
  }
  // Registers under the key; the relay's answer.
  relay::Type register_as(const HubKey& key) {
    auto challenge = next();
    EXPECT_TRUE(challenge && challenge->type == relay::Type::Challenge);
    if (!challenge) return relay::Type::Refused;
    send(relay::encode(relay::Type::Register, relay::registration(key, challenge->body)));
    auto answer = next();
    return answer ? answer->type : relay::Type::Ping;
  }
};

TEST(KelpRelayServer, RefusesForgedReplayedAndRepeatedRegistrationsAndDropsJunkAndSilence) {
  RelayServer server;
  const auto key = HubKey::generate();
  RelayRaw first(server.port());
  EXPECT_EQ(first.register_as(key), relay::Type::Welcome);
  // The same key again, on another connection.
  RelayRaw again(server.port());
  EXPECT_EQ(again.register_as(key), relay::Type::Refused);
  // A registration signed over another connection's nonce.
  RelayRaw replay(server.port());
  auto challenge = replay.next();
  ASSERT_TRUE(challenge);
  std::vector<std::uint8_t> stale(relay::kNonce, 0);
  replay.send(relay::encode(relay::Type::Register, relay::registration(HubKey::generate(), stale)));
  auto answer = replay.next();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->type, relay::Type::Refused);
  EXPECT_EQ(std::string(answer->body.begin(), answer->body.end()), "the registration's signature does not check");
  // Packets to a registered key pass; to others they go nowhere.
  const auto other = HubKey::generate();
  RelayRaw second(server.port());
  EXPECT_EQ(second.register_as(other), relay::Type::Welcome);
  second.send(relay::encode(relay::Type::Packet, key.id(), std::vector<std::uint8_t>{9, 9}));
  auto packet = first.next();
  ASSERT_TRUE(packet);
  EXPECT_EQ(packet->type, relay::Type::Packet);
  EXPECT_EQ(relay::split_keyed(packet->body)->first, other.id());
  // Junk ends the connection; so does silence.
  RelayRaw junk(server.port());
  ASSERT_TRUE(junk.next());
  junk.send({'G', 'E', 'T', ' ', '/', '\r', '\n'});
  EXPECT_FALSE(junk.next(2000ms));
  RelayRaw silent(server.port());
  ASSERT_TRUE(silent.next());
  const auto began = Clock::now();
  EXPECT_FALSE(silent.next(8000ms));
  EXPECT_GE(Clock::now() - began, 4500ms);
}

TEST(KelpRelayEndpoint, BadRelayTextFailsTheBind) {
  auto bound = real::KelpEndpoint::bind(HubKey::generate(), "A", with_relay("relay.example"));
  ASSERT_FALSE(bound);
  EXPECT_EQ(bound.error().message(), "not a relay URL (not http or https): relay.example");
}

TEST(KelpRelayEndpoint, InvitationsWaitForTheHomeRelayAtMostThreeSeconds) {
  RelayServer server;
  auto a = *real::KelpEndpoint::bind(HubKey::generate(), "A", with_relay(server.url()));
  // Not now, then a ticket with the relay first once it answers.
  std::optional<zelmor_mesh::MeshEndpoint::Ticketed> ticket;
  bool not_now = false;
  const auto until = Clock::now() + 10s;
  while (!ticket && Clock::now() < until) {
    ticket = a->try_invite("jam");
    if (!ticket) not_now = true;
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(ticket && *ticket);
  EXPECT_TRUE(not_now);
  const std::string relay = "http:%2F%2F127.0.0.1:" + std::to_string(server.port());
  EXPECT_NE((*ticket)->find("@" + relay + ",127.0.0.1:"), std::string::npos) << **ticket;
  EXPECT_EQ(a->addrs().front(), server.url());

  // A relay nobody answers at: online after 3 s with the addresses it has.
  server.stop();
  auto b = *real::KelpEndpoint::bind(HubKey::generate(), "B", with_relay(server.url()));
  const auto began = Clock::now();
  auto waited = b->invite("jam");
  const auto took = Clock::now() - began;
  ASSERT_TRUE(waited);
  EXPECT_EQ(waited->find("http"), std::string::npos) << *waited;
  EXPECT_GE(took, 2500ms);
  EXPECT_LT(took, 6s);
}

TEST(KelpRelayEndpoint, ALinkStartsThroughTheRelayAndMovesToTheDirectPath) {
  RelayServer server;
  auto a = *real::KelpEndpoint::bind(HubKey::generate(), "A", with_relay(server.url()));
  auto b = *real::KelpEndpoint::bind(HubKey::generate(), "B", with_relay(server.url()));
  auto ticket = a->invite("jam");
  ASSERT_TRUE(ticket);
  b->reached();
  ASSERT_TRUE(b->admit(*ticket));
  auto near = b->connect(a->id());
  ASSERT_TRUE(near) << near.error().message();
  // It answers "relay" until the direct path validates, which on loopback may
  // already have happened by now: the links that stay on the relay are the
  // test network's, where the routers drop what the hubs punch.
  std::unique_ptr<zelmor_mesh::Link> far;
  for (auto until = Clock::now() + 10s; !far && Clock::now() < until; std::this_thread::sleep_for(2ms)) far = a->accept();
  ASSERT_TRUE(far);
  const auto moved_by = Clock::now() + 10s;
  while (((*near)->path() != zelmor_mesh::Path::Direct || far->path() != zelmor_mesh::Path::Direct) &&
         Clock::now() < moved_by)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ((*near)->path(), zelmor_mesh::Path::Direct);
  EXPECT_EQ(far->path(), zelmor_mesh::Path::Direct);
  // Off the relay, the link outlives it.
  server.stop();
  const std::vector<std::uint8_t> hello{1, 2, 3};
  ASSERT_TRUE((*near)->send_control(hello));
  std::optional<std::vector<std::uint8_t>> got;
  for (auto until = Clock::now() + 10s; !got && Clock::now() < until; std::this_thread::sleep_for(2ms))
    if (auto m = far->try_recv_control(); m && *m) got = **m;
  EXPECT_EQ(got, hello);
}

}  // namespace

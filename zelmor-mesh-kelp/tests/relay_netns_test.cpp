// Kelp endpoints and the relay server on loopback: registration and its
// refusals, invitations waiting for the home relay, a link that starts
// through the relay (plain or TLS), moves to the direct path and back onto
// the relay when that path dies, and relays whose certificates do not check.
#include <arpa/inet.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "ovanti-rt/log.hpp"
#include "zelmor-mesh-kelp/endpoint.hpp"
#include "zelmor-mesh-kelp/tests/udp_blocked.hpp"

namespace {

using namespace zelmor_mesh_kelp;
using namespace std::chrono_literals;
using zelmor_mesh::HubKey;
using Clock = std::chrono::steady_clock;
using zelmor_mesh_kelp::tests::UdpBlocked;

// The relay server on a loopback port of its choosing; inside TLS when
// given a certificate and key.
class RelayServer {
 public:
  RelayServer(std::string cert = {}, std::string key = {}) : tls_(!cert.empty()) {
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      if (tls_)
        ::execl(ZELMOR_RELAY_SERVER, ZELMOR_RELAY_SERVER, "--tls", cert.c_str(), key.c_str(), "127.0.0.1", "0", nullptr);
      else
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
  // Held still, the relay takes connections (the kernel queues them) and
  // answers nothing until it goes on.
  void hold() { ::kill(pid_, SIGSTOP); }
  void go_on() { ::kill(pid_, SIGCONT); }
  std::uint16_t port() const { return port_; }
  std::string url(std::string_view host = "127.0.0.1") const {
    return (tls_ ? "https://" : "http://") + std::string(host) + ":" + std::to_string(port_);
  }

 private:
  bool tls_ = false;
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
  // Not now while the relay has not answered, then a ticket with the relay
  // first once it has.
  server.hold();
  auto a = *real::KelpEndpoint::bind(HubKey::generate(), "A", with_relay(server.url()));
  std::optional<zelmor_mesh::MeshEndpoint::Ticketed> ticket = a->try_invite("jam");
  const bool not_now = !ticket;
  server.go_on();
  const auto until = Clock::now() + 10s;
  while (!ticket && Clock::now() < until) {
    std::this_thread::sleep_for(5ms);
    ticket = a->try_invite("jam");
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

// Two endpoints on the relay link through it, UDP blocked so that nothing
// but the relay can carry the link as it starts, however fast a direct
// path would be found.
struct Linked {
  std::shared_ptr<real::KelpEndpoint> a, b;
  std::unique_ptr<zelmor_mesh::Link> near, far;
};

void link_through(const std::string& url, Linked& out) {
  out.a = *real::KelpEndpoint::bind(HubKey::generate(), "A", with_relay(url));
  out.b = *real::KelpEndpoint::bind(HubKey::generate(), "B", with_relay(url));
  auto ticket = out.a->invite("jam");
  ASSERT_TRUE(ticket);
  EXPECT_NE(ticket->find(url.substr(0, url.find(':'))), std::string::npos) << *ticket;
  out.b->reached();
  ASSERT_TRUE(out.b->admit(*ticket));
  const UdpBlocked blocked;
  auto near = out.b->connect(out.a->id());
  ASSERT_TRUE(near) << near.error().message();
  out.near = std::move(*near);
  for (auto until = Clock::now() + 10s; !out.far && Clock::now() < until; std::this_thread::sleep_for(2ms))
    out.far = out.a->accept();
  ASSERT_TRUE(out.far);
  EXPECT_EQ(out.near->path(), zelmor_mesh::Path::Relay);
  EXPECT_EQ(out.far->path(), zelmor_mesh::Path::Relay);
}

// Waits for both ends of the link to read `path`.
bool both_on(const Linked& l, zelmor_mesh::Path path, std::chrono::seconds limit) {
  const auto until = Clock::now() + limit;
  while ((l.near->path() != path || l.far->path() != path) && Clock::now() < until)
    std::this_thread::sleep_for(10ms);
  return l.near->path() == path && l.far->path() == path;
}

// A control message from the near end reaches the far one.
void crosses(const Linked& l, std::vector<std::uint8_t> message) {
  ASSERT_TRUE(l.near->send_control(message));
  std::optional<std::vector<std::uint8_t>> got;
  for (auto until = Clock::now() + 10s; !got && Clock::now() < until; std::this_thread::sleep_for(2ms))
    if (auto m = l.far->try_recv_control(); m && *m) got = **m;
  EXPECT_EQ(got, message);
}

TEST(KelpRelayEndpoint, ALinkMovesToTheDirectPathFallsBackOntoTheRelayWhenItDiesAndOutlivesTheRelay) {
  RelayServer server;
  Linked l;
  link_through(server.url(), l);
  ASSERT_TRUE(l.far);
  ASSERT_TRUE(both_on(l, zelmor_mesh::Path::Direct, 10s));
  {
    const UdpBlocked blocked;
    EXPECT_TRUE(both_on(l, zelmor_mesh::Path::Relay, 30s));
    crosses(l, {6});
  }
  // The path answers again: the link finds it.
  EXPECT_TRUE(both_on(l, zelmor_mesh::Path::Direct, 30s));
  // Off the relay, the link outlives it.
  server.stop();
  crosses(l, {1, 2, 3});
}

// A throwaway certificate authority and the relay's certificate from it,
// for 127.0.0.1 alone, as PEM files in a temporary folder.
class Certificates {
 public:
  Certificates() {
    char pattern[] = "/tmp/relay-tls-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    Made ca = make("zelmor test CA", nullptr);
    Made other = make("another CA", nullptr);
    Made server = make("zelmor test relay", &ca);
    write("ca.pem", ca.crt_pem);
    write("other-ca.pem", other.crt_pem);
    write("relay.pem", server.crt_pem);
    write("relay-key.pem", server.key_pem);
  }
  ~Certificates() {
    for (auto& m : made_) {
      gnutls_x509_crt_deinit(m.crt);
      gnutls_x509_privkey_deinit(m.key);
    }
    std::filesystem::remove_all(dir_);
  }
  Certificates(const Certificates&) = delete;
  Certificates& operator=(const Certificates&) = delete;
  std::string path(std::string_view name) const { return dir_ + "/" + std::string(name); }

 private:
  struct Made {
    gnutls_x509_crt_t crt = nullptr;
    gnutls_x509_privkey_t key = nullptr;
    std::string crt_pem, key_pem;
  };
  // Kept for the certificates they sign; freed with the folder.
  std::vector<Made> made_;

  static std::string pem(int (*exporter)(void*, gnutls_x509_crt_fmt_t, gnutls_datum_t*), void* what) {
    gnutls_datum_t out{};
    EXPECT_EQ(exporter(what, GNUTLS_X509_FMT_PEM, &out), 0);
    std::string text(reinterpret_cast<const char*>(out.data), out.size);
    gnutls_free(out.data);
    return text;
  }

  // A CA when `issuer` is none; else the relay's certificate signed by it.
  Made make(std::string_view name, const Made* issuer) {
    Made m;
    EXPECT_EQ(gnutls_x509_privkey_init(&m.key), 0);
    EXPECT_EQ(gnutls_x509_privkey_generate(m.key, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0), 0);
    EXPECT_EQ(gnutls_x509_crt_init(&m.crt), 0);
    const auto now = std::time(nullptr);
    const unsigned char serial[] = {static_cast<unsigned char>(made_.size() + 1)};
    EXPECT_EQ(gnutls_x509_crt_set_version(m.crt, 3), 0);
    EXPECT_EQ(gnutls_x509_crt_set_serial(m.crt, serial, 1), 0);
    EXPECT_EQ(gnutls_x509_crt_set_activation_time(m.crt, now - 3600), 0);
    EXPECT_EQ(gnutls_x509_crt_set_expiration_time(m.crt, now + 24 * 3600), 0);
    EXPECT_EQ(gnutls_x509_crt_set_dn_by_oid(m.crt, GNUTLS_OID_X520_COMMON_NAME, 0, name.data(), name.size()), 0);
    EXPECT_EQ(gnutls_x509_crt_set_key(m.crt, m.key), 0);
    EXPECT_EQ(gnutls_x509_crt_set_basic_constraints(m.crt, issuer ? 0 : 1, -1), 0);
    if (issuer) {
      const unsigned char loopback[] = {127, 0, 0, 1};
      EXPECT_EQ(gnutls_x509_crt_set_subject_alt_name(m.crt, GNUTLS_SAN_IPADDRESS, loopback, 4, GNUTLS_FSAN_APPEND), 0);
      EXPECT_EQ(gnutls_x509_crt_set_key_usage(m.crt, GNUTLS_KEY_DIGITAL_SIGNATURE), 0);
      EXPECT_EQ(gnutls_x509_crt_set_key_purpose_oid(m.crt, GNUTLS_KP_TLS_WWW_SERVER, 0), 0);
      EXPECT_EQ(gnutls_x509_crt_sign2(m.crt, issuer->crt, issuer->key, GNUTLS_DIG_SHA256, 0), 0);
    } else {
      EXPECT_EQ(gnutls_x509_crt_set_key_usage(m.crt, GNUTLS_KEY_KEY_CERT_SIGN), 0);
      EXPECT_EQ(gnutls_x509_crt_sign2(m.crt, m.crt, m.key, GNUTLS_DIG_SHA256, 0), 0);
    }
    m.crt_pem = pem([](void* c, gnutls_x509_crt_fmt_t f, gnutls_datum_t* o) {
      return gnutls_x509_crt_export2(static_cast<gnutls_x509_crt_t>(c), f, o);
    }, m.crt);
    m.key_pem = pem([](void* k, gnutls_x509_crt_fmt_t f, gnutls_datum_t* o) {
      return gnutls_x509_privkey_export2(static_cast<gnutls_x509_privkey_t>(k), f, o);
    }, m.key);
    made_.push_back(m);
    return m;
  }
  void write(std::string_view name, const std::string& text) const { std::ofstream(path(name)) << text; }

  std::string dir_;
};

// What the hub logs, kept for a test to read.
std::mutex g_logged_lock;
std::vector<std::string> g_logged;
void keep_line(ovanti_rt::log::Level, std::string_view, std::string_view message) {
  const std::lock_guard held(g_logged_lock);
  // Whole lines, so that a test sees where one ends.
  g_logged.push_back(std::string(message) + "\n");
}
bool logged(std::string_view part, std::chrono::seconds limit) {
  for (const auto until = Clock::now() + limit; Clock::now() < until; std::this_thread::sleep_for(20ms)) {
    const std::lock_guard held(g_logged_lock);
    for (const auto& line : g_logged)
      if (line.find(part) != std::string::npos) return true;
  }
  return false;
}

TEST(KelpRelayEndpoint, AnHttpsRelayWithATrustedCertificateCarriesALink) {
  Certificates certs;
  RelayServer server(certs.path("relay.pem"), certs.path("relay-key.pem"));
  ::setenv("SSL_CERT_FILE", certs.path("ca.pem").c_str(), 1);
  Linked l;
  link_through(server.url(), l);
  ASSERT_TRUE(l.far);
  EXPECT_TRUE(both_on(l, zelmor_mesh::Path::Direct, 10s));
  crosses(l, {4, 5});
}

TEST(KelpRelayEndpoint, AnHttpsRelayWhoseCertificateDoesNotCheckIsRefusedAndTheHubGoesOnWithout) {
  Certificates certs;
  RelayServer server(certs.path("relay.pem"), certs.path("relay-key.pem"));
  ovanti_rt::log::set_sink(keep_line);
  struct Case {
    std::string trusted, host, words;
  } cases[] = {
      {"other-ca.pem", "127.0.0.1",
       "is not used: its certificate does not check: The certificate is NOT trusted. The certificate issuer is unknown."},
      {"ca.pem", "localhost", "is not used: its certificate does not check: The certificate is NOT trusted. "
                              "The name in the certificate does not match the expected."},
  };
  for (const auto& c : cases) {
    ::setenv("SSL_CERT_FILE", certs.path(c.trusted).c_str(), 1);
    const auto url = server.url(c.host);
    auto hub = *real::KelpEndpoint::bind(HubKey::generate(), "A", with_relay(url));
    const auto began = Clock::now();
    auto ticket = hub->invite("jam");
    EXPECT_GE(Clock::now() - began, 2500ms);
    ASSERT_TRUE(ticket);
    EXPECT_EQ(ticket->find("https"), std::string::npos) << *ticket;
    EXPECT_TRUE(logged("mesh: the relay " + url + " " + c.words + "\n", 10s)) << c.host;
  }
  ovanti_rt::log::set_sink(nullptr);
}

TEST(KelpRelayEndpoint, ARelayWhereNothingAnswersIsSaidOnceAndTheHubGoesOnWithout) {
  ovanti_rt::log::set_sink(keep_line);
  // A port nothing listens on.
  const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof sin;
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&sin), sizeof sin), 0);
  ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&sin), &size), 0);
  ::close(probe);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(sin.sin_port));
  auto hub = *real::KelpEndpoint::bind(HubKey::generate(), "A", with_relay(url));
  auto ticket = hub->invite("jam");
  ASSERT_TRUE(ticket);
  EXPECT_EQ(ticket->find("http"), std::string::npos) << *ticket;
  const std::string line = "mesh: the relay " + url + " is not used: nothing answers\n";
  EXPECT_TRUE(logged(line, 10s));
  // Tried again every second, said once.
  std::this_thread::sleep_for(2500ms);
  const std::lock_guard held(g_logged_lock);
  EXPECT_EQ(std::ranges::count(g_logged, line), 1);
  ovanti_rt::log::set_sink(nullptr);
}

}  // namespace

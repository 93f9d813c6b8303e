// The platform against outside QUIC implementations on loopback: a peer on
// quic-go (tests/gopeer, built once for the run, offline) both ways, with
// the bad peers it can play, and ngtcp2's own example client, which offers
// only "h3".
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "zelmor-mesh-kelp/endpoint.hpp"
#include "zelmor-mesh-kelp/quic.hpp"
#include "zelmor-mesh-kelp/real.hpp"

// Handed to `posix_spawnp`, so that children run in this process's environment.
extern char** environ;

namespace {

using namespace zelmor_mesh_kelp;
using namespace std::chrono_literals;
using quic::Failure;
using zelmor_mesh::HubKey;
using Kind = Failure::Kind;

// The platform takes points in time, not durations, so each call must build its deadline just
// before it is used.
quic::Deadline in(std::chrono::milliseconds ms) { return std::chrono::steady_clock::now() + ms; }

// RFC 8032, section 7.1, TEST 1.
constexpr const char* kSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
// The public half of `kSeed`. Since the Go peer is started with that seed, its key is known before
// it says a word.
constexpr const char* kPublic = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

// The Go peer, built on first use into a folder of the run's own (removed
// at the run's end); empty when it could not be built.
const std::string& go_peer() {
  // Held in a function's static, so the build runs once however many tests ask, and the folder
  // goes when the process exits. A failed build leaves `path` empty, which `SetUp` turns into a
  // failure.
  struct Built {
    std::string dir;
    std::string path;
    Built() {
      char pattern[] = "/tmp/kelp-gopeer-XXXXXX";
      // `mkdtemp` writes the chosen name over the X's, so the pattern has to be a writable array.
      dir = ::mkdtemp(pattern);
      const std::string out = dir + "/gopeer";
      // Cache, temporary files and home all point into the folder, so removing it clears what the
      // build wrote there. With modules and the proxy off, packages come from the GOPATH on disk.
      const std::string command = "cd " + dir + " && GO111MODULE=off GOPATH=/usr/share/gocode GOFLAGS= GOPROXY=off GOCACHE=" +
                                  dir + "/cache GOTMPDIR=" + dir + " HOME=" + dir + " go build -o " + out +
                                  " " ZELMOR_KELP_SOURCE "/tests/gopeer/main.go";
      if (std::system(command.c_str()) == 0) path = out;
    }
    ~Built() { std::filesystem::remove_all(dir); }
  };
  static const Built built;
  return built.path;
}

// A child process whose standard output is read line by line.
class Child {
 public:
  // Takes the arguments by value because `argv` points into these strings, which must live until
  // the spawn returns.
  explicit Child(std::vector<std::string> args) {
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the child; the copy made as descriptor 1 does not
    // carry the flag and stays open.
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    EXPECT_EQ(::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0) << args[0];
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // The parent has closed its writing end by now; otherwise a read would never see the end of
    // the output once the child is gone.
    out_ = fds[0];
  }
  ~Child() {
    // Kills and reaps a child still running, as after a failed assertion. `wait` sets `pid_` to -1
    // once it has reaped, so a number the system may have given to another process is not
    // signalled.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
  }
  // The next line, waited for up to fifteen seconds; empty at the end.
  std::string line() {
    // One read may bring several lines or part of one, so the buffer is searched before each read
    // and keeps the rest for the next call. Text left without a newline at the end is not
    // returned.
    for (;;) {
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        auto line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      pollfd fd{out_, POLLIN, 0};
      if (::poll(&fd, 1, 15000) <= 0) return {};
      char chunk[512];
      const auto n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return {};
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // Waits for the exit; its status, or -1 after fifteen seconds.
  int wait() {
    // 1500 tries 10 ms apart make the fifteen seconds. A child ended by a signal gives -1 too.
    for (int i = 0; i < 1500; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

// A bare platform endpoint with a key of its own, without the mesh's hello above it. `endpoint` is
// built from `key` and `rt`, so it must stay declared after them.
struct Hub {
  HubKey key = HubKey::generate();
  std::shared_ptr<real::Rt> rt = *real::Rt::make();
  std::shared_ptr<quic::Endpoint> endpoint = *quic::Endpoint::bind(rt, key, quic::SocketAddr::v4(127, 0, 0, 1, 0));
  std::string addr() const { return endpoint->local_addrs()[0].text(); }
};

zelmor_mesh::PeerId rfc_key() { return *zelmor_mesh::PeerId::from_hex(kPublic); }

class OutsidePeers : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in `SetUp` keeps the test body from running, so no test tries to start an
    // empty path.
    if (go_peer().empty()) GTEST_FAIL() << "the Go peer did not build";
  }
};

TEST_F(OutsidePeers, TheGoPeerAnswersADialWithItsKeyTheStreamTheDatagramAndHearsTheClose) {
  Hub hub;
  Child peer({go_peer(), "-mode", "answer", "-seed", kSeed});
  // The peer reports each step on a line, and each `line` call takes the next one, so these checks
  // must follow the order in which it prints.
  ASSERT_EQ(peer.line(), std::string("key ") + kPublic);
  const auto listening = peer.line();
  ASSERT_TRUE(listening.starts_with("listening ")) << listening;
  // "listening " is ten characters long; the address follows.
  const auto at = quic::SocketAddr::parse(listening.substr(10));
  ASSERT_TRUE(at) << listening;
  auto conn = hub.endpoint->connect(rfc_key(), std::span(&*at, 1), in(5000ms));
  ASSERT_TRUE(conn) << conn.error().text;
  EXPECT_EQ(peer.line(), "peer " + hub.key.id().to_hex());
  auto stream = (*conn)->open_bi();
  ASSERT_TRUE(stream);
  std::vector<std::uint8_t> sent(1 << 20);
  // Mixing in the second byte keeps the pattern from repeating every 256 bytes: byte 0 is 0 but
  // byte 256 is 1. A block echoed out of place would show.
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i ^ (i >> 8));
  ASSERT_TRUE(stream->write_all(sent));
  ASSERT_TRUE(stream->finish());
  std::vector<std::uint8_t> back(sent.size());
  ASSERT_TRUE(stream->read_exact(back));
  EXPECT_EQ(back, sent);
  EXPECT_EQ(peer.line(), "echoed 1048576");

  // The area is larger than the datagram, so the length returned is the datagram's own and not the
  // room it was given.
  std::vector<std::uint8_t> datagram(quic::kMaxDatagram, 0x42), area(2000);
  ASSERT_TRUE((*conn)->send_datagram(datagram));
  auto echoed = (*conn)->recv_datagram(area, in(3000ms));
  ASSERT_TRUE(echoed && *echoed);
  EXPECT_EQ(**echoed, datagram.size());

  (*conn)->close(0, "bye");
  EXPECT_EQ(peer.line(), "closed 0 \"bye\"");
}

TEST_F(OutsidePeers, TheGoPeerDialsAndIsAnsweredWhileBadPeersAreRefused) {
  Hub hub;
  const auto key = hub.key.id().to_hex();
  // Another protocol, no certificate, an ECDSA certificate, the wrong key:
  // each handshake fails at both ends, and the endpoint goes on.
  for (std::vector<std::string> bad : {std::vector<std::string>{"-alpn", "h3"}, {"-cert", "none"}, {"-cert", "ecdsa"}}) {
    std::vector<std::string> args{go_peer(), "-mode", "dial", "-addr", hub.addr(), "-seed", kSeed};
    args.insert(args.end(), bad.begin(), bad.end());
    Child peer(args);
    // Two layers: the outer says whether a connection came before the deadline, the inner how its
    // handshake went. A failed handshake is thus an outcome to check, and the same endpoint serves
    // the next case.
    auto outcome = hub.endpoint->accept(in(5000ms));
    ASSERT_TRUE(outcome) << bad[1];
    ASSERT_FALSE(*outcome) << bad[1];
    EXPECT_TRUE(outcome->error().kind == Kind::Tls || outcome->error().kind == Kind::Authentication)
        << outcome->error().text;
    // A client without a proper certificate learns only after its own
    // handshake: its dial or its stream fails.
    std::string line;
    // Skips what the peer prints before the failure. An empty line means its output ended or fell
    // silent, so the check below asks that it did report one.
    while (!(line = peer.line()).empty() && !line.starts_with("refused:") && !line.starts_with("error:")) {
    }
    EXPECT_FALSE(line.empty()) << bad[1];
  }
  {
    Child client({"gtlsclient", "-q", "--timeout=3s", "127.0.0.1", hub.addr().substr(hub.addr().rfind(':') + 1)});
    auto outcome = hub.endpoint->accept(in(5000ms));
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error().kind, Kind::Tls) << outcome->error().text;
  }

  // The endpoint that has just refused four clients now has to serve a proper one.
  Child peer({go_peer(), "-mode", "dial", "-addr", hub.addr(), "-seed", kSeed, "-peer", key, "-bytes", "1048576"});
  ASSERT_EQ(peer.line(), std::string("key ") + kPublic);
  auto outcome = hub.endpoint->accept(in(5000ms));
  ASSERT_TRUE(outcome && *outcome);
  auto conn = **outcome;
  EXPECT_EQ(conn->remote_key(), rfc_key());
  EXPECT_EQ(peer.line(), "peer " + key);
  auto stream = conn->accept_bi(in(5000ms));
  ASSERT_TRUE(stream);
  std::vector<std::uint8_t> got(1 << 20);
  ASSERT_TRUE(stream->read_exact(got));
  ASSERT_TRUE(stream->write_all(got));
  ASSERT_TRUE(stream->finish());
  EXPECT_EQ(peer.line(), "echoed 1048576");
  std::vector<std::uint8_t> area(2000);
  auto datagram = conn->recv_datagram(area, in(5000ms));
  ASSERT_TRUE(datagram && *datagram);
  // The largest datagram goes both ways, and the peer's 1101 confirms the size from its side.
  EXPECT_EQ(**datagram, quic::kMaxDatagram);
  ASSERT_TRUE(conn->send_datagram(std::span(area).first(**datagram)));
  EXPECT_EQ(peer.line(), "datagram 1101");
  auto closed = conn->closed(in(5000ms));
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->code, 0u);
  EXPECT_EQ(closed->reason, "bye");
  // Waiting for the exit comes last, after its lines are read; status 0 says the peer ended
  // without an error of its own.
  EXPECT_EQ(peer.wait(), 0);

  // Dialling the Go peer while it shows an ECDSA certificate fails on proof.
  Child ecdsa({go_peer(), "-mode", "answer", "-seed", kSeed, "-cert", "ecdsa"});
  const auto listening = ecdsa.line();
  // With this certificate the address is expected on the very first line, so it is taken from
  // after the first space.
  const auto at = quic::SocketAddr::parse(listening.substr(listening.find(' ') + 1));
  ASSERT_TRUE(at) << listening;
  auto dial = hub.endpoint->connect(rfc_key(), std::span(&*at, 1), in(3000ms));
  ASSERT_FALSE(dial);
  // `refused` turns the platform's failure into the mesh's error, which must name the key that was
  // dialled.
  EXPECT_EQ(real::refused(rfc_key(), dial.error()), zelmor_mesh::MeshError::forged(rfc_key().segment()))
      << dial.error().text;
}

TEST_F(OutsidePeers, TheGoPeerAsAForeignHubIsAdmittedByItsTokenAndRefusedWithout) {
  const HubKey key = HubKey::generate();
  auto bound = real::KelpEndpoint::bind(key, "A", Options{Relays{Relays::Kind::Off, {}}, quic::SocketAddr::v4(127, 0, 0, 1, 0)});
  ASSERT_TRUE(bound);
  auto& a = *bound;
  // The endpoint has not admitted the Go peer's key, so the token taken from its own ticket is
  // what decides.
  const auto ticket = ticket::parse(*a->invite("jam"));
  ASSERT_TRUE(ticket);
  const std::string token = ticket->token.to_hex();
  std::string wrong = token;
  // Changing one digit to another hex digit keeps the token well formed, so it is refused for its
  // value and not for its shape.
  wrong[0] = wrong[0] == '0' ? '1' : '0';
  struct Case {
    std::string session, token;
    int verdict;
  };
  // A wrong token for the right session gives 5, and the right token for another session gives 3.
  // Only the matching pair gives 0 and goes on to a link.
  for (const auto& c : {Case{"jam", wrong, 5}, Case{"nope", token, 3}, Case{"jam", token, 0}}) {
    Child peer({go_peer(), "-mode", "dial", "-addr", a->addrs()[0], "-seed", kSeed, "-peer", a->id().to_hex(),
                "-hello", c.session, "-token", c.token});
    ASSERT_EQ(peer.line(), std::string("key ") + kPublic);
    EXPECT_EQ(peer.line(), "peer " + a->id().to_hex());
    // The signature comes before the verdict in each case: the endpoint proves its own key even to
    // a peer it then refuses.
    EXPECT_EQ(peer.line(), "signature true");
    EXPECT_EQ(peer.line(), "verdict " + std::to_string(c.verdict)) << c.session;
    if (c.verdict != 0) continue;
    std::unique_ptr<zelmor_mesh::Link> link;
    // Looks every 10 ms for up to three seconds, since the peer can print its verdict before the
    // link is ready to be taken.
    for (int i = 0; i < 300 && !link; ++i, std::this_thread::sleep_for(10ms)) link = a->accept();
    ASSERT_TRUE(link);
    EXPECT_EQ(link->peer(), rfc_key());
    EXPECT_EQ(link->name(), "go");
    std::optional<std::vector<std::uint8_t>> hi;
    for (int i = 0; i < 300 && !hi; ++i, std::this_thread::sleep_for(10ms)) {
      auto got = link->try_recv_control();
      if (got && *got) hi = **got;
    }
    EXPECT_EQ(hi, (std::vector<std::uint8_t>{'h', 'i'}));
    ASSERT_TRUE(link->send_control(std::vector<std::uint8_t>{'o', 'k'}));
    // Go prints a nil error as "<nil>", so this line says the frame arrived whole and its read did
    // not fail.
    EXPECT_EQ(peer.line(), "control \"ok\" <nil>");
  }
}

}  // namespace

// A relay for kelp meshes, installed beside the hub and run by tests and
// benchmarks too: listens on TCP at the address and port given ("0" picks
// one), inside TLS with `--tls CERT KEY` (PEM files), prints "listening on
// <addr>:<port>", then one line per connection and per refusal. It keeps no secret: each
// connection gets a fresh nonce to sign, each key one registration, and a
// client that sends junk or stays silent for 5 s is dropped.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "zelmor-mesh-kelp/relay.hpp"
#include "zelmor-mesh/crypto.hpp"

namespace {

using namespace zelmor_mesh_kelp::relay;
using zelmor_mesh::PeerId;
using Clock = std::chrono::steady_clock;

// One accepted connection and what waits for it. `main` walks it through three states: handshaking
// while `greeted` is false, challenged once it is true, and registered once `key` is set.
struct Peer {
  Channel channel;
  // Set when the `Challenge` is queued. `handshake` is called on each wakeup and keeps answering
  // true, so without this mark the nonce would be sent again and again.
  bool greeted = false;
  std::string from;
  std::array<std::uint8_t, kNonce> nonce{};
  // Empty until a `Register` checks. While it is set, `registered` maps this key to this
  // connection's descriptor, and dropping the peer has to remove both.
  std::optional<PeerId> key;
  // Received bytes not yet parsed: a frame cut by a read stays here until its rest arrives.
  std::vector<std::uint8_t> in;
  std::vector<std::uint8_t> out;
  // Starts at the accept and moves only when frame bytes are read, so a client stuck in its TLS
  // handshake also runs out of time.
  Clock::time_point heard = Clock::now();
};

// `format` takes one or two `%s`; with one, `b` is passed and ignored. Logging goes to standard
// error, which leaves standard output to the "listening on" line.
void say(const char* format, const std::string& a, const std::string& b = {}) {
  std::fprintf(stderr, format, a.c_str(), b.c_str());
  std::fflush(stderr);
}

std::string text_of(const sockaddr_storage& ss) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET6) {
    const auto* sin = reinterpret_cast<const sockaddr_in6*>(&ss);
    ::inet_ntop(AF_INET6, &sin->sin6_addr, buf, sizeof buf);
    return "[" + std::string(buf) + "]:" + std::to_string(ntohs(sin->sin6_port));
  }
  const auto* sin = reinterpret_cast<const sockaddr_in*>(&ss);
  ::inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf);
  return std::string(buf) + ":" + std::to_string(ntohs(sin->sin_port));
}

// Frames beyond this wait unsent are the slow reader's loss.
constexpr std::size_t kOutLimit = 4 << 20;

// Queues a frame whole or not at all, since part of one would put the reader out of step for good.
// With 4194300 bytes waiting, a 5-byte `Ping` would make 4194305, over the limit of 4194304, and
// is left out.
void put(Peer& peer, const std::vector<std::uint8_t>& frame) {
  if (peer.out.size() + frame.size() <= kOutLimit) peer.out.insert(peer.out.end(), frame.begin(), frame.end());
}

}  // namespace

// One thread runs everything, so nothing is locked. Each round accepts at most one connection,
// reads and answers, flushes, and drops last, which keeps descriptors and references valid until
// the round ends.
int main(int argc, char** argv) {
  std::shared_ptr<Channel::ServerCredentials> tls;
  if (argc == 6 && std::string_view(argv[1]) == "--tls") {
    auto loaded = Channel::load_server(argv[2], argv[3]);
    if (!loaded) {
      std::fprintf(stderr, "%s\n", loaded.error().c_str());
      return 1;
    }
    tls = std::move(*loaded);
    // Six arguments become three, and the address and port are then `argv[1]` and `argv[2]` in
    // both forms.
    argv += 3;
    argc -= 3;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s [--tls <certificate> <key>] <listen address> <port>\n", argv[0]);
    return 2;
  }
  sockaddr_storage ss{};
  socklen_t len = 0;
  auto* sin = reinterpret_cast<sockaddr_in*>(&ss);
  auto* sin6 = reinterpret_cast<sockaddr_in6*>(&ss);
  const auto port = static_cast<std::uint16_t>(std::atoi(argv[2]));
  if (::inet_pton(AF_INET, argv[1], &sin->sin_addr) == 1) {
    sin->sin_family = AF_INET;
    sin->sin_port = htons(port);
    len = sizeof *sin;
  } else if (::inet_pton(AF_INET6, argv[1], &sin6->sin6_addr) == 1) {
    sin6->sin6_family = AF_INET6;
    sin6->sin6_port = htons(port);
    len = sizeof *sin6;
  } else {
    std::fprintf(stderr, "not an address: %s\n", argv[1]);
    return 2;
  }
  const int listener = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(listener, 64) != 0) {
    std::perror("listening");
    return 1;
  }
  // `getsockname` takes the room available and writes back the size used. It is asked because port
  // 0 leaves the choice to the kernel, and the line printed must name the real port.
  len = sizeof ss;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&ss), &len);
  std::printf("listening on %s\n", text_of(ss).c_str());
  // Output to a pipe is buffered, so a program waiting for this line would not see it without the
  // flush.
  std::fflush(stdout);

  std::map<int, Peer> peers;
  // Each key's one connection. Entries leave together with their peer, so a descriptor found here
  // names an entry of `peers`.
  std::map<PeerId, int> registered;
  std::array<std::uint8_t, 65536> buf;
  for (;;) {
    // The listener is entry 0 and the peers follow. A connection accepted in this round is not
    // among them and is first read in the next.
    std::vector<pollfd> polls{{listener, POLLIN, 0}};
    // An idle socket is nearly always writable, so asking for `POLLOUT` with nothing to write
    // would make `poll` return at once and the loop spin.
    for (auto& [fd, peer] : peers)
      polls.push_back(
          {fd, static_cast<short>(POLLIN | (peer.out.empty() && !peer.channel.wants_write() ? 0 : POLLOUT)), 0});
    ::poll(polls.data(), polls.size(), 500);
    std::vector<int> dropped;
    if (polls[0].revents & POLLIN) {
      sockaddr_storage from{};
      socklen_t from_len = sizeof from;
      // Non-blocking, so that the read and write loops below stop when a socket has no more to
      // give or take, and one peer cannot hold up the rest.
      const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&from), &from_len, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) {
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto channel = tls ? Channel::tls_server(fd, tls) : Channel(fd);
        if (channel) {
          Peer& peer = peers[fd];
          peer.channel = std::move(*channel);
          peer.from = text_of(from);
          zelmor_mesh::crypto::random_bytes(peer.nonce);
          say("connection from %s\n", peer.from);
          // Plain TCP is ready here and gets its nonce at once; a TLS client usually gets it in a
          // later round, from the loop below.
          if (auto ready = peer.channel.handshake(); ready && *ready) {
            peer.greeted = true;
            put(peer, encode(Type::Challenge, peer.nonce));
          }
        } else {
          say("dropped %s: %s\n", text_of(from), channel.error());
        }
      }
    }
    for (std::size_t i = 1; i < polls.size(); ++i) {
      const int fd = polls[i].fd;
      auto found = peers.find(fd);
      if (found == peers.end()) continue;
      Peer& peer = found->second;
      if (polls[i].revents & (POLLIN | POLLOUT | POLLHUP | POLLERR)) {
        auto ready = peer.channel.handshake();
        if (!ready) {
          say("dropped %s: %s\n", peer.from, ready.error());
          dropped.push_back(fd);
          continue;
        }
        // The nonce goes out once the connection can carry it.
        if (*ready && !peer.greeted) {
          peer.greeted = true;
          put(peer, encode(Type::Challenge, peer.nonce));
        }
        bool ended = false;
        std::size_t got = 0;
        while (*ready) {
          const auto n = peer.channel.read(buf);
          if (!n) ended = true;
          if (!n || *n == 0) break;
          got += *n;
          peer.in.insert(peer.in.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
        }
        if (ended) {
          dropped.push_back(fd);
          continue;
        }
        if (got > 0) {
          peer.heard = Clock::now();
          auto frames = take_frames(peer.in);
          if (!frames) {
            say("dropped %s: %s\n", peer.from, frames.error());
            dropped.push_back(fd);
            continue;
          }
          for (auto& frame : *frames) {
            if (frame.type == Type::Register) {
              // A refusal leaves the connection open with the same nonce, so the client may send
              // another `Register`.
              auto key = peer.key ? std::unexpected(std::string("registered already"))
                                  : check_registration(frame.body, peer.nonce);
              // The first holder keeps the key: a hub that connects again is refused until its
              // former connection has been dropped.
              if (key && registered.contains(*key)) key = std::unexpected(std::string("the key is registered already"));
              if (!key) {
                say("refused %s: %s\n", peer.from, key.error());
                const std::string& why = key.error();
                put(peer, encode(Type::Refused, std::span(reinterpret_cast<const std::uint8_t*>(why.data()), why.size())));
                continue;
              }
              peer.key = *key;
              registered[*key] = fd;
              say("registered %s as %s\n", peer.from, key->segment());
              put(peer, encode(Type::Welcome,
                               std::span(reinterpret_cast<const std::uint8_t*>(peer.from.data()), peer.from.size())));
            } else if ((frame.type == Type::Packet || frame.type == Type::Offer) && peer.key) {
              auto keyed = split_keyed(frame.body);
              if (!keyed) continue;
              const auto to = registered.find(keyed->first);
              if (to == registered.end()) continue;
              // The destination key in the body gives way to the sender's registered one: A sends
              // [B][bytes] and B receives [A][bytes]. Bodies without a key, or for a key not
              // registered, are passed over above without telling the sender.
              put(peers[to->second], encode(frame.type, *peer.key, keyed->second));
            } else if (frame.type != Type::Ping) {
              // A `Ping` needs no branch, as its bytes have already renewed `heard`. What lands
              // here includes a `Packet` or `Offer` sent before registering.
              say("dropped %s: %s\n", peer.from, "a frame out of turn");
              dropped.push_back(fd);
              break;
            }
          }
        }
      }
      // Checked for each polled peer, stirred or not. `poll` wakes at least every 500 ms, so the
      // drop comes soon after the five seconds.
      if (Clock::now() - peer.heard > kSilence) {
        say("dropped %s: %s\n", peer.from, "silent");
        dropped.push_back(fd);
      }
    }
    // Goes over all peers, not just those that stirred, so a frame forwarded in this round leaves
    // in it. `out` stays empty until the handshake is done, so nothing is written before that.
    for (auto& [fd, peer] : peers) {
      while (!peer.out.empty()) {
        const auto n = peer.channel.write(peer.out);
        if (!n || *n == 0) break;
        peer.out.erase(peer.out.begin(), peer.out.begin() + static_cast<std::ptrdiff_t>(*n));
      }
    }
    // A descriptor can be listed twice, for a bad frame and for silence; the second finds nothing.
    // Erasing the peer closes its socket, after which the kernel may give the same number to a new
    // connection.
    for (int fd : dropped) {
      auto found = peers.find(fd);
      if (found == peers.end()) continue;
      if (found->second.key) registered.erase(*found->second.key);
      peers.erase(found);
    }
  }
}

// Relays for hubs behind routers that let nothing in: the project's own
// protocol over TCP, and the client a kelp endpoint keeps to its home relay.
//
// Every message is a frame: a type byte, a 4-byte big-endian length and
// that many bytes (at most `kMaxFrame`). The relay opens with `Challenge`
// (32 fresh random bytes); the hub answers `Register` (its key and its
// signature over `kRegisterLabel` and the nonce); the relay answers
// `Welcome` (the address it sees the hub at) or `Refused` (why). From then
// on `Packet` and `Offer` carry a key and bytes: to the relay, the key of
// the registered hub to hand them to; from the relay, the key they came
// from. A relay forwards only between registered keys, and proves nothing:
// every link still proves both hubs' keys end to end, so a relay can only
// drop or delay. `Ping` keeps a quiet hub's registration; a client silent
// for `kSilence` is dropped. An "https://" relay speaks the same frames
// inside TLS, its certificate checked against the system's trust store and
// the URL's host.
//
// The relay protocol of our own over TCP (frames of a type byte, a 4-byte
// length and at most 4096 bytes: `Challenge` nonce, `Register` key and
// signature over "zelmor relay registration 1" and the nonce, `Welcome` with
// the address the relay sees, `Refused`, key-addressed `Packet` and `Offer`,
// `Ping`), the same frames inside TLS for an `https://` relay (`Channel`:
// plain TCP or a GnuTLS session, the server's certificate checked against the
// system's trust store, or the CA file `SSL_CERT_FILE` names, and the URL's
// host; one that does not check is logged once per cause as "mesh: the relay
// <url> is not used: its certificate does not check: …"), stand-in addresses
// under 100::/64 for hubs reached through a relay, and `Client`
// ("mesh-kelp-relay", connecting again a second after any loss). A kelp
// endpoint given relay URLs keeps a client to the first (the home relay):
// registered, it is the first address of tickets and hellos and adds the
// address the relay saw (with the UDP socket's port); `reached` waits for it
// at most 3 s. The quic endpoint hands packets for stand-in addresses to the
// relay (`relay_through`, `relayed`), `punch` opens a router towards an
// address and `Connection::migrate` moves a dialled connection onto a
// validated path (a socket's after it validates, or the relay's for a stand-in
// address at once, so that what the dead path held goes along the relay);
// `heard` says when its path last brought a packet and `keep_alive` sends a
// ping after each quiet second. A dial to a hub on the same relay goes through
// it first; the dialler then offers its addresses through the relay, the
// answerer punches towards them for 5 s and offers its own, and a
// "mesh-kelp-direct" thread moves the connection onto the first that validates
// within 10 s, the relay staying the path otherwise. The same thread watches a
// direct path (one moved to, or one a link to a hub on the same relay started
// on), keeping it alive: silent for 3 s while the relay is registered, the
// connection moves back onto the relay (the answerer follows, as QUIC has it)
// and the search starts again. `relay_server.cpp` is the relay
// (`zelmor-relay-server [--tls CERT KEY] <address> <port>`, built and
// installed with the hub, run by the tests and `bench-kelp-relay`);
// `tests/support/test_net.sh nat` puts each hub behind a masquerading router.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zelmor-mesh-kelp/quic.hpp"
#include "zelmor-mesh/lib.hpp"

namespace zelmor_mesh_kelp::relay {

enum class Type : std::uint8_t { Challenge = 1, Register = 2, Welcome = 3, Refused = 4, Packet = 5, Offer = 6, Ping = 7 };

inline constexpr std::size_t kMaxFrame = 4096;
inline constexpr std::size_t kNonce = 32;
inline constexpr std::chrono::seconds kSilence{5};
inline constexpr std::string_view kRegisterLabel = "zelmor relay registration 1";

struct Frame {
  Type type = Type::Ping;
  std::vector<std::uint8_t> body;
};

std::vector<std::uint8_t> encode(Type type, std::span<const std::uint8_t> body);
// A key-addressed body (`Packet`, `Offer`).
std::vector<std::uint8_t> encode(Type type, const zelmor_mesh::PeerId& key, std::span<const std::uint8_t> bytes);

// Takes whole frames off the front of `buffer`; an error for a frame no
// relay or hub sends (an unknown type, or longer than `kMaxFrame`).
std::expected<std::vector<Frame>, std::string> take_frames(std::vector<std::uint8_t>& buffer);

// The message a registration signs.
std::vector<std::uint8_t> registration_message(std::span<const std::uint8_t> nonce);
// The `Register` body: the key, then the signature over the nonce.
std::vector<std::uint8_t> registration(const zelmor_mesh::HubKey& key, std::span<const std::uint8_t> nonce);
// The key of a `Register` body whose signature checks over the nonce.
std::expected<zelmor_mesh::PeerId, std::string> check_registration(std::span<const std::uint8_t> body,
                                                                    std::span<const std::uint8_t> nonce);

// The key and bytes of a `Packet` or `Offer` body.
std::optional<std::pair<zelmor_mesh::PeerId, std::span<const std::uint8_t>>> split_keyed(
    std::span<const std::uint8_t> body);

// The stand-in address of a hub reached through the relay: the key's first
// ten bytes under the discard-only prefix.
quic::SocketAddr stand_in(const zelmor_mesh::PeerId& key);

// Where a relay URL's server listens: "http://host[:port][/…]" (port 80)
// or "https://…" (443); the host a name, an IPv4 address or a bracketed
// IPv6 address.
struct Target {
  bool tls = false;
  std::string host;
  std::uint16_t port = 0;
};
std::expected<Target, std::string> target_of(std::string_view url);

// One relay connection's bytes: plain TCP, or TLS over it. Never waits
// (but for a client's handshake); used by one thread at a time. Owns the
// socket.
class Channel {
 public:
  struct Tls;
  // A server's certificate and key, read from PEM files.
  struct ServerCredentials;
  static std::expected<std::shared_ptr<ServerCredentials>, std::string> load_server(const std::string& cert,
                                                                                    const std::string& key);

  Channel();
  explicit Channel(int fd);
  // TLS over the connected `fd`, the handshake done by `deadline`, the
  // server's certificate checked against the trust store and `host`.
  static std::expected<Channel, std::string> tls_client(int fd, const std::string& host, quic::Deadline deadline);
  // TLS over an accepted `fd`; `handshake` finishes it.
  static std::expected<Channel, std::string> tls_server(int fd, const std::shared_ptr<ServerCredentials>& credentials);
  Channel(Channel&& other) noexcept;
  Channel& operator=(Channel&& other) noexcept;
  ~Channel();

  int fd() const { return fd_; }
  // True once the handshake is done (at once for plain TCP), false while
  // it waits for the socket.
  std::expected<bool, std::string> handshake();
  // Whether what holds the connection up waits to write, not to read.
  bool wants_write() const;
  // Bytes taken (none while the socket takes none), or why the connection
  // failed. What `write` did not take is offered again from its start.
  std::expected<std::size_t, std::string> write(std::span<const std::uint8_t> bytes);
  // Bytes read into `into` (none while nothing waits), or why the
  // connection ended; read until none, since TLS may hold bytes the socket
  // no longer shows.
  std::expected<std::size_t, std::string> read(std::span<std::uint8_t> into);

 private:
  int fd_ = -1;
  std::unique_ptr<Tls> tls_;
};

// The client of one relay: connects, registers and stays registered in a
// thread of its own ("mesh-kelp-relay"), connecting again a second after
// any loss, until released.
class Client {
 public:
  struct Handlers {
    // A packet from a registered hub; called on the client's thread.
    std::function<void(const zelmor_mesh::PeerId& from, std::span<const std::uint8_t> packet)> packet;
    std::function<void(const zelmor_mesh::PeerId& from, std::string_view offer)> offer;
  };
  static std::shared_ptr<Client> start(std::string url, zelmor_mesh::HubKey key, Handlers handlers);
  ~Client();

  const std::string& url() const;
  // Registered now.
  bool registered() const;
  // Waits until registered or the deadline passes.
  bool wait_registered(quic::Deadline deadline) const;
  // The address the relay last said it sees this hub at.
  std::optional<std::string> seen() const;
  // Never waits: what does not fit the send buffer is lost, as on the wire.
  void send(Type type, const zelmor_mesh::PeerId& to, std::span<const std::uint8_t> bytes);

  struct State;

 private:
  explicit Client(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace zelmor_mesh_kelp::relay

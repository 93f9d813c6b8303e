// The kelp endpoint: one QUIC endpoint per mesh, bound under the hub's key,
// whose accept thread ("mesh-kelp-accept") answers each incoming
// connection on a thread of its own ("mesh-kelp-hello", at most 64 at
// once, each done within 5 s) and queues at most 64 links for the mesh
// thread; the known table of hubs it may dial; the opening exchange both
// ways (`Me::open`, `Me::answer`); and tickets naming its addresses.
#pragma once

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ovanti-rt/sync.hpp"
#include "zelmor-mesh-kelp/hello.hpp"
#include "zelmor-mesh-kelp/link.hpp"
#include "zelmor-mesh-kelp/real.hpp"
#include "zelmor-mesh-kelp/relay.hpp"
#include "zelmor-mesh-kelp/ticket.hpp"
#include "zelmor-mesh/endpoint.hpp"
#include "zelmor-mesh/trust.hpp"

namespace zelmor_mesh_kelp {

// Which relays an endpoint may use: the build's own list (empty in this
// build, so an endpoint has nothing to reach), exactly the given URLs, or
// none.
struct Relays {
  enum class Kind : std::uint8_t { Default, Urls, Off };
  Kind kind = Kind::Default;
  std::vector<std::string> urls;
};

struct Options {
  Relays relays;
  // The one socket's exact address; none: an IPv4 and an IPv6 socket on
  // every interface, on `port` (0: one the system picks).
  std::optional<quic::SocketAddr> listen;
  std::uint16_t port = 0;
};

inline constexpr std::size_t kWaitingLinks = 64;
inline constexpr std::size_t kAnswering = 64;
inline constexpr std::chrono::seconds kAnswerLimit{5};
inline constexpr std::chrono::seconds kDialLimit{10};
inline constexpr std::chrono::seconds kReachLimit{3};
// How long a link that starts through a relay keeps looking for a direct path.
inline constexpr std::chrono::seconds kDirectSearch{10};
// A link left on its relay by a search looks again after a pause, which
// doubles after each search that finds no path, up to the longest.
inline constexpr std::chrono::seconds kDirectRetry{5};
inline constexpr std::chrono::seconds kDirectRetryLongest{60};
// How long a direct path may go unanswered before its link goes back onto
// the relay.
inline constexpr std::chrono::seconds kDirectSilence{3};

}  // namespace zelmor_mesh_kelp

namespace zelmor_mesh_kelp::real {

using zelmor_mesh::PeerId;
using zelmor_mesh::PeerInfo;
using zelmor_mesh::Token;

// A hub this endpoint may dial.
struct Known {
  std::string name;
  // The session of the ticket this hub was invited with; empty for a hub
  // known only because it linked in.
  std::string session;
  EndpointAddr address;
  std::optional<Token> token;
  bool operator==(const Known&) const = default;
};

using KnownTable = ovanti_rt::sync::Mutex<std::map<PeerId, Known>>;

// What a relay brings between hubs that mean to link: stand-in addresses
// and their keys, and the addresses each answering hub offered.
struct Relayed {
  std::mutex lock;
  std::condition_variable offered;
  std::map<quic::SocketAddr, PeerId, bool (*)(const quic::SocketAddr&, const quic::SocketAddr&)> keys{
      [](const quic::SocketAddr& a, const quic::SocketAddr& b) { return a.ip < b.ip || (a.ip == b.ip && a.port < b.port); }};
  std::map<PeerId, std::vector<quic::SocketAddr>> offers;
};

// What every exchange needs, copied into each thread that runs one; all
// but the name and the key is shared.
struct Me {
  std::string name;
  std::shared_ptr<zelmor_mesh::trust::SharedAdmission> admission;
  std::shared_ptr<KnownTable> known;
  std::shared_ptr<quic::Endpoint> endpoint;
  std::shared_ptr<std::atomic<bool>> reach_started;
  std::shared_ptr<std::atomic<bool>> reach_done;
  std::shared_ptr<Rt> rt;
  zelmor_mesh::HubKey key;
  // The home relay, when one was given and relays are on.
  std::shared_ptr<relay::Client> home;
  std::shared_ptr<Relayed> relayed;

  // The endpoint's addresses now: the home relay once registered, then its
  // sockets (a socket on every interface as each interface's address), then
  // the address the relay sees it at.
  EndpointAddr address() const;
  // Looks in the background for a direct path for a link through the
  // relay, and moves the link back onto the relay when that path dies.
  void find_direct(const std::shared_ptr<quic::Connection>& conn, const EndpointAddr& peer) const;

  // The dialling side, all by `deadline` ("<segment>: timed out"
  // `Unreachable` past it): the link and the peer's name from its hello.
  std::expected<std::pair<std::unique_ptr<zelmor_mesh::Link>, std::string>, MeshError> open(
      const EndpointAddr& peer, std::string_view session, const std::optional<Token>& token,
      quic::Deadline deadline) const;
  // The answering side of an incoming connection, all by `deadline`.
  std::expected<std::unique_ptr<zelmor_mesh::Link>, MeshError> answer(std::shared_ptr<quic::Connection> conn,
                                                                      quic::Deadline deadline) const;
};

class KelpEndpoint final : public zelmor_mesh::MeshEndpoint {
 public:
  static std::expected<std::shared_ptr<KelpEndpoint>, MeshError> bind(zelmor_mesh::HubKey key, std::string name,
                                                                      Options options);
  // Closes the QUIC endpoint in the background, which ends its links and
  // its accept thread.
  ~KelpEndpoint() override;

  // Relay URLs first, then socket addresses, as plain texts.
  std::vector<std::string> addrs() const;
  // The port it listens on: its one socket's, or on every interface the
  // IPv4 socket's (the IPv6 one shares it where it was free).
  std::optional<std::uint16_t> port() const;
  void reached_now();
  void reached();

  PeerId id() const override { return me_.key.id(); }
  std::optional<Ticketed> invite_by(std::string_view session, bool wait) override;
  std::optional<Admitted> admit_by(std::string_view ticket, bool wait) override;
  void admit_peer(const PeerId& key) override;
  std::shared_ptr<zelmor_mesh::trust::SharedAdmission> admission() override { return me_.admission; }
  std::vector<PeerInfo> discover() override;
  std::expected<std::unique_ptr<zelmor_mesh::Link>, MeshError> connect(const PeerId& key) override;
  std::optional<std::optional<zelmor_mesh::Join>> joins_by(const PeerId& key, bool wait) override;
  std::unique_ptr<zelmor_mesh::Link> accept() override;
  // Closes every connection with "bye" (UDP carries no end of its own).
  void leave(std::chrono::steady_clock::time_point deadline) override;

  // What the accept thread and the answering threads share with the endpoint.
  struct Incoming {
    std::mutex lock;
    std::deque<std::unique_ptr<zelmor_mesh::Link>> links;
    // The length of `links`, set under the lock, read without it.
    std::atomic<std::size_t> waiting{0};
    // False once the endpoint is gone: a link made then is dropped.
    bool open = true;
    std::atomic<std::size_t> answering{0};
  };

 private:
  KelpEndpoint(Me me, std::shared_ptr<Incoming> incoming) : me_(std::move(me)), incoming_(std::move(incoming)) {}
  Me me_;
  std::shared_ptr<Incoming> incoming_;
};

}  // namespace zelmor_mesh_kelp::real

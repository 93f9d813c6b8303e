// The state machine of one Link endpoint: which peers it knows, which
// session it follows, that session's timeline and start/stop state, and the
// offset between its own clock and the session's time. No input, output or
// clock reading: the network side hands it messages, measurement results and
// the present time, and carries out the actions it returns.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <variant>
#include <vector>

#include "ovanti-link/address.hpp"
#include "ovanti-link/timeline.hpp"
#include "ovanti-link/wire.hpp"

namespace ovanti_link::session {

using timeline::Timeline;
using wire::Endpoint4;
using wire::NodeId;
using wire::StartStop;

enum class Status : std::uint8_t { Searching, Measuring, Joined };
std::string_view name(Status status);

struct EngineConfig {
  std::optional<std::int64_t> auto_found;
  double tempo = 120.0;
  std::int64_t broadcast_interval = 250'000;
  std::int64_t remeasure_interval = 30'000'000;
  std::int64_t measure_cooldown = 1'000'000;
  std::uint8_t ttl = 5;
  bool operator==(const EngineConfig&) const = default;
};

namespace action {
struct Broadcast {
  wire::Discovery message;
  bool operator==(const Broadcast&) const = default;
};
struct Reply {
  wire::Discovery message;
  SocketAddr to;
  bool operator==(const Reply&) const = default;
};
struct Measure {
  NodeId session;
  Endpoint4 endpoint;
  bool operator==(const Measure&) const = default;
};
}  // namespace action
using Action = std::variant<action::Broadcast, action::Reply, action::Measure>;
using Actions = std::vector<Action>;

struct PeerEndpoint {
  std::int64_t expires = 0;
  Endpoint4 endpoint;
  IpAddr via;
  bool operator==(const PeerEndpoint&) const = default;
};

struct Peer {
  std::vector<PeerEndpoint> endpoints;
  std::optional<StartStop> start_stop;
  NodeId session;
  Timeline timeline;
  std::int64_t heard = 0;
  std::int64_t expires = 0;
  bool operator==(const Peer&) const = default;
};

struct SessionState {
  std::size_t peers = 0;  // peers announcing the session followed
  Timeline timeline;
  std::int64_t offset = 0;  // session time − Link-clock time
  std::optional<StartStop> start_stop;
  Status status = Status::Searching;
  bool joined = false;
  NodeId session;
  bool founder = false;
  bool operator==(const SessionState&) const = default;
};

struct LocalState : SessionState {
  double beat_offset = 0.0;
  bool operator==(const LocalState&) const = default;
};

struct PeerInfo {
  NodeId node;
  NodeId session;
  Timeline timeline;
  std::optional<StartStop> start_stop;
  std::int64_t heard = 0;
  bool in_session = false;
  std::vector<std::pair<Endpoint4, IpAddr>> endpoints;  // the one that expires last first
  bool operator==(const PeerInfo&) const = default;
};

// Measurements older than this are abandoned.
inline constexpr std::int64_t kMeasureTimeout = 5'000'000;
// A change from a peer waits this long after the last broadcast.
inline constexpr std::int64_t kUrgentGap = 50'000;
// Within this much session time the smaller session id wins.
inline constexpr std::int64_t kSessionMargin = 500'000;

class Engine {
 public:
  Engine(EngineConfig config, NodeId node, std::optional<Endpoint4> endpoint, std::int64_t now);

  Actions on_discovery(const SocketAddr& from, const wire::Discovery& message, std::int64_t now);
  Actions on_measured(const NodeId& session, bool success, std::int64_t offset, std::int64_t now);
  Actions tick(std::int64_t now);
  std::optional<Action> measure(const NodeId& session, std::int64_t now);

  Actions found(std::int64_t now, double tempo, double beat);
  Actions propose_tempo(std::int64_t at, std::int64_t now, double tempo);
  // Retempo at `at`, then place `beat` there within the quantum.
  Actions propose_timeline(std::int64_t at, std::int64_t now, double tempo, double beat, double quantum);
  Actions place(const Timeline& proposed, std::int64_t at, std::int64_t now, double beat, double quantum);
  Actions propose_start_stop(bool playing, std::int64_t at, std::int64_t now);

  SessionState state() const;
  LocalState local() const;
  std::vector<PeerInfo> peers() const;

  Action announce(std::int64_t now);
  wire::Discovery message(wire::Kind kind = wire::Kind::Response) const;
  std::optional<wire::Bytes> byebye() const;
  // Back to searching after leaving; the timeline and the peers stay.
  void reset(std::int64_t now);

  const NodeId& node() const { return node_; }
  const NodeId& session() const { return session_; }
  Status status() const { return status_; }
  std::int64_t offset() const { return offset_; }
  const Timeline& timeline() const { return timeline_; }
  const std::set<NodeId>& rejected() const { return rejected_; }
  std::optional<Endpoint4> endpoint() const { return endpoint_; }

 private:
  Actions take(const NodeId& session, std::int64_t offset, std::int64_t now);
  std::size_t peers_in_session() const;

  EngineConfig config_;
  std::optional<std::int64_t> last_broadcast_;
  std::optional<std::pair<NodeId, std::int64_t>> in_flight_;
  std::optional<Endpoint4> endpoint_;
  std::optional<StartStop> start_stop_;
  NodeId node_;
  NodeId session_;
  Timeline timeline_;
  std::int64_t offset_ = 0;
  double beat_offset_ = 0.0;
  std::map<NodeId, Peer> peers_;
  std::set<NodeId> rejected_;
  std::int64_t searching_since_ = 0;
  std::int64_t last_own_measurement_ = 0;
  std::int64_t next_measurement_ = 0;
  bool founder_ = false;
  bool urgent_ = false;
  Status status_ = Status::Searching;
};

}  // namespace ovanti_link::session

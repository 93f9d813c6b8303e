// The one handle on the hub's meshes. Every holder of the shared pointer
// reaches the same state: the plane starts and stops the meshes, the worker
// takes the audio feed. While meshes run, one thread ("ovanti-zelmor mesh")
// owns their sessions; the handle reaches it only through commands and reads
// what it publishes (the statuses) out of cells, so no caller waits for it.
//
// Which meshes are configured is the configuration's (`MeshConfig::meshes`,
// `codec_name`). The handle (`mesh.hpp`, `Mesh`, shared by pointer): `start`
// binds every configured mesh (the overlay on its listen address, the
// tailnet's when none, the kept port retried 2 s then the key's fallback
// ports; kelp binds a `KelpEndpoint` at the listen address and port, relays
// `Off` on loopback and the default list otherwise, its sessions taking signed
// descriptions only, and `Net::address_text` is its addresses joined by ", "),
// makes each one's `Session` with the hub's audio published on it as stream 0
// (L16; no Opus encoder is built in, so "opus" sends L16 and asks for Opus)
// and starts the mesh thread ("ovanti-zelmor mesh": `Worker` with one `Slot` a
// mesh, commands through `Commands` (`Join`, `Keep`, `Open`, `Close`,
// `Disconnect`, `Forget`, `Lead`, `Bridge`, `Propose` applied, the others
// carried), joins answered, the sessions polled with received audio heard by
// the slot's inbounds and received signals placed, the program sent, the hub
// loop's signals shared, a `Status` a mesh (with its published streams, the
// guarded MIDI inputs, each peer's input stream, codec, lag, net, asks,
// report, signal wish and counts) published every 100 ms into the status cell,
// ending on the stop flag); `stop`, the generation (raised by each start, stop
// and feed), the readings (`statuses`, `status_of`, `joined`, `whoami`,
// `mesh_id`, `meshes`, `mesh_for`, `transport`, `kept`, `admission`,
// `restore`; `joined` and `kept` first give an overlay mesh's joined tickets
// the addresses its endpoint has learned, `Net::readdress`) and `invite`. Whom
// a mesh links with (`join.cpp`, `peers.cpp`): `join` (the mesh the ticket's
// prefix picks, `Running::for_ticket`; `Net::admit` refuses this hub's own
// ticket; `Join` sent and its one answer awaited up to 12 s with the mesh lock
// released, in a box the mesh thread fills without waiting; on success
// `Net::record` keeps the ticket, but a ticket that linked nothing new,
// refused or answered by a link already there, leaves the one kept for that
// hub, which `Net::restore` hands the endpoint again so that it dials the hub
// as that one says), `rejoin` at a start (`Keep` per hub in the kept tickets'
// order, the band through the last; a refused ticket is logged without its
// text), `named_peer` (a whole key, or one candidate's lower-case hex prefix)
// with each operation's candidates in `admit`, `revoke` (bars, drops the
// joined record, `Disconnect`), `forget` (gone hubs only, one refusal for any
// miss) and `end` (a session's peers let go). Leaving the band
// (`worker_band.cpp`): `leave` sends `Leave` and waits up to 5 s (in the same
// kind of box as `join`, `inner::ReplyBox`) for the members `Session::leave`
// said goodbye to (none for a mesh that does not run: "this hub is in no band
// there"), then drops their joined records; each status carries
// `Session::band`. The band's beat (`worker_timeline.cpp`): each turn the
// timeline slot (the first mesh that follows a hub, else the first) is coupled
// with the bridged local beat session under its lock (`LinkBridge::poll`,
// counting the changes it asked for), a led timeline (`Mesh::lead`) is set
// only while that session gives no line, the followed cell (`FollowedCell`,
// tried and never waited for; the lead of `request_lead` stored beside it) is
// published for `Mesh::followed`, and the other meshes get the timeline; every
// session pings each 250 ms; each status carries the session's `beat`, `delay`
// and, for the timeline slot with a bridged line, `link` (`LinkReport`). The
// handle keeps the bridge cell (read by every start), the clock source cell
// (`set_clock_source`, `clock_source`, only carried) and the followed cell,
// emptied as the thread ends; `ask` sends one `Propose` a change, tempo first,
// and takes no lock for a step that asks none. Start-up (`cmd`) makes the one
// handle and hands it to the plane, whose mesh part (`parts::Mesh`) starts and
// stops it, to the mix worker, which fills the feed, and to the beat clock;
// the mix captures thread opens each remote input the plans read through
// `Mesh::open` (again after each start or stop) and hands it to the worker.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ovanti-rt/sync.hpp"
#include "ovanti-time/timeline.hpp"
#include "ovanti-zelmor/beat/link/band.hpp"
#include "ovanti-zelmor/mesh/service/admission.hpp"
#include "ovanti-zelmor/mesh/service/feed.hpp"
#include "ovanti-zelmor/mesh/service/inbound.hpp"
#include "ovanti-zelmor/mesh/service/signals.hpp"
#include "zelmor-mesh/audio.hpp"
#include "zelmor-mesh/codec.hpp"
#include "zelmor-mesh/feedback.hpp"
#include "zelmor-mesh/republish.hpp"
#include "zelmor-api/mesh/peers.hpp"
#include "ovanti-zelmor/setup/config/config.hpp"
#include "zelmor-mesh/endpoint.hpp"
#include "zelmor-mesh/link_bridge.hpp"
#include "zelmor-mesh/session.hpp"

namespace zelmor::mesh {

using zelmor_mesh::HubKey;
using zelmor_mesh::PeerId;
using Transport = config::MeshTransport;

// "the mesh is off: …": what every operation that needs running meshes says.
extern const std::string_view kOff;

// One peer of one mesh as the mesh thread last saw it.
struct PeerStatus {
  PeerId id;
  std::string name;
  std::optional<std::chrono::nanoseconds> rtt;
  std::uint8_t path = 0;
  // True when the session does not follow this peer.
  bool returns = true;
  // The peer's own audio stream: its first audio stream whose chain holds
  // that peer alone.
  std::optional<std::uint16_t> input;
  // The codec chosen for it (1 L16, 2 Opus).
  std::uint8_t codec = zelmor_mesh::audio::kL16;
  // How its own audio arrives, once its stream is heard and measured.
  std::optional<zelmor_api::mesh::NetStats> net;
  std::optional<std::chrono::nanoseconds> lag;
  std::vector<zelmor_mesh::stream::StreamDesc> streams;
  // Per stream id this hub hears: units dropped as late or repeated, and concealed.
  std::map<std::uint16_t, std::uint64_t> late;
  std::map<std::uint16_t, std::uint64_t> concealed;
  // Whether it asked for a codec, and which.
  std::optional<std::optional<std::uint8_t>> asks;
  // Its latest report on this hub's audio.
  std::optional<zelmor_mesh::session::Heard> report;
  // What the Opus encoder codes one channel at, in bits per second, while
  // this peer is sent Opus.
  std::optional<std::uint32_t> sent_bps;
  // Whether the link to it carries too little of this hub's audio, in
  // words: what its last report lost, and the codec taken for it.
  std::optional<std::string> carries;
  // Its wish of this hub's signals, and the signal counts.
  std::vector<std::string> wants;
  signals::Counts signals;
  bool operator==(const PeerStatus&) const = default;
};

// How the band's timeline steers the bridged local beat session.
struct LinkReport {
  bool slewing = false;
  std::uint64_t commits = 0;   // the bridge's own commits to the local session
  std::uint64_t requests = 0;  // the changes it asked of the band
  bool operator==(const LinkReport&) const = default;
};

// One running mesh as the mesh thread publishes it every 100 ms.
struct Status {
  std::string name;
  std::vector<zelmor_mesh::stream::StreamDesc> published;
  std::vector<PeerStatus> peers;
  std::vector<zelmor_mesh::session::Kept> kept;
  std::vector<zelmor_mesh::session::Lost> gone;
  // The MIDI input ports this hub shares nothing from.
  std::vector<std::string> guarded;
  ovanti_time::timeline::Timeline beat;
  // Where the line last led to this mesh's thread begins (none before the
  // first): `beat` is what the band plays with that line in.
  std::optional<ovanti_time::HostTime> led;
  std::chrono::nanoseconds delay{0};
  // The return hold: how late every hub but the followed one is heard here,
  // so the program's delay.
  std::chrono::nanoseconds hold{0};
  // The band this hub is in there, if any.
  std::optional<zelmor_mesh::band::BandStatus> band;
  // Only on the mesh whose timeline the bridge couples, while the local
  // session has a line.
  std::optional<LinkReport> link;
  // Received audio units that did not decode.
  std::uint64_t undecodable = 0;
  // Units the reorder windows dropped as late or repeated.
  std::uint64_t reorder_late = 0;
  bool operator==(const Status&) const = default;
};

// A join's answer: linked through the ticket (true), or linked already when
// it was asked (false: the ticket reached nobody new), or why not.
using JoinReply = std::function<void(std::expected<void, zelmor_mesh::MeshError>)>;
// The band members a leave let go.
using LeaveReply = std::function<void(std::vector<PeerId>)>;
// A peer's stream re-published into another mesh, as it is published
// there, or the refusal; and an un-publishing's refusal.
using RepublishReply = std::function<void(std::expected<zelmor_mesh::stream::StreamDesc, std::string>)>;
using UnpublishReply = std::function<void(std::expected<void, std::string>)>;

// What the handle asks of the mesh thread.
namespace cmd {
struct Join { std::size_t mesh; PeerId peer; JoinReply reply; };
struct Keep { std::size_t mesh; PeerId peer; bool band = false; };
struct Lead { ovanti_time::timeline::Timeline timeline; std::optional<ovanti_time::HostTime> made; };
struct Open { std::size_t mesh; PeerId peer; std::uint16_t stream = 0; std::shared_ptr<ovanti_mix::RemoteFeed> feed; };
struct Close { std::size_t mesh; PeerId peer; std::uint16_t stream = 0; };
struct Disconnect { std::size_t mesh; PeerId peer; };
struct Forget { std::size_t mesh; PeerId peer; };
struct Leave { std::size_t mesh; LeaveReply reply; };
struct Bridge { std::shared_ptr<link::LockedLink> link; };
struct Republish { PeerId peer; std::size_t from = 0; std::size_t into = 0; std::uint16_t stream = 0; RepublishReply reply; };
struct Unpublish { PeerId peer; std::size_t from = 0; std::size_t into = 0; std::uint16_t stream = 0; UnpublishReply reply; };
struct Propose { std::uint8_t kind = 0; double at = 0; double value = 0; };
}  // namespace cmd
using Cmd = std::variant<cmd::Join, cmd::Keep, cmd::Lead, cmd::Open, cmd::Close, cmd::Disconnect, cmd::Forget,
                         cmd::Leave, cmd::Bridge, cmd::Republish, cmd::Unpublish, cmd::Propose>;

// The command channel: many senders, the mesh thread the one receiver, which
// only tries it. Closed once the running state is let go.
class Commands {
 public:
  // False when the channel is closed.
  bool send(Cmd command);
  void close();
  // Moves every waiting command into `into`; nothing when the lock is busy.
  void drain(std::vector<Cmd>& into);

 private:
  std::mutex lock_;
  std::deque<Cmd> queue_;
  bool closed_ = false;
  // Whether `queue_` holds any, set under the lock and read without it.
  std::atomic<bool> waiting_{false};
};

// One session this hub joined through a ticket.
struct Joined {
  std::string name;
  std::string session;  // the ticket's last piece, as written
  std::string ticket;
  PeerId peer;
  bool operator==(const Joined&) const = default;
};

// One running mesh.
struct Net {
  Transport backend = Transport::overlay;
  std::string id;
  std::string address;  // overlay: the bound socket address
  std::shared_ptr<zelmor_mesh::MeshEndpoint> endpoint;
  std::shared_ptr<std::mutex> joined_lock = std::make_shared<std::mutex>();
  std::vector<Joined> joined;
  // Port 0 configured (kelp: on one listen address): the port bound, which
  // the admission file keeps.
  std::optional<std::uint16_t> port;

  // The address the start logs and `whoami` reports.
  std::string address_text() const;

  // Reads another hub's ticket on this mesh's endpoint, which keeps how to
  // reach that hub and admits it: its name and key, or the transport's
  // refusal (this hub's own ticket is refused once the endpoint has taken it).
  std::expected<zelmor_mesh::PeerInfo, zelmor_mesh::MeshError> admit(std::string_view ticket);
  // Keeps the ticket as the one this hub joined the peer by, in place of any before.
  void record(const zelmor_mesh::PeerInfo& peer, std::string_view ticket);
  // The endpoint takes the ticket kept for the peer again, if there is one,
  // undoing what a later ticket that linked nothing told it of the peer.
  void restore(const PeerId& peer);
  // Overlay: the joined tickets take the addresses the endpoint has since
  // learned for their hubs, so that what is kept still reaches them.
  void readdress();
};

// The peer a key text names: a whole key in either case as it stands,
// else the one candidate whose lower-case hex begins with the text.
std::expected<PeerId, std::string> named_peer(std::string_view text, std::vector<PeerId> candidates);

// A dial's refusal as this hub says it. A hub that turns this one away says
// only that this hub's own key "was not admitted": the words then name the
// hub that refused and what lets this one in there.
std::string refusal(const zelmor_mesh::MeshError& error, const PeerId& by, const PeerId& own);

// The cell the mesh thread publishes its statuses into.
struct StatusCell {
  std::mutex lock;
  std::vector<Status> list;
};

// The band's timeline this hub follows, as the mesh thread last saw it, and
// how far ahead the beat clock's requests go. The thread only tries the
// lock; the lead is one store outside it.
struct FollowedCell {
  ovanti_rt::sync::Mutex<std::optional<ovanti_time::timeline::Timeline>> timeline;
  std::atomic<std::int64_t> lead_ns{0};
};

// One mesh as the mesh thread runs it.
struct Slot {
  std::unique_ptr<zelmor_mesh::session::Session> session;
  std::string name;
  struct PendingJoin {
    PeerId peer;
    JoinReply reply;
  };
  std::vector<PendingJoin> pending_joins;
  // One per opened peer stream.
  std::vector<Inbound> inbounds;
  std::uint64_t undecodable = 0;
  // The codec chosen for each peer.
  std::map<PeerId, std::uint8_t> codecs;
  // Each peer sent Opus steps its rate on its loss reports; the arrival of
  // the last report applied tells a new one.
  struct Rung {
    zelmor_mesh::feedback::Ladder ladder;
    std::optional<std::uint64_t> applied;
  };
  std::map<PeerId, Rung> ladders;
  // Peers sent L16 whose reports showed the link carries too little of it:
  // sent Opus instead until its reports have been clean for a while. Kept
  // while the link is down, so that a link that stalled on L16 comes back
  // in Opus.
  struct Fallback {
    bool on = false;
    std::optional<std::uint64_t> applied;
    std::optional<std::uint64_t> clean_since;
  };
  std::map<PeerId, Fallback> fallbacks;
  signals::Wire wire{""};
  // The session's peer rows, read once a tick for the wire, the codecs and
  // the status.
  std::vector<zelmor_mesh::session::Peer> peers;

  // Answers the joins that finished: a joined hub is kept and followed.
  void answer_joins();
  // Says once each link the poll closed for carrying nothing.
  void say_silenced();
};

// The words of a peer's row when its link carries too little of this hub's
// audio (its last report over a tenth lost), or while it is sent Opus in
// place of L16 for that: what its last report heard, and, once that is
// under a tenth, that L16 comes back after a clean while; none otherwise.
std::optional<std::string> carries(const Slot& slot, const PeerId& peer,
                                   const std::optional<zelmor_mesh::session::Heard>& report);

// The mesh thread's state.
struct Worker {
  std::vector<Slot> slots;
  std::shared_ptr<const ovanti_time::Clock> clock;
  std::uint64_t last_tick = 0;
  std::vector<Cmd> commands;  // room the commands are drained into
  // The statuses being filled, swapped with the cell's as each tick hands
  // them over, so that both lists keep their room.
  std::vector<Status> shown;

  // The band's timeline and the local beat session (worker_timeline.cpp).
  zelmor_mesh::bridge::LinkBridge bridge;
  std::shared_ptr<link::LockedLink> bridged;
  std::size_t source = 0;  // the timeline slot at the last turn
  std::optional<ovanti_time::timeline::Timeline> pending_lead;
  // When the hub made the change that line brings, where it was told.
  std::optional<ovanti_time::HostTime> pending_made;
  // The hub's own beat as last led (none before the first): a line led at
  // the same tempo, or the first, keeps the band's tempo changes.
  std::optional<ovanti_time::timeline::Timeline> led_before;
  // Where the last line led begins, set on the session or dropped for the
  // local session's own line.
  std::optional<ovanti_time::HostTime> led;
  std::uint64_t requests = 0;
  std::uint64_t last_ping = 0;
  std::shared_ptr<FollowedCell> followed;

  std::uint32_t channels = 1;
  std::uint32_t rate = 48000;
  // The hub's own program, from the mix worker.
  std::optional<FeedRx> feed;
  // What a peer that asked for nothing is sent, and what this hub asks for.
  std::uint8_t sends = zelmor_mesh::audio::kL16;
  std::uint8_t asks = zelmor_mesh::audio::kL16;
  bool send_l16 = true;
  std::uint32_t l16_seq = 0;
  // The Opus encoder, whenever one codes the hub's channels and rate, and
  // the frames given to it so far.
  std::optional<zelmor_mesh::codec::OpusSender> opus;
  bool send_opus = false;
  std::uint32_t opus_seq = 0;
  std::uint64_t send_base = 0;

  // Peers' streams passed on from one mesh into another.
  struct Republished {
    std::size_t from = 0;
    std::size_t into = 0;
    zelmor_mesh::republish::Republish record;
  };
  std::vector<Republished> republished;
  // Made once at the start, times the channels.
  std::vector<float> decoded;
  std::vector<float> resampled;
  std::vector<float> sending;
  std::vector<std::uint8_t> unit;

  // Control signals: the share filter, the latest encoded message of every
  // shared state (at most 4096 addresses), the hub loop's settings, and the
  // two channels to and from the hub loop.
  std::optional<filter::Filter> share;
  std::map<std::string, std::vector<std::uint8_t>, std::less<>> last_values;
  std::vector<std::string> guarded;
  std::chrono::nanoseconds signal_delay{0};
  std::shared_ptr<signals::EgressQueue> signals_in;
  std::shared_ptr<signals::HeardQueue> heard_out;

  // Sizes the scratch buffers for the channels.
  void make_room();
  // Every mesh's status, filled in place: rows, their strings and lists
  // keep their room from one tick to the next.
  void status(std::vector<Status>& list);
  void apply(Cmd& command);
  // One received datagram of a slot.
  void step(Slot& slot, const zelmor_mesh::session::ReceivedUnit& unit);
  // Each remote feed's timeline and placement.
  void place(std::uint64_t now);
  // The program blocks waiting in the feed, as L16 units and Opus packets
  // to the peers each is chosen for.
  void send_local();
  // One unit of the hub's stream 0, stamped at host time `at` on each
  // mesh's clock and beat, to the peers chosen `codec` (worker_opus.cpp).
  void send_unit(std::uint64_t at, std::uint32_t sequence, std::uint8_t codec, std::span<const std::uint8_t> bytes);
  // One block into the Opus encoder, each packet to the peers sent Opus
  // (worker_opus.cpp).
  void send_opus_block(std::uint64_t host, std::span<const float> samples, double ns_per_frame);
  // A peer sent Opus: a new loss report moves its ladder; its rate a
  // channel lowers `lowest`.
  void step_ladder(Slot& slot, const PeerId& peer, std::uint32_t& lowest);
  // The codec a peer is sent: Opus in place of L16 while its link loses
  // too much of it.
  std::uint8_t fall_back(Slot& slot, const PeerId& peer, std::uint8_t codec);
  // The encoder's rate a channel follows the lowest rung of every peer.
  void set_opus_rate(std::uint32_t lowest);
  // Re-publishing (worker_republish.cpp): the two commands; every tick each
  // passed-on stream described again in its target as its source describes
  // it, or withdrawn there while its source is not described; each unit
  // received of one sent on into its target.
  void republish(cmd::Republish& command);
  void unpublish(cmd::Unpublish& command);
  void refresh_republished();
  void pass_on(std::size_t from, const zelmor_mesh::session::ReceivedUnit& received);
  // Each turn: the reorder windows hold for their stream's spread and let
  // go what waited long enough.
  void flush_windows(Slot& slot, std::uint64_t now);
  // A received unit of an opened stream, through its reorder window. False
  // when it came too late for its place (or again) and was dropped.
  bool hear(Slot& slot, Inbound& in, const zelmor_mesh::session::ReceivedUnit& received);
  // Every 100 ms: the codec asked for and chosen per peer, the loss reports.
  // Reads every slot's peer rows, for what the tick does next.
  void read_peers();
  void choose_codecs();
  // Signals from the hub loop, offered to every wire, and the wires flushed.
  void share_signals(std::uint64_t now);
  // Every 100 ms: each wire follows its session's peers and their wishes.
  void follow_signals(std::uint64_t now);
  void run(Commands& commands, StatusCell& cell, const std::atomic<bool>& stop);

  // The first slot whose session follows a hub, else the first.
  std::size_t timeline_slot() const;
  // Couples the band's timeline with the local beat session, publishes
  // the followed timeline and hands the timeline to the other meshes.
  void step_timeline(std::uint64_t now);
  void propose(const cmd::Propose& change);
  // Leaves the slot's band, answering the members let go (worker_band.cpp).
  void leave(cmd::Leave& command);
  // Every session pings its peers each 250 ms.
  void ping(std::uint64_t now);
  // The timeline fields of each mesh's status.
  void timeline_status(std::vector<Status>& list) const;
  // As the thread ends: nothing is followed any more.
  void unfollow();
};

struct Running {
  std::shared_ptr<Commands> commands;
  std::vector<Net> meshes;
  std::string name;
  std::shared_ptr<StatusCell> statuses;
  std::shared_ptr<std::atomic<bool>> stop;
  unsigned channels = 1;
  std::uint32_t rate = 48000;
  signals::SignalPorts ports;

  Running() = default;
  Running(Running&&) = default;
  Running& operator=(Running&&) = default;
  // Raises the stop flag and closes the command channel.
  ~Running();

  // The position of the named mesh (absent or blank: "default").
  std::expected<std::size_t, std::string> index(std::optional<std::string_view> name) const;
  // The mesh a ticket goes to: the named one, else the first whose
  // transport's prefix begins the ticket, else the first.
  std::expected<std::size_t, std::string> for_ticket(std::optional<std::string_view> name,
                                                      std::string_view ticket) const;
};

// What `Mesh::open` hands back beside the mixer's end: releasing it closes the stream.
class Opened {
 public:
  Opened(std::shared_ptr<Commands> commands, std::size_t mesh, PeerId peer, std::uint16_t stream)
      : commands_(std::move(commands)), mesh_(mesh), peer_(peer), stream_(stream) {}
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;
  ~Opened();

 private:
  std::shared_ptr<Commands> commands_;
  std::size_t mesh_;
  PeerId peer_;
  std::uint16_t stream_;
};

struct OpenedStream {
  std::shared_ptr<Opened> guard;
  ovanti_mix::Remote remote;
};

// The API's row of one stream description.
zelmor_api::mesh::MeshStream stream_row(const zelmor_mesh::stream::StreamDesc& description);

class Mesh final : public link::Band {
 public:
  Mesh();
  // The handle every part of the hub shares.
  static std::shared_ptr<Mesh> make_default() { return std::make_shared<Mesh>(); }

  // Brings up every configured mesh at once; on an error nothing runs.
  // `kept_ports`: per mesh id, the port its admission file names; `admitted`:
  // per mesh id, who its admission file admits, in force before any hello.
  std::expected<void, std::string> start(const config::MeshConfig& config, HubKey key, std::string name,
                                         ovanti_time::timeline::Timeline timeline, unsigned channels, std::uint32_t rate,
                                         const std::map<std::string, std::uint16_t>& kept_ports,
                                         const std::map<std::string, zelmor_mesh::trust::Admission>& admitted = {});
  // Takes the meshes away; the thread ends on its own within a turn.
  void stop();
  // The hub quits: the meshes go as with `stop`, and each endpoint tells its
  // linked peers now, waiting for them at most until the deadline, so that
  // they do not list this hub as linked until their links time out.
  void leave(std::chrono::steady_clock::time_point deadline);
  // Raised by each start and each stop (and each new feed); read without a lock.
  std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

  // The reading operations: empty or nothing while off or for a mesh that does not run.
  std::vector<Status> statuses();
  std::optional<Status> status_of(std::optional<std::string_view> mesh);
  std::vector<std::pair<Joined, std::optional<zelmor_mesh::session::Keeping>>> joined(std::optional<std::string_view> mesh);
  struct Whoami {
    PeerId key;
    std::string name;
    std::string address;
  };
  std::optional<Whoami> whoami(std::optional<std::string_view> mesh);
  std::expected<std::string, std::string> mesh_id(std::optional<std::string_view> mesh);
  std::vector<std::string> meshes();
  std::expected<std::string, std::string> mesh_for(std::optional<std::string_view> mesh, std::string_view ticket);
  std::optional<Transport> transport(std::optional<std::string_view> mesh);
  std::optional<admission::Kept> kept(std::optional<std::string_view> mesh);
  std::optional<zelmor_mesh::trust::Admission> admission(std::optional<std::string_view> mesh);
  void restore(std::optional<std::string_view> mesh, const zelmor_mesh::trust::Admission& admission);

  struct Invited {
    std::string ticket;
    std::string session;
  };
  // A ticket to the named session of the mesh (none: a new 16-hex-digit name).
  std::expected<Invited, std::string> invite(std::optional<std::string_view> mesh,
                                             std::optional<std::string_view> session);

  // Joins the session of another hub's ticket (no mesh named: the one the
  // ticket's prefix picks) and waits up to 12 s for the link; the ticket
  // is kept for the next start. The inviting hub's key.
  std::expected<PeerId, std::string> join(std::optional<std::string_view> mesh, std::string_view ticket);
  // At a start: keeps a link to the hub of each kept ticket, entering the
  // band through the last one's. Refused tickets are logged and skipped.
  void rejoin(std::optional<std::string_view> mesh, const std::vector<std::string>& tickets);
  // Peers named by a key or a prefix of its hex. `admit` lets one link
  // (lifting a bar), `revoke` bars it and lets its links go, `forget`
  // drops a hub this one gave up dialling.
  std::expected<PeerId, std::string> admit(std::optional<std::string_view> mesh, std::string_view key);
  std::expected<PeerId, std::string> revoke(std::optional<std::string_view> mesh, std::string_view key);
  std::expected<PeerId, std::string> forget(std::optional<std::string_view> mesh, std::string_view key);
  // Ends a session this hub invited for: its token stops working and the
  // peers it let in are let go. Their keys.
  std::expected<std::vector<PeerId>, std::string> end(std::optional<std::string_view> mesh, std::string_view session);
  // Says goodbye to every member of the band this hub is in there and waits
  // up to 5 s for the mesh thread; the tickets joined to them are no longer
  // kept. The members let go.
  std::expected<std::vector<PeerId>, std::string> leave(std::optional<std::string_view> mesh);

  // Passes a peer's stream heard in one mesh on into another and waits up
  // to 5 s for the mesh thread: its description there. `unpublish` stops it.
  std::expected<zelmor_mesh::stream::StreamDesc, std::string> republish(std::optional<std::string_view> from,
                                                                         std::string_view peer, std::uint16_t stream,
                                                                         std::optional<std::string_view> into);
  std::expected<void, std::string> unpublish(std::optional<std::string_view> from, std::string_view peer,
                                             std::uint16_t stream, std::optional<std::string_view> into);

  // A peer's stream named by a stream reference, with a remote tape of
  // `frames` frames: the guard that keeps it open and the mixer's end.
  std::expected<OpenedStream, std::string> open(std::string_view reference, std::size_t frames);

  // For tests: replaces the overlay's tailnet status source (none: Tailscale's).
  using TailnetSource = std::function<std::optional<std::string>()>;
  void set_tailnet_source(std::optional<TailnetSource> source);

  // The feed the worker is to fill from now on (none: the mesh sends no
  // audio); each call is a new generation. Feeds the worker gave back are
  // let go here.
  void set_feed(std::shared_ptr<Feed> feed);
  // Read by the worker on every pass without a lock.
  std::uint64_t feed_generation() const { return generation(); }
  // The worker's take: `held` becomes the current feed (taken out: a
  // second take gets none until a new generation) and the generation comes
  // back; the feed it held before stays here until the next `set_feed`, so
  // that nothing is freed on the worker. None, and `held` untouched, when
  // the lock is busy.
  std::optional<std::uint64_t> take_feed(std::shared_ptr<Feed>& held);

  // The band's timeline and the beat clock. The bridged session reaches
  // the running thread at once and every later start.
  void bridge_link(std::shared_ptr<link::LockedLink> session) override;
  // The hub's own beat as the band's timeline, where this hub leads.
  void lead(ovanti_time::timeline::Timeline timeline, std::optional<ovanti_time::HostTime> made = std::nullopt);
  // One `Propose` a change the step asks for, tempo first.
  void ask(const zelmor_mesh::bridge::Step& step) override;
  std::optional<link::Followed> followed() override;
  void set_clock_source(std::uint8_t source) override;
  // What the beat clock last said it follows; only carried here.
  std::optional<std::uint8_t> clock_source();
  // The hub loop's ends of the signal channels, with the generation they
  // belong to (no ports while off); nothing while the mesh lock is busy.
  // Never waits.
  std::optional<std::pair<std::uint64_t, std::optional<signals::SignalPorts>>> signal_ports();
  // Where the hub loop parks: each signal heard from a peer wakes it, from
  // the next start on.
  void set_signal_wake(std::shared_ptr<ovanti_rt::Parker> wake);

 private:
  // The running meshes taken away, their feed gone; none while off.
  std::optional<Running> take_running();
  struct State {
    std::shared_ptr<Feed> feed;
    std::uint64_t generation = 0;
    std::vector<std::shared_ptr<Feed>> given_back;
  };
  ovanti_rt::sync::Mutex<State> state_;
  std::atomic<std::uint64_t> generation_{0};

  // The mesh lock and what it guards.
  std::mutex lock_;
  std::optional<Running> running_;
  std::shared_ptr<ovanti_rt::Parker> signal_wake_;
  std::mutex tailnet_lock_;
  std::optional<TailnetSource> tailnet_;

  // The cells that outlive every start.
  std::mutex bridge_lock_;
  std::shared_ptr<link::LockedLink> bridge_;
  std::mutex source_lock_;
  std::optional<std::uint8_t> clock_source_;
  std::shared_ptr<FollowedCell> followed_ = std::make_shared<FollowedCell>();
};

}  // namespace zelmor::mesh

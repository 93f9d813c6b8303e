// The OSC router: one real-time thread, "ovanti-zelmor router", that takes
// OSC from the shared port and the inputs' own ports, admits devices that
// announce themselves, routes every signal by subscription and filter to the
// configured destinations and announced devices (held back on delay tapes
// where the timing asks), packs what each destination gets in a turn into
// bundles, reports delivery problems and publishes each destination's status.
//
// `Loop` is the thread's state and its turn; `Hub` is the handle start-up
// keeps. Tests drive a `Loop` directly: they build it from a configuration
// with injected queues and call `turn`.
//
// On top the router thread and its turn (`loop`: `Loop`, made and turned in
// `hub.cpp`, a message's way to its destinations in `loop_route`, the plane's
// commands and the settings they put in force in `loop_commands`, what each
// turn follows in `loop_follows`, the report and status in `loop_status`, the
// mesh side in `loop_mesh` (with the hub's `mesh::Mesh` handle in its setup:
// each routed signal that `signals::shareable` takes, and that does not echo
// what a peer played on a MIDI output within the last second, sent to the mesh
// thread stamped with its host time and never waited on; a peer's heard signal
// counted, recorded on the channel "<segment>·signals", put on the peer's tape
// (`signals::PeerTapes`, reader 3 adding the device delay) and released with
// the turn's due signals, kind 2 showing it live, to the destinations of the
// peer class test (td 1, a device following the music 1, other devices 2,
// others 0; a live mix maps 0/1/2 to 0/1/3, every other to 0/2/3), each MIDI
// output that plays one noted for a second; `follow_mesh` every 100 ms: new
// ports by the handle's generation, the subscriptions under "/zelmor/mesh/",
// the aligned delay and the guarded MIDI inputs by `same_port`, each sent only
// on change); `Hub`, the loop on its thread, in `hub_spawn`; the router's side
// of the engine in `hub_engine.cpp`: which signals reach the engine, and what
// the router does with what it asks; the steady-signal takers in `steady`; and
// the interfaces of its neighbours until their subsystems land, `neighbours`:
// mix worker as `MixWorkerLink`, recorder, MIDI outputs). All of them are in
// namespace `zelmor::router`.
//
// The hot paths are resolved once, not per event: a gain edit reaches the
// router as `command::Gains` (the changed gains only; the router edits its own
// copy of the sync settings and the engine's plan in place, and makes the
// monitor plan from that plan, so one `MixPlan` per edit), and the mix
// worker's install finds a continuing channel through a sorted slot index that
// never grows on the worker. A mapping row bound to a shader parameter holds
// the parameter's live cell, found when the tables compile and looked for
// again when `live::Live::registrations` moved; a move stores into it and
// rings the render thread without a lookup by name (a take that records what
// moves fire, or video writes held back by a busy lock, take the path list
// instead); the lights a move shows and the console's table of addresses seen
// find their entries by the address as it came, without a copy. The OSC
// outputs the engine picks from are rebuilt only when they changed. A turn
// takes a burst waiting on the main port whole, as it does on an input's own
// port, so its bookkeeping is paid once and the burst leaves packed; right
// after traffic it looks for the next packet for 20 µs before it sleeps, so
// the receive threads hand a burst over without waking it. A port's receive
// thread hands what one read took over as one batch, under one lock with one
// unpark (`Sender::send_some`). The router's parking spot also watches the
// ports' sockets (`Parker::watch`, edge-triggered epoll beside an eventfd): a
// datagram's arrival wakes the receive thread and the router together, and the
// router looks for the hand-over for up to 50 µs, so the wake-ups run side by
// side instead of one after the other.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <sys/socket.h>
#include <sys/uio.h>

#include "ovanti-base/error.hpp"
#include "ovanti-osc/types.hpp"
#include "ovanti-rt/park.hpp"
#include "ovanti-tape/signal.hpp"
#include "ovanti-zelmor/live/router/commands/cmd.hpp"
#include "ovanti-zelmor/live/router/loop/neighbours.hpp"
#include "ovanti-zelmor/live/router/resolve/resolve.hpp"
#include "ovanti-zelmor/live/router/tap/tap.hpp"
#include "ovanti-zelmor/osc/dest_table/router.hpp"
#include "ovanti-zelmor/osc/osc_in/osc_in.hpp"
#include "ovanti-rt/locked_queue.hpp"
#include "ovanti-zelmor/osc/reach/reach.hpp"
#include "ovanti-zelmor/osc/shared_io/generator.hpp"
#include "ovanti-zelmor/midi/surfaces/surfaces.hpp"
#include "ovanti-zelmor/osc/shared_io/shared_io.hpp"
#include "ovanti-zelmor/mesh/service/signals.hpp"
#include "ovanti-zelmor/setup/layers/switch.hpp"
#include "ovanti-zelmor/setup/config/config.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/shell/steady/steady.hpp"

namespace zelmor::mesh {
class Mesh;
}

namespace zelmor::router {

using ovanti_osc::types::Bytes;
using ovanti_platform::host::SockAddr;

// The router's rate limit for repeated warnings.
using Hush = logger::Hush;

// The senders already warned about a refused address. Fixed storage: a flood
// from many source ports forgets the oldest rather than growing.
class WarnedSenders {
 public:
  static constexpr std::size_t capacity = 256;
  WarnedSenders() { senders_.reserve(capacity); }
  // True when the sender was not there yet (and is now).
  bool insert(const SockAddr& sender);

 private:
  std::vector<SockAddr> senders_;
  std::size_t next_ = 0;
};

// The input ports' drop counts since start, as a report reads them.
struct DropCounts {
  std::uint64_t malformed = 0;
  std::uint64_t overflow = 0;
  std::uint64_t kernel = 0;
};

struct Stats {
  Hush hush;
  std::map<std::string, std::pair<std::string, bool>, std::less<>> logged;  // dest → (state, warned)
  WarnedSenders warned;
  std::uint64_t in = 0;
  std::uint64_t out = 0;
  std::uint64_t failed_rounds = 0;
  std::uint64_t malformed_at_report = 0;
  std::uint64_t overflow_at_report = 0;
  std::uint64_t kernel_at_report = 0;
  std::uint64_t audio_at_print = 0;
  std::uint64_t refused = 0;
  std::uint64_t no_action = 0;
  std::array<std::uint64_t, 9> last{};
  std::array<std::uint64_t, 9> window{};
  std::optional<Instant> last_summary;
};

// Where a signal comes from.
struct FromNet {
  SockAddr sender;
  // When the datagram came in, as the system stamped it; none: unknown.
  std::optional<Instant> arrived = std::nullopt;
};
struct FromHub {};
struct FromTake {
  std::size_t entry = 0;
};
// A signal a mesh peer shared.
struct FromMesh {};
using Origin = std::variant<FromNet, FromHub, FromTake, FromMesh>;

// The messages a signal's mapping rows send, each with the destination it is for.
using MappedSends = std::vector<std::pair<std::string, ovanti_osc::types::Message>>;

// What a delay tape holds: the message, a destination name for a mapping
// send, and whether it is a take's.
struct Unit {
  ovanti_osc::types::Message message;
  std::optional<std::string> dest;
  bool replayed = false;
};

// The control plane's side, when the hub runs with one: the commands it
// sends, and the live feed the router tells it what happens on (never waited
// on: a full feed counts a drop).
struct ConsoleSide {
  ovanti_rt::Receiver<RouterCmd> commands;
  std::shared_ptr<Tap> tap = std::make_shared<Tap>();
  // The hub's shared I/O state, which the plane holds too; none: the router
  // makes its own.
  std::shared_ptr<shared_io::SharedIo> opened;
  // The control surfaces' registry and the live video cells, which the
  // plane holds too; none: the router makes its own.
  std::shared_ptr<zelmor::surfaces::Surfaces> surfaces;
  std::shared_ptr<zelmor_video::live::hub::VideoLive> video_live;
  // The addresses the console's pages watch ("*": every one); replaced by
  // the plane's `Watch`.
  std::shared_ptr<const std::map<std::string, std::uint32_t>> watch;
};

// A signal a generator made (the beat clock and the like), with the host
// time it was stamped at.
struct Generated {
  std::uint64_t host_ns = 0;  // 0: stamped as the router takes it
  ovanti_osc::types::Message message;
  std::shared_ptr<const std::string> source;
};

// Everything a loop is built from; `spawn` fills it, tests fill it directly.
struct Setup {
  config::Config config;
  std::shared_ptr<ovanti_platform::host::Host> host;
  std::shared_ptr<ovanti_rt::Parker> wake = std::make_shared<ovanti_rt::Parker>();
  ovanti_rt::Receiver<osc_in::Inbound> inbound;
  ovanti_rt::Receiver<osc_in::Tagged> tagged;
  ovanti_rt::Sender<osc_in::Tagged> tagged_tx;  // for the input ports
  std::shared_ptr<osc_in::Ports> ports;
  std::shared_ptr<osc_in::Drops> drops;
  std::uint16_t listen_port = 0;
  std::optional<ConsoleSide> console;
  std::unique_ptr<LiveEngine> engine;
  std::shared_ptr<MixWorkerLink> audio;
  std::unique_ptr<MidiOutputs> midi_outputs;
  // The MIDI ports the destinations' outputs open; none: the process's.
  std::shared_ptr<midi_io::Backend> midi_backend;
  // The recording control's slot; none: nothing is ever recorded.
  std::shared_ptr<RecorderSlot> recording;
  // The resolver's ends: the host list it reads, its wake-up and the
  // batches it sends back. None: host names are never looked up.
  std::shared_ptr<resolve::HostList> hosts;
  std::shared_ptr<resolve::Wake> kick;
  ovanti_rt::Receiver<resolve::Batch> resolved;
  // Moves the generators' queued signals into the list, oldest first.
  std::function<void(std::vector<Generated>&)> generated;
  // Replayed signals: plain from the command line's replay, keyed from the
  // replays the control plane starts.
  ovanti_rt::Receiver<ovanti_osc::types::Message> replayed;
  ovanti_rt::Receiver<Replayed> replayed_keyed;
  bool no_stats = true;
  // Where the --stats line goes (stdout when empty).
  std::function<void(std::string_view)> print;
  // Where the send socket binds; tests use 127.0.0.1.
  std::string send_host = "0.0.0.0";
  // Where the router says whether anything takes the steady signals; none:
  // a cell of the loop's own.
  std::shared_ptr<steady::Wanted> wanted;
  // The beat grid at an instant, on the console's clock, for swaps timed
  // to a line; none: the beat clock's published state.
  std::function<std::optional<layers::switching::LinkReport>(Instant)> beat;
  // The hub's mesh handle; none: the router has no mesh side.
  std::shared_ptr<mesh::Mesh> mesh;
};

class Loop {
 public:
  static ovanti_base::Result<std::unique_ptr<Loop>> make(Setup setup);
  ~Loop();

  // One turn: waits up to `longest` (shortened by the next due time) for the
  // first item, then runs every step.
  void turn(Clock::duration longest = std::chrono::milliseconds(20));
  void run(const std::atomic<bool>& stop);

  // The steps, for the turn and for tests.
  void command(RouterCmd cmd, Instant now);
  // `arrived`: the datagram's arrival as the system stamped it, which a take
  // records the message at.
  void net(const SockAddr& sender, const ovanti_osc::types::Message& message, std::optional<std::size_t> claimed,
           Instant at, std::optional<Instant> arrived = std::nullopt);
  void generated(const ovanti_osc::types::Message& message, Instant at);
  // A replayed signal, on its replay channel's key when it has one.
  void replayed(const ovanti_osc::types::Message& message, std::optional<std::uint32_t> key, Instant at);
  void deliver();
  void report(Clock::duration elapsed, DropCounts drops);
  void publish_status(Instant now);
  void follow_action_states(Instant now);
  void apply_resolved(resolve::Batch batch);
  // Redoes the work an earlier turn held back because a lock was busy.
  void retry_held();
  void follow_recorder();
  // Notes once per take the port a recorded MIDI device is on.
  void note_port(Instant at, std::string_view device, const takes::Origin& origin);
  // At most every 100 ms: whether anything takes the beat clock's and the
  // main mix's steady signals, written into the steady cell.
  void follow_steady(Instant now);
  // Writes a routed signal into the take being recorded and keeps the
  // latest value of each held address for the next take's start.
  void record_live(const ovanti_osc::types::Message& message, std::string_view channel, const Origin& from,
                   Instant at);

  const dest_table::Router& router() const { return router_; }
  const Stats& stats() const { return stats_; }
  const SeenTable& seen() const { return seen_; }
  const Applying& inputs() const { return inputs_; }
  std::uint16_t listen_port() const { return listen_port_; }
  const shared_io::SharedIo& opened() const { return *opened_; }
  const shared_io::Present::List& present_ports() const { return present_ports_; }
  osc_in::Ports* ports() { return ports_.get(); }
  std::optional<Instant> next_due() const;
  const steady::Wanted& wanted() const { return *wanted_; }

 private:
  struct Tape {
    std::uint32_t key = 0;
    ovanti_tape::signal::SignalTape<Unit> tape;
  };

  explicit Loop(Setup setup, dest_table::Router router, int send_fd);
  void inbound(const osc_in::Inbound& packet, Instant at);
  void admit(const ovanti_osc::types::Message& message, const Origin& origin, std::size_t input, Instant at);
  void route(const ovanti_osc::types::Message& message, const Origin& origin, std::size_t input, Instant at);
  // Shows a routed signal to the console under `address`, the one it is
  // routed under (a device's short address shows as its canonical twin): the
  // seen table, and the live event when a page watches; the window's ring
  // has it on the channel's key (`zelmor::inputs::NO_KEY` or the
  // catch-all's for none).
  void live(const ovanti_osc::types::Message& message, const std::string& address, const Origin& origin,
            std::string_view channel, std::uint32_t key, Instant at);
  void publish_seen(Instant now);
  // A MIDI destination's port as its status names it, with why it is not open.
  reach::MidiView midi_view(std::string_view dest) const;
  void osc_action(std::string_view name, const ovanti_osc::types::Message& message, Instant at);
  // The live engine's part of routing a signal (hub_engine.cpp): a surface's
  // move, an OSC input's mapped row, the hub's own signals on its own entry
  // (`input` 0) through `local`. What the rows bound to the signal's channel
  // send is given back, for the signal's tape.
  MappedSends engine_route(const ovanti_osc::types::Message& message, const Origin& origin, std::size_t input,
                           std::string_view channel, Instant at);
  MappedSends osc_rows(std::string_view source, const ovanti_osc::types::Message& message, const Origin& origin,
                       Instant at);
  // Whether a playing replay stands in for the live channel of that name.
  bool replaced(std::string_view channel) const;
  // Carries out what an engine operation asked, in its order.
  void take_applied(Applied applied, Instant at);
  void time_swap(const Swap& swap, Instant at);
  void record_fired(const std::vector<std::pair<std::string, float>>& fired, const Origin& from, Instant at);
  void send_to_output(std::string_view name, ovanti_osc::types::Message message);
  void write_route(const RouteWrite& write);
  std::vector<std::string> osc_outputs() const;
  void engine_turn(Instant now);
  // The plans to arm on the mix worker: the armed switch's with the live
  // values that survive it, else the mix on the engine's next firing line.
  std::optional<ovanti_mix::ArmedPlans> armed_plans() const;
  // The destinations that play an audio output, with their saved mutes.
  void set_audio_outs();
  void registration_changed();
  void set_sync(std::shared_ptr<const SyncState> sync, Instant now);
  // `rtp`: whether the RTP streams follow at once (not when settings come after).
  void set_dests(const std::vector<config::DestConfig>& dests, bool rtp = true);
  // Destinations and settings that come into force together, either one none.
  void take_setup(std::shared_ptr<const SyncState> sync,
                  const std::shared_ptr<const std::vector<config::DestConfig>>& dests, Instant now);
  void prepare_dest_rules();
  void inputs_changed(Instant now);
  void sync_rtp();
  void sync_hosts();
  void mix_follows();
  void monitor_follows();
  void out_follows();
  // A signal a mesh peer sent: recorded, then played from the peer's tape.
  void heard(mesh::signals::Heard item, Instant now);
  // Shares a routed signal with the mesh, unless it echoes what a peer played.
  void share(const ovanti_osc::types::Message& message, std::string_view address, Instant at);
  // At most every 100 ms: the mesh's signal ports, and what this hub wants
  // of its peers, its alignment delay and the MIDI ports it does not share.
  void follow_mesh(Instant now);
  void release_peers(Instant now);
  int peer_class(config::DestKind kind, std::string_view name, std::string_view mix) const;
  void write_video(const zelmor_video::live::hub::VideoWrite& write);
  // An OSC value for the live video parameters, kept while their cells are
  // busy and offered again each turn.
  void write_osc(std::string_view address, float value);
  // Gains the plane changed, without new sync settings.
  void set_gains(const std::vector<command::Gain>& gains, bool due_switch, Instant now);
  // Gains of `main`, `replays` and user mixes, handed to the worker as values;
  // false when they take the whole plan's way.
  bool gains_as_values(const std::vector<command::Gain>& gains);
  // One value of the plan handed last, to the worker; false when it must go
  // with a whole plan (no worker, a switch armed, a plan still to hand over).
  bool value_to_worker(const ovanti_mix::ValueEdit& edit);
  // Before the engine takes a signal: its OSC outputs as they stand, and
  // whether a take records or held writes wait.
  void engine_ready();
  void switch_by(Instant now);
  // Exchanges the running state with the one in force before the last
  // switch, while its 20 ms window is open; calling it twice restores it.
  void swap_left();
  void release_all(Instant now);
  void read_due(Tape& tape, std::size_t reader, std::uint64_t host_now);
  // `peer`: a mesh peer's signal, to the destinations of the peers' readers.
  // `stamp_ns`: the host time the unit was written at, which the seen
  // table's notes of what the hub makes here carry (0: now).
  void deliver_where(const Unit& unit, std::size_t reader, bool peer = false, std::uint64_t stamp_ns = 0);
  int timing_class(config::DestKind kind, std::string_view name) const;
  void queue_bytes(const SockAddr& to, const Bytes& bytes);
  // The next packet buffer of `to`'s queue, for the caller to write over.
  Bytes& queue_slot(const SockAddr& to);
  void send_to_devices(Instant now);
  // A datagram to the announced device at `to` that the system refused.
  void device_failed(const SockAddr& to, int error, Instant now);
  std::vector<ovanti_tape::Read> readers() const;
  Tape& tape_of(std::uint32_t key);

  Setup setup_;
  dest_table::Router router_;
  std::shared_ptr<const SyncState> sync_;
  // `sync_` is the router's own copy, made to take gain edits in place.
  bool sync_owned_ = false;
  std::vector<config::DestConfig> dests_;
  std::map<std::string, config::DestKind, std::less<>> kinds_;
  // The rewrite rules of the router's static destinations, position for
  // position, made ready whenever the destinations change.
  std::vector<std::vector<zelmor::inputs::Rule>> dest_rules_;
  std::vector<Tape> tapes_;
  // The live channels a playing replay is swapped in for, each with the
  // replay's hub name: their signals are recorded and go no further.
  std::vector<std::pair<std::string, std::string>> replaced_;
  std::uint64_t tape_drops_ = 0;
  std::uint64_t seq_ = 0;
  // One destination's packets of the turn: the first `count` of `packets`.
  // The buffers past them stay from turn to turn and are written over, so
  // that queueing a message allocates nothing once they have grown.
  struct Outgoing {
    std::vector<Bytes> packets;
    std::size_t count = 0;
    Bytes& next() {
      if (count == packets.size()) packets.emplace_back();
      return packets[count++];
    }
    std::span<const Bytes> queued() const { return {packets.data(), count}; }
    // The turn's datagrams of those packets, their buffers kept likewise,
    // and whether one of them could not be sent.
    std::vector<Bytes> datagrams;
    bool failed = false;
  };
  std::map<SockAddr, Outgoing> dest_state_;
  // A message encoded once for every destination that takes it unchanged.
  Bytes encoded_;
  // The turn's datagrams to announced devices, sent with one `sendmmsg`
  // where the socket takes them all; the arrays are kept from turn to turn.
  struct DeviceSends {
    struct Send {
      const SockAddr* to = nullptr;
      Outgoing* outgoing = nullptr;
      std::size_t datagram = 0;
    };
    std::vector<Send> sends;
    std::vector<mmsghdr> headers;
    std::vector<iovec> iovecs;
    std::vector<sockaddr_storage> names;
  };
  DeviceSends device_sends_;
  // The messages admission makes of one (an input's prefix, its rewrites),
  // one list for each depth of admissions under way, kept from message to
  // message so that a prefixed message allocates nothing.
  std::vector<std::unique_ptr<std::vector<ovanti_osc::types::Message>>> admitted_;
  std::size_t admit_depth_ = 0;
  std::map<SockAddr, std::unique_ptr<reach::Conn>> reach_;
  reach::Rates published_a_, published_b_;
  Stats stats_;
  Applying inputs_;
  std::shared_ptr<osc_in::Ports> ports_;
  // Told of every packet taken off the shared port's queue; none without ports.
  std::shared_ptr<osc_in::Backlog> backlog_;
  // The own ports the inputs want, until the ports take the wish.
  std::optional<std::map<std::uint16_t, std::uint32_t>> ports_wanted_;
  std::unique_ptr<LiveEngine> engine_;
  std::shared_ptr<shared_io::SharedIo> opened_;
  std::shared_ptr<zelmor_video::live::hub::VideoLive> video_live_;
  Binds binds_;
  std::unique_ptr<MidiOutputs> midi_outputs_;
  std::shared_ptr<Recorder> recorder_;
  // The latest value of every held address (channel id, origin, message),
  // written into a take at its start.
  std::map<std::string, std::pair<takes::Origin, ovanti_osc::types::Message>, std::less<>> recorded_a_;
  // The MIDI controllers' state a new take starts with.
  takes::Seeds seeds_;
  // The MIDI devices whose port the current take holds.
  std::set<std::string, std::less<>> ports_noted_;
  std::vector<zelmor_video::live::hub::VideoWrite> video_held_;
  std::map<std::string, float, std::less<>> osc_held_;
  std::optional<std::uint64_t> present_generation_;
  shared_io::Present::List present_ports_;
  std::optional<Switch> armed_;
  // The state in force before the last switch, kept for 20 ms after its
  // left edge: generated signals stamped before the edge are routed in it.
  struct Left {
    Applying inputs;
    std::vector<dest_table::StaticDest> statics;
    std::vector<std::vector<zelmor::inputs::Rule>> dest_rules;
    std::shared_ptr<const SyncState> sync;
    Instant edge{};
  };
  std::optional<Left> left_;
  SeenTable seen_;
  Instant seen_at_{};
  std::vector<Generated> generated_;
  std::vector<LiveEngine::ActionState> action_states_;
  Chain chain_;
  // Route writes the video side was too busy for, oldest first.
  std::vector<RouteWrite> routes_held_;
  std::optional<control::swap::VideoLive> video_sent_;
  std::optional<Instant> states_at_;
  std::size_t max_packet_ = 1200;
  std::uint16_t listen_port_ = 0;
  int send_fd_ = -1;
  Instant last_status_;
  Instant report_clock_;
  // When a turn last took a packet from the network.
  Instant last_traffic_{};
  bool status_dirty_ = true;
  bool states_dirty_ = true;
  bool rtp_pending_ = false;
  bool hosts_pending_ = false;
  bool out_follow_pending_ = false;
  bool mix_follow_pending_ = false;
  // The mix plan in force as last composed, kept so that a level change
  // writes over it instead of building a plan.
  ovanti_mix::MixPlan composed_;
  // Plans were last armed on the worker (a disarm is owed when none are due).
  bool arming_ = false;
  bool monitor_follow_pending_ = false;
  std::shared_ptr<steady::Wanted> wanted_;
  std::optional<Instant> steady_at_;
  // What the plane was last told: the live mutes of `main`'s channels, the
  // live output mutes, the soloed channels.
  std::vector<std::pair<std::string, bool>> mix_held_;
  std::vector<std::pair<std::string, bool>> out_held_;
  std::vector<std::string> monitor_names_;

  struct MeshSide {
    std::shared_ptr<mesh::Mesh> handle;
    std::optional<std::uint64_t> generation;
    std::optional<mesh::signals::SignalPorts> ports;
    mesh::signals::PeerTapes<Unit> tapes;
    // Each MIDI output port that played a peer's signal, and when; a second on it is forgotten.
    std::map<std::string, Instant, std::less<>> peer_played;
    std::optional<std::vector<std::string>> sent_subscriptions;
    std::optional<std::chrono::milliseconds> sent_delay;
    std::vector<std::string> sent_unshared;
    std::optional<Instant> mesh_at;
  };
  std::optional<MeshSide> mesh_;
};

// The handle start-up keeps: the bound OSC address, the stop flag and the
// router thread. Releasing it stops the router within one wait and a turn.
struct HubOptions {
  std::string bind_host = "0.0.0.0";
  std::optional<ConsoleSide> console;
  std::shared_ptr<ovanti_platform::host::Host> host;
  std::function<void(std::vector<Generated>&)> generated;
  ovanti_rt::Receiver<ovanti_osc::types::Message> replayed;
  ovanti_rt::Receiver<Replayed> replayed_keyed;
  // The router's parking spot, for a generator to wake it; none: a new one.
  std::shared_ptr<ovanti_rt::Parker> wake;
  std::shared_ptr<RecorderSlot> recording;
  resolve::Settings resolver;
  // The mix worker's link; none: the hub runs no audio engine.
  std::shared_ptr<MixWorkerLink> audio;
  // The steady cell the beat clock and the mix's listener read; none: a
  // cell of the hub's own.
  std::shared_ptr<steady::Wanted> wanted;
  // The MIDI ports the destinations' outputs open; none: the process's.
  std::shared_ptr<midi_io::Backend> midi_backend;
  // Where the OSC ports' receive threads are started (start-up: the main
  // loop); none: on the thread that asks, as in tests.
  std::function<void(std::function<void()>)> start_threads;
  // The hub's mesh handle; none: signals are never shared.
  std::shared_ptr<mesh::Mesh> mesh;
};

class Hub {
 public:
  Hub(Hub&&) noexcept = default;
  Hub& operator=(Hub&&) noexcept;
  ~Hub();

  const SockAddr& addr() const { return addr_; }
  // Why the shared OSC port could not be bound at start (it is retried
  // meanwhile); none when it listens.
  const std::optional<std::string>& osc_unbound() const { return osc_unbound_; }
  // Waits for the router thread to end by itself; the error it failed with.
  ovanti_base::Result<void> join();
  void stop();

  using Options = HubOptions;
  static ovanti_base::Result<Hub> spawn(config::Config config, bool no_stats, Options options);

 private:
  struct Shared {
    std::atomic<bool> stop{false};
    std::optional<ovanti_base::Error> failure;
    std::shared_ptr<ovanti_rt::Parker> wake;
  };
  Hub() = default;
  SockAddr addr_;
  std::optional<std::string> osc_unbound_;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

// The router step of start-up: spawns the hub from the configuration, with
// the mix worker as its audio link when there is one; with `console`, the
// control plane's commands reach it and its observations go back, and `wake`
// is the parking spot the commands' queue unparks.
ovanti_base::Result<Hub> spawn(config::Config config, bool stats,
                               std::shared_ptr<MixWorkerLink> audio = nullptr,
                               std::optional<ConsoleSide> console = std::nullopt,
                               std::shared_ptr<ovanti_rt::Parker> wake = nullptr,
                               std::shared_ptr<RecorderSlot> recording = nullptr,
                               ovanti_rt::Receiver<ovanti_osc::types::Message> replayed = {},
                               ovanti_rt::Receiver<Replayed> replayed_keyed = {},
                               shared_io::Receiver generated = {}, std::shared_ptr<mesh::Mesh> mesh = nullptr);

}  // namespace zelmor::router

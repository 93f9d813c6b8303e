// The router loop's making and its turn.
#include "ovanti-zelmor/live/router/loop/hub.hpp"
#include "ovanti-zelmor/mesh/service/mesh.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "ovanti-rt/latest.hpp"
#include "ovanti-time/host_time.hpp"
#include "ovanti-zelmor/live/router/loop/steady.hpp"
#include "ovanti-zelmor/midi/midi_out/clock.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/setup/routing/routing.hpp"
#include "ovanti-zelmor/live/router/loop/loop_common.hpp"

namespace zelmor::router {

using namespace loop_detail;

namespace {

// How long a turn looks again for packets after the last it took.
constexpr auto traffic_spin = std::chrono::microseconds(20);
// How long a wake by a datagram's arrival looks for its receive thread's
// hand-over: its wake-up, read and parse, with room for a loaded machine.
constexpr auto handover_spin = std::chrono::microseconds(50);

// Inputs without a port of their own are skipped; the others keep their order, and two inputs on
// the same port give it twice.
std::vector<std::uint16_t> own_ports(const Applying& inputs) {
  std::vector<std::uint16_t> ports;
  for (const zelmor::inputs::Applied& a : inputs.applied) {
    if (a.port) ports.push_back(*a.port);
  }
  return ports;
}

// Opens a UDP socket bound to `host` with port 0, so the system picks a free port. On success the
// caller owns the descriptor. A failure is a plain errno value, EINVAL when the host does not
// parse, which `make` turns into an error with context.
std::expected<int, int> send_socket(const std::string& host) {
  auto ip = ovanti_platform::host::IpAddr::parse(host);
  if (!ip) return std::unexpected(EINVAL);
  sockaddr_storage native{};
  socklen_t len = SockAddr{*ip, 0}.to_native(native);
  int fd = ::socket(native.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(errno);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&native), len) != 0) {
    // Kept before the close, which may overwrite errno.
    int e = errno;
    ::close(fd);
    return std::unexpected(e);
  }
  return fd;
}

}  // namespace

bool WarnedSenders::insert(const SockAddr& sender) {
  // The search is linear, over 256 entries at most. Once the list is full, `next_` marks the
  // oldest entry: the 257th new sender overwrites slot 0 and moves `next_` to 1, and after slot
  // 255 it returns to 0. A sender overwritten this way counts as new when it comes back.
  if (std::find(senders_.begin(), senders_.end(), sender) != senders_.end()) return false;
  if (senders_.size() < capacity) {
    senders_.push_back(sender);
  } else {
    senders_[next_] = sender;
    next_ = (next_ + 1) % capacity;
  }
  return true;
}

// ---- Loop ------------------------------------------------------------------

Result<std::unique_ptr<Loop>> Loop::make(Setup setup) {
  // Until the `Loop` exists nothing else owns this descriptor, so every failure return below has
  // to close it; after that the destructor does.
  auto fd = send_socket(setup.send_host);
  if (!fd) return std::unexpected(Error::from_errno(fd.error()).context("binding the send socket"));
  // The present flags are read first so that setting them adds O_NONBLOCK without clearing others.
  // With it a full socket buffer makes a send fail at once instead of stalling the router thread.
  int flags = ::fcntl(*fd, F_GETFL, 0);
  if (flags < 0 || ::fcntl(*fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    int e = errno;
    ::close(*fd);
    return std::unexpected(Error::from_errno(e).context("nonblocking send socket"));
  }
  reach::widen(*fd, router_log());
  // These two serve here to find the inputs' own ports for the table's settings; the constructor
  // builds its own `SyncState` from the same configuration.
  const SyncState sync = SyncState::from_config(setup.config);
  const Applying inputs = Applying::make(sync.applying_from());
  // Filled in before `Env` takes it and before `setup` moves into the loop, so that both work with
  // the same host.
  if (!setup.host) setup.host = ovanti_platform::host::system_host();
  dest_table::Settings settings;
  settings.dests = routing::dest_rows(setup.config.dest);
  settings.listen_port = setup.listen_port ? setup.listen_port : setup.config.osc.listen_port;
  settings.input_ports = own_ports(inputs);
  settings.device_timeout = std::chrono::milliseconds(setup.config.osc.device_timeout_ms);
  auto table = dest_table::Router::from_config(settings, dest_table::Env{setup.host, router_log()});
  if (!table) {
    ::close(*fd);
    return std::unexpected(table.error());
  }
  if (setup.audio) {
    for (const SockAddr& to : table->static_rtp_targets())
      logger::info(hub_target, "audio: RTP also to static destination {}", to.to_string());
  }
  // Plain `new`, because the constructor is private and `std::make_unique` could not call it.
  return std::unique_ptr<Loop>(new Loop(std::move(setup), std::move(*table), *fd));
}

namespace {
// The MIDI outputs of the hub's destinations: the process's MIDI ports, the
// states the plane lists, its retry asks and the MIDI ports' news.
std::unique_ptr<MidiOutputs> midi_outputs_for(const config::Config& config,
                                              const std::shared_ptr<shared_io::SharedIo>& io,
                                              std::shared_ptr<midi_io::Backend> backend) {
  midi_out::Shared shared;
  shared.backend = backend ? std::move(backend) : midi_io::backend();
  shared.states = io->midi_outputs;
  shared.asks = io->board.asks();
  // Points at the first news entry but shares ownership of the whole `SharedIo`, which therefore
  // lives as long as the MIDI outputs hold this pointer.
  shared.device_news = std::shared_ptr<news::News>(io, &io->news[0]);
  return std::make_unique<MidiOutputs>(midi_out::link_timeline(), std::move(shared), config.link.quantum);
}
}  // namespace

// Members are initialized in the order the class declares them, and several depend on it: `setup_`
// comes first because the others read or move out of it, `ports_` comes before `backlog_`, and
// `opened_` before `midi_outputs_`. Moving a declaration can make one of them read a member that
// is not yet built.
Loop::Loop(Setup setup, dest_table::Router router, int send_fd)
    : setup_(std::move(setup)),
      router_(std::move(router)),
      sync_(std::make_shared<SyncState>(SyncState::from_config(setup_.config))),
      dests_(setup_.config.dest),
      ports_(std::move(setup_.ports)),
      backlog_(ports_ ? ports_->backlog() : nullptr),
      engine_(std::move(setup_.engine)),
      opened_(setup_.console && setup_.console->opened ? setup_.console->opened
                                                       : shared_io::SharedIo::make()),
      video_live_(setup_.console && setup_.console->video_live ? setup_.console->video_live
                                                               : zelmor_video::live::hub::VideoLive::make()),
      midi_outputs_(setup_.midi_outputs ? std::move(setup_.midi_outputs) : midi_outputs_for(setup_.config, opened_, setup_.midi_backend)),
      max_packet_(setup_.config.osc.max_packet),
      listen_port_(setup_.listen_port ? setup_.listen_port : setup_.config.osc.listen_port),
      send_fd_(send_fd),
      last_status_(Clock::now()),
      report_clock_(Clock::now()),
      wanted_(setup_.wanted ? setup_.wanted : std::make_shared<steady::Wanted>()) {
  // An engine handed in through the setup is used as it comes; `video_live_` is set here just for
  // one made on the spot.
  if (!engine_) {
    engine_ = std::make_unique<Engine>(
        setup_.console && setup_.console->surfaces ? setup_.console->surfaces : surfaces::Surfaces::make());
    engine_->set_video(video_live_);
  }
  if (!setup_.beat) {
    // Source and quantum are captured by value, so the function holds no reference to the loop or
    // its configuration, and a later change of the configured quantum does not reach it.
    setup_.beat = [source = midi_out::link_timeline(),
                   quantum = setup_.config.link.quantum](Instant at) -> std::optional<layers::switching::LinkReport> {
      const auto snap = source();
      if (!snap) return std::nullopt;
      const std::int64_t session = snap->clock.micros(at) + snap->offset;
      // Microseconds per beat become beats per minute below: 500000 gives 60e6 / 500000 = 120. A
      // value of zero or less gives 0.0 rather than a division by zero.
      const double per_beat = static_cast<double>(snap->timeline.micros_per_beat);
      return layers::switching::LinkReport{us_of(at), snap->timeline.beat_at(session),
                                           per_beat > 0 ? 60e6 / per_beat : 0.0, quantum, snap->playing};
    };
  }
  engine_->set_sync(*sync_);
  for (const RouteWrite& w : engine_->take_video_writes()) write_route(w);
  set_audio_outs();
  prepare_dest_rules();
  video_live_->set_aligned(sync_->aligned_ms());
  midi_outputs_->sync(dests_);
  sync_hosts();
  sync_rtp();
  inputs_changed(Clock::now());
  if (setup_.mesh) {
    // `mesh_` stays empty without a handle, and the turn tests it before any mesh work. The handle
    // gets the parking spot the turn sleeps on, so that a peer's signal can end the wait.
    mesh_.emplace();
    mesh_->handle = setup_.mesh;
    mesh_->handle->set_signal_wake(setup_.wake);
  }
}

Loop::~Loop() {
  // The loop's hold on the input ports goes first, before the send socket is closed and the
  // remaining members are destroyed.
  ports_.reset();
  if (send_fd_ >= 0) ::close(send_fd_);
}

std::vector<ovanti_tape::Read> Loop::readers() const {
  using ovanti_base::Duration;
  // Read from `sync_` at the call, so a tape made after a change of settings starts with the
  // delays then in force.
  return {sync_->read(0), sync_->read(1), sync_->read(2)};
}

// Finds the tape by a linear search and makes it on first use. The reference points into `tapes_`:
// a later call that adds a tape may move the vector's storage, so it must not be kept across
// calls.
Loop::Tape& Loop::tape_of(std::uint32_t key) {
  for (Tape& t : tapes_) {
    if (t.key == key) return t;
  }
  auto specs = readers();
  tapes_.push_back(Tape{key, ovanti_tape::signal::SignalTape<Unit>(specs, 64, 65536)});
  return tapes_.back();
}

// The earliest of the due times, or none when nothing is waiting. Tapes answer in nanoseconds of
// host time, which are turned into an `Instant` to compare with the rest.
std::optional<Instant> Loop::next_due() const {
  std::optional<Instant> best;
  auto consider = [&](std::optional<Instant> t) {
    if (t && (!best || *t < *best)) best = t;
  };
  if (armed_) consider(armed_->due);
  for (const Tape& t : tapes_) {
    if (auto ns = t.tape.next_due()) consider(ovanti_time::HostTime{*ns}.instant());
  }
  consider(engine_->swap_due());
  if (mesh_) {
    if (auto ns = mesh_->tapes.next_due()) consider(ovanti_time::HostTime{*ns}.instant());
  }
  // States held back by the coalescing go out when it ends.
  if (states_dirty_ && states_at_) consider(*states_at_ + states_coalesce);
  return best;
}

void Loop::run(const std::atomic<bool>& stop) {
  // Restarted here so that the time between construction and the first turn does not count in the
  // first report. Steady signals and mesh are followed once up front, because a turn waits before
  // it reaches them.
  report_clock_ = Clock::now();
  follow_steady(Clock::now());
  follow_mesh(Clock::now());
  while (!stop.load(std::memory_order_acquire)) turn();
}

void Loop::turn(Clock::duration longest) {
  Instant now = Clock::now();
  // Plug-in parameter writes held back by a full queue are offered again soon.
  if (binds_.backlog()) longest = std::min<Clock::duration>(longest, 1ms);
  // So are OSC values for video parameters whose cells were busy.
  if (!osc_held_.empty()) longest = std::min<Clock::duration>(longest, 1ms);
  Clock::duration wait = longest;
  // With `longest` at 20 ms, a due time 3 ms away gives a wait of 3 ms and one 50 ms away gives 20
  // ms. One already past would be negative and becomes zero, so the turn does not sleep.
  if (auto due = next_due()) wait = std::clamp<Clock::duration>(*due - now, Clock::duration::zero(), longest);

  std::optional<mesh::signals::Heard> heard_item;
  mesh::signals::HeardQueue* heard_from = mesh_ && mesh_->ports ? mesh_->ports->heard.get() : nullptr;
  std::optional<osc_in::Tagged> tagged;
  std::optional<osc_in::Inbound> inbound;
  std::optional<RouterCmd> cmd;
  std::optional<resolve::Batch> batch;
  // Takes a single item, from the first queue in this order that has one, so at most one of the
  // optionals above is filled when the wait ends. What stays queued is left to the steps below or
  // the next turn.
  auto take = [&] {
    if (heard_from && (heard_item = heard_from->try_pop())) return true;
    if ((tagged = setup_.tagged.try_recv())) return true;
    if ((inbound = setup_.inbound.try_recv())) {
      if (backlog_) backlog_->taken();
      return true;
    }
    if (setup_.console && (cmd = setup_.console->commands.try_recv())) return true;
    if ((batch = setup_.resolved.try_recv())) return true;
    return false;
  };
  // Tried before the wait is looked at: with a wait of zero neither the spin nor the sleep runs,
  // and the queues are still checked once.
  bool taken = take();
  // Right after traffic the next packet is most likely microseconds away: it
  // is looked for that long before sleeping, so that in a burst the receive
  // threads hand over without waking this thread, and it answers without
  // the time a wake-up takes.
  while (!taken && wait > Clock::duration::zero() && Clock::now() - last_traffic_ < traffic_spin) {
    ovanti_rt::latest::cpu_pause();
    taken = take();
  }
  if (!taken && wait > Clock::duration::zero()) {
    if (setup_.wake->park_for(wait)) {
      // A datagram reached a port: its receive thread, woken with this one,
      // hands it over in a moment.
      const Instant woke = Clock::now();
      while (!(taken = take()) && Clock::now() - woke < handover_spin) ovanti_rt::latest::cpu_pause();
    } else {
      // One last look, so that an item that came in just as the wait ran out is handled in this
      // turn.
      take();
    }
  }
  now = Clock::now();
  // Network packets alone set this; a command or a resolved batch does not make the next turn
  // spin.
  if (inbound || tagged) last_traffic_ = now;

  if (cmd) command(std::move(*cmd), now);
  if (batch) apply_resolved(std::move(*batch));
  retry_held();
  follow_recorder();
  // The main port gives one packet a turn: each is delivered before the
  // next is taken.
  if (inbound) this->inbound(*inbound, now);
  auto handle_tagged = [&](const osc_in::Tagged& t) {
    Instant at = Clock::now();
    // Comes before the lookup, since a switch can replace `inputs_` and the key has to be searched
    // in the set now in force. A message whose key finds no input is dropped.
    switch_by(at);
    auto input = inputs_.by_key(t.key);
    // The port's receive thread stamped the datagram's arrival.
    std::optional<Instant> arrived;
    // The stamp counts microseconds from the epoch, and 0 means there is none: 2500 becomes
    // 2,500,000 ns after the epoch.
    if (t.at != 0) arrived = ovanti_time::HostTime{ovanti_time::epoch().nanos + t.at * 1000}.instant();
    if (t.from && input) net(*t.from, t.message, input, at, arrived);
  };
  if (tagged) handle_tagged(*tagged);
  // A flood on an input's own port waits for the next turn past one queue's
  // worth, so that the rest of the turn (deliveries, time-outs) keeps pace.
  for (std::size_t n = 0; n < osc_in::queue_capacity; ++n) {
    auto more = setup_.tagged.try_recv();
    if (!more) break;
    handle_tagged(*more);
  }
  if (setup_.generated) {
    generated_.clear();
    setup_.generated(generated_);
    for (const Generated& g : generated_) {
      // A signal stamped before now is handled at its stamp.
      Instant at = Clock::now();
      const Instant stamped = ovanti_time::HostTime{g.host_ns}.instant();
      // A stamp in the future is not used; such a signal is handled as of now.
      if (g.host_ns != 0 && stamped < at) at = stamped;
      switch_by(at);
      if (left_ && by_left(left_->edge, at, Clock::now())) {
        // With an edge at 100 ms, a signal stamped 98 ms and taken at 103 ms still belongs to the
        // state before the switch. That state is exchanged in for this one signal; without the
        // second call the rest of the turn would run on the old state.
        swap_left();
        generated(g.message, at);
        swap_left();
        continue;
      }
      generated(g.message, at);
    }
  }
  for (std::size_t n = 0; n < osc_in::queue_capacity; ++n) {
    auto plain = setup_.replayed.try_recv();
    // The keyed queue is popped just when the plain one gave nothing. Popping both would lose an
    // item, as one is handled per pass.
    auto keyed = plain ? std::nullopt : setup_.replayed_keyed.try_recv();
    if (!plain && !keyed) break;
    const Instant at = Clock::now();
    switch_by(at);
    if (plain) replayed(*plain, std::nullopt, at);
    else replayed(keyed->message, keyed->key, at);
  }
  // Popped during the wait, ahead of what is still queued, so it is handled first to keep the
  // peers' signals in order.
  if (heard_item) heard(std::move(*heard_item), Clock::now());
  // At most a channel's worth a turn, as for the inputs' ports.
  for (std::size_t n = 0; heard_from && n < mesh::signals::kChannelItems; ++n) {
    auto more = heard_from->try_pop();
    if (!more) break;
    heard(std::move(*more), Clock::now());
  }
  // Unlike the signal queues, commands are drained without a cap, and the steps below already work
  // with what they changed.
  if (setup_.console) {
    while (auto more = setup_.console->commands.try_recv()) command(std::move(*more), Clock::now());
  }
  now = Clock::now();
  // Called again without a signal at hand, so that a switch also comes into force on a quiet turn.
  // The old state is dropped after the generated signals above, which may still need it.
  switch_by(now);
  if (left_ && left_gone(left_->edge, now)) left_.reset();
  follow_action_states(now);
  release_all(Clock::now());
  // Comes after the tapes' due signals are released, so that they leave in the same turn as what
  // was routed directly.
  deliver();
  // The flags gather requests, so several edits in one turn cost a single follow.
  if (mix_follow_pending_) mix_follows();
  if (monitor_follow_pending_) monitor_follows();
  for (const std::string& name : router_.prune(now)) {
    logger::info(hub_target, "device {} timed out", name);
    registration_changed();
  }
  follow_mesh(now);
  follow_steady(now);
  engine_turn(now);
  binds_.retry();
  if (auto said = binds_.report(now); said && setup_.console && setup_.console->tap)
    setup_.console->tap->control(event::PluginParams{std::move(said->heard), std::move(said->waiting)});
  if (ports_) {
    // The wish is cleared only once the ports accept it; otherwise it is offered again next turn.
    if (ports_wanted_ && ports_->follow(*ports_wanted_, now)) ports_wanted_.reset();
    (void)ports_->retry(now);
  }
  if (now - report_clock_ >= 1s) {
    out_follows();
    DropCounts drops;
    if (setup_.drops) {
      // Relaxed loads are enough, as these are plain counters that guard no other data.
      drops = {setup_.drops->malformed.load(std::memory_order_relaxed),
               setup_.drops->overflow.load(std::memory_order_relaxed),
               setup_.drops->kernel.load(std::memory_order_relaxed)};
    }
    // Passes the time really elapsed, which may exceed one second, so that rates can be worked out
    // from it.
    report(now - report_clock_, drops);
    report_clock_ = now;
  }
  // A change is published in the same turn; without one, the status is repeated after a second.
  if (status_dirty_ || now - last_status_ >= 1s) publish_status(now);
  if (setup_.console && now - seen_at_ >= 500ms) publish_seen(now);
}

}  // namespace zelmor::router

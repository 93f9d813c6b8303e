/*
 * Runs the router thread: messages from the OSC sockets, from generated signals, from replayed
 * takes and from the console come in through queues, and matching ones leave as datagrams or MIDI.
 * An incoming signal is matched to an input channel, admitted or rewritten there, shown to
 * console, recorder and engine, then written to that channel's delay tape. Three readers per tape
 * release it at the delay of their group of destinations into per-address queues, which are sent
 * near the end of the turn. Hub::spawn opens the ports, builds the Loop and moves it onto its own
 * thread, which alone touches the Loop's state from then on. Other threads are reached through
 * queues and try-locks, so a busy lock postpones work to a later turn instead of stalling the
 * delays.
 */
#include "ovanti-zelmor/live/router/hub.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "ovanti-base/thread_name.hpp"
#include "ovanti-rt/realtime.hpp"
#include "ovanti-time/host_time.hpp"
#include "ovanti-zelmor/osc/addr/addr.hpp"
#include "ovanti-zelmor/osc/bundles/bundles.hpp"
#include "ovanti-zelmor/live/router/plans.hpp"
#include "ovanti-zelmor/live/router/steady.hpp"
#include "ovanti-zelmor/beat/link/hub.hpp"
#include "ovanti-zelmor/midi/midi_out/clock.hpp"
#include "ovanti-zelmor/takes/takes/grid.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/shell/main_loop/main_loop.hpp"
#include "ovanti-zelmor/setup/routing/routing.hpp"
#include "zelmor-api/state/mixes.hpp"

namespace zelmor::router {

using ovanti_base::Error;
using ovanti_base::Result;
using ovanti_osc::types::Kind;
using ovanti_osc::types::Message;
using ovanti_osc::types::Value;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view hub_target = "zelmor::hub";
// Action states are sent at most once in this long: a burst of moves sends
// one set of changes.
constexpr auto states_coalesce = std::chrono::milliseconds(20);

// Tapes are written and read in host-time nanoseconds while the loop reckons in Instant. Writing
// and releasing both convert here, so a stamp and the time it is compared with are on one clock.
std::uint64_t host_ns(Instant at) { return ovanti_time::HostTime::from_instant(at).nanos; }

// Inputs without a port of their own are skipped, so positions in the result do not match
// positions in inputs.applied.
std::vector<std::uint16_t> own_ports(const Applying& inputs) {
  std::vector<std::uint16_t> ports;
  for (const zelmor::inputs::Applied& a : inputs.applied) {
    if (a.port) ports.push_back(*a.port);
  }
  return ports;
}

// The address segment after `family` up to the next "/"; none when no "/"
// follows it.
std::optional<std::string_view> device_segment(std::string_view address, std::string_view family) {
  // With family "/zelmor/local/midi/", the address "/zelmor/local/midi/keys/note" gives "keys",
  // while "/zelmor/local/midi/keys" gives none because no slash closes the segment. The result is
  // a view into `address` and must not outlive it.
  if (!address.starts_with(family)) return std::nullopt;
  std::string_view rest = address.substr(family.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return rest.substr(0, slash);
}

dest_table::Log router_log() {
  return reach_log("zelmor::router");
}

// Gives a UDP socket bound to `host`, or an errno value. Port 0 lets the system pick a free port,
// and the socket's family follows the parsed address. On success the caller owns the descriptor.
std::expected<int, int> send_socket(const std::string& host) {
  auto ip = ovanti_platform::host::IpAddr::parse(host);
  if (!ip) return std::unexpected(EINVAL);
  sockaddr_storage native{};
  socklen_t len = SockAddr{*ip, 0}.to_native(native);
  int fd = ::socket(native.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(errno);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&native), len) != 0) {
    // close may overwrite errno, so the bind error is kept first.
    int e = errno;
    ::close(fd);
    return std::unexpected(e);
  }
  return fd;
}

}  // namespace

bool is_plain(std::string_view address) {
  if (address.empty() || address.front() != '/') return false;
  // Bytes of multi-byte characters are all above 0x7F, so they never match.
  return address.find_first_of(" #*?[]{}") == std::string_view::npos;
}

// Returns true when the sender is not among those remembered, which is the caller's cue to warn.
// At most `capacity` senders are kept, so a flood of different addresses cannot grow the list; one
// pushed out counts as new if it comes back.
bool WarnedSenders::insert(const SockAddr& sender) {
  if (std::find(senders_.begin(), senders_.end(), sender) != senders_.end()) return false;
  if (senders_.size() < capacity) {
    senders_.push_back(sender);
  } else {
    // Once the list is full it works as a ring: `next_` marks the slot to overwrite, moves on by
    // one and wraps at `capacity`.
    senders_[next_] = sender;
    next_ = (next_ + 1) % capacity;
  }
  return true;
}

// ---- Loop ------------------------------------------------------------------

Result<std::unique_ptr<Loop>> Loop::make(Setup setup) {
  // Until the Loop exists the descriptor belongs to this function, so each failing path below has
  // to close it before returning.
  auto fd = send_socket(setup.send_host);
  if (!fd) return std::unexpected(Error::from_errno(fd.error()).context("binding the send socket"));
  int flags = ::fcntl(*fd, F_GETFL, 0);
  // deliver sends on the router thread. With O_NONBLOCK a full send buffer makes sendto fail at
  // once instead of holding up all the delays.
  if (flags < 0 || ::fcntl(*fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    int e = errno;
    ::close(*fd);
    return std::unexpected(Error::from_errno(e).context("nonblocking send socket"));
  }
  reach::widen(*fd, router_log());
  // These settings serve only to find the inputs' own ports for the destination table; the
  // constructor builds its own. The input view points into the settings it was made from, so
  // `sync` has to outlive `inputs`.
  const SyncState sync = SyncState::from_config(setup.config);
  const Applying inputs = Applying::make(sync.applying_from());
  if (!setup.host) setup.host = ovanti_platform::host::system_host();
  dest_table::Settings settings;
  settings.dests = routing::dest_rows(setup.config.dest);
  // A listen port of 0 in the setup means none was given, and the configured one is used.
  settings.listen_port = setup.listen_port ? setup.listen_port : setup.config.osc.listen_port;
  settings.input_ports = own_ports(inputs);
  settings.device_timeout = std::chrono::milliseconds(setup.config.osc.device_timeout_ms);
  auto table = dest_table::Router::from_config(settings, dest_table::Env{setup.host, router_log()});
  if (!table) {
    ::close(*fd);
    return std::unexpected(table.error());
  }
  // From here the Loop owns the descriptor and closes it in its destructor.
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
  // An aliasing pointer: it points at one element of the news array but shares ownership of the
  // whole SharedIo, which therefore stays alive as long as the outputs hold it.
  shared.device_news = std::shared_ptr<news::News>(io, &io->news[0]);
  return std::make_unique<MidiOutputs>(midi_out::link_timeline(), std::move(shared), config.link.quantum);
}
}  // namespace

// The initialisers read setup_ and not the parameter, which has been moved from by then. Members
// are initialised in their declaration order, so setup_ has to be declared before those built from
// it, and opened_ before midi_outputs_, which is made from it.
Loop::Loop(Setup setup, dest_table::Router router, int send_fd)
    : setup_(std::move(setup)),
      router_(std::move(router)),
      sync_(std::make_shared<SyncState>(SyncState::from_config(setup_.config))),
      dests_(setup_.config.dest),
      ports_(std::move(setup_.ports)),
      engine_(std::move(setup_.engine)),
      opened_(setup_.console && setup_.console->opened ? setup_.console->opened
                                                       : shared_io::SharedIo::make()),
      midi_outputs_(setup_.midi_outputs ? std::move(setup_.midi_outputs) : midi_outputs_for(setup_.config, opened_, setup_.midi_backend)),
      max_packet_(setup_.config.osc.max_packet),
      listen_port_(setup_.listen_port ? setup_.listen_port : setup_.config.osc.listen_port),
      send_fd_(send_fd),
      last_status_(Clock::now()),
      report_clock_(Clock::now()),
      wanted_(setup_.wanted ? setup_.wanted : std::make_shared<steady::Wanted>()) {
  // An engine passed in through the setup is used as it is; just the one made here is tied to the
  // shared surfaces and video side.
  if (!engine_) {
    engine_ = std::make_unique<Engine>(opened_->surfaces);
    engine_->set_video(opened_->video_live);
  }
  // The default beat source, used when the setup brings none, reads the link timeline afresh on
  // each call and gives nothing while there is no snapshot.
  if (!setup_.beat) {
    setup_.beat = [source = midi_out::link_timeline(),
                   quantum = setup_.config.link.quantum](Instant at) -> std::optional<layers::switching::LinkReport> {
      const auto snap = source();
      if (!snap) return std::nullopt;
      // The host clock's microseconds plus the snapshot's offset give the session time, which is
      // what beat_at expects.
      const std::int64_t session = snap->clock.micros(at) + snap->offset;
      // Tempo is 60,000,000 µs per minute divided by the µs per beat: 500,000 µs per beat gives
      // 120. A length of zero is reported as tempo 0 rather than dividing by it.
      const double per_beat = static_cast<double>(snap->timeline.micros_per_beat);
      return layers::switching::LinkReport{us_of(at), snap->timeline.beat_at(session),
                                           per_beat > 0 ? 60e6 / per_beat : 0.0, quantum, snap->playing};
    };
  }
  // The order matters from here on. The engine needs the settings before its video writes are
  // taken, and inputs_changed comes last because it hands the audio side a mix and monitor
  // composed from those settings.
  engine_->set_sync(*sync_);
  for (const RouteWrite& w : engine_->take_video_writes()) write_route(w);
  set_audio_outs();
  prepare_dest_rules();
  opened_->video_live->set_aligned(sync_->aligned_ms());
  midi_outputs_->sync(dests_);
  sync_hosts();
  sync_rtp();
  inputs_changed(Clock::now());
}

Loop::~Loop() {
  ports_.reset();
  if (send_fd_ >= 0) ::close(send_fd_);
}

std::vector<ovanti_tape::Read> Loop::readers() const {
  using ovanti_base::Duration;
  // The position in this list is the timing class returned by timing_class: 0 for engine and
  // monitor, 1 for td and devices that follow the music, 2 for the other devices. Changing the
  // order or number here means changing that function and the loops that count to 3.
  return {sync_->read(0), sync_->read(1), sync_->read(2)};
}

// Finds the channel's tape by its key, making one on first use. Don't keep the reference across a
// call that may add or erase tapes, since tapes_ can move its elements then.
Loop::Tape& Loop::tape_of(std::uint32_t key) {
  for (Tape& t : tapes_) {
    if (t.key == key) return t;
  }
  auto specs = readers();
  tapes_.push_back(Tape{key, ovanti_tape::signal::SignalTape<Unit>(specs, 64, 65536)});
  return tapes_.back();
}

// The earliest moment at which the loop has timed work. turn sleeps no longer than this, so a new
// kind of timed work has to be considered here or it may start late by as much as the longest
// wait.
std::optional<Instant> Loop::next_due() const {
  std::optional<Instant> best;
  auto consider = [&](std::optional<Instant> t) {
    if (t && (!best || *t < *best)) best = t;
  };
  if (armed_) consider(armed_->due);
  for (const Tape& t : tapes_) {
    if (auto ns = t.tape.next_due()) consider(ovanti_time::HostTime{*ns}.instant());
  }
  // Empty times are passed in freely: `consider` skips them, and with nothing due the result stays
  // empty.
  consider(engine_->swap_due());
  consider(opened_->mesh->next_due());
  // States held back by the coalescing go out when it ends.
  if (states_dirty_ && states_at_) consider(*states_at_ + states_coalesce);
  return best;
}

// The acquire load pairs with the release store in Hub::stop. The flag is looked at between turns,
// and the unpark there ends a wait early, so stopping need not last a full wait.
void Loop::run(const std::atomic<bool>& stop) {
  report_clock_ = Clock::now();
  // Publishes the wanted flags once before the first turn, which may begin by sleeping.
  follow_steady(Clock::now());
  while (!stop.load(std::memory_order_acquire)) turn();
}

// One pass of the router: wait for work or a due time, take in commands and signals, release what
// is due, send it, then do the follow-up work for audio, console and logs. `longest` bounds the
// sleep, and so how late the polled sources are looked at.
void Loop::turn(Clock::duration longest) {
  Instant now = Clock::now();
  // Plug-in parameter writes held back by a full queue are offered again soon.
  if (binds_.backlog()) longest = std::min<Clock::duration>(longest, 1ms);
  // With `longest` at 100 ms, something due in 7 ms gives a 7 ms wait, and something 3 ms overdue
  // gives 0, which skips the sleep altogether.
  Clock::duration wait = longest;
  if (auto due = next_due()) wait = std::clamp<Clock::duration>(*due - now, Clock::duration::zero(), longest);

  std::optional<shared_io::Heard> heard_item;
  std::optional<osc_in::Tagged> tagged;
  std::optional<osc_in::Inbound> inbound;
  std::optional<RouterCmd> cmd;
  std::optional<resolve::Batch> batch;
  // Takes a single item from the first queue that has one and stops there, so at most one of the
  // five holders above is filled per call. Items left behind are met further down or in the next
  // turn, which does not sleep while something can be taken.
  auto take = [&] {
    if ((heard_item = opened_->mesh->try_heard())) return true;
    if ((tagged = setup_.tagged.try_recv())) return true;
    if ((inbound = setup_.inbound.try_recv())) return true;
    if (setup_.console && (cmd = setup_.console->commands.try_recv())) return true;
    if ((batch = setup_.resolved.try_recv())) return true;
    return false;
  };
  // The queues are tried before sleeping, so work already waiting costs no wait. After the wake
  // nothing may be found, and that is normal: a deadline, a generated signal or a replayed one can
  // also be the reason, and those are looked at further down.
  if (!take() && wait > Clock::duration::zero()) {
    setup_.wake->park_for(wait);
    take();
  }
  // The earlier reading may be a whole wait old. Using it would miss a switch that came due during
  // the sleep.
  now = Clock::now();

  if (cmd) command(std::move(*cmd), now);
  if (batch) apply_resolved(std::move(*batch));
  // Held-back work and a changed recorder are taken up before the signals, so a take that has just
  // started gets this turn's messages too.
  retry_held();
  follow_recorder();
  if (inbound) this->inbound(*inbound, now);
  auto handle_tagged = [&](const osc_in::Tagged& t) {
    Instant at = Clock::now();
    // A switch due by now is put in force before the message is looked at, and before by_key,
    // because the switch replaces inputs_ and with it the positions by_key returns.
    switch_by(at);
    auto input = inputs_.by_key(t.key);
    // A message whose port key belongs to no current input is dropped, as is one without a sender.
    if (t.from && input) net(*t.from, t.message, input, at);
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
    // The buffer is a member so that its storage is reused from turn to turn.
    generated_.clear();
    setup_.generated(generated_);
    for (const Generated& g : generated_) {
      // A signal stamped before now is handled at its stamp.
      Instant at = Clock::now();
      const Instant stamped = ovanti_time::HostTime{g.host_ns}.instant();
      // A stamp can only move the signal earlier: one in the future is handled as of now, and a
      // stamp of 0 means none was given.
      if (g.host_ns != 0 && stamped < at) at = stamped;
      switch_by(at);
      // A signal can be handled after a switch though it was made before it. With the switch's
      // line at 1000 ms and a stamp of 998 ms, by_left can send it through the settings left
      // behind. They are swapped in for this one signal and swapped back; nothing in between may
      // call switch_by, which replaces left_.
      if (left_ && by_left(left_->edge, at, Clock::now())) {
        swap_left();
        generated(g.message, at);
        swap_left();
        continue;
      }
      generated(g.message, at);
    }
  }
  // Plain replayed messages go first; the keyed queue is asked only when the plain one is empty,
  // so no item is taken and then lost. The bound keeps a fast replay from holding up the rest of
  // the turn.
  for (std::size_t n = 0; n < osc_in::queue_capacity; ++n) {
    auto plain = setup_.replayed.try_recv();
    auto keyed = plain ? std::nullopt : setup_.replayed_keyed.try_recv();
    if (!plain && !keyed) break;
    const Instant at = Clock::now();
    switch_by(at);
    if (plain) replayed(*plain, std::nullopt, at);
    else replayed(keyed->message, keyed->key, at);
  }
  if (heard_item) heard(*heard_item, Clock::now());
  while (auto more = opened_->mesh->try_heard()) heard(*more, Clock::now());
  if (setup_.console) {
    while (auto more = setup_.console->commands.try_recv()) command(std::move(*more), Clock::now());
  }
  // Handling the signals took time, so the clock is read again. The switch check is needed here as
  // well, because a turn without signals would otherwise pass the line unnoticed.
  now = Clock::now();
  switch_by(now);
  // The settings left behind by a switch are kept only while left_gone says a late signal may
  // still need them.
  if (left_ && left_gone(left_->edge, now)) left_.reset();
  // Action states and released signals both fill the queues that deliver empties, so both come
  // before it. What is queued after deliver waits for the next turn.
  follow_action_states(now);
  release_all(Clock::now());
  deliver();
  // The pending follows of the mix and the monitor run after deliver, so composing plans does not
  // delay outgoing packets.
  if (mix_follow_pending_) mix_follows();
  if (monitor_follow_pending_) monitor_follows();
  // Devices that have gone quiet past their time-out leave the table here. Each one triggers the
  // same refresh as a new registration, so the RTP targets stop including it.
  for (const std::string& name : router_.prune(now)) {
    logger::info(hub_target, "device {} timed out", name);
    registration_changed();
  }
  opened_->mesh->follow(now);
  follow_steady(now);
  engine_turn(now);
  binds_.retry();
  if (auto said = binds_.report(now); said && setup_.console && setup_.console->tap)
    setup_.console->tap->control(event::PluginParams{std::move(said->heard), std::move(said->waiting)});
  if (ports_) {
    // A wish the ports could not take earlier is offered again and forgotten once it is accepted.
    if (ports_wanted_ && ports_->follow(*ports_wanted_, now)) ports_wanted_.reset();
    (void)ports_->retry(now);
  }
  // The time really elapsed is passed on, not a nominal second, so the printed rates stay right
  // when a turn runs long.
  if (now - report_clock_ >= 1s) {
    out_follows();
    DropCounts drops;
    // The receive side counts on other threads. Relaxed loads are enough, since these are plain
    // totals and no other data depends on them.
    if (setup_.drops) {
      drops = {setup_.drops->malformed.load(std::memory_order_relaxed),
               setup_.drops->overflow.load(std::memory_order_relaxed),
               setup_.drops->kernel.load(std::memory_order_relaxed)};
    }
    report(now - report_clock_, drops);
    report_clock_ = now;
  }
  if (status_dirty_ || now - last_status_ >= 1s) publish_status(now);
  if (setup_.console && now - seen_at_ >= 500ms) publish_seen(now);
}

void Loop::publish_seen(Instant now) {
  // Moved before the check for observers, so with nobody looking the question is still asked no
  // more than twice a second.
  seen_at_ = now;
  if (!setup_.console->tap->observed()) return;
  event::SeenAddrs changes = seen_.changes(now);
  if (!changes.changed.empty() || !changes.evicted.empty()) setup_.console->tap->control(std::move(changes));
}

// Shows a signal to the console. It must be called only with a console present, as route does,
// because it is used here unchecked. The hub's own protocol addresses are left out.
void Loop::live(const Message& message, const Origin& origin, std::string_view channel, Instant at) {
  if (message.address.starts_with("/zelmor/hub/")) return;
  const std::uint64_t ts = us_of(at);
  const float value = live_value(message.args);
  // The address is noted even when no page is open, so the list of seen addresses does not depend
  // on who was looking. Hub-made signals are marked 2, those from the network or a take 1.
  seen_.note(message.address, ts, value, std::holds_alternative<FromHub>(origin) ? 2 : 1);
  Tap& tap = *setup_.console->tap;
  if (tap.pages() == 0) return;
  if (addr::is_hub_made(message.address)) {
    tap.send(event::Midi{ts, message.address, value, local_id(channel)});
    return;
  }
  const auto& watch = setup_.console->watch;
  // Unlike the hub-made signals above, other addresses reach the pages only when watched by their
  // exact name or through "*". This spares the tap the traffic nobody asked for.
  if (!watch || watch->empty() || (!watch->contains("*") && !watch->contains(message.address))) return;
  std::string src;
  if (const auto* net = std::get_if<FromNet>(&origin)) {
    src = net->sender.to_string();
  } else if (std::holds_alternative<FromHub>(origin)) {
    src = "hub";
  } else {
    src = "take";
  }
  tap.send(event::Osc{ts, message.address, value, std::move(src), local_id(channel)});
}

// Messages of one packet share the same moment, whatever times the packet carries for them. No
// input is claimed yet: net finds it from the address.
void Loop::inbound(const osc_in::Inbound& packet, Instant at) {
  for (const auto& timed : packet.packet.messages()) {
    switch_by(at);
    net(packet.from, *timed.message, std::nullopt, at);
  }
}

// Handles one message from the network. The order counts: hello and bye first, then actions, which
// end here, then the refusal of addresses reserved for the hub, and last the input. `claimed` is
// set when the message came in on an input's own port, and then the address is not consulted.
void Loop::net(const SockAddr& sender, const Message& message, std::optional<std::size_t> claimed, Instant at) {
  ++stats_.in;
  const std::string& address = message.address;
  // Each network message asks for a look at the action states; follow_action_states sends only
  // differences, so asking too often is cheap.
  states_dirty_ = true;
  // Neither bye nor hello returns from the function: both go on through the checks below like
  // other messages.
  if (address == "/zelmor/hub/bye") {
    if (auto name = router_.bye(sender, message.args)) {
      logger::info(hub_target, "device {} said bye", *name);
      registration_changed();
    }
  }
  if (address == "/zelmor/hub/hello") {
    auto known = router_.hello(sender, message.args, at);
    if (!known) {
      // The limit on warnings goes by IP without the port, so a device that keeps trying from new
      // ports shares one limit.
      auto said = stats_.hush.say("hello " + sender.ip.to_string(), at);
      if (said.let_through) {
        logger::warn(hub_target, "bad hello from {}: {}{}", sender.to_string(), known.error().to_string(),
                     said.suffix());
      }
    } else if (*known) {
      // A true result refreshes just the RTP targets. A false one with a name as first argument is
      // handled as a registration, which also sends out the action states again and tells the
      // console.
      sync_rtp();
    } else if (!message.args.empty() && message.args[0].kind() == Kind::Str) {
      auto found = router_.devices().find(std::get<std::string>(message.args[0]));
      if (found != router_.devices().end()) {
        logger::info(hub_target, "device {} registered at {}", found->first, found->second.addr.to_string());
      }
      registration_changed();
    }
    // Repeated hellos are answered too, as long as the name is in the table. The welcome goes to
    // the address the table holds for that name, not to `sender`, and leaves in this turn's
    // deliver.
    if (!message.args.empty() && message.args[0].kind() == Kind::Str) {
      const std::string& name = std::get<std::string>(message.args[0]);
      auto found = router_.devices().find(name);
      if (found != router_.devices().end()) {
        Message welcome("/zelmor/hub/welcome",
                        {Value(static_cast<std::int32_t>(listen_port_)), Value(name), Value(router_.td_ipv4())});
        if (auto bytes = welcome.encode()) queue_bytes(found->second.addr, *bytes);
      }
    }
  }
  constexpr std::string_view action = "/zelmor/action/";
  if (address.starts_with(action)) {
    const std::string_view rest = std::string_view(address).substr(action.size());
    // The "/armed" and "/active" forms are the ones follow_action_states sends out, so they are
    // states rather than orders and stay out of the recording.
    if (setup_.recording && !rest.ends_with("/armed") && !rest.ends_with("/active") &&
        !rest.ends_with("/fire-beat")) {
      // An action that no input claims is still recorded, under an empty channel name.
      const auto input = claimed ? claimed : inputs_.claim(address);
      record_live(message, input ? std::string_view(inputs_.applied.at(*input).name) : std::string_view(),
                  FromNet{sender}, at);
    }
    osc_action(rest, message, at);
    return;
  }
  if (addr::is_refused_from_net(address)) {
    ++stats_.refused;
    // Each refusal is counted, but a sender is warned about once while it is remembered, so a
    // steady stream cannot flood the log.
    if (stats_.warned.insert(sender) && logger::enabled(logger::Level::Warn, hub_target)) {
      logger::warn(
          hub_target,
          "refusing {} from {}: only the hub writes /zelmor/local/, /zelmor/mesh/ and /zelmor/hub/ (but "
          "hello, bye)",
          address, sender.to_string());
    }
    return;
  }
  // A message no input claims ends here without a log line, though it has been counted as
  // received.
  auto input = claimed ? claimed : inputs_.claim(address);
  if (!input) return;
  admit(message, FromNet{sender}, *input, at);
}

// Signals made by the hub find their input by the MIDI device or pad in the address.
// "/zelmor/local/midi/keys/..." looks up "keys"; with no match, or with another family, input 0
// takes it.
void Loop::generated(const Message& message, Instant at) {
  ++stats_.in;
  std::optional<std::size_t> input;
  if (auto device = device_segment(message.address, "/zelmor/local/midi/")) {
    input = inputs_.by_midi(*device);
  } else if (auto pad = device_segment(message.address, "/zelmor/local/pad/")) {
    input = inputs_.by_pad(*pad);
  }
  // admit looks the input up with at(), which throws when it does not exist, so the fallback to 0
  // relies on there being at least one applied input.
  admit(message, FromHub{}, input.value_or(0), at);
}

// Replays a signal through the input it was recorded on when that key still exists. Otherwise the
// input is found as for a live signal: by device, by pad, or for addresses that are not canonical
// by claim, and in the end input 0.
void Loop::replayed(const Message& message, std::optional<std::uint32_t> key, Instant at) {
  ++stats_.in;
  std::optional<std::size_t> input;
  if (key) input = inputs_.by_key(*key);
  if (!input) {
    if (auto device = device_segment(message.address, "/zelmor/local/midi/")) {
      input = inputs_.by_midi(*device);
    } else if (auto pad = device_segment(message.address, "/zelmor/local/pad/")) {
      input = inputs_.by_pad(*pad);
    } else if (!addr::is_canonical(message.address)) {
      input = inputs_.claim(message.address);
    }
  }
  admit(message, FromTake{}, input.value_or(0), at);
}

// The input's entry passes a message as it is, replaces it with a list of others, or yields
// neither, and then it is dropped. Replacements go straight to route and are not admitted again,
// so a rule cannot feed itself.
void Loop::admit(const Message& message, const Origin& origin, std::size_t input, Instant at) {
  auto admitted = inputs_.applied.at(input).entry.admit(message);
  if (std::holds_alternative<zelmor::inputs::admitted::AsIs>(admitted)) {
    route(message, origin, input, at);
  } else if (auto* replaced = std::get_if<zelmor::inputs::admitted::Replaced>(&admitted)) {
    for (const Message& m : replaced->messages) route(m, origin, input, at);
  }
}

// Takes an admitted signal past the console, the recorder, the engine and the live video, then
// onto the channel's tape. Those four act at once; just the copy on the tape is delayed.
void Loop::route(const Message& message, const Origin& origin, std::size_t input, Instant at) {
  constexpr std::string_view action = "/zelmor/action/";
  // Actions from a take are fired again here and go no further. Those from the network were
  // already handled in net.
  if (std::holds_alternative<FromTake>(origin) && message.address.starts_with(action)) {
    osc_action(std::string_view(message.address).substr(action.size()), message, at);
    return;
  }
  // A network address may have a twin that stands in for it on the tape and for the video
  // parameters. Console, recording and engine still get the address as it arrived.
  std::optional<std::string> twin;
  if (std::holds_alternative<FromNet>(origin)) twin = addr::twin(message.address);
  const zelmor::inputs::Applied& entry = inputs_.applied.at(input);
  if (setup_.console) live(message, origin, entry.name, at);
  // Of the canonical addresses only MIDI units and pads are recorded, and the hub's own protocol
  // not at all.
  if (setup_.recording && !message.address.starts_with("/zelmor/hub/") &&
      (!addr::is_canonical(message.address) || takes::midi_unit(message.address) ||
       message.address.starts_with("/zelmor/local/pad/"))) {
    record_live(message, entry.name, origin, at);
  }
  engine_route(message, origin, entry.name, at);
  // Live video parameters bound to the address, whatever the signal's origin.
  if (!message.args.empty() && opened_->video_live->drives_osc()) {
    if (auto value = numeric(message.args[0]))
      opened_->video_live->osc(twin ? *twin : message.address, *value);
  }
  // The tape goes by the channel's key, not its position, so signals already waiting stay with
  // their channel when the list of inputs changes.
  Tape& tape = tape_of(entry.key);
  // The channel's offset is how late its signals arrive: the aligned readers
  // take it off their delay, so they leave at the alignment latency in all.
  tape.tape.upstream().set(ovanti_base::Duration::from_millis(entry.offset_ms));
  const bool replayed = std::holds_alternative<FromTake>(origin);
  // `at` may lie before the present for a stamped signal, so its delay counts from when it was
  // made and not from when it was handled.
  const std::uint64_t stamp = host_ns(at);
  // Copied into the slot, whose buffers a message of the same shape reuses.
  // A full tape counts its own loss, which the report adds.
  tape.tape.write(stamp, ++seq_, [&](Unit& unit) {
    unit.message.address.assign(twin ? *twin : message.address);
    unit.message.args = message.args;
    // Slots are reused, so each field has to be set again. A destination left from the slot's
    // earlier unit would send this signal to that one alone.
    unit.dest.reset();
    unit.replayed = replayed;
  });
  // A signal with no delay for some destinations leaves for them this turn.
  for (std::size_t reader = 0; reader < 3; ++reader) read_due(tape, reader, stamp);
}

// Delivers what this one tape owes a reader up to `host_now`. The reader's number goes along
// because deliver_where picks the destinations by it.
void Loop::read_due(Tape& tape, std::size_t reader, std::uint64_t host_now) {
  tape.tape.read_due(reader, host_now, [&](const Unit& unit, std::uint64_t) { deliver_where(unit, reader); });
}

// Empties the tapes of what is due, merging them per reader. If one tape has a unit due at 10 with
// sequence 5 and another one due at 10 with sequence 4, the second goes first. Reading tape after
// tape instead would mix up the order between channels.
void Loop::release_all(Instant now) {
  const std::uint64_t host_now = host_ns(now);
  // Across channels in due order; signals due together leave in the order
  // they were written, then by channel key.
  for (std::size_t reader = 0; reader < 3; ++reader) {
    while (true) {
      // The search starts over after each unit, since reading moves that tape on to its next one.
      Tape* first = nullptr;
      std::uint64_t first_due = 0, first_seq = 0;
      for (Tape& t : tapes_) {
        const auto due = t.tape.next_due(reader);
        if (!due || *due > host_now) continue;
        // next_slot is used without a check because next_due has just shown that this reader has a
        // unit waiting. The sequence number is counted across all the tapes, which makes it
        // comparable between channels.
        const std::uint64_t seq = t.tape.next_slot(reader)->seq;
        if (!first || *due < first_due ||
            (*due == first_due && (seq < first_seq || (seq == first_seq && t.key < first->key)))) {
          first = &t;
          first_due = *due;
          first_seq = seq;
        }
      }
      if (!first) break;
      first->tape.read_one(reader, [&](const Unit& unit, std::uint64_t) { deliver_where(unit, reader); });
    }
  }
}

// The number is the tape reader that serves a destination, so each belongs to exactly one and gets
// a unit once. A device that is not listed in `follow`, or follows something other than the music,
// is in class 2.
int Loop::timing_class(config::DestKind kind, std::string_view name) const {
  switch (kind) {
    case config::DestKind::engine:
    case config::DestKind::monitor: return 0;
    case config::DestKind::td: return 1;
    case config::DestKind::device: {
      auto f = sync_->follow.find(name);
      return f != sync_->follow.end() && f->second == config::DeviceFollow::music ? 1 : 2;
    }
  }
  return 1;
}

namespace {
// The table and the configuration have separate enums. A kind added to one needs a case here, or
// it is timed like td.
config::DestKind config_kind(dest_table::DestKind k) {
  switch (k) {
    case dest_table::DestKind::engine: return config::DestKind::engine;
    case dest_table::DestKind::td: return config::DestKind::td;
    case dest_table::DestKind::monitor: return config::DestKind::monitor;
    case dest_table::DestKind::device: return config::DestKind::device;
  }
  return config::DestKind::td;
}
}  // namespace

// Makes the queue for an address on first use and keeps messages in the order they were queued.
void Loop::queue_bytes(const SockAddr& to, const Bytes& bytes) { dest_state_[to].push_back(bytes); }

// Queues one unit for the destinations of one reader's timing class. The three readers call this
// separately for the same unit, and the class check keeps a destination from getting it three
// times.
void Loop::deliver_where(const Unit& unit, std::size_t reader) {
  const Message& message = unit.message;
  const dest_table::Origin mode = unit.replayed ? dest_table::Origin::replay : dest_table::Origin::run;
  // An empty list that outlives the calls, so send_to can take its rules by reference when a
  // destination has none.
  static const std::vector<zelmor::inputs::Rule> no_rules;
  // The message is encoded when the first destination needs it, and those bytes are then reused
  // for the others, so a unit nobody receives costs no encoding.
  std::optional<Bytes> encoded;
  bool unencodable = false;
  auto warn_unencodable = [&](const std::string& line) {
    auto said = stats_.hush.say(std::string("unencodable"), Clock::now());
    if (said.let_through) logger::warn(hub_target, "{}{}", line, said.suffix());
  };
  // Returns false only when the message itself cannot be encoded. A rewrite counts as handled even
  // if one of its messages fails, and when no rule applies the plain form is sent.
  auto send_to = [&](const SockAddr& to, const std::vector<zelmor::inputs::Rule>& rules) {
    if (!rules.empty()) {
      if (auto rewritten = zelmor::inputs::rewrite(rules, message.address, message.args)) {
        for (const Message& m : *rewritten) {
          auto bytes = m.encode();
          if (!bytes) {
            warn_unencodable(fmt::format("unencodable rewrite {} → {}: {}", message.address, m.address,
                                         ovanti_osc::types::text(bytes.error())));
            continue;
          }
          queue_bytes(to, *bytes);
        }
        return true;
      }
    }
    if (!encoded) {
      auto bytes = message.encode();
      if (!bytes) {
        warn_unencodable(
            fmt::format("unencodable message {}: {}", message.address, ovanti_osc::types::text(bytes.error())));
        unencodable = true;
        return false;
      }
      encoded = std::move(*bytes);
    }
    queue_bytes(to, *encoded);
    return true;
  };
  // A unit meant for one destination goes there by name, skipping that destination's address
  // filter and rewrites. It still has to be resolved, take OSC, not loop back and be in this
  // reader's class. An unknown name matches nothing and the unit is dropped.
  if (unit.dest) {
    for (const auto& s : router_.statics()) {
      if (s.name != *unit.dest) continue;
      if (!s.sends_osc || !s.resolved || s.loops || !s.addr) return;
      if (timing_class(config_kind(s.kind), s.name) != static_cast<int>(reader)) return;
      send_to(*s.addr, no_rules);
      return;
    }
    return;
  }
  const auto& statics = router_.statics();
  for (std::size_t i = 0; i < statics.size(); ++i) {
    const auto& s = statics[i];
    if (!s.addr || !s.receives(message.address, mode)) continue;
    if (timing_class(config_kind(s.kind), s.name) != static_cast<int>(reader)) continue;
    // The rules are found by position, so dest_rules_ has to be in the order of the statics; the
    // bound covers a list that is shorter.
    if (!send_to(*s.addr, i < dest_rules_.size() ? dest_rules_[i] : no_rules) && unencodable) return;
  }
  for (const auto& [name, device] : router_.devices()) {
    if (!device.receives(message.address)) continue;
    if (timing_class(config::DestKind::device, name) != static_cast<int>(reader)) continue;
    if (!send_to(device.addr, no_rules) && unencodable) return;
  }
}

// Sends what the turn has queued, address by address. A failed or full destination loses this
// turn's packets: each queue is emptied either way, so old signals do not pile up and arrive late.
void Loop::deliver() {
  const Instant now = Clock::now();
  for (auto& [to, queue] : dest_state_) {
    if (queue.empty()) continue;
    if (dest_table::is_midi_addr(to)) {
      // A MIDI destination's output takes the turn's packets whole; a full
      // or stopped one drops them, the queue of an output gone is dropped
      // silently, and the router never waits.
      midi_out::Output* output = midi_outputs_->at(to);
      // The count is taken before the move, because a moved-from queue no longer tells it. The
      // clear below puts the queue back into a known empty state.
      const std::size_t n = queue.size();
      if (output && output->send(std::move(queue))) stats_.out += n;
      queue.clear();
      continue;
    }
    // An address belonging to a resolved configured destination gets a connection of its own,
    // which also keeps the figures shown in its status. Other addresses, those of registered
    // devices, share the one send socket.
    bool configured = false;
    for (const auto& s : router_.statics()) {
      if (s.resolved && s.addr && *s.addr == to) {
        configured = true;
        break;
      }
    }
    bool failed = false;
    // Messages queued in the same turn are packed together into datagrams, with max_packet_ as the
    // size limit.
    for (const Bytes& datagram : bundles::pack(queue, max_packet_)) {
      if (configured) {
        auto& conn = reach_[to];
        if (!conn) conn = std::make_unique<reach::Conn>(to, router_log());
        if (!conn->send(datagram, now)) failed = true;
        continue;
      }
      sockaddr_storage native{};
      socklen_t len = to.to_native(native);
      if (::sendto(send_fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&native), len) >= 0) {
        continue;
      }
      // Kept at once, since the string work below may change errno.
      const int error = errno;
      failed = true;
      // The warning names the device registered at this address, or the address itself when there
      // is none.
      std::string name = to.to_string();
      for (const auto& [n, d] : router_.devices()) {
        if (d.addr == to) name = n;
      }
      auto said = stats_.hush.say("device " + name, now);
      if (said.let_through) {
        // A full send buffer is told apart from a real network error. In both cases the datagram
        // is dropped, not tried again.
        std::string reason = error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS ? "send buffer full; dropped"
                                                                                         : reach::describe(error, to);
        logger::warn(hub_target, "device {} ({}): {}{}", name, to.to_string(), reason, said.suffix());
      }
    }
    // One failed datagram makes the whole round count as a single failure and adds nothing to the
    // messages sent. `out` counts messages, not datagrams: 12 messages in 2 datagrams add 12.
    if (failed) {
      ++stats_.failed_rounds;
    } else {
      stats_.out += queue.size();
    }
    queue.clear();
  }
  // Every queue is empty by now, so this loses no data. It keeps addresses of devices long gone
  // from piling up in the map.
  if (dest_state_.size() >= 65) dest_state_.clear();
}

// Forgetting the states last sent makes them all look new to follow_action_states, so a device
// that has just come in learns every state and not just the next change.
void Loop::registration_changed() {
  action_states_.clear();
  states_dirty_ = true;
  sync_rtp();
  if (setup_.console) {
    setup_.console->tap->control(event::Devices{router_.device_infos()});
  }
}

// Hands the audio side its stream targets and delays. The calls only try; if one is refused the
// whole set is marked pending and retry_held runs it again.
void Loop::sync_rtp() {
  if (!setup_.audio) {
    rtp_pending_ = false;
    return;
  }
  // The static streams first: the program's targets then leave out the
  // addresses that have one of their own.
  const bool statics = setup_.audio->try_statics(
      static_targets(dests_, sync_->crossings, [&](const config::DestConfig& d) {
        std::optional<ovanti_platform::host::IpAddr> ip;
        for (const auto& s : router_.statics()) {
          if (s.name == d.name && s.resolved && s.addr) ip = s.addr->ip;
        }
        return ip;
      }));
  std::vector<RtpTarget> targets = program_targets(router_.statics(), dests_);
  for (const auto& [name, d] : router_.devices()) {
    // Port 0 means the device did not ask for RTP.
    if (d.rtp_port) targets.push_back(SockAddr{d.addr.ip, d.rtp_port});
  }
  const bool program = setup_.audio->try_targets(targets);
  const bool delays = setup_.audio->try_outputs(sync_->follow, sync_->device_delay_ms);
  // The three results are gathered first and joined here, so a refusal of one does not keep the
  // others from being tried.
  rtp_pending_ = !statics || !program || !delays;
}

void Loop::command(RouterCmd cmd, Instant now) {
  states_dirty_ = true;
  // True when a switch has reached its line but has not been put in force. Settings arriving then
  // are newer than the switch's own, so they are put into it; applied directly, they would be
  // overwritten as soon as switch_by runs.
  const bool due_switch = armed_ && armed_->due <= now;
  std::visit(
      [&](auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, command::Sync>) {
          if (due_switch) {
            armed_->sync = c.sync;
          } else if (c.sync) {
            set_sync(c.sync, now);
          }
        } else if constexpr (std::is_same_v<C, command::Dests>) {
          if (due_switch) {
            armed_->dests = c.dests;
          } else if (c.dests) {
            set_dests(*c.dests);
          }
        } else if constexpr (std::is_same_v<C, command::Arm>) {
          // A switch that is already due has to take effect before the new one takes its place, or
          // it would be lost. An empty `armed` then disarms.
          switch_by(now);
          engine_->set_armed(c.armed && c.armed->sync ? c.armed->sync->armed_name : std::nullopt, now);
          armed_ = c.armed;
          if (setup_.audio) {
            auto plans = armed_plans();
            // `arming_` remembers that the worker may hold an armed plan, so that mix_follows
            // knows to take it back later.
            arming_ = plans.has_value();
            if (!setup_.audio->try_arm(plans)) mix_follow_pending_ = true;
          }
        } else if constexpr (std::is_same_v<C, command::Watch>) {
          if (setup_.console) setup_.console->watch = std::move(c.watched);
        } else if constexpr (std::is_same_v<C, command::Resolve>) {
          logger::info(hub_target, "console: re-resolving destinations");
          // Starts a look-up at once, and clears the remembered errors so that the destinations
          // are judged afresh.
          if (setup_.kick) setup_.kick->kick();
          router_.ask_again();
          for (auto& [addr, conn] : reach_) conn->forget_errors();
          if (setup_.audio) (void)setup_.audio->try_forget_static_errors();
          status_dirty_ = true;
        } else if constexpr (std::is_same_v<C, command::Inlet>) {
          binds_.set_inlet(c.slot, std::move(c.inlet));
        } else if constexpr (std::is_same_v<C, command::Param>) {
          // Set by the plane: sent, not reported back as heard.
          (void)binds_.send(c.slot, c.index, c.value);
          engine_->store_param(c.slot, c.index, c.value);
        } else if constexpr (std::is_same_v<C, command::Solo>) {
          // The monitor plan is rebuilt only when the engine returns true.
          if (engine_->set_solo(c.name, c.on)) monitor_follows();
        } else if constexpr (std::is_same_v<C, command::ReleaseDest>) {
          if (engine_->release_output(c.name)) {
            engine_->refresh_surfaces();
            out_follows();
          }
        } else if constexpr (std::is_same_v<C, command::ReleaseInput>) {
          if (engine_->let_go_input(c.name)) {
            engine_->refresh_surfaces();
            mix_follows();
          }
        } else if constexpr (std::is_same_v<C, command::RenameShader>) {
          engine_->rename_shader(c.mix, c.from, c.to);
        } else if constexpr (std::is_same_v<C, command::Gains>) {
          set_gains(c.gains, due_switch, now);
        }
      },
      cmd);
}

// Applies gain changes without a full set_sync, so moving a fader does not rebuild ports, tapes or
// RTP targets.
void Loop::set_gains(const std::vector<command::Gain>& gains, bool due_switch, Instant now) {
  // A switch whose moment has come takes the gains into its own settings.
  if (due_switch) {
    if (!armed_->sync) return;
    // The switch's settings are shared and const, so they are copied, changed and put back instead
    // of being edited under another holder.
    auto next = std::make_shared<SyncState>(*armed_->sync);
    for (const command::Gain& g : gains) put_gain(*next, g);
    armed_->sync = std::move(next);
    return;
  }
  // The settings in force are edited in place once they are the router's
  // own copy (made here, not const); the first edit after new settings
  // makes that copy, and the input view that points into them anew.
  if (!sync_owned_ || sync_.use_count() != 1) {
    sync_ = std::make_shared<SyncState>(*sync_);
    sync_owned_ = true;
    inputs_ = Applying::make(sync_->applying_from());
  }
  auto& sync = const_cast<SyncState&>(*sync_);
  for (const command::Gain& g : gains) put_gain(sync, g);
  engine_->set_gains(sync, gains);
  states_dirty_ = true;
  (void)now;
  mix_follows();
  monitor_follows();
}

// Puts new settings in force. They are shared with whoever sent them, hence the cleared ownership
// mark. The engine gets them before its video writes are taken, and inputs_changed comes after
// sync_ is set because it builds the input view and the delays from it.
void Loop::set_sync(std::shared_ptr<const SyncState> sync, Instant now) {
  sync_ = std::move(sync);
  sync_owned_ = false;
  engine_->set_sync(*sync_);
  for (const RouteWrite& w : engine_->take_video_writes()) write_route(w);
  states_dirty_ = true;
  // The list is moved out before the loop, because write_video appends to video_held_ when the
  // video side is busy, and the loop must not walk a list that is growing.
  std::vector<shared_io::VideoWrite> held = std::exchange(video_held_, {});
  for (const shared_io::VideoWrite& w : held) write_video(w);
  opened_->video_live->set_aligned(sync_->aligned_ms());
  inputs_changed(now);
  // A running take is told of the new delays with the moment they began to apply.
  if (recorder_) recorder_->delays(now, sync_->signal_delay_ms, sync_->device_delay_ms);
  sync_rtp();
}

// Writes the video side is too busy to take are kept in order and tried again by retry_held.
void Loop::write_video(const shared_io::VideoWrite& write) {
  if (!opened_->video_live->try_write(write)) video_held_.push_back(write);
}

// Rebuilds what depends on the list of inputs: the view itself, the ports to listen on, the
// readers' delays and the mix. Anything that replaces sync_ for good has to call this, since the
// old view points into the old settings.
void Loop::inputs_changed(Instant now) {
  inputs_ = Applying::make(sync_->applying_from());
  // Maps each own port to its input's key. If two inputs name the same port, the later one in the
  // list gets it.
  std::map<std::uint16_t, std::uint32_t> wanted;
  for (const zelmor::inputs::Applied& a : inputs_.applied) {
    if (a.port) wanted[*a.port] = a.key;
  }
  if (ports_ && !ports_->follow(wanted, now)) ports_wanted_ = std::move(wanted);
  else ports_wanted_.reset();
  auto specs = readers();
  // Existing tapes take the new delays too, so signals already waiting on them are released by the
  // new settings.
  for (Tape& t : tapes_) t.tape.set_specs(specs);
  // The tapes of channels that are gone go once every reader has taken what
  // they held; their losses stay counted in `tape_drops_`.
  std::erase_if(tapes_, [&](const Tape& t) {
    const bool gone = std::ranges::none_of(inputs_.applied,
                                           [&](const zelmor::inputs::Applied& a) { return a.key == t.key; });
    // This is tested only when the inputs change, so a tape that still holds units now stays until
    // a later change finds it drained.
    if (!gone || !t.tape.drained()) return false;
    tape_drops_ += t.tape.dropped();
    return true;
  });
  mix_follows();
  monitor_follows();
}

// Replaces the configured destinations. The table takes the list first and may refuse it; then the
// old destinations and what was built from them stay in use.
void Loop::set_dests(const std::vector<config::DestConfig>& dests) {
  action_states_.clear();
  states_dirty_ = true;
  auto left = router_.set_statics(routing::dest_rows(dests));
  if (!left) {
    logger::warn(hub_target, "destinations not applied: {}", left.error().to_string());
    return;
  }
  dests_ = dests;
  // The rules follow the table's new order, so this has to run before anything is delivered under
  // the new list.
  prepare_dest_rules();
  midi_outputs_->sync(dests_);
  set_audio_outs();
  // Addresses no longer in use lose their connection and whatever was still queued for them.
  for (const SockAddr& gone : *left) {
    reach_.erase(gone);
    dest_state_.erase(gone);
  }
  sync_hosts();
  sync_rtp();
  out_follows();
  status_dirty_ = true;
}

// Adds one entry per static destination, an empty one where there are no rewrites, so that
// positions match router_.statics().
void Loop::prepare_dest_rules() {
  dest_rules_.clear();
  for (const auto& s : router_.statics()) {
    std::vector<zelmor::inputs::Rewrite> rewrites;
    for (const dest_table::Rewrite& r : s.rewrites.rules) {
      rewrites.push_back(zelmor::inputs::to_rewrite(config::Rewrite{r.from, r.to, r.range, r.keep}));
    }
    dest_rules_.push_back(zelmor::inputs::rules_of(rewrites));
  }
}

// Gives the resolver the current list of host names. The lock is only tried, because the resolver
// may be holding it; a refusal leaves the work to retry_held.
void Loop::sync_hosts() {
  if (!setup_.hosts) return;
  std::vector<dest_table::HostQuery> list = router_.static_hostnames();
  auto guard = setup_.hosts->try_lock();
  if (!guard) {
    hosts_pending_ = true;
    return;
  }
  // Compared before the new list is moved in, so an unchanged list causes no needless look-up.
  const bool changed = **guard != list;
  **guard = std::move(list);
  // The lock is let go before the kick, so the resolver it wakes does not find the list still
  // locked.
  guard.reset();
  hosts_pending_ = false;
  // New names are looked up at once rather than at the next pass.
  if (changed && setup_.kick) setup_.kick->kick();
}

// Takes the answers of the resolver. The log gets a line when a destination moves, starts to fail
// or recovers, not for each repeated answer.
void Loop::apply_resolved(resolve::Batch batch) {
  bool changed = false;
  for (resolve::Resolved& r : batch) {
    const dest_table::StaticDest* before = nullptr;
    for (const auto& s : router_.statics()) {
      if (s.name == r.name) {
        before = &s;
        break;
      }
    }
    // An answer for a host the destination no longer has finds nothing.
    if (before && (before->midi || before->host != r.host)) before = nullptr;
    // Copied now because `before` points into the table that set_lookup is about to change, and
    // the log lines below need the earlier state.
    const std::optional<reach::Lookup> was = before ? std::optional(before->lookup) : std::nullopt;
    const std::string host = before ? before->host : std::string();
    if (!before) {
      status_dirty_ = true;
      continue;
    }
    if (auto moved = router_.set_lookup(r.name, r.host, r.addr)) {
      logger::info(hub_target, "destination {} now at {}", r.name, moved->to_string());
      changed = true;
    } else if (r.addr) {
      // Same address as before: worth a line only if the last look-up had failed.
      if (was == reach::Lookup::failed) logger::info(hub_target, "destination {} resolves again", r.name);
    } else if (was != reach::Lookup::failed) {
      // Once per failure run: a destination already not resolving is warned
      // about again only after it resolves or is asked again.
      logger::warn(hub_target, "destination {}: {} doesn't resolve; retrying every {} s", r.name, host, 5);
    }
    status_dirty_ = true;
  }
  // The RTP targets hold addresses, so they are made again, once for the whole batch.
  if (changed) sync_rtp();
}

// Tries again what an earlier turn had to put off because another thread held the lock.
void Loop::retry_held() {
  if (setup_.console) {
    shared_io::Present& ports = opened_->present[1];
    // The generation shows without a lock whether the list changed. The number stored is the one
    // that came with the list, so a change that slips in between is noticed next turn.
    if (present_generation_ != ports.generation()) {
      if (auto got = ports.try_get()) {
        present_generation_ = got->first;
        present_ports_ = std::move(got->second);
      }
    }
  }
  if (!video_held_.empty()) {
    std::vector<shared_io::VideoWrite> held = std::exchange(video_held_, {});
    for (const shared_io::VideoWrite& w : held) write_video(w);
  }
  if (rtp_pending_) sync_rtp();
  if (hosts_pending_) sync_hosts();
  if (out_follow_pending_) out_follows();
}

// Notices when a take starts, stops or is replaced by comparing the shared slot with the recorder
// in use. The pointer is copied and the lock let go before any recording is done.
void Loop::follow_recorder() {
  if (!setup_.recording) return;
  auto slot = setup_.recording->try_lock();
  if (!slot) return;  // busy: next turn
  std::shared_ptr<Recorder> current = **slot;
  slot.reset();
  if (current == recorder_) return;
  recorder_ = std::move(current);
  ports_noted_.clear();
  // An empty slot means recording has stopped; signals still go on updating the held values for
  // the next take.
  if (!recorder_) return;
  const Instant start = recorder_->started();
  // A new take opens with the delays in force and the last value of each held address, all stamped
  // at its start, so that playing it does not depend on what was sent before it began.
  recorder_->delays(start, sync_->signal_delay_ms, sync_->device_delay_ms);
  for (const auto& [address, held] : recorded_a_) recorder_->osc(start, held.first, held.second);
  // Then the controllers' state, so that the take starts where the hands were.
  for (const auto& [origin, message] : seeds_.seed()) {
    if (auto unit = takes::midi_unit(message.address)) note_port(start, unit->device, origin);
    recorder_->osc(start, origin, message);
  }
}

// Writes down once per take which port a MIDI device is on. A device not found among the open
// inputs is not marked as noted, so its next signal tries again.
void Loop::note_port(Instant at, std::string_view device, const takes::Origin& origin) {
  if (!recorder_ || ports_noted_.contains(device)) return;
  // The MIDI inputs open now, as (device, port) rows.
  for (const auto& [name, port] : opened_->present[0].get()) {
    if (name != device) continue;
    recorder_->port(at, origin, port);
    ports_noted_.emplace(device);
    return;
  }
}

// Keeps the state a future take will start from, and writes to the current one if there is one. It
// therefore has to run for live signals even while nothing is being recorded.
void Loop::record_live(const Message& message, std::string_view channel, const Origin& from, Instant at) {
  takes::Origin origin;
  origin.name = local_id(channel);
  if (const auto* net = std::get_if<FromNet>(&from)) origin.addr = net->sender;
  if (auto unit = takes::midi_unit(message.address)) {
    // Every MIDI unit moves the seeds, recording or not; they say whether
    // the take keeps it.
    note_port(at, unit->device, origin);
    // seeds_.unit has to come first in this condition: with recorder_ in front, the seeds would
    // stand still whenever no take is running.
    if (seeds_.unit(unit->device, unit->ump, message, origin) && recorder_) recorder_->osc(at, origin, message);
  } else if (recorder_) {
    recorder_->osc(at, origin, message);
  }
  // Clock signals are made again at replay and actions fire once: neither is held.
  const std::string& address = message.address;
  if (takes::is_skipped(address) || takes::is_event(address) || address.starts_with("/zelmor/action/")) return;
  // Holds just the latest message per address together with where it came from; an address seen
  // before has its entry overwritten.
  auto [it, added] = recorded_a_.try_emplace(address, origin, message);
  if (!added) it->second = {std::move(origin), message};
}

void Loop::heard(const shared_io::Heard& item, Instant now) {
  // The mesh's signals are counted in; routing them by their peer's channel
  // comes with the mesh.
  (void)item, (void)now;
  ++stats_.in;
}

// Publishes who currently wants steady signals, at most once in 100 ms. When the video side is
// busy, steady_at_ is not moved, so the next turn tries again without waiting out the interval.
void Loop::follow_steady(Instant now) {
  if (steady_at_ && now - *steady_at_ < 100ms) return;
  // A busy video side leaves the flags as they are until the next turn.
  std::optional<std::vector<std::string>> names = opened_->video_live->try_names();
  if (!names) return;
  SteadyTakers takers;
  takers.names = std::move(*names);
  takers.router = &router_;
  if (setup_.console) {
    const auto& watch = setup_.console->watch;
    // Watching even one address counts as wanting all of them.
    takers.all = watch && !watch->empty();
  }
  steady::publish(*wanted_, steady::decide(takers));
  steady_at_ = now;
}

// The follows hand the mix worker fresh plans of the sync settings in force
// with the live values laid over them, only trying its locks: a busy one
// leaves the follow pending for the next turn, which builds the plan afresh.
// The plane hears of a changed list of live values whether or not there is
// an audio engine.
void Loop::mix_follows() {
  std::vector<std::pair<std::string, bool>> held = engine_->held_mutes();
  // The plane is told only when the list differs from the one last sent, so calling this often
  // costs no traffic.
  if (held != mix_held_) {
    mix_held_ = held;
    if (setup_.console) setup_.console->tap->control(event::InLive{std::move(held)});
  }
  mix_follow_pending_ = false;
  if (!setup_.audio) return;
  // A switch whose moment has come but that this thread has not put in
  // force yet: the worker plays the switch's own plan.
  if (armed_ && armed_->sync && armed_->due <= Clock::now()) {
    // Playing the current mix here would undo the switch for a moment, since the worker is already
    // past its line. The plan is composed from the switch's settings instead.
    mix_follow_pending_ = !setup_.audio->try_mix(engine_->compose_entering(mix_plan(*armed_->sync)));
    return;
  }
  // With no switch armed, the mix as it will stand on the engine's next
  // firing line is armed for that line, so a swap is heard exactly on it.
  const bool handed = setup_.audio->try_mix(engine_->composed());
  auto plans = armed_plans();
  bool armed = true;
  // `arming_` without plans means that something armed earlier is no longer wanted; the empty plan
  // is sent once to take it back, and after that nothing is sent until there is a plan again.
  if (plans || arming_) {
    arming_ = plans.has_value();
    armed = setup_.audio->try_arm(plans);
  }
  // Either refusal keeps the follow pending, and the next turn composes both again from the state
  // at that time.
  mix_follow_pending_ = !handed || !armed;
}

// Composes the monitor from the settings in force and the live solos. The console hears of the
// soloed names only when they change, with or without an audio side.
void Loop::monitor_follows() {
  monitor_follow_pending_ = false;
  if (setup_.audio && !setup_.audio->try_monitor(engine_->compose_monitor(monitor_plan_with(engine_->plan(), *sync_, *sync_))))
    monitor_follow_pending_ = true;
  std::vector<std::string> soloed = engine_->soloed();
  if (soloed != monitor_names_) {
    monitor_names_ = soloed;
    if (setup_.console) setup_.console->tap->control(event::Soloed{std::move(soloed)});
  }
}

// Also called with each report, about once a second, so changes to the held outputs that no
// command announced get through as well.
void Loop::out_follows() {
  std::vector<std::pair<std::string, bool>> held = engine_->held_outputs();
  if (setup_.audio) out_follow_pending_ = !setup_.audio->try_outputs(held);
  if (held != out_held_) {
    out_held_ = held;
    if (setup_.console) setup_.console->tap->control(event::OutLive{std::move(held)});
  }
}

// Puts an armed switch in force once its line has passed. It is called before each signal, so that
// the signal is routed by the settings of its own moment; with nothing due it returns at once.
void Loop::switch_by(Instant now) {
  if (!armed_ || armed_->due > now) return;
  Switch s = std::move(*armed_);
  // Disarmed before the new settings are applied: they lead to mix_follows, which would otherwise
  // still find a due switch and play an entering plan.
  armed_.reset();
  if (logger::enabled(logger::Level::Debug, hub_target))
    logger::debug(hub_target, "router: vibe switched on its line");
  // Keeps a copy of what routing uses, for signals stamped before the line. The settings pointer
  // goes along because the input view points into those settings and must not outlive them.
  Left left{inputs_, router_.statics(), dest_rules_, sync_, s.due};
  // Destinations come before the settings, as set_sync ends by building the RTP targets from the
  // list of destinations.
  if (s.dests) set_dests(*s.dests);
  if (s.sync) set_sync(s.sync, now);
  left_ = std::move(left);
}

// Exchanges the settings in force with those left behind. It undoes itself, so calling it in pairs
// restores the state. The tapes need the matching delays too, since these are read from sync_.
void Loop::swap_left() {
  if (!left_) return;
  std::swap(inputs_, left_->inputs);
  router_.swap_statics(left_->statics);
  std::swap(dest_rules_, left_->dest_rules);
  std::swap(sync_, left_->sync);
  const auto specs = readers();
  for (Tape& t : tapes_) t.tape.set_specs(specs);
}

// Sends the action states that changed since the last time. After a quiet spell the first change
// goes out at once. With changes at 0, 5 and 12 ms, one set leaves at 0 and the rest together at
// 20 ms.
void Loop::follow_action_states(Instant now) {
  if (!states_dirty_) return;
  // The dirty mark stays set on this way out, which is how next_due knows to wake the loop when
  // the wait is over.
  if (states_at_ && now - *states_at_ < states_coalesce) return;
  states_dirty_ = false;
  states_at_ = now;
  auto states = engine_->states();
  std::vector<Message> made;
  for (const auto& s : states) {
    auto old = std::find_if(action_states_.begin(), action_states_.end(), [&](const auto& o) { return o.name == s.name; });
    // A state not sent before counts as changed in both parts, so an emptied action_states_ sends
    // the whole set.
    if (old == action_states_.end() || old->active != s.active) {
      made.push_back(Message("/zelmor/action/" + s.name + "/active", {Value(static_cast<std::int32_t>(s.active))}));
    }
    if (old == action_states_.end() || old->armed != s.armed) {
      made.push_back(Message("/zelmor/action/" + s.name + "/armed", {Value(static_cast<std::int32_t>(s.armed))}));
    }
  }
  action_states_ = std::move(states);
  for (Message& m : made) {
    // These messages skip the tapes and so leave without delay. Passing through all three classes
    // reaches each destination that accepts the address.
    Unit unit{std::move(m), std::nullopt, false};
    for (std::size_t reader = 0; reader < 3; ++reader) deliver_where(unit, reader);
  }
  if (setup_.console) {
    control::swap::VideoLive snapshot = engine_->video_live();
    if (snapshot != video_sent_) {
      video_sent_ = snapshot;
      setup_.console->tap->control(event::VideoLive{std::move(snapshot)});
    }
  }
}

// Turns the running totals into a warning at most once a minute and, unless turned off, a line of
// figures at each report. The per-report counters are reset at the end even when nothing is
// printed.
void Loop::report(Clock::duration elapsed, DropCounts drops) {
  const std::uint64_t malformed = drops.malformed;
  std::uint64_t tape_drops = tape_drops_;
  std::uint64_t held = 0;
  for (const Tape& t : tapes_) {
    tape_drops += t.tape.dropped();
    // What a tape holds is counted from its slowest reader: with the end at 120 and readers at
    // 120, 118 and 115, it holds 5.
    std::uint64_t oldest = t.tape.end();
    for (const auto& c : t.tape.readers()) oldest = std::min(oldest, c.pos);
    held += t.tape.end() - oldest;
  }
  const std::uint64_t console_drops = setup_.console ? setup_.console->tap->drops() : 0;
  // Positions here, in `labels`, and in stats_.last and stats_.window belong together; a new count
  // has to be added at the same place in each.
  const std::array<std::uint64_t, 9> current{
      malformed,        stats_.failed_rounds, setup_.audio ? setup_.audio->overflows() : 0,
      tape_drops,       console_drops,        stats_.refused,
      stats_.no_action, drops.overflow,       drops.kernel};
  static constexpr std::array<std::string_view, 9> labels{
      "malformed packet(s)",
      "failed send round(s)",
      "audio overflow(s)",
      "delay-line drop(s)",
      "console drop(s)",
      "refused /zelmor/local/… message(s) from the network",
      "/zelmor/action/… message(s) naming no action",
      "packet(s) dropped: the router's input queue was full",
      "packet(s) dropped by the system: the receive buffer was full"};
  for (std::size_t i = 0; i < current.size(); ++i) {
    // Going from 10 to 13 adds 3. A total that fell, say from 10 to 4, was started again, so the
    // whole 4 counts; plain subtraction would wrap around.
    std::uint64_t growth = current[i] >= stats_.last[i] ? current[i] - stats_.last[i] : current[i];
    stats_.window[i] += growth;
    stats_.last[i] = current[i];
  }
  const Instant now = Clock::now();
  // With nothing to tell, last_summary is left alone, so the first loss after a long quiet time is
  // told at the next report, with the period counted from the previous warning.
  if (!stats_.last_summary || now - *stats_.last_summary >= 60s) {
    std::string list;
    for (std::size_t i = 0; i < current.size(); ++i) {
      if (stats_.window[i] == 0) continue;
      if (!list.empty()) list += ", ";
      list += fmt::format("{} {}", stats_.window[i], labels[i]);
    }
    if (!list.empty()) {
      std::string period =
          stats_.last_summary
              ? fmt::format("in the last {} s",
                            std::chrono::duration_cast<std::chrono::seconds>(now - *stats_.last_summary).count())
              : std::string("since start");
      stats_.window.fill(0);
      stats_.last_summary = now;
      logger::warn(hub_target, "hub: {} {} (ovanti-zelmor run --stats shows the per-second counts)", list,
                   period);
    }
  }
  if (!setup_.no_stats) {
    const double seconds = std::chrono::duration<double>(elapsed).count();
    std::string audio;
    if (setup_.audio) {
      const std::uint64_t packets = setup_.audio->packets();
      // The rate uses the growth since the last printed line, and audio_at_print is moved just
      // below for the next one.
      audio = fmt::format(" audio={:.1f}pkt/s audio_ovf={}", static_cast<double>(packets - stats_.audio_at_print) / seconds,
                          setup_.audio->overflows());
      stats_.audio_at_print = packets;
    }
    std::string delay = tape_drops != 0 || held != 0 ? fmt::format(" delayed={} delay_drop={}", held, tape_drops) : "";
    std::string console = setup_.console ? fmt::format(" console_drop={}", console_drops) : "";
    // Gives 0 rather than wrapping around when a total is lower than at the last report.
    auto since_report = [](std::uint64_t now_count, std::uint64_t at_report) {
      return now_count - std::min(now_count, at_report);
    };
    // Present once any packet was dropped for a full queue or buffer.
    std::string in_drops = drops.overflow != 0 || drops.kernel != 0
                               ? fmt::format(" overflow={} kernel_drop={}",
                                             since_report(drops.overflow, stats_.overflow_at_report),
                                             since_report(drops.kernel, stats_.kernel_at_report))
                               : "";
    // The figures mix two kinds: in and out are rates, malformed, overflow and kernel_drop count
    // since the last report, while send_errors, audio_ovf, delay_drop and console_drop are running
    // totals.
    std::string line = fmt::format(
        "devices={} in={:.0f}/s out={:.0f}/s{}{}{} malformed={}{} send_errors={}\n", router_.devices().size(),
        static_cast<double>(stats_.in) / seconds, static_cast<double>(stats_.out) / seconds, audio, delay,
        console, since_report(malformed, stats_.malformed_at_report), in_drops, stats_.failed_rounds);
    if (setup_.print) {
      setup_.print(line);
    } else {
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fflush(stdout);
    }
  }
  stats_.in = 0;
  stats_.out = 0;
  stats_.malformed_at_report = malformed;
  stats_.overflow_at_report = drops.overflow;
  stats_.kernel_at_report = drops.kernel;
}

// Gathers the state of each configured destination for the console and logs the changes. It also
// does upkeep: connections nobody uses are closed and the others are polled for errors.
void Loop::publish_status(Instant now) {
  // The static streams' senders, by address; a busy lock tries again next turn.
  std::map<SockAddr, reach::Reach> audio;
  if (setup_.audio) {
    auto read = setup_.audio->reach_with(now);
    if (!read) {
      // Returns before last_status_ is moved, so the rates of the next successful pass still cover
      // the whole time since the last one.
      status_dirty_ = true;
      return;
    }
    audio = std::move(*read);
  }
  status_dirty_ = false;
  // Kept because the rates below divide by the time between the previous status and this one.
  const Instant previous = last_status_;
  last_status_ = now;
  std::set<SockAddr> resolved;
  for (const auto& s : router_.statics()) {
    if (s.addr) resolved.insert(*s.addr);
  }
  // Drops connections to addresses no destination has any more, for instance after a host name has
  // moved.
  std::erase_if(reach_, [&](const auto& kv) { return !resolved.contains(kv.first); });
  for (auto& [addr, conn] : reach_) conn->poll(now);
  std::vector<reach::DestStatus> rows;
  for (const auto& s : router_.statics()) {
    const reach::Conn* conn = nullptr;
    float rate = 0;
    if (s.addr) {
      auto found = reach_.find(*s.addr);
      if (found != reach_.end()) {
        conn = found->second.get();
        rate = published_a_.of(*s.addr, conn->reach().sent, now, previous);
      }
    }
    std::optional<reach::RtpView> rtp;
    if (s.sends_rtp && s.rtp_port != 0) {
      rtp.emplace().port = s.rtp_port;
      if (s.addr) {
        // The audio side lists its senders by IP with the RTP port, so the OSC port in s.addr is
        // replaced for the search.
        const SockAddr at{s.addr->ip, s.rtp_port};
        if (auto sender = audio.find(at); sender != audio.end()) {
          rtp->rate = published_b_.of(at, sender->second.sent, now, previous);
          rtp->live = sender->second;
        }
      }
    }
    reach::DestStatus row = reach::status(s.view(), conn ? &conn->reach() : nullptr, rtp, now, rate);
    auto prev = stats_.logged.find(row.name);
    const bool prev_warned = prev != stats_.logged.end() && prev->second.second;
    // Look-up failures are already logged by apply_resolved, so these rows stay out of the
    // warnings here.
    const bool quiet = (row.lookup == "failed" && (!row.addr || row.state == "warn")) || row.lookup == "no_host";
    // Remembers whether a warning was really written during this spell of trouble. "sending again"
    // then appears only after such a warning, not after a quiet or held-back one.
    bool warned = prev_warned && (row.state == "warn" || row.state == "error");
    if (row.state == "ok") {
      if (prev_warned) logger::info(hub_target, "destination {}: sending again", row.name);
    } else if (row.state == "warn" || row.state == "error") {
      // A destination that stays in the same state is not warned about again; going from warn to
      // error is a change and is.
      const bool same = prev != stats_.logged.end() && prev->second.first == row.state;
      if (!same && !quiet) {
        auto said = stats_.hush.say("dest " + row.name, now);
        if (said.let_through) {
          warned = true;
          logger::warn(hub_target, "destination {} ({}): {}{}", row.name, row.target, row.detail,
                       said.suffix());
        }
      }
    }
    stats_.logged[row.name] = {row.state, warned};
    rows.push_back(std::move(row));
  }
  // Destinations that are gone are forgotten, so one added later under the same name starts with
  // no history.
  std::erase_if(stats_.logged, [&](const auto& kv) {
    return std::none_of(rows.begin(), rows.end(), [&](const auto& r) { return r.name == kv.first; });
  });
  if (setup_.console && setup_.console->tap->observed())
    setup_.console->tap->send(event::DestStatus{std::move(rows)});
}

// ---- Hub -------------------------------------------------------------------

reach::Log reach_log(std::string_view log_target) {
  return [log_target](reach::LogLevel level, std::string_view line) {
    auto l = level == reach::LogLevel::warn   ? logger::Level::Warn
             : level == reach::LogLevel::info ? logger::Level::Info
                                              : logger::Level::Debug;
    logger::write(l, log_target, line);
  };
}

Hub& Hub::operator=(Hub&& other) noexcept {
  if (this != &other) {
    // The old thread has to be ended first: assigning over a std::thread that is still joinable
    // ends the program.
    stop();
    addr_ = other.addr_;
    osc_unbound_ = std::move(other.osc_unbound_);
    shared_ = std::move(other.shared_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

Hub::~Hub() { stop(); }

// The flag is set before the wake, so the loop finds it when it comes out of its sleep. Calling
// this again, or on a hub that never got a thread, does nothing harmful, since joinable is
// checked.
void Hub::stop() {
  if (shared_) {
    shared_->stop.store(true, std::memory_order_release);
    if (shared_->wake) shared_->wake->unpark();
  }
  if (thread_.joinable()) thread_.join();
}

// Waits for the loop to end without asking it to. The failure is read after the join, which makes
// sure that what the thread wrote is visible here.
Result<void> Hub::join() {
  if (thread_.joinable()) thread_.join();
  if (shared_ && shared_->failure) return std::unexpected(*shared_->failure);
  return {};
}

// Builds the whole hub: queues and ports first, then the Loop, the resolver and last the thread. A
// port that cannot be opened does not fail the call; it is reported through osc_unbound_.
Result<Hub> Hub::spawn(config::Config config, bool no_stats, Options options) {
  (void)config.retain_active(config.mode);
  Setup setup;
  if (options.wake) setup.wake = std::move(options.wake);
  std::shared_ptr<shared_io::SharedIo> opened =
      options.console && options.console->opened ? options.console->opened : shared_io::SharedIo::make();
  // Written back into the console's side, where the Loop's constructor looks for it, so that
  // console, ports and Loop share one set of states.
  if (options.console) options.console->opened = opened;
  // The queues take the wake given in the options, which is why it has to be in the setup before
  // they are made: a push then ends the router's sleep.
  auto [inbound_tx, inbound_rx] = ovanti_rt::locked_queue<osc_in::Inbound>(osc_in::queue_capacity, setup.wake);
  auto [tagged_tx, tagged_rx] = ovanti_rt::locked_queue<osc_in::Tagged>(osc_in::queue_capacity, setup.wake);
  osc_in::Ports::Options port_options;
  port_options.starter = options.start_threads;
  port_options.host = options.bind_host;
  // `retry` reaches the ports through the hub's one list of asks.
  port_options.asks = opened->board.asks();
  auto [ports, bound] =
      osc_in::Ports::open(config.osc.listen_port, inbound_tx, tagged_tx, opened->health, port_options);
  std::optional<std::string> osc_unbound;
  if (!ports->listening(ports->listen_port())) {
    std::optional<osc_in::Health::Note> note = opened->health->of(ports->listen_port());
    osc_unbound = note ? note->text : osc_in::cannot_listen(ports->listen_port(), 0);
  }
  // The port the sockets ended up with is used from here on, since it is the one told to devices
  // in the welcome.
  setup.listen_port = ports->listen_port();
  setup.drops = ports->drops();
  setup.ports = std::move(ports);
  setup.inbound = std::move(inbound_rx);
  setup.tagged = std::move(tagged_rx);
  setup.tagged_tx = tagged_tx;
  setup.console = std::move(options.console);
  if (!options.host) options.host = ovanti_platform::host::system_host();
  setup.host = options.host;
  setup.no_stats = no_stats;
  setup.generated = std::move(options.generated);
  setup.replayed = std::move(options.replayed);
  setup.replayed_keyed = std::move(options.replayed_keyed);
  setup.recording = std::move(options.recording);
  setup.audio = std::move(options.audio);
  setup.wanted = std::move(options.wanted);
  setup.midi_backend = std::move(options.midi_backend);
  setup.send_host = options.bind_host;
  setup.hosts = std::make_shared<resolve::HostList>();
  setup.kick = std::make_shared<resolve::Wake>();
  auto [resolved_tx, resolved_rx] = ovanti_rt::locked_queue<resolve::Batch>(resolve::resolved_capacity, setup.wake);
  setup.resolved = std::move(resolved_rx);
  setup.config = std::move(config);
  // Copies of the shared pointers are taken now because the setup is moved into the Loop below.
  auto wake = setup.wake;
  auto hosts = setup.hosts;
  auto kick = setup.kick;
  auto loop = Loop::make(std::move(setup));
  if (!loop) return std::unexpected(loop.error());

  Hub hub;
  hub.addr_ = bound;
  hub.osc_unbound_ = std::move(osc_unbound);
  hub.shared_ = std::make_shared<Shared>();
  hub.shared_->wake = wake;
  // Points at the flag but owns the whole Shared, so the resolver can go on reading it safely even
  // after the Hub object is gone.
  std::shared_ptr<const std::atomic<bool>> stop(hub.shared_, &hub.shared_->stop);
  if (auto started =
          resolve::start(std::move(resolved_tx), kick, hosts, stop, options.host, options.resolver);
      !started) {
    // The hub runs on without a resolver; destinations given by host name are then not looked up
    // again.
    logger::warn(hub_target, "no hostname re-resolver: {}", started.error().to_string());
  }
  try {
    // The thread owns the Loop, and shares `Shared` with the Hub, so the stop flag and the failure
    // stay valid for as long as either needs them.
    hub.thread_ = std::thread([shared = hub.shared_, loop = std::move(*loop)]() mutable {
      ovanti_base::threads::set_name("ovanti-zelmor router");
      if (!ovanti_rt::realtime()) {
        logger::warn(hub_target, "router: no real-time priority; delays may land a few ms late");
      }
      // Granted or not, the router's lines go through the log thread: it
      // never waits on the log's writer.
      logger::mark_realtime();
      try {
        // An exception must not leave the thread's function, as that would end the program. It is
        // kept as the failure that Hub::join returns.
        loop->run(shared->stop);
      } catch (const std::exception& e) {
        shared->failure = Error(e.what());
      }
      // The Loop is destroyed on its own thread before that ends, so once a join returns, the
      // ports and the send socket are closed.
      loop.reset();
    });
  } catch (const std::system_error& e) {
    // Returning destroys `hub`, whose stop sets the flag that the resolver started above also
    // watches.
    return std::unexpected(Error::from_errno(e.code().value()));
  }
  return hub;
}

Result<Hub> spawn(config::Config config, bool stats, std::shared_ptr<MixWorkerLink> audio,
                  std::optional<ConsoleSide> console, std::shared_ptr<ovanti_rt::Parker> wake,
                  std::shared_ptr<RecorderSlot> recording, ovanti_rt::Receiver<Message> replayed,
                  ovanti_rt::Receiver<Replayed> replayed_keyed, shared_io::Receiver generated) {
  HubOptions options;
  options.replayed = std::move(replayed);
  options.replayed_keyed = std::move(replayed_keyed);
  options.recording = std::move(recording);
  options.audio = std::move(audio);
  // The router needs something to sleep on, so a missing wake is replaced with a new one.
  options.wake = wake ? std::move(wake) : std::make_shared<ovanti_rt::Parker>();
  options.console = std::move(console);
  options.wanted = steady::hub_wanted();
  // The router's turn starts no thread: the OSC ports' receive threads
  // start on the main loop.
  options.start_threads = [](std::function<void()> job) { main_loop::post(std::move(job)); };
  // Every generator's signals come on one channel; a turn takes what one
  // channel holds at most, so that a flood waits for the next turn.
  auto signals = std::make_shared<shared_io::Receiver>(std::move(generated));
  options.generated = [signals](std::vector<Generated>& into) {
    for (std::size_t n = 0; n < shared_io::kSignalCapacity; ++n) {
      auto s = signals->try_recv();
      if (!s) break;
      // A signal without a stamp gets 0, which turn takes to mean that it is handled as of now.
      into.push_back(Generated{s->host_ns.value_or(0), std::move(s->message), std::move(s->source)});
    }
  };
  // This function takes whether to show statistics, Hub::spawn whether to leave them out, hence
  // the negation.
  return Hub::spawn(std::move(config), !stats, std::move(options));
}

}  // namespace zelmor::router

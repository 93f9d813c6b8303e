// The hub: the router loop on its thread with its OSC ports.
#include "ovanti-zelmor/live/router/loop/hub.hpp"

#include "ovanti-rt/realtime.hpp"
#include "ovanti-zelmor/live/router/loop/steady.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/shell/main_loop/main_loop.hpp"
#include "ovanti-zelmor/live/router/loop/loop_common.hpp"

namespace zelmor::router {

using namespace loop_detail;

// ---- Hub -------------------------------------------------------------------

reach::Log reach_log(std::string_view log_target) {
  // The returned function keeps only a view of log_target, so the text behind it must outlive
  // every copy of the function. Levels other than warn and info are logged as Debug.
  return [log_target](reach::LogLevel level, std::string_view line) {
    auto l = level == reach::LogLevel::warn   ? logger::Level::Warn
             : level == reach::LogLevel::info ? logger::Level::Info
                                              : logger::Level::Debug;
    logger::write(l, log_target, line);
  };
}

// The hub's own thread is stopped and joined before its members are replaced, because assigning
// over a joinable std::thread ends the program. The self check keeps a hub assigned to itself from
// stopping its own loop.
Hub& Hub::operator=(Hub&& other) noexcept {
  if (this != &other) {
    stop();
    addr_ = other.addr_;
    osc_unbound_ = std::move(other.osc_unbound_);
    shared_ = std::move(other.shared_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

Hub::~Hub() { stop(); }

// Can be called repeatedly, and does nothing on a moved-from hub. The flag is set before the wake,
// so a parked loop finds it when it wakes, and the join comes last. A failure of the loop is not
// reported here; join() does that.
void Hub::stop() {
  if (shared_) {
    shared_->stop.store(true, std::memory_order_release);
    if (shared_->wake) shared_->wake->unpark();
  }
  if (thread_.joinable()) thread_.join();
}

// Waits for the loop to end by itself, without asking it to stop. The failure is read only after
// the thread is joined, so it can't be read while the router thread is writing it.
Result<void> Hub::join() {
  if (thread_.joinable()) thread_.join();
  if (shared_ && shared_->failure) return std::unexpected(*shared_->failure);
  return {};
}

// Opens the ports, makes the loop, then starts the re-resolver and the router thread. A listen
// port that can't be opened doesn't fail the call: its reason is kept in osc_unbound_. Errors from
// making the loop or its thread are returned.
Result<Hub> Hub::spawn(config::Config config, bool no_stats, Options options) {
  (void)config.retain_active(config.mode);
  Setup setup;
  if (options.wake) setup.wake = std::move(options.wake);
  // The console and the hub must work on the same SharedIo: one the console already opened is
  // used, otherwise a new one is made and stored back in the console.
  std::shared_ptr<shared_io::SharedIo> opened =
      options.console && options.console->opened ? options.console->opened : shared_io::SharedIo::make();
  if (options.console) options.console->opened = opened;
  // This queue, the tagged one and the resolver's are all made with setup.wake, so the wake has to
  // be in place first.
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
    // The note kept for this port is preferred; the general text stands in when there is none.
    std::optional<osc_in::Health::Note> note = opened->health->of(ports->listen_port());
    osc_unbound = note ? note->text : osc_in::cannot_listen(ports->listen_port(), 0);
  }
  // These are read before the ports themselves are moved into the setup.
  setup.listen_port = ports->listen_port();
  setup.drops = ports->drops();
  setup.ports = std::move(ports);
  setup.inbound = std::move(inbound_rx);
  setup.tagged = std::move(tagged_rx);
  setup.tagged_tx = tagged_tx;
  setup.console = std::move(options.console);
  // The default is put into the options as well, since the re-resolver below takes its host from
  // there.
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
  setup.mesh = std::move(options.mesh);
  setup.send_host = options.bind_host;
  setup.hosts = std::make_shared<resolve::HostList>();
  setup.kick = std::make_shared<resolve::Wake>();
  auto [resolved_tx, resolved_rx] = ovanti_rt::locked_queue<resolve::Batch>(resolve::resolved_capacity, setup.wake);
  setup.resolved = std::move(resolved_rx);
  setup.config = std::move(config);
  // Copies are kept because the setup is moved into the loop, while the hub and the re-resolver
  // still need these three.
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
  // This pointer aims at the flag but shares ownership of the whole Shared, so the flag stays
  // valid for the re-resolver even after the hub is gone. It is the same flag that stop() sets.
  std::shared_ptr<const std::atomic<bool>> stop(hub.shared_, &hub.shared_->stop);
  if (auto started =
          resolve::start(std::move(resolved_tx), kick, hosts, stop, options.host, options.resolver);
      !started) {
    // The hub runs on without the re-resolver.
    logger::warn(hub_target, "no hostname re-resolver: {}", started.error().to_string());
  }
  try {
    // The thread holds its own reference to the shared state, so moving the Hub doesn't disturb a
    // running loop.
    hub.thread_ = std::thread([shared = hub.shared_, loop = std::move(*loop)]() mutable {
      ovanti_base::threads::set_name("ovanti-zelmor router");
      if (!ovanti_rt::realtime()) {
        logger::warn(hub_target, "router: no real-time priority; delays may land a few ms late");
      }
      // Granted or not, the router's lines go through the log thread: it
      // never waits on the log's writer.
      logger::mark_realtime();
      // An exception leaving a thread's function would end the program, so it is kept as the
      // failure that join() returns.
      try {
        loop->run(shared->stop);
      } catch (const std::exception& e) {
        shared->failure = Error(e.what());
      }
      // The loop is destroyed on its own thread, so once stop() or join() has joined the thread,
      // the loop is gone too.
      loop.reset();
    });
  } catch (const std::system_error& e) {
    // Leaving here destroys the local hub, whose stop() sets the flag the re-resolver was given.
    return std::unexpected(Error::from_errno(e.code().value()));
  }
  return hub;
}

Result<Hub> spawn(config::Config config, bool stats, std::shared_ptr<MixWorkerLink> audio,
                  std::optional<ConsoleSide> console, std::shared_ptr<ovanti_rt::Parker> wake,
                  std::shared_ptr<RecorderSlot> recording, ovanti_rt::Receiver<Message> replayed,
                  ovanti_rt::Receiver<Replayed> replayed_keyed, shared_io::Receiver generated,
                  std::shared_ptr<mesh::Mesh> mesh) {
  HubOptions options;
  options.mesh = std::move(mesh);
  options.replayed = std::move(replayed);
  options.replayed_keyed = std::move(replayed_keyed);
  options.recording = std::move(recording);
  options.audio = std::move(audio);
  // A wake is made when the caller gives none, so a hub from this function has one for stop() to
  // unpark.
  options.wake = wake ? std::move(wake) : std::make_shared<ovanti_rt::Parker>();
  options.console = std::move(console);
  options.wanted = steady::hub_wanted();
  // The router's turn starts no thread: the OSC ports' receive threads
  // start on the main loop.
  options.start_threads = [](std::function<void()> job) { main_loop::post(std::move(job)); };
  // Every generator's signals come on one channel; a turn takes what one
  // channel holds at most, so that a flood waits for the next turn.
  auto signals = std::make_shared<shared_io::Receiver>(std::move(generated));
  // The receiver is held through a shared_ptr, so copies of this function drain the same channel.
  // It stops at the first empty read, and a signal without a host time gets 0.
  options.generated = [signals](std::vector<Generated>& into) {
    for (std::size_t n = 0; n < shared_io::kSignalCapacity; ++n) {
      auto s = signals->try_recv();
      if (!s) break;
      into.push_back(Generated{s->host_ns.value_or(0), std::move(s->message), std::move(s->source)});
    }
  };
  return Hub::spawn(std::move(config), !stats, std::move(options));
}

}  // namespace zelmor::router

#include "ovanti-zelmor/midi/midi_out/output.hpp"

#include <algorithm>
#include <chrono>

#include "ovanti-base/thread_name.hpp"
#include "ovanti-osc/types.hpp"
#include "ovanti-zelmor/midi/midi_out/clock.hpp"
#include "ovanti-zelmor/midi/midi_out/encode.hpp"
#include "ovanti-zelmor/osc/dest_table/router.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"

namespace zelmor::midi_out {

namespace {

constexpr std::string_view output_target = "zelmor_hub::midi_out";
using Clock = std::chrono::steady_clock;
using zelmor_api::state::MidiOutputState;

MidiProtocol api_protocol(config::MidiProtocol p) {
  return p == config::MidiProtocol::midi2 ? MidiProtocol::midi2 : MidiProtocol::midi1;
}

// Every message of a packet, bundles opened, in order.
template <typename F>
void each_message(const ovanti_osc::types::Packet& packet, F& f) {
  if (const auto* m = std::get_if<ovanti_osc::types::Message>(&packet)) {
    f(*m);
    return;
  }
  for (const auto& inner : std::get<ovanti_osc::types::Bundle>(packet).packets) each_message(inner, f);
}

std::uint64_t fresh_owner() { return shared_io::MidiOutStates::fresh_owner(); }

}  // namespace

// ---- states -----------------------------------------------------------------

std::vector<MidiProtocol> protocols(const std::vector<std::string>& midi1, const std::vector<std::string>& ump,
                                    const std::string& name) {
  std::vector<MidiProtocol> out;
  if (std::ranges::find(midi1, name) != midi1.end()) out.push_back(MidiProtocol::midi1);
  if (std::ranges::find(ump, name) != ump.end()) out.push_back(MidiProtocol::midi2);
  return out;
}

std::vector<MidiOutput> list(midi_io::Backend& backend, const States& states) {
  std::vector<MidiOutput> out = states.get();
  const std::vector<std::string> midi1 = backend.outputs();
  const std::vector<std::string> ump = backend.ump_outputs();
  auto named = [&](const std::string& port) {
    return std::ranges::any_of(out, [&](const MidiOutput& o) { return o.name == port; });
  };
  for (const auto* names : {&midi1, &ump}) {
    for (const std::string& port : *names) {
      if (named(port)) continue;
      MidiOutput entry;
      entry.name = port;
      entry.state = MidiOutputState::available;
      entry.protocols = protocols(midi1, ump, port);
      out.push_back(std::move(entry));
    }
  }
  return out;
}

SockAddr addr(std::string_view dest) { return dest_table::midi_addr(dest); }

// ---- the port ---------------------------------------------------------------

Port::Port() { words_.reserve(64); }

void Port::install(std::unique_ptr<midi_io::OutPort> out, bool ump) {
  out_ = std::move(out);
  ump_ = ump;
  connections_seen_ = 0;
}

bool Port::reconnected() {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock() || !out_) return false;
  const std::uint64_t now = out_->connections();
  if (now == connections_seen_) return false;
  connections_seen_ = now;
  return true;
}

void Port::write_to(std::span<const std::uint8_t> bytes) {
  if (!out_ || bytes.empty()) return;
  ovanti_base::Result<void> wrote;
  if (ump_) {
    words_.clear();
    to_packets(bytes, words_);
    if (words_.empty()) return;
    wrote = out_->write_words(words_);
  } else {
    wrote = out_->write(bytes);
  }
  if (!wrote) logger::debug(output_target, "midi out: {}", wrote.error().to_string());
}

void Port::write_words(std::span<const std::uint32_t> words) {
  if (!out_ || words.empty()) return;
  if (!ump_) {
    logger::debug(output_target, "midi out: {}", "a MIDI 1.0 port takes no packets");
    return;
  }
  if (auto wrote = out_->write_words(words); !wrote)
    logger::debug(output_target, "midi out: {}", wrote.error().to_string());
}

void Port::write_pending() {
  // Ticks the clock queued before it saw the port's newest connection were
  // timed for the device that went: the one there now starts from Song
  // Position and Start on a bar, once the clock has seen it.
  const bool seen = !out_ || out_->connections() == connections_seen_;
  while (auto tick = ticks_.second.pop()) {
    pending_.fetch_sub(1, std::memory_order_relaxed);
    if (!seen) continue;
    const std::uint8_t bytes[3] = {tick->status, tick->data1, tick->data2};
    write_to(std::span<const std::uint8_t>(bytes, std::min<std::size_t>(tick->length, 3)));
  }
}

bool Port::push(const ovanti_link_midi::Tick& tick) {
  ovanti_link_midi::Tick copy = tick;
  if (ticks_.first.push(std::move(copy))) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  pending_.fetch_add(1, std::memory_order_relaxed);
  return true;
}

void Port::flush_ticks() {
  while (pending() > 0) {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return;  // the holder writes them before it lets go
    write_pending();
  }
}

// ---- one output -------------------------------------------------------------

struct Output::Run {
  std::string dest;
  config::MidiPort setting;
  Shared shared;
  std::uint64_t owner = 0;
  std::shared_ptr<Port> port;
  std::pair<ovanti_rt::Producer<Batch>, ovanti_rt::Consumer<Batch>> queue = ovanti_rt::spsc<Batch>(kQueued);
  std::pair<news::Wake::Sender, news::Wake::Receiver> wake = news::Wake::channel();
  std::atomic<bool> stop{false};
  std::atomic<bool> data_done{false};
  std::atomic<bool> clock_done{true};
};

namespace {

// The data thread: opens the port (retrying while it fails), then encodes
// every batch and writes it.
class DataThread {
 public:
  explicit DataThread(Output::Run& run)
      : run_(run),
        encoder_(run.setting.clock == config::MidiClock::thru),
        encoder2_(run.setting.clock == config::MidiClock::thru),
        backoff_(std::chrono::seconds(1), true) {
    bytes_.reserve(256);
    words_.reserve(64);
  }

  void operator()() {
    midi_io::Backend& backend = *run_.shared.backend;
    announces_ = backend.on_ports_changed(run_.wake.first);
    if (run_.shared.device_news) run_.shared.device_news->subscribe(run_.wake.first);
    seen_changes_ = changes();
    while (!run_.stop.load(std::memory_order_acquire)) {
      write_ticks();
      const bool closed = !is_open();
      if (closed) maybe_try(backend);
      wait(closed);
      if (run_.stop.load(std::memory_order_acquire)) break;
      take_batches();
    }
    run_.shared.states->remove(run_.dest, run_.owner);
  }

 private:
  std::uint64_t changes() {
    return run_.shared.backend->port_changes() + (run_.shared.device_news ? run_.shared.device_news->count() : 0);
  }

  bool is_open() {
    std::lock_guard lock(run_.port->mutex());
    return run_.port->open();
  }

  // Writes under the port's lock what `write` gives it, then the pending
  // bytes; the clock's ticks go after, outside the lock.
  template <class Write>
  void write_then_ticks(Write write) {
    {
      std::lock_guard lock(run_.port->mutex());
      write(*run_.port);
      run_.port->write_pending();
    }
    run_.port->flush_ticks();
  }

  void write_ticks() {
    write_then_ticks([](Port&) {});
  }

  bool midi2() const { return run_.setting.protocol == config::MidiProtocol::midi2; }

  void maybe_try(midi_io::Backend& backend) {
    const auto now = Clock::now();
    if (run_.shared.asks) {
      const retry::Since since = run_.shared.asks->since(backoff_.cursor, retry::MidiOut{run_.dest});
      if (since != retry::Since::Nothing) {
        backoff_.heed(since, now);
        run_.shared.states->clear_paused(run_.dest, run_.owner);
      }
    }
    bool now_ok = true;
    if (missing_ && announces_) now_ok = announced_;
    else if (backoff_.failing()) now_ok = backoff_.may_try(now);
    if (!now_ok) return;
    announced_ = false;
    attempt(backend, now);
  }

  void attempt(midi_io::Backend& backend, Clock::time_point now) {
    const std::string& wanted = run_.setting.port;
    const bool is_virtual = run_.setting.is_virtual;
    std::unique_ptr<midi_io::OutPort> out;
    std::string name = wanted;
    std::string error;
    std::vector<std::string> listed;
    std::vector<std::string> midi1_names, ump_names;
    if (is_virtual) {
      auto made = midi2() ? backend.create_virtual_ump(wanted) : backend.create_virtual(wanted);
      if (made) out = std::move(*made);
      else error = made.error().to_string();
    } else {
      auto opened = midi2() ? backend.open_ump_output(wanted) : backend.open_output(wanted);
      midi1_names = backend.outputs();
      ump_names = backend.ump_outputs();
      listed = midi2() ? ump_names : midi1_names;
      if (opened) {
        name = opened->first;
        out = std::move(opened->second);
      } else {
        error = opened.error().to_string();
      }
    }
    MidiOutputState state = MidiOutputState::open;
    if (!out) {
      const bool listed_here = std::ranges::any_of(
          listed, [&](const std::string& port) { return port == wanted || midi_io::name_matches(port, wanted); });
      state = is_virtual || listed_here ? MidiOutputState::failed : MidiOutputState::missing;
    }
    missing_ = state == MidiOutputState::missing;
    if (out || (missing_ && announces_)) backoff_.recovered();
    else backoff_.failed(now);

    if (!out && error != last_logged_) {
      logger::warn(output_target, "midi out {}: {}{}", run_.dest, error,
                   is_virtual ? "" : "; trying again while it is missing");
      last_logged_ = error;
    } else if (out) {
      logger::info(output_target, "midi out {}: playing on {}", run_.dest, name);
      last_logged_.clear();
    }

    MidiOutput entry;
    entry.name = name;
    entry.virtual_ = is_virtual;
    entry.dest = run_.dest;
    entry.state = state;
    if (!out) entry.error = retry::said(error, backoff_.paused);
    entry.paused = backoff_.paused;
    if (is_virtual) {
      if (out) entry.protocols = {api_protocol(run_.setting.protocol)};
    } else {
      entry.protocols = protocols(midi1_names, ump_names, name);
    }
    run_.shared.states->put(run_.dest, run_.owner, std::move(entry));

    if (out) {
      {
        std::lock_guard lock(run_.port->mutex());
        run_.port->install(std::move(out), midi2());
        run_.port->write_pending();
      }
      run_.port->flush_ticks();
    }
  }

  void wait(bool closed) {
    // Woken by a batch, a port change, a retry ask or the release; the
    // back-off's next try is the only timeout.
    std::chrono::nanoseconds timeout = std::chrono::hours(1);
    if (closed && backoff_.failing() && !backoff_.paused && !(missing_ && announces_)) {
      timeout = std::max<std::chrono::nanoseconds>(backoff_.next - Clock::now(), std::chrono::nanoseconds(0));
    }
    if (closed && run_.shared.asks && !asks_subscribed_) {
      run_.shared.asks->news().subscribe(run_.wake.first);
      asks_subscribed_ = true;
    }
    run_.wake.second.wait_for(timeout);
    const std::uint64_t now_changes = changes();
    if (now_changes != seen_changes_) {
      announced_ = true;
      seen_changes_ = now_changes;
    }
  }

  void take_batches() {
    bytes_.clear();
    words_.clear();
    bool any = false;
    auto encode = [&](const ovanti_osc::types::Message& m) {
      if (midi2()) encoder2_.message(m, words_);
      else encoder_.message(m, bytes_);
    };
    while (auto batch = run_.queue.second.pop()) {
      any = true;
      for (const std::vector<std::uint8_t>& packet : *batch) {
        auto parsed = ovanti_osc::wire::parse(packet);
        if (!parsed) continue;
        each_message(*parsed, encode);
      }
    }
    if (!any) return;
    if (!midi2() && !bytes_.empty()) write_then_ticks([&](Port& port) { port.write_to(bytes_); });
    else if (midi2() && !words_.empty()) write_then_ticks([&](Port& port) { port.write_words(words_); });
  }

  Output::Run& run_;
  Encoder encoder_;
  Encoder2 encoder2_;
  std::vector<std::uint8_t> bytes_;
  std::vector<std::uint32_t> words_;
  retry::Backoff backoff_;
  bool announces_ = false;
  bool missing_ = false;
  bool announced_ = false;
  bool asks_subscribed_ = false;
  std::uint64_t seen_changes_ = 0;
  std::string last_logged_;
};

}  // namespace

std::unique_ptr<Output> Output::open(const std::string& dest, const config::MidiPort& setting, const Shared& shared,
                                     ovanti_link_midi::Source timeline, double quantum) {
  std::unique_ptr<Output> output(new Output());
  output->setting_ = setting;
  output->port_ = std::make_shared<Port>();
  auto run = std::make_shared<Run>();
  run->dest = dest;
  run->setting = setting;
  run->shared = shared;
  run->owner = fresh_owner();
  run->port = output->port_;
  output->run_ = run;
  shared.states->adopt(dest, run->owner);
  try {
    output->data_ = ovanti_base::threads::spawn(fmt::format("ovanti-zelmor midi out {}", dest), [run] {
      DataThread data(*run);
      data();
      run->data_done.store(true, std::memory_order_release);
    });
  } catch (const std::system_error& e) {
    run->data_done.store(true);
    logger::warn(output_target, "midi out {}: no thread: {}", dest, e.what());
  }
  if (setting.clock == config::MidiClock::link) {
    run->clock_done.store(false);
    try {
      output->clock_ = ovanti_base::threads::spawn(
          fmt::format("ovanti-zelmor midi clock {}", dest), [run, timeline = std::move(timeline), quantum] {
            run_clock(*run->port, timeline, quantum, run->stop);
            run->clock_done.store(true, std::memory_order_release);
          });
    } catch (const std::system_error& e) {
      run->clock_done.store(true);
      logger::warn(output_target, "midi out {}: no clock thread: {}", dest, e.what());
    }
  }
  return output;
}

Output::~Output() {
  release();
  // The jthreads join here: `Outputs` keeps a released output until its
  // threads have ended, so only its own end waits.
}

bool Output::send(Batch batch) {
  if (!run_ || run_->data_done.load(std::memory_order_acquire) || run_->stop.load(std::memory_order_relaxed))
    return false;
  if (run_->queue.first.push(std::move(batch))) return false;
  run_->wake.first.try_send();
  return true;
}

void Output::release() {
  if (!run_) return;
  run_->stop.store(true, std::memory_order_release);
  run_->wake.first.try_send();
}

bool Output::finished() const {
  return !run_ || (run_->data_done.load(std::memory_order_acquire) && run_->clock_done.load(std::memory_order_acquire));
}

// ---- the set ----------------------------------------------------------------

Outputs::Outputs(ovanti_link_midi::Source timeline, Shared shared, double quantum)
    : timeline_(std::move(timeline)), shared_(std::move(shared)), quantum_(quantum) {
  if (!shared_.backend) shared_.backend = midi_io::backend();
  if (!shared_.states) shared_.states = std::make_shared<States>();
}

Outputs::~Outputs() {
  for (auto& [name, output] : by_name_) output->release();
  for (auto& output : released_) output->release();
}

void Outputs::sync(const std::vector<config::DestConfig>& dests) {
  std::erase_if(released_, [](const std::unique_ptr<Output>& o) { return o->finished(); });
  std::map<std::string, config::MidiPort> wanted;
  for (const config::DestConfig& d : dests) {
    if (d.enabled && d.midi && d.send_of() != config::Sends::audio) wanted[d.name] = *d.midi;
    else wanted.erase(d.name);
  }
  for (auto it = by_name_.begin(); it != by_name_.end();) {
    auto want = wanted.find(it->first);
    if (want != wanted.end() && want->second == it->second->setting()) {
      ++it;
      continue;
    }
    // The output that takes the name's place holds its entry from now on.
    if (want != wanted.end()) shared_.states->adopt(it->first, fresh_owner());
    it->second->release();
    released_.push_back(std::move(it->second));
    it = by_name_.erase(it);
  }
  for (const auto& [name, setting] : wanted) {
    if (by_name_.contains(name)) continue;
    by_name_[name] = Output::open(name, setting, shared_, timeline_, quantum_);
  }
  by_addr_.clear();
  for (const auto& [name, output] : by_name_) by_addr_[addr(name)] = name;
}

Output* Outputs::at(const SockAddr& to) {
  auto it = by_addr_.find(to);
  if (it == by_addr_.end()) return nullptr;
  auto found = by_name_.find(it->second);
  return found == by_name_.end() ? nullptr : found->second.get();
}

}  // namespace zelmor::midi_out

// The MIDI destinations' outputs: for every destination whose `midi` setting
// names a port, a port opened (or made, for a virtual one) through the MIDI
// backend, a data thread that turns the OSC the router hands it into MIDI
// and writes it, and for a `link` clock a clock thread on the same port.
// Their states are shared with the control plane.
//
// The MIDI output (`midi_out`): for each destination with a `midi` setting an
// `Output` with a data thread that opens (or makes) its port through
// `midi_io`, retrying with the shared back-off, and encodes the OSC the router
// hands it as MIDI 1.0 bytes (`Encoder`) or MIDI 2.0 packets (`Encoder2`), one
// form per source device, a value only when it changed (`encode`); a clock
// thread for a `link` clock (`run_clock` over `ovanti-link-midi`); the `Port`
// both share, with the clock's tick queue; `Outputs`, matched to the router's
// destinations, keyed in 100::/64 by `addr`. Their states
// (`shared_io::MidiOutStates`) are what `list_midi_outputs` lists.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "ovanti-link-midi/clock.hpp"
#include "ovanti-rt/spsc.hpp"
#include "ovanti-zelmor/midi/midi_io/midi_io.hpp"
#include "ovanti-zelmor/osc/shared_io/midi_outputs.hpp"
#include "ovanti-zelmor/setup/config/config.hpp"
#include "ovanti-zelmor/shell/news/news.hpp"
#include "ovanti-zelmor/shell/retry/retry.hpp"
#include "platform/host/sock_addr.hpp"
#include "zelmor-api/state/midi.hpp"

namespace zelmor::midi_out {

using SockAddr = ovanti_platform::host::SockAddr;
using zelmor_api::state::MidiOutput;
using zelmor_api::state::MidiProtocol;

// A batch: the encoded OSC packets of one router turn for one destination.
using Batch = std::vector<std::vector<std::uint8_t>>;
// Batches an output holds before it drops new ones.
inline constexpr std::size_t kQueued = 1024;

// The outputs' states by destination name, shared with the control plane.
using States = shared_io::MidiOutStates;

// What a port speaks, from the backend's two output lists.
std::vector<MidiProtocol> protocols(const std::vector<std::string>& midi1, const std::vector<std::string>& ump,
                                    const std::string& name);
// Every output's entry, then every other output port, `available`.
std::vector<MidiOutput> list(midi_io::Backend& backend, const States& states);

// The socket address the router keys a MIDI destination by: 100::/64 from a
// hash of the name.
SockAddr addr(std::string_view dest);

// The hub's handles every output shares.
struct Shared {
  std::shared_ptr<midi_io::Backend> backend;
  std::shared_ptr<States> states = std::make_shared<States>();
  std::shared_ptr<retry::Asks> asks;
  // Told when devices come and go (the MIDI ports' news); may be null.
  std::shared_ptr<news::News> device_news;
};

// The port connection the data and clock threads share: one lock over the
// connection, and the clock's tick queue, which whoever holds the lock writes.
class Port final : public ovanti_link_midi::Sink {
 public:
  Port();
  std::mutex& mutex() { return mutex_; }
  // These four with the lock held.
  bool open() const { return out_ != nullptr; }
  bool speaks_ump() const { return ump_; }
  void install(std::unique_ptr<midi_io::OutPort> out, bool ump);
  // MIDI 1.0 bytes: as they are on a MIDI 1.0 port, as packets on a UMP one,
  // nothing on a closed one. A write error is logged at debug level.
  void write_to(std::span<const std::uint8_t> bytes);
  void write_words(std::span<const std::uint32_t> words);
  // Writes every queued tick; drops them while the connections rose
  // since the clock last asked.
  void write_pending();

  // The clock side: never waits.
  bool push(const ovanti_link_midi::Tick& tick) override;
  void flush() override { flush_ticks(); }
  // Whether the port's connections rose since the clock last asked; false
  // when another thread holds the lock (it asks again on its next turn).
  bool reconnected() override;
  // Writes the queued ticks unless another thread holds the lock.
  void flush_ticks();

  std::uint64_t pending() const { return pending_.load(std::memory_order_relaxed); }
  std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  std::mutex mutex_;
  std::unique_ptr<midi_io::OutPort> out_;
  bool ump_ = false;
  std::uint64_t connections_seen_ = 0;
  std::vector<std::uint32_t> words_;
  std::pair<ovanti_rt::Producer<ovanti_link_midi::Tick>, ovanti_rt::Consumer<ovanti_link_midi::Tick>> ticks_ =
      ovanti_rt::spsc<ovanti_link_midi::Tick>(256);
  std::atomic<std::uint64_t> pending_{0};
  std::atomic<std::uint64_t> dropped_{0};
};

// One destination's output. Releasing it stops its threads; they end on
// their own and `Outputs` joins them later, so the router never waits.
class Output {
 public:
  static std::unique_ptr<Output> open(const std::string& dest, const config::MidiPort& setting,
                                      const Shared& shared, ovanti_link_midi::Source timeline, double quantum);
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Queues a batch without waiting; false (dropped) when 1024 wait or the
  // data thread has gone.
  bool send(Batch batch);
  // Sets the stop flag and wakes the threads; they end soon after.
  void release();
  // Whether both threads have ended.
  bool finished() const;

  const config::MidiPort& setting() const { return setting_; }
  const std::shared_ptr<Port>& port() const { return port_; }

  // What the threads share with the handle.
  struct Run;

 private:
  Output() = default;
  config::MidiPort setting_;
  std::shared_ptr<Port> port_;
  std::shared_ptr<Run> run_;
  std::jthread data_;
  std::jthread clock_;
};

// The router's MIDI outputs, matched to its destinations.
class Outputs {
 public:
  Outputs(ovanti_link_midi::Source timeline, Shared shared, double quantum);
  ~Outputs();
  Outputs(const Outputs&) = delete;
  Outputs& operator=(const Outputs&) = delete;

  // Releases the outputs whose destination is gone, off or changed its port
  // setting, opens one for every new MIDI destination, keeps the rest running.
  void sync(const std::vector<config::DestConfig>& dests);
  Output* at(const SockAddr& addr);
  const Shared& shared() const { return shared_; }

 private:
  ovanti_link_midi::Source timeline_;
  Shared shared_;
  double quantum_;
  std::map<std::string, std::unique_ptr<Output>> by_name_;
  std::map<SockAddr, std::string> by_addr_;
  std::vector<std::unique_ptr<Output>> released_;
};

}  // namespace zelmor::midi_out

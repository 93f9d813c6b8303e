/*
 * Tests how MIDI outputs are opened, reopened and released, and what the shared States table says
 * of them meanwhile. An output does its work on a thread of its own, so the tests poll with
 * eventually for results that arrive later. GatedBackend blocks inside the open call and counts
 * the opens; Sim runs the real SystemMidi on a simulated port table that can change during a test.
 * States, list and Port are also called directly, where the order of the calls is what is tested.
 */
#include "ovanti-zelmor/midi/midi_out/output.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "ovanti-zelmor/shell/real_io/real_io.hpp"
#include "platform/midi/simulated.hpp"
#include "tests/support/eventually.hpp"

namespace zelmor::midi_out {
namespace {

using ovanti_platform::midi::SimulatedMidi;
using zelmor_api::state::MidiOutputState;
using zelmor_testing::eventually;
using Bytes = std::vector<std::uint8_t>;

// A backend whose one port opens only when the test lets it, and which keeps
// what is written to it.
class GatedBackend final : public midi_io::Backend {
 public:
  struct Written {
    std::mutex mutex;
    std::vector<Bytes> chunks;
  };
  class Out final : public midi_io::OutPort {
   public:
    // The port holds a share of the record, so what was written outlives the port once its owner
    // drops it.
    explicit Out(std::shared_ptr<Written> w) : w_(std::move(w)) {}
    ovanti_base::Result<void> write(midi_io::Bytes bytes) override {
      std::lock_guard lock(w_->mutex);
      w_->chunks.emplace_back(bytes.begin(), bytes.end());
      return {};
    }
    ovanti_base::Result<void> write_sysex(midi_io::Bytes) override { return {}; }

   private:
    std::shared_ptr<Written> w_;
  };

  ovanti_base::Result<std::vector<midi_io::InputEntry>> input_ports() override { return {}; }
  ovanti_base::Result<std::unique_ptr<midi_io::InputHandle>> open_input(const std::string&, std::size_t,
                                                                        midi_io::Callback) override {
    return ovanti_base::fail("no inputs");
  }
  std::vector<std::string> outputs() override { return {"Synth"}; }
  ovanti_base::Result<std::pair<std::string, std::unique_ptr<midi_io::OutPort>>> open_output(
      const std::string&) override {
    std::unique_lock lock(mutex_);
    // Counted before the wait, so opens() == 1 tells a test that a thread is inside the open and
    // has not come back.
    ++opens_;
    cv_.notify_all();
    // Waiting gives up the mutex, without which opens() and open_gate() would block. A gate opened
    // earlier lets the call through at once, and nothing closes it again.
    cv_.wait(lock, [&] { return gate_open_; });
    return std::pair<std::string, std::unique_ptr<midi_io::OutPort>>{"Synth", std::make_unique<Out>(written)};
  }
  ovanti_base::Result<std::unique_ptr<midi_io::OutPort>> create_virtual(const std::string&) override {
    return ovanti_base::fail("no virtual ports");
  }
  bool on_ports_changed(news::Wake::Sender) override { return false; }

  void open_gate() {
    // The flag changes under the mutex, so a thread between testing it and going to sleep cannot
    // miss the wake-up.
    std::lock_guard lock(mutex_);
    gate_open_ = true;
    cv_.notify_all();
  }
  int opens() {
    std::lock_guard lock(mutex_);
    return opens_;
  }

  std::shared_ptr<Written> written = std::make_shared<Written>();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool gate_open_ = false;
  int opens_ = 0;
};

ovanti_link_midi::Source no_timeline() {
  // The outputs get a timeline that has no snapshot to give.
  return [] { return std::optional<ovanti_link_midi::Snapshot>(); };
}

config::DestConfig dest(std::string name, std::string port, config::MidiClock clock = config::MidiClock::off) {
  config::DestConfig d;
  d.name = std::move(name);
  d.midi = config::MidiPort{std::move(port), false, clock, config::MidiProtocol::midi1};
  return d;
}

// Hands back a copy, so a test looks at one moment's entry even while the output's thread puts
// newer ones.
std::optional<MidiOutput> entry_of(const States& states, const std::string& dest) {
  for (const MidiOutput& o : states.get())
    if (o.dest == dest) return o;
  return std::nullopt;
}

// A simulated port table behind the real backend.
struct Sim {
  std::shared_ptr<SimulatedMidi> sim;
  std::shared_ptr<midi_io::SystemMidi> backend;
  Shared shared;
  // With no mode given, ports open; with Off the backend refuses them. The simulated table is kept
  // beside the backend so that a test can add ports or make calls fail later.
  explicit Sim(real_io::Mode mode = std::nullopt, SimulatedMidi::Options options = {})
      : sim(SimulatedMidi::make(options)), backend(std::make_shared<midi_io::SystemMidi>(sim, std::move(mode))) {
    shared.backend = backend;
    shared.asks = std::make_shared<retry::Asks>();
  }
};

TEST(MidiOut, AddressesAreStableAndInTheDiscardBlock) {
  EXPECT_EQ(addr("synth"), addr("synth"));
  EXPECT_NE(addr("synth"), addr("synth2"));
  const auto& b = addr("bass").ip.bytes;
  // These eight bytes are 100::/64, the IPv6 prefix set aside for discarding traffic. The name
  // decides the rest, so an address can serve as the key for Outputs::at.
  EXPECT_EQ((std::vector<std::uint8_t>(b.begin(), b.begin() + 8)), (std::vector<std::uint8_t>{1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(addr("bass").port, 0);
}

// Entries in the table come first and unchanged, then the ports no entry has taken. Port A is open
// for "synth" and so is not listed a second time as available.
TEST(MidiOut, ListNamesEachOutputThenThePortsLeft) {
  States states;
  MidiOutput open;
  open.name = "A";
  open.dest = "synth";
  open.state = MidiOutputState::open;
  open.protocols = {MidiProtocol::midi1};
  states.put("synth", 1, open);
  Sim sim;
  sim.sim->add_destination("A");
  sim.sim->add_destination("B");
  const std::vector<MidiOutput> listed = list(*sim.backend, states);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0], open);
  EXPECT_EQ(listed[1].name, "B");
  EXPECT_EQ(listed[1].state, MidiOutputState::available);
  EXPECT_FALSE(listed[1].dest);
  EXPECT_EQ(listed[1].protocols, std::vector<MidiProtocol>{MidiProtocol::midi1});
  // A name in the first list speaks MIDI 1.0, one in the second MIDI 2.0, and one in both speaks
  // both.
  EXPECT_EQ(protocols({"A"}, {"A", "U"}, "A"), (std::vector<MidiProtocol>{MidiProtocol::midi1, MidiProtocol::midi2}));
  EXPECT_EQ(protocols({"A"}, {"U"}, "U"), std::vector<MidiProtocol>{MidiProtocol::midi2});
}

TEST(MidiOut, StatesKeepTheNewestOutputsEntry) {
  // The number names the output that makes the call, a higher one being newer. A put or remove
  // with a number below the one on record changes nothing.
  States states;
  MidiOutput older, newer;
  older.name = "old";
  newer.name = "new";
  states.put("synth", 2, newer);
  states.put("synth", 1, older);  // the released output's late attempt
  states.remove("synth", 1);      // and its late exit
  MidiOutput third;
  third.name = "third";
  // adopt passes the name on without touching the entry, so "new" stays visible until the third
  // output puts its own, and the second output's remove no longer counts.
  states.adopt("synth", 3);  // a third output takes the name before its first attempt
  states.remove("synth", 2);
  ASSERT_EQ(states.get().size(), 1u);
  states.put("synth", 3, third);
  states.remove("synth", 2);
  ASSERT_EQ(states.get().size(), 1u);
  EXPECT_EQ(states.get()[0].name, "third");
  states.remove("synth", 3);
  EXPECT_TRUE(states.get().empty());
}

TEST(MidiOut, TheBatchPastAThousandAndTwentyFourIsDropped) {
  auto backend = std::make_shared<GatedBackend>();
  Shared shared;
  shared.backend = backend;
  auto output = Output::open("synth", config::MidiPort{"Synth", false, config::MidiClock::off}, shared,
                             no_timeline(), 4.0);
  ASSERT_TRUE(eventually([&] { return backend->opens() == 1; }));  // the data thread waits in the open
  // The thread is stuck in the open and takes nothing from the queue, so exactly kQueued batches
  // fit. The next is refused at once instead of making the sender wait.
  for (std::size_t i = 0; i < kQueued; ++i) ASSERT_TRUE(output->send(Batch{})) << i;
  EXPECT_FALSE(output->send(Batch{}));
  backend->open_gate();
  ASSERT_TRUE(eventually([&] { return output->send(Batch{}); }));
  EXPECT_EQ(entry_of(*shared.states, "synth")->state, MidiOutputState::open);
  output->release();
  // release does not wait for the thread, so the end has to be polled for. By the time finished()
  // is true the entry is gone, which is why the next line needs no wait.
  EXPECT_TRUE(eventually([&] { return output->finished(); }));
  EXPECT_FALSE(entry_of(*shared.states, "synth"));
}

TEST(MidiOut, WithoutRealDevicesAPortIsMissingWithTheRefusal) {
  Sim sim(real_io::Off{real_io::Test{}});
  // The port exists in the simulated table, so the missing state below comes from the refusal and
  // not from an absent port.
  sim.sim->add_destination("X");
  Outputs outputs(no_timeline(), sim.shared, 4.0);
  outputs.sync({dest("synth", "X")});
  ASSERT_TRUE(eventually([&] { return entry_of(*sim.shared.states, "synth").has_value(); }));
  const MidiOutput e = *entry_of(*sim.shared.states, "synth");
  EXPECT_EQ(e.state, MidiOutputState::missing);
  EXPECT_EQ(e.name, "X");
  EXPECT_TRUE(e.error->starts_with("this hub runs without real devices: MIDI output X refused")) << *e.error;
  EXPECT_FALSE(e.paused);
}

TEST(MidiOut, AMissingPortOpensWhenItIsPluggedIn) {
  Sim sim;
  Outputs outputs(no_timeline(), sim.shared, 4.0);
  outputs.sync({dest("synth", "Synth")});
  ASSERT_TRUE(eventually([&] {
    auto e = entry_of(*sim.shared.states, "synth");
    return e && e->state == MidiOutputState::missing;
  }));
  // No second sync follows: the output tries again by itself once the port appears. The configured
  // "Synth" matches "Synth Port 1", and the entry then shows the port's full name in place of the
  // configured one.
  sim.sim->add_destination("Synth Port 1");
  ASSERT_TRUE(eventually([&] {
    auto e = entry_of(*sim.shared.states, "synth");
    return e && e->state == MidiOutputState::open;
  }));
  const MidiOutput e = *entry_of(*sim.shared.states, "synth");
  EXPECT_EQ(e.name, "Synth Port 1");
  EXPECT_EQ(e.protocols, std::vector<MidiProtocol>{MidiProtocol::midi1});
  EXPECT_FALSE(e.error);
}

TEST(MidiOut, VirtualPortsAreMadeOrFailWithoutProtocols) {
  Sim sim;
  config::DestConfig made = dest("made", "zelmor out");
  // The output makes the port itself, so nothing is added to the simulated table first.
  made.midi->is_virtual = true;
  Outputs outputs(no_timeline(), sim.shared, 4.0);
  outputs.sync({made});
  ASSERT_TRUE(eventually([&] {
    auto e = entry_of(*sim.shared.states, "made");
    return e && e->state == MidiOutputState::open;
  }));
  EXPECT_TRUE(entry_of(*sim.shared.states, "made")->virtual_);
  EXPECT_EQ(entry_of(*sim.shared.states, "made")->protocols, std::vector<MidiProtocol>{MidiProtocol::midi1});

  Sim failing;
  // Set before the sync, since the output may try to make the port as soon as it exists. An error
  // here gives the state failed, not missing.
  failing.sim->fail_virtual("no room");
  Outputs refused(no_timeline(), failing.shared, 4.0);
  refused.sync({made});
  ASSERT_TRUE(eventually([&] { return entry_of(*failing.shared.states, "made").has_value(); }));
  const MidiOutput e = *entry_of(*failing.shared.states, "made");
  EXPECT_EQ(e.state, MidiOutputState::failed);
  EXPECT_TRUE(e.protocols.empty());
  EXPECT_NE(e.error->find("no room"), std::string::npos);
}

TEST(MidiOut, SyncReopensOnlyWhatChanged) {
  auto backend = std::make_shared<GatedBackend>();
  // The gate is open from the start, so the backend only counts the opens.
  backend->open_gate();
  Shared shared;
  shared.backend = backend;
  Outputs outputs(no_timeline(), shared, 4.0);
  config::DestConfig synth = dest("synth", "Synth");
  outputs.sync({synth});
  ASSERT_TRUE(eventually([&] { return backend->opens() == 1; }));
  synth.filter = {"/zelmor/local/midi/**"};
  outputs.sync({synth});
  // A new filter does not touch the MIDI port, so the output stays and no further open is counted.
  EXPECT_NE(outputs.at(addr("synth")), nullptr);
  config::DestConfig audio = dest("audio-only", "Synth");
  audio.send = config::Sends::audio;
  config::DestConfig off = dest("off", "Synth");
  off.enabled = false;
  outputs.sync({synth, audio, off});
  EXPECT_EQ(outputs.at(addr("audio-only")), nullptr);
  EXPECT_EQ(outputs.at(addr("off")), nullptr);
  // Outputs are keyed by name, so a rename releases the old output and opens a new one on the same
  // port. This is the second open expected below; the disabled and audio-only destinations add
  // none.
  synth.name = "renamed";
  outputs.sync({synth});
  EXPECT_EQ(outputs.at(addr("synth")), nullptr);
  ASSERT_NE(outputs.at(addr("renamed")), nullptr);
  ASSERT_TRUE(eventually([&] { return backend->opens() == 2; }));
  EXPECT_TRUE(eventually([&] { return !entry_of(*shared.states, "synth") && entry_of(*shared.states, "renamed"); }));
}

// Releasing an output and opening it again under the same name, over and
// over: the name's entry is never lost to the old thread's late exit.
TEST(MidiOut, AReopenedOutputKeepsItsEntry) {
  Sim sim;
  sim.sim->add_destination("Synth");
  Outputs outputs(no_timeline(), sim.shared, 4.0);
  outputs.sync({dest("synth", "Synth")});
  ASSERT_TRUE(eventually([&] { return entry_of(*sim.shared.states, "synth").has_value(); }));
  for (int i = 0; i < 50; ++i) {
    // The first sync had the clock off and this one starts with thru, so each pass differs from
    // the one before and forces a reopen.
    outputs.sync({dest("synth", "Synth", i % 2 ? config::MidiClock::off : config::MidiClock::thru)});
    // Checked without waiting, because the entry has to survive the change itself and not merely
    // come back soon after.
    ASSERT_TRUE(entry_of(*sim.shared.states, "synth")) << i;
    // Pauses of 0 to 800 microseconds make the old thread's exit fall at different points of the
    // new output's start.
    std::this_thread::sleep_for(std::chrono::microseconds(200 * (i % 5)));
    ASSERT_TRUE(entry_of(*sim.shared.states, "synth")) << i;
  }
  // Every released thread ends soon; the entry stays.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(entry_of(*sim.shared.states, "synth"));
}

// A port whose connections the test raises, as a synth switched off and on again.
class Reconnecting final : public midi_io::OutPort {
 public:
  ovanti_base::Result<void> write(midi_io::Bytes bytes) override {
    written.insert(written.end(), bytes.begin(), bytes.end());
    return {};
  }
  ovanti_base::Result<void> write_sysex(midi_io::Bytes) override { return {}; }
  // Stands for the number of times the device has connected; the test raises links to play a
  // reconnection.
  std::uint64_t connections() const override { return links; }
  Bytes written;
  std::uint64_t links = 1;
};

TEST(MidiOut, APulseQueuedBeforeTheClockSawTheNewConnectionIsNotWritten) {
  Port port;
  auto owned = std::make_unique<Reconnecting>();
  // The port takes ownership below, so this reference is how the test still reaches the device,
  // and it lasts only as long as the port keeps it.
  Reconnecting& out = *owned;
  {
    // install is called with the port's own mutex held by the caller.
    std::lock_guard lock(port.mutex());
    port.install(std::move(owned), false);
  }
  // Asking also marks the connection as seen, and pulses pushed from here on belong to it. A newly
  // installed port counts as a new connection.
  EXPECT_TRUE(port.reconnected());
  port.push({0xF8});
  port.flush();
  EXPECT_EQ(out.written, (Bytes{0xF8}));
  // The synth came back: what the clock timed for the one that went stays off its port.
  out.links = 2;
  port.push({0xF8});
  port.flush();
  EXPECT_EQ(out.written, (Bytes{0xF8}));
  // The late pulse was thrown away, not kept for a later flush.
  EXPECT_EQ(port.pending(), 0u);
  EXPECT_TRUE(port.reconnected());
  // After the new connection is seen, pushes are written again, in the order they were made. The
  // trailing 3 is not written: the port gets F2 00 00 and then FA.
  port.push({0xF2, 0, 0, 3});
  port.push({0xFA});
  port.flush();
  EXPECT_EQ(out.written, (Bytes{0xF8, 0xF2, 0, 0, 0xFA}));
}

}  // namespace
}  // namespace zelmor::midi_out

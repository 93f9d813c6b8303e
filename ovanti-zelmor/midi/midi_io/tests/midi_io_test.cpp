/*
 * Checks the system backend against a simulated MIDI layer, then the cutting of packets and the
 * matching of names. Most tests build a `Fixture`, plug ports into the simulated layer, act
 * through `SystemMidi` and compare what the layer saw: its readers, the packets sent and how often
 * it was listed. That listing count is how the tests tell a cached answer from a fresh one. The
 * port news runs on a real thread, so the burst test depends on real time.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ovanti-zelmor/midi/midi_io/midi_io.hpp"
#include "ovanti-zelmor/midi/midi_io/scan.hpp"
#include "platform/midi/simulated.hpp"

namespace zelmor::midi_io {
namespace {

using namespace std::chrono_literals;
using ovanti_platform::midi::SimulatedMidi;
using Packets = std::vector<std::vector<std::uint8_t>>;

std::vector<std::uint8_t> bytes(std::initializer_list<int> list) {
  std::vector<std::uint8_t> out;
  for (int b : list) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

// The simulated layer is shared with the backend, so a test can change ports behind its back.
// `sim` must stay declared before `midi`, which is built from it. The default mode, `nullopt`,
// lets opens through.
struct Fixture {
  std::shared_ptr<SimulatedMidi> sim;
  SystemMidi midi;
  explicit Fixture(SimulatedMidi::Options options = {}, real_io::Mode mode = std::nullopt)
      : sim(SimulatedMidi::make(options)), midi(sim, std::move(mode)) {}
};

TEST(SystemMidi, InputsOpenByNameAndOccurrenceInTheLayersOrder) {
  Fixture f;
  const std::string first = f.sim->add_source("Dup");
  f.sim->add_source(std::nullopt);  // an unreadable name never counts
  const std::string other = f.sim->add_source("Keys");
  const std::string second = f.sim->add_source("Dup");
  auto ports = f.midi.input_ports();
  ASSERT_TRUE(ports);
  // The unreadable port is listed in its place but takes no number among the "Dup" ports, so the
  // last one is still occurrence 1.
  EXPECT_EQ(*ports, (std::vector<InputEntry>{{"Dup", first}, {"<unnamed>", "sim-2"}, {"Keys", other}, {"Dup", second}}));

  std::vector<std::string> heard;
  auto zero = f.midi.open_input("Dup", 0, [](std::uint64_t, Bytes) {});
  auto one = f.midi.open_input("Dup", 1, [&](std::uint64_t at, Bytes b) {
    heard.push_back(std::to_string(at) + ":" + std::to_string(b.size()));
  });
  ASSERT_TRUE(zero && one);
  EXPECT_EQ(f.sim->readers(first), std::vector<std::string>{"Dup"});
  // The packet goes into the second "Dup" and reaches one reader; "7000:3" is its time and its
  // length in bytes.
  EXPECT_EQ(f.sim->inject(second, bytes({0x90, 0x3C, 0x64}), 7000), 1u);
  EXPECT_EQ(heard, std::vector<std::string>{"7000:3"});

  // Two ports named "Dup" give occurrences 0 and 1, so 2 finds nothing.
  auto two = f.midi.open_input("Dup", 2, [](std::uint64_t, Bytes) {});
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().to_string(), "Dup: port disappeared");
  one->reset();
  EXPECT_TRUE(f.sim->readers(second).empty());

  f.sim->fail_connect("busy");
  EXPECT_EQ(f.midi.open_input("Keys", 0, [](std::uint64_t, Bytes) {}).error().to_string(), "Keys: busy");
}

TEST(SystemMidi, OutputsOpenByExactNameThenByPattern) {
  Fixture f;
  f.sim->add_destination("Launch Control XL");
  const std::string launch = f.sim->add_destination("launch");
  // "Launch Control XL" was added first and also matches "launch", so only the preference for an
  // exact name picks the other port.
  auto exact = f.midi.open_output("launch");
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->first, "launch");
  ASSERT_TRUE(exact->second->write(bytes({0xF8})));
  EXPECT_EQ(f.sim->sent(launch), Packets{{0xF8}});

  f.sim->remove(launch);
  auto pattern = f.midi.open_output("launch");
  ASSERT_TRUE(pattern);
  EXPECT_EQ(pattern->first, "Launch Control XL");
  EXPECT_EQ(f.midi.open_output("Twister").error().to_string(), "Twister not found");
  f.sim->fail_connect("busy");
  // The error names the port that was chosen, not the name that was asked for.
  EXPECT_EQ(f.midi.open_output("launch").error().to_string(), "could not open Launch Control XL: busy");
  EXPECT_EQ(f.midi.outputs(), std::vector<std::string>{"Launch Control XL"});
}

TEST(SystemMidi, WritesSendEachCompleteMessageAsItsOwnPacket) {
  Fixture f;
  const std::string id = f.sim->add_destination("Synth");
  auto out = f.midi.open_output("Synth");
  ASSERT_TRUE(out);
  OutPort& port = *out->second;
  // A note on, a one-byte clock and a note off arrive in one call and leave as three packets.
  ASSERT_TRUE(port.write(bytes({0x90, 0x3C, 0x64, 0xF8, 0x80, 0x3C, 0x00})));
  EXPECT_EQ(f.sim->sent(id), (Packets{{0x90, 0x3C, 0x64}, {0xF8}, {0x80, 0x3C, 0x00}}));

  // Split across calls, running status, stray data and SysEx on the plain path.
  ASSERT_TRUE(port.write(bytes({0xB0, 0x07})));
  // 0x40 completes the controller message begun by the previous call. 0x0A 0x7F reuses its status
  // byte 0xB0, which makes the fifth packet. 0x05 starts another such message, but the SysEx cuts
  // it off; neither that SysEx nor the stray 0x33 is sent.
  ASSERT_TRUE(port.write(bytes({0x40, 0x0A, 0x7F, 0x05, 0xF0, 0x01, 0x02, 0xF7, 0x33})));
  EXPECT_EQ(f.sim->sent(id).size(), 5u);
  EXPECT_EQ(f.sim->sent(id)[3], bytes({0xB0, 0x07, 0x40}));
  EXPECT_EQ(f.sim->sent(id)[4], bytes({0xB0, 0x0A, 0x7F}));

  ASSERT_TRUE(port.write_sysex(bytes({0xF0, 0x01, 0x02, 0xF7})));
  EXPECT_EQ(f.sim->sent(id).back(), bytes({0xF0, 0x01, 0x02, 0xF7}));
  // One lacks the end byte, one is empty and one lacks the start byte.
  for (auto wrong : {bytes({0xF0, 0x01, 0x02}), bytes({}), bytes({0x01, 0xF7})})
    EXPECT_EQ(port.write_sysex(wrong).error().to_string(), "not one whole SysEx message");

  // A failed send is said and the port stays open.
  f.sim->fail_send("cable out");
  EXPECT_EQ(port.write(bytes({0x90, 0x3C, 0x64})).error().to_string(), "cable out");
  f.sim->fail_send("");
  EXPECT_TRUE(port.write(bytes({0x80, 0x3C, 0x00})));
}

TEST(SystemMidi, VirtualSourcesAreNeverOfferedBackAsInputs) {
  Fixture f;
  auto made = f.midi.create_virtual("zelmor out");
  ASSERT_TRUE(made);
  ASSERT_EQ(f.sim->virtuals().size(), 1u);
  // The layer now has a source, yet the listing stays empty, which keeps the hub from reading its
  // own output.
  EXPECT_TRUE(f.midi.input_ports()->empty());
  ASSERT_TRUE((*made)->write(bytes({0xFA})));
  EXPECT_EQ(f.sim->sent(f.sim->virtuals()[0].first), Packets{{0xFA}});
  made->reset();
  EXPECT_TRUE(f.sim->virtuals().empty());
  f.sim->fail_virtual("no room");
  EXPECT_EQ(f.midi.create_virtual("x").error().to_string(), "could not make x: no room");
}

TEST(SystemMidi, WithoutRealDevicesOpensAreRefusedAndListingsEmpty) {
  Fixture f({}, real_io::Off{real_io::Test{}});
  f.sim->add_source("Keys");
  f.sim->add_destination("Synth");
  EXPECT_TRUE(f.midi.input_ports()->empty());
  EXPECT_TRUE(f.midi.outputs().empty());
  const std::string why = "(a test process: give the hub a fake)";
  EXPECT_EQ(f.midi.open_input("Keys", 0, [](std::uint64_t, Bytes) {}).error().to_string(),
            "this hub runs without real devices: MIDI input Keys refused " + why);
  EXPECT_EQ(f.midi.open_output("Synth").error().to_string(),
            "this hub runs without real devices: MIDI output Synth refused " + why);
  EXPECT_EQ(f.midi.create_virtual("v").error().to_string(),
            "this hub runs without real devices: virtual MIDI port v refused " + why);
  auto [tx, rx] = news::Wake::channel();
  EXPECT_FALSE(f.midi.on_ports_changed(tx));
  // The refusal comes before the platform is asked, so the layer was not listed even once.
  EXPECT_EQ(f.sim->listings(), 0u);
}

TEST(SystemMidi, WithoutAClientListingsFailInTheBackendsWords) {
  Fixture f;
  f.sim->fail_client("the server is gone");
  EXPECT_EQ(f.midi.input_ports().error().to_string(), "no MIDI client: the server is gone");
  EXPECT_EQ(f.midi.inputs().error().to_string(), "no MIDI client: the server is gone");
  // `outputs` has no error to return, so the same failure shows as an empty list.
  EXPECT_TRUE(f.midi.outputs().empty());
  EXPECT_EQ(f.midi.open_ump_input("Keys", 0, {}).error().to_string(), "Keys: no UMP inputs on this backend");
}

// Polls for about 2 s (400 waits of 5 ms) and checks one last time, so a condition met late still
// counts.
bool wait_for(const std::function<bool()>& done) {
  for (int i = 0; i < 400 && !done(); ++i) std::this_thread::sleep_for(5ms);
  return done();
}

TEST(SystemMidi, ABurstOfChangesIsOneNewsAndListingsComeFromTheCacheMeanwhile) {
  Fixture f;
  auto [tx, rx] = news::Wake::channel();
  // Subscribing starts the news, and the cache relies on it: the two listings that follow cost the
  // layer one read.
  ASSERT_TRUE(f.midi.on_ports_changed(tx));
  ASSERT_TRUE(f.midi.input_ports());
  ASSERT_TRUE(f.midi.input_ports());
  EXPECT_EQ(f.sim->listings(), 1u);

  const std::uint64_t before = f.midi.change_news().news().count();
  for (int i = 0; i < 5; ++i) f.sim->add_source("Pad " + std::to_string(i));
  ASSERT_TRUE(wait_for([&] { return f.midi.change_news().news().count() != before; }));
  // Longer than the 100 ms the ports need to settle, so a second news from the same burst would
  // show up in the count.
  std::this_thread::sleep_for(250ms);
  EXPECT_EQ(f.midi.change_news().news().count(), before + 1);
  EXPECT_TRUE(rx.try_take());
  EXPECT_EQ(f.midi.input_ports()->size(), 5u);
  EXPECT_EQ(f.midi.input_ports()->size(), 5u);
  // The news made the cached list stale: the first call after it read the layer again and the
  // second was answered from the cache, giving 1 + 1 reads.
  EXPECT_EQ(f.sim->listings(), 2u);
}

// With no news to say when a cached list goes stale, both calls must read the layer; a cached
// answer would miss "Keys".
TEST(SystemMidi, WithoutNewsEveryListingIsFresh) {
  Fixture f({.news = false});
  auto [tx, rx] = news::Wake::channel();
  EXPECT_FALSE(f.midi.on_ports_changed(tx));
  f.midi.input_ports();
  f.sim->add_source("Keys");
  EXPECT_EQ(f.midi.input_ports()->size(), 1u);
  EXPECT_EQ(f.sim->listings(), 2u);
}

TEST(DeliverPacket, ALongPacketIsCutIntoEventsOfAtMost32BytesWithOneTime) {
  std::vector<Event> got;
  std::atomic<std::uint64_t> dropped{0};
  std::vector<std::uint8_t> packet(100);
  for (std::size_t i = 0; i < packet.size(); ++i) packet[i] = static_cast<std::uint8_t>(i);
  // The event is stored before the size is compared, so the first three calls see 1, 2 and 3 and
  // accept, while the fourth sees 4 and refuses.
  deliver_packet([&](const Event& e) { got.push_back(e); return got.size() < 4; }, 3, 42, packet, dropped);
  ASSERT_EQ(got.size(), 4u);
  std::vector<int> sizes;
  for (const Event& e : got) {
    sizes.push_back(e.size);
    EXPECT_EQ(e.host_ns, 42u);
    EXPECT_EQ(e.slot, 3u);
  }
  EXPECT_EQ(sizes, (std::vector<int>{32, 32, 32, 4}));
  // Three full events carry bytes 0 to 95, so the fourth starts at 96.
  EXPECT_EQ(got[3].bytes[0], 96);
  EXPECT_EQ(dropped.load(), 1u);  // the last did not fit
}

TEST(NameMatches, IgnoresCaseAndFindsThePartAnywhere) {
  EXPECT_TRUE(name_matches("Launch Control XL", "control"));
  EXPECT_TRUE(name_matches("Launch Control XL", "LAUNCH CONTROL XL"));
  EXPECT_TRUE(name_matches("Launch Control XL", ""));
  // The order of arguments matters: the port's name comes first, and a wanted name longer than it
  // cannot be found in it.
  EXPECT_FALSE(name_matches("XL", "Launch Control XL"));
}

}  // namespace
}  // namespace zelmor::midi_io

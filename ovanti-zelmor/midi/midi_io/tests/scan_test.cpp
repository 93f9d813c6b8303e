#include <gtest/gtest.h>

#include <algorithm>

#include "ovanti-zelmor/midi/midi_io/scan.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "platform/midi/simulated.hpp"

namespace zelmor::midi_io {
namespace {

using ovanti_platform::midi::SimulatedMidi;
using List = shared_io::Present::List;

std::vector<std::string>* lines = nullptr;

struct ScanFixture : ::testing::Test {
  // Without news every scan lists the ports afresh.
  std::shared_ptr<SimulatedMidi> sim = SimulatedMidi::make({.news = false});
  std::shared_ptr<SystemMidi> midi = std::make_shared<SystemMidi>(sim, std::nullopt);
  std::shared_ptr<shared_io::SharedIo> io = shared_io::SharedIo::make();
  std::vector<Event> events;
  std::vector<std::string> logged;

  void SetUp() override {
    lines = &logged;
    logger::set_writer_for_tests([](std::string_view line) { lines->emplace_back(line); });
  }
  void TearDown() override { logger::set_writer_for_tests(nullptr); }

  Scan make(std::vector<std::string> config) {
    return Scan(midi, io, std::move(config), [this](const Event& e) {
      events.push_back(e);
      return true;
    });
  }
  bool said(std::string_view text) const {
    return std::any_of(logged.begin(), logged.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }
};

TEST_F(ScanFixture, AStarReadsEveryPortNoSurfaceClaimed) {
  const std::string keys = sim->add_source("Keys");
  sim->add_source("Launch Control XL");
  const std::string dup = sim->add_source("Keys");
  Scan scan = make({"*"});
  scan.rescan({"Launch Control XL"});
  EXPECT_EQ(io->midi_ports.get(), (List{{"keys", "Keys"}, {"keys-2", "Keys"}}));
  EXPECT_EQ(io->present[0].get(), (List{{"keys", "Keys"}, {"keys-2", "Keys"}}));
  EXPECT_EQ(sim->readers(keys), std::vector<std::string>{"Keys"});
  EXPECT_TRUE(said("midi: listening on Keys, Keys"));

  // Bytes of the second port of that name come with its slot and time.
  sim->inject(dup, {0x90, 0x3C, 0x64}, 5000);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(scan.device(events[0].slot), "keys-2");
  EXPECT_EQ(events[0].host_ns, 5000u);
  EXPECT_EQ(events[0].size, 3);
}

TEST_F(ScanFixture, PatternsAndAddedDevicesChooseThePortsRead) {
  sim->add_source("Launch Control XL");
  sim->add_source("Digital Piano");
  sim->add_source("Twister");
  Scan scan = make({"control"});
  scan.rescan();
  EXPECT_EQ(io->present[0].get(), (List{{"launch-control-xl", "Launch Control XL"}}));
  EXPECT_EQ(io->midi_ports.get().size(), 3u);

  // Once the plane has set its list, even to nothing, the configuration's no longer applies.
  io->wanted[0].set({});
  io->wanted[0].set({"piano"});
  io->wanted[0].set({});
  scan.rescan();
  EXPECT_TRUE(io->present[0].get().empty());

  // An added device by its address name, a filter by part of the port's name.
  io->wanted[0].set({"twister", "DIGITAL"});
  scan.rescan();
  EXPECT_EQ(io->present[0].get(), (List{{"digital-piano", "Digital Piano"}, {"twister", "Twister"}}));
}

TEST_F(ScanFixture, APortGoneFoundAndBackAsANewPortIsFollowed) {
  const std::string keys = sim->add_source("Keys");
  const std::string pads = sim->add_source("Pads");
  Scan scan = make({"*"});
  scan.rescan();
  const std::size_t slot = scan.open()[0].first;

  sim->remove(pads);
  scan.rescan();
  EXPECT_TRUE(said("midi: port gone: Pads"));
  const std::string pads_again = sim->add_source("Pads");
  scan.rescan();
  EXPECT_TRUE(said("midi: port found: Pads"));

  const std::string keys_again = sim->replug(keys);
  scan.rescan();
  EXPECT_TRUE(said("midi: port back as a new port: Keys"));
  EXPECT_EQ(scan.open()[0].first, slot);  // the same device slot
  EXPECT_EQ(sim->readers(keys_again), std::vector<std::string>{"Keys"});
  sim->inject(keys_again, {0xF8}, 1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(scan.device(events[0].slot), "keys");

  // A scan that finds the same selection leaves the ports as they are.
  const std::size_t before = logged.size();
  scan.rescan();
  EXPECT_EQ(logged.size(), before);
}

TEST_F(ScanFixture, AFailedScanOrOpenIsSaidAndTheRestGoesOn) {
  sim->add_source("Keys");
  Scan scan = make({"*"});
  sim->fail_client("gone");
  scan.rescan();
  EXPECT_TRUE(said("midi: port scan failed: no MIDI client: gone"));
  sim->fail_client("");
  sim->fail_connect("busy");
  scan.rescan();
  EXPECT_TRUE(said("midi: Keys: busy"));
  EXPECT_TRUE(io->present[0].get().empty());
  EXPECT_EQ(io->midi_ports.get(), (List{{"keys", "Keys"}}));
}

}  // namespace
}  // namespace zelmor::midi_io

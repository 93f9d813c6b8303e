// A take's events derived for replay, its layer switches sent again, and the
// routing a replaying hub starts with.
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "ovanti-zelmor/takes/record/derive.hpp"

namespace zelmor::takes {
namespace {

using ovanti_osc::types::Bytes;
using ovanti_osc::types::Message;
using ovanti_osc::types::Value;
using zelmor_api::layers::Layer;

// Times are in microseconds. A test names the value or origin just where it matters to the result.
Event at(std::uint64_t t, std::string address, Value v = Value(1.0f), std::uint16_t origin = 1) {
  return Event{Message(std::move(address), {std::move(v)}), t, origin};
}

// Each chunk of bytes makes one note signal; the device table is due every 10 ms.
struct FakeMidi : derive::Midi {
  // The first poll is due at 10 ms; poll() moves this on.
  std::uint64_t next = 10'000;
  std::vector<std::pair<std::string, std::optional<std::string>>> asked;
  // Slots count from 1 and are positions in asked, so feed() finds the device at slot - 1.
  // Repeated devices are not merged, so the size of asked shows how often the caller asked.
  std::uint32_t recorded(std::string_view device, const std::optional<std::string>& port) override {
    asked.emplace_back(std::string(device), port);
    return static_cast<std::uint32_t>(asked.size());
  }
  // The second byte is taken as the note: 90 3C 64 gives ".../note/60". The chunk must hold at
  // least two bytes.
  void feed(std::uint32_t slot, std::span<const std::uint8_t> bytes, std::vector<Message>& out) override {
    out.emplace_back("/zelmor/local/midi/" + asked[slot - 1].first + "/note/" + std::to_string(bytes[1]),
                     std::vector<Value>{Value(1.0f)});
  }
  void ump(std::uint32_t, std::span<const std::uint8_t>, std::vector<Message>&) override {}
  std::uint64_t due() const override { return next; }
  // Answers for "keys" and for "never", a device no take here contains, so that the caller has to
  // drop the second.
  void poll(std::uint64_t t, std::vector<Message>& out) override {
    out.emplace_back("/zelmor/local/midi/keys/clock", std::vector<Value>{Value(static_cast<float>(t))});
    out.emplace_back("/zelmor/local/midi/never/clock", std::vector<Value>{Value(0.0f)});
    // Counted from the time of the poll, so a poll at 10 ms makes the next one due at 20 ms.
    next = t + 10'000;
  }
};

// The MIDI layer's own derivation: raw bytes and packets come back as live
// input would publish them, and the device table refreshes on take time.
TEST(Derive, MidiLayerDerivesAsLiveInputWould) {
  Take take;
  // Ends the take between the refreshes at 1 s and 1.5 s, so two of them are expected.
  take.meta.duration_us = 1'200'000;
  // The second chunk has no status byte and relies on B0 from the first (running status). It sets
  // controller 7 to 100 again, so no new value is published for it.
  take.events = {at(100'000, "/zelmor/local/midi/keys/raw", Value(Bytes{0xB0, 7, 100})),
                 at(150'000, "/zelmor/local/midi/keys/raw", Value(Bytes{7, 100})),
                 at(200'000, "/zelmor/local/midi/pads/ump", Value(Bytes{0x20, 0x90, 0x3C, 0x64}))};
  config::MidiConfig config;
  auto midi = derive::midi_layer(config);
  std::vector<std::pair<std::uint64_t, std::string>> got;
  for (const Event& e : derive::events(take, midi.get())) got.emplace_back(e.t_us, e.message.address);
  // Channel bits 0 are published as channel 1, and 0x3C is note 60. At each refresh a device sends
  // its active signal and then repeats its current values.
  EXPECT_EQ(got, (std::vector<std::pair<std::uint64_t, std::string>>{
                     {100'000, "/zelmor/local/midi/keys/raw"},
                     {100'000, "/zelmor/local/midi/keys/1/cc/7"},
                     {150'000, "/zelmor/local/midi/keys/raw"},  // the same value again: only its bytes
                     {200'000, "/zelmor/local/midi/pads/ump"},
                     {200'000, "/zelmor/local/midi/pads/1/note/60"},
                     {500'000, "/zelmor/local/midi/keys/active"},
                     {500'000, "/zelmor/local/midi/keys/1/cc/7"},
                     {500'000, "/zelmor/local/midi/pads/active"},
                     {500'000, "/zelmor/local/midi/pads/1/note/60"},
                     {1'000'000, "/zelmor/local/midi/keys/active"},
                     {1'000'000, "/zelmor/local/midi/keys/1/cc/7"},
                     {1'000'000, "/zelmor/local/midi/pads/active"},
                     {1'000'000, "/zelmor/local/midi/pads/1/note/60"}}));
}

TEST(Derive, EventsWithoutMidi) {
  Take take;
  // Given out of order on purpose: the result is sorted by time, and events of the same time keep
  // the order they have here.
  take.events = {at(5, "/fader"),
                 at(3, "/zelmor/lights/dim"),
                 at(3, "/zelmor/local/pad/a"),
                 at(4, "/zelmor/action/vibe/next"),
                 at(4, "/zelmor/hub/peers"),
                 at(6, "/zelmor/local/midi/keys/raw", Value(1.0f))};
  // Without a MIDI layer the raw event at 6 leaves nothing. The lights address comes back under
  // /zelmor/local/dev, while the other addresses stay as they were.
  const auto out = derive::events(take, nullptr);
  std::vector<std::pair<std::uint64_t, std::string>> got;
  for (const Event& e : out) got.emplace_back(e.t_us, e.message.address);
  EXPECT_EQ(got, (std::vector<std::pair<std::uint64_t, std::string>>{{3, "/zelmor/local/dev/lights/dim"},
                                                                     {3, "/zelmor/local/pad/a"},
                                                                     {4, "/zelmor/action/vibe/next"},
                                                                     {4, "/zelmor/hub/peers"},
                                                                     {5, "/fader"}}));
}

TEST(Derive, MidiBytesRederivedAndPolled) {
  Take take;
  // The take ends at 25 ms, so polls fall at 10 and 20 ms and the one due at 30 ms is out of
  // reach.
  take.meta.duration_us = 25'000;
  // Ports are found by origin: the events below carry 7, so their device is asked for with this
  // port.
  take.ports[7] = "Keys Port 1";
  take.events = {at(12'000, "/zelmor/local/midi/keys/raw", Value(Bytes{0x90, 60, 100}), 7),
                 at(13'000, "/zelmor/local/midi/keys/raw", Value(2.0f), 7)};  // no blob: dropped
  FakeMidi midi;
  const auto out = derive::events(take, &midi);
  // Two events of one device, yet it is asked for once.
  ASSERT_EQ(midi.asked.size(), 1u);
  EXPECT_EQ(midi.asked[0].second, "Keys Port 1");
  std::vector<std::pair<std::uint64_t, std::string>> got;
  for (const Event& e : out) {
    got.emplace_back(e.t_us, e.message.address);
    // Polled messages have no recorded event behind them and still carry their device's origin.
    EXPECT_EQ(e.origin, 7);
  }
  // the poll at 10 ms comes before the device was met, so it is dropped
  EXPECT_EQ(got,
            (std::vector<std::pair<std::uint64_t, std::string>>{{12'000, "/zelmor/local/midi/keys/note/60"},
                                                                {20'000, "/zelmor/local/midi/keys/clock"}}));
}

TEST(Derive, LayerSwitchesSentAgain) {
  Meta meta;
  meta.vibe = "warm";
  // A switch of the mappings layer alone gives nothing to send again, so of() returns empty.
  meta.switches = {TakeSwitch{.t_us = 5, .layer = Layer::mappings, .name = "pads"}};
  EXPECT_FALSE(Layered::of(meta));
  meta.switches.push_back(TakeSwitch{.t_us = 30'000'000, .layer = Layer::vibe, .name = "cold"});
  auto layered = Layered::of(meta);
  ASSERT_TRUE(layered);
  EXPECT_TRUE(layered->due(29'900'000).empty());
  // A switch is sent as a press and its release, 1 and then 0, both at once.
  const auto sent = layered->due(30'000'000);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], Message("/zelmor/action/vibe/cold", {Value(1.0f)}));
  EXPECT_EQ(sent[1], Message("/zelmor/action/vibe/cold", {Value(0.0f)}));
  // What was handed out is not due a second time.
  EXPECT_TRUE(layered->due(31'000'000).empty());
  // a name that is no plain layer name never becomes an address
  meta.switches.push_back(TakeSwitch{.t_us = 40'000'000, .layer = Layer::routing, .name = "../x/#*"});
  layered = Layered::of(meta);
  ASSERT_TRUE(layered);
  // of() built a fresh object, so the vibe's switch at 30 s is due again; the routing's at 40 s
  // would have made it four messages.
  EXPECT_TRUE(layered->due(41'000'000).size() == 2u);  // the vibe's switch alone
}

TEST(Derive, StartsInTheTakesRoutingWhenThisMachineHasIt) {
  // The process id keeps test runs at the same time out of each other's folder.
  const auto folder =
      std::filesystem::temp_directory_path() / ("zelmor-derive-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder / "late set");
  // A routing counts as present when its folder is there with this file in it.
  std::ofstream(folder / "late set" / "routing.toml") << "format = 1\n";
  Meta meta;
  meta.layers = zelmor_api::layers::TakeLayers{};
  meta.layers->routing = "elsewhere";
  config::LayersConfig layers;
  // A routing this machine lacks leaves the configuration as it was, and the take starts without
  // it.
  EXPECT_EQ(start_in(meta, layers, folder), std::nullopt);
  EXPECT_EQ(layers.routing, std::nullopt);
  meta.layers->routing = "late set";
  EXPECT_EQ(start_in(meta, layers, folder), "late set");
  EXPECT_EQ(layers.routing, "late set");
  // This path leads back into the folder that does exist, so the refusal must come from the form
  // of the name and not from a missing file.
  meta.layers->routing = "../" + folder.filename().string() + "/late set";
  EXPECT_EQ(start_in(meta, layers, folder), std::nullopt);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace zelmor::takes

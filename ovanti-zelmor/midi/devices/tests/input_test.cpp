#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "ovanti-zelmor/midi/devices/input.hpp"
#include "platform/midi/simulated.hpp"

namespace {

using namespace zelmor::midi;
using Bytes = std::vector<std::uint8_t>;
namespace mm = ovanti_midi::message;

std::vector<std::string> addresses(const Out& out) {
  std::vector<std::string> a;
  for (const Message& m : out) a.push_back(m.address);
  return a;
}

Bytes blob(const Message& m) {
  return std::get<ovanti_osc::types::Bytes>(m.args.at(0));
}

TEST(Streams, AMessageOverTwoChunksIsOneUnit) {
  Devices devices({}, 1000);
  const std::size_t slot = devices.port("Keys", 0);
  Streams streams;
  Out out;
  const Bytes first = {0x90, 0x3C};
  const Bytes second = {0x64};
  streams.feed(slot, first, devices, out);
  EXPECT_TRUE(out.empty());
  streams.feed(slot, second, devices, out);
  ASSERT_EQ(addresses(out), (std::vector<std::string>{"/zelmor/local/midi/keys/raw", "/zelmor/local/midi/keys/1/note/60"}));
  EXPECT_EQ(blob(out[0]), (Bytes{0x90, 0x3C, 0x64}));
  // SysEx makes nothing; a slot beyond the table is ignored.
  out.clear();
  const Bytes sysex = {0xF0, 0x7E, 0x7F, 0xF7};
  streams.feed(slot, sysex, devices, out);
  streams.feed(7, second, devices, out);
  EXPECT_TRUE(out.empty());
}

TEST(Streams, TranslatesForADeviceThatAsks) {
  zelmor::config::DeviceOptions o;
  o.ump = true;
  Devices devices({o}, 1000);
  const std::size_t slot = devices.port("Keys", 0);
  Streams streams;
  Out out;
  const Bytes cc = {0xB0, 0x07, 0x40};
  streams.feed(slot, cc, devices, out);
  ASSERT_EQ(addresses(out), (std::vector<std::string>{"/zelmor/local/midi/keys/raw", "/zelmor/local/midi/keys/ump",
                                                      "/zelmor/local/midi/keys/1/cc/7"}));
  EXPECT_EQ(blob(out[1]), (Bytes{0x40, 0xB0, 0x07, 0x00, 0x80, 0x00, 0x00, 0x00}));
}

TEST(Streams, Packets) {
  Devices devices({}, 1000);
  const std::size_t slot = devices.port("Pads", 0);
  Streams streams;
  Out out;
  const std::uint32_t sysex[] = {0x30160102, 0x03040506};
  streams.feed_words(slot, sysex, devices, out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(streams.not_carried(), 1u);
  // A MIDI 1.0 packet in group 2, channel 3, split over two calls of one word each is whole at once;
  // a MIDI 2.0 packet over two calls waits for its second word.
  const std::uint32_t v1[] = {0x22B30764};
  streams.feed_words(slot, v1, devices, out);
  EXPECT_EQ(addresses(out), (std::vector<std::string>{"/zelmor/local/midi/pads/ump", "/zelmor/local/midi/pads/36/cc/7"}));
  out.clear();
  const std::uint32_t w0[] = {0x41B00700};
  const std::uint32_t w1[] = {0x80000000};
  streams.feed_words(slot, w0, devices, out);
  EXPECT_TRUE(out.empty());
  streams.feed_words(slot, w1, devices, out);
  EXPECT_EQ(addresses(out), (std::vector<std::string>{"/zelmor/local/midi/pads/ump", "/zelmor/local/midi/pads/17/cc/7"}));
}

TEST(Rederive, RecordedPacketBytes) {
  Rederive r({}, 500'000);
  const std::size_t slot = r.devices.recorded("pads", std::nullopt);
  const Bytes bytes = {0x20, 0x90, 0x3C, 0x64, 0x41};
  const Out out = r.ump(slot, bytes);
  EXPECT_EQ(addresses(out), (std::vector<std::string>{"/zelmor/local/midi/pads/ump", "/zelmor/local/midi/pads/1/note/60"}));
  EXPECT_TRUE(r.out.empty());
}

TEST(FakeMidi, SameSeedSameStream) {
  FakeMidi a(kFakeSeed), b(kFakeSeed), other(kFakeSeed + 1);
  bool differs = false;
  std::size_t notes = 0;
  for (int i = 0; i < 200; ++i) {
    const auto ta = a.tick();
    EXPECT_EQ(ta, b.tick());
    if (ta != other.tick()) differs = true;
    ASSERT_GE(ta.size(), 4u);
    for (std::size_t k = 0; k < 4; ++k) {
      const auto* cc = std::get_if<mm::ControlChange>(&ta[k].kind);
      ASSERT_NE(cc, nullptr);
      EXPECT_EQ(cc->controller, FakeMidi::kControllers[k]);
    }
    for (const MidiMessage& m : ta) notes += std::holds_alternative<mm::NoteOn>(m.kind) ? 1 : 0;
  }
  EXPECT_TRUE(differs);
  EXPECT_GT(notes, 0u);
  EXPECT_EQ(FakeMidi::bytes_of(MidiMessage{mm::NoteOff{0, 60}}), (Bytes{0x80, 60, 64}));
  EXPECT_EQ(FakeMidi::bytes_of(MidiMessage{mm::PitchBend{0, 0x2001}}), (Bytes{0xE0, 0x01, 0x40}));
}

TEST(MidiGenerator, FakeControllerReachesTheChannel) {
  auto io = zelmor::shared_io::SharedIo::make();
  auto wake = std::make_shared<ovanti_rt::Parker>();
  auto [tx, rx] = zelmor::shared_io::signal_channel(wake);
  zelmor::config::MidiConfig config;
  config.refresh_ms = 20;
  MidiGenerator generator(config, true, kFakeSeed, io);
  EXPECT_EQ(generator.name(), "midi");
  ASSERT_TRUE(generator.start(tx));
  std::vector<zelmor::shared_io::Stamped> got;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  bool refreshed = false;
  while (std::chrono::steady_clock::now() < until && (got.size() < 40 || !refreshed)) {
    while (auto s = rx.try_recv()) {
      if (!s->host_ns && s->message.address.ends_with("/cc/1")) refreshed = true;
      got.push_back(std::move(*s));
    }
    wake->park_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(refreshed);
  ASSERT_GE(got.size(), 40u);
  // The first tick, each controller's blob before its value, stamped with
  // the time it was made and the device as its source; then the slot's
  // opening, unstamped.
  const auto& raw = got[0];
  EXPECT_EQ(raw.message.address, "/zelmor/local/midi/fake-midi/raw");
  EXPECT_TRUE(raw.host_ns);
  ASSERT_TRUE(raw.source);
  EXPECT_EQ(*raw.source, "fake-midi");
  EXPECT_EQ(got[1].message.address, "/zelmor/local/midi/fake-midi/1/cc/1");
  EXPECT_EQ(got[2].message.address, "/zelmor/local/midi/fake-midi/raw");
  EXPECT_EQ(got[3].message.address, "/zelmor/local/midi/fake-midi/1/cc/7");
  auto active = std::find_if(got.begin(), got.end(), [](const auto& s) { return s.message.address.ends_with("/active"); });
  ASSERT_NE(active, got.end());
  EXPECT_FALSE(active->host_ns);
  EXPECT_EQ(std::get<float>(active->message.args.at(0)), 1.0f);
  EXPECT_EQ(io->present[0].get(), (zelmor::shared_io::Present::List{{"fake-midi", "fake MIDI"}}));
  // Dropping the receiver ends the thread at its next send.
  { auto gone = std::move(rx); }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// A keyboard unplugged with a note held and a knob turned: once its port is
// gone the device is only refreshed as inactive; nothing it held is
// published again, then or after it comes back.
TEST(MidiGenerator, APortThatClosesIsForgotten) {
  auto sim = ovanti_platform::midi::SimulatedMidi::make();
  auto backend = std::make_shared<zelmor::midi_io::SystemMidi>(sim, std::nullopt);
  const std::string keys = sim->add_source("Keys");
  auto io = zelmor::shared_io::SharedIo::make();
  auto wake = std::make_shared<ovanti_rt::Parker>();
  auto [tx, rx] = zelmor::shared_io::signal_channel(wake);
  zelmor::config::MidiConfig config;
  config.inputs = {"*"};
  config.refresh_ms = 10;
  MidiGenerator generator(config, false, kFakeSeed, io, backend);
  ASSERT_TRUE(generator.start(tx));

  std::vector<zelmor::shared_io::Stamped> got;
  // Takes signals until `done` says so; false after 10 s.
  auto until = [&](auto done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < give_up) {
      while (auto s = rx.try_recv()) {
        got.push_back(std::move(*s));
        if (done(got.back())) return true;
      }
      wake->park_for(std::chrono::milliseconds(5));
    }
    return false;
  };
  auto refreshed = [](std::string_view address) {
    return [address](const zelmor::shared_io::Stamped& s) { return !s.host_ns && s.message.address == address; };
  };
  const std::string prefix = "/zelmor/local/midi/keys/";
  auto active = [&](float v) {
    return [&, v](const zelmor::shared_io::Stamped& s) {
      return s.message.address == prefix + "active" && std::get<float>(s.message.args.at(0)) == v;
    };
  };
  ASSERT_TRUE(until(active(1.0f)));
  sim->inject(keys, {0x90, 0x3C, 0x64, 0xB0, 0x07, 0x64}, 1000);
  ASSERT_TRUE(until(refreshed(prefix + "1/note/60")));

  sim->remove(keys);
  ASSERT_TRUE(until(active(0.0f)));
  got.clear();
  // Three refreshes later, and three more once the port is back.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(until(refreshed(prefix + "active")));
  sim->add_source("Keys");
  ASSERT_TRUE(until(active(1.0f)));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(until(refreshed(prefix + "active")));
  for (const auto& s : got) EXPECT_EQ(s.message.address, prefix + "active");
  { auto gone = std::move(rx); }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

}  // namespace

// A timed scan long due must not keep the thread from resting while the
// backend tells of port changes: it would spin on a core from then on.
TEST(MidiInput, WakesOnlyForWhatIsDue) {
  using zelmor::midi::input_wake;
  constexpr std::uint64_t now = 10'000'000, refresh = now + 1'000'000;
  struct Case {
    std::optional<std::uint64_t> tick, scan;
    bool reading;
    std::uint64_t wake;
  };
  for (const Case& c : {
           Case{std::nullopt, std::nullopt, true, now + 50'000},        // told of ports: a turn at most
           Case{std::nullopt, now - 4'000'000, true, now - 4'000'000},  // no news: the late scan runs now
           Case{std::nullopt, now + 20'000, true, now + 20'000},
           Case{now + 30'000, std::nullopt, false, now + 30'000},  // the fake's next tick
           Case{std::nullopt, std::nullopt, false, refresh},
       }) {
    EXPECT_EQ(input_wake(now, refresh, c.tick, c.scan, c.reading), c.wake);
  }
}

/*
 * Runs the surface host against simulated MIDI ports and checks what it sends, signals, registers
 * and logs. The fixture runs `run` on a thread of its own; a test plugs ports into `sim_`, injects
 * input bytes and looks at the simulated output, the received signals, the registry and the
 * captured log. Because the host works beside the test, outcomes are waited for with `eventually`
 * before exact values are compared. The thread must be joined before the fixture's members go. The
 * last two tests call `signal_of` and `Assembler` directly, without a thread.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "ovanti-surface-novation/launch_control_xl.hpp"
#include "ovanti-zelmor/midi/devices/input.hpp"
#include "ovanti-zelmor/midi/surface/host.hpp"
#include "ovanti-zelmor/midi/surfaces/surfaces.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "platform/midi/simulated.hpp"
#include "tests/support/eventually.hpp"

namespace zelmor::surface {
namespace {

using Bytes = std::vector<std::uint8_t>;
using ovanti_osc::types::Message;
using zelmor_testing::eventually;
namespace s = ovanti_surface;

// Guards the log lines, which the host thread writes while the test thread counts them. They are
// globals because the writer lambda captures nothing.
std::mutex g_host_log_mutex;
std::vector<std::string> g_host_log;

// Counts lines that contain the text, not lines equal to it. The colon after a surface's name
// matters: "surface launch-control-xl: claimed" does not match the line of launch-control-xl-2.
std::size_t logged(std::string_view text) {
  std::lock_guard lock(g_host_log_mutex);
  return static_cast<std::size_t>(
      std::count_if(g_host_log.begin(), g_host_log.end(),
                    [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

const std::string kClaimed =
    "surface launch-control-xl: claimed Launch Control XL (novation.launch-control-xl)";

// The host thread over a simulated port table, with what it sends and logs.
class Host : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard lock(g_host_log_mutex);
      // The log outlives each test, so lines of the test before would upset the exact counts.
      g_host_log.clear();
    }
    logger::set_writer_for_tests([](std::string_view line) {
      std::lock_guard lock(g_host_log_mutex);
      g_host_log.emplace_back(line);
    });
  }
  // Stops the thread before taking the writer away, so the host's last lines still go to the
  // test's log. It also runs after a failed ASSERT, where a joinable std::thread left to its
  // destructor would end the process.
  void TearDown() override {
    stop();
    logger::set_writer_for_tests(nullptr);
  }

  // Keeps the receiver in `rx_`, since the host ends by itself once the router's side is gone. The
  // thread gets copies of the shared pointers and no `scanned` callback, so a test learns of the
  // first scan from the log or the ports.
  void start(config::SurfaceConfig config = {}) {
    auto [tx, rx] = shared_io::signal_channel(std::make_shared<ovanti_rt::Parker>());
    rx_ = std::move(rx);
    thread_ = std::thread([config, io = io_, registry = surfaces_, tx = std::move(tx), backend = backend_,
                           stopping = stopping_] { run(config, io, registry, tx, backend, stopping); });
  }
  // Does nothing when there is no thread to join, so a test may stop the host itself and TearDown
  // can call this again.
  void stop() {
    if (!thread_.joinable()) return;
    EXPECT_TRUE(stopping_->stop(std::chrono::seconds(30)));
    thread_.join();
  }

  // A device as PipeWire shows one: an input and an output of one name.
  std::pair<std::string, std::string> plug(const std::string& name) {
    return {sim_->add_source(name), sim_->add_destination(name)};
  }

  // The next signal, waiting for it.
  std::optional<Message> next() {
    std::optional<Message> got;
    eventually([&] {
      if (auto s = rx_.try_recv()) got = std::move(s->message);
      return got.has_value();
    });
    return got;
  }

  std::shared_ptr<ovanti_platform::midi::SimulatedMidi> sim_ = ovanti_platform::midi::SimulatedMidi::make();
  std::shared_ptr<midi_io::Backend> backend_ = std::make_shared<midi_io::SystemMidi>(sim_, real_io::Mode{});
  std::shared_ptr<shared_io::SharedIo> io_ = shared_io::SharedIo::make();
  std::shared_ptr<surfaces::Surfaces> surfaces_ = surfaces::Surfaces::make();
  std::shared_ptr<Stopping> stopping_ = std::make_shared<Stopping>();
  shared_io::Receiver rx_;
  std::thread thread_;
};

TEST_F(Host, ClaimsLightsReadsAndReleasesALaunchControlXl) {
  const auto [in, out] = plug("Launch Control XL");
  start();
  // The log line alone is not enough: the two set-up messages and the first render must also have
  // gone out before they are compared.
  ASSERT_TRUE(eventually([&] { return logged(kClaimed) == 1 && sim_->sent(out).size() >= 3; }));
  const auto sent = sim_->sent(out);
  EXPECT_EQ(sent[0], (Bytes{0xF0, 0x00, 0x20, 0x29, 0x02, 0x11, 0x77, 0x08, 0xF7}));
  EXPECT_EQ(sent[1], (Bytes{0xB8, 0x00, 0x00}));
  // The first render lights every one of the 48 LEDs: a header, the
  // template, 48 (LED, colour) pairs and the end.
  EXPECT_EQ(sent[2].size(), 8u + 2 * 48 + 1);
  const auto claimed = surfaces_->list();
  ASSERT_EQ(claimed.size(), 1u);
  EXPECT_EQ(claimed[0].name, "launch-control-xl");
  EXPECT_EQ(claimed[0].ports, std::vector<std::string>{"Launch Control XL"});
  EXPECT_EQ(io_->claimed_ports.get(), std::vector<std::string>{"Launch Control XL"});

  // 0x40 must read as exactly 0.5, where a plain 64/127 would give about 0.504.
  sim_->inject(in, {0xB0, 0x0D, 0x40}, 1234);
  auto moved = next();
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->address, "/zelmor/local/surface/launch-control-xl/knob/1/1");
  EXPECT_EQ(moved->args, (std::vector<ovanti_osc::types::Value>{0.5f}));
  EXPECT_TRUE(eventually([] { return logged("surface launch-control-xl: reading Launch Control XL") == 1; }));

  // A note-off cut between two callbacks is one message.
  const std::string button = ovanti_surface_novation::launch_control_xl::make_layout().controls[32].path;
  // The note-on is cut before its velocity and the note-off after its status byte, so both kinds
  // of cut are joined: 98 29 7F and 88 29 00 in hex, 41 being 0x29.
  sim_->inject(in, {0x98, 41}, 1);
  sim_->inject(in, {0x7F}, 2);
  sim_->inject(in, {0x88}, 3);
  sim_->inject(in, {41, 0x00}, 4);
  auto pressed = next();
  auto released = next();
  ASSERT_TRUE(pressed && released);
  EXPECT_EQ(pressed->address, "/zelmor/local/surface/launch-control-xl/" + button);
  EXPECT_EQ(pressed->args, (std::vector<ovanti_osc::types::Value>{1.0f}));
  EXPECT_EQ(released->address, pressed->address);
  EXPECT_EQ(released->args, (std::vector<ovanti_osc::types::Value>{0.0f}));

  // Stopping gives the device its own mode back and empties the registry.
  stop();
  EXPECT_EQ(sim_->sent(out).back(), (Bytes{0xB8, 0x00, 0x00}));
  EXPECT_TRUE(surfaces_->list().empty());
  EXPECT_TRUE(io_->claimed_ports.get().empty());
}

TEST_F(Host, ASecondDeviceIsNumberedAndAnUnpluggedNameIsReusedLowestFirst) {
  const auto first = plug("Launch Control XL");
  start();
  ASSERT_TRUE(eventually([&] { return logged(kClaimed) == 1; }));
  const auto second = plug("Launch Control XL");
  ASSERT_TRUE(eventually([&] { return logged("surface launch-control-xl-2: claimed") == 1; }));
  const auto third = plug("Launch Control XL");
  ASSERT_TRUE(eventually([&] { return logged("surface launch-control-xl-3: claimed") == 1; }));

  sim_->inject(second.first, {0xB0, 0x0D, 0x7F}, 1);
  auto moved = next();
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->address, "/zelmor/local/surface/launch-control-xl-2/knob/1/1");

  // Taking away the input alone counts as unplugging; the simulated output stays.
  sim_->remove(first.first);
  ASSERT_TRUE(eventually([&] { return logged("surface launch-control-xl: unplugged") == 1; }));
  plug("Launch Control XL");
  // The count reaches 2 only if the new device got the bare name again, as -2 and -3 are still
  // taken.
  ASSERT_TRUE(eventually([&] { return logged(kClaimed) == 2; }));
  const auto names = [&] {
    std::vector<std::string> out;
    for (const auto& c : surfaces_->list()) out.push_back(c.name);
    return out;
  };
  // `Surfaces::add` appends, so the reused first name comes last.
  const std::vector<std::string> expected{"launch-control-xl-2", "launch-control-xl-3", "launch-control-xl"};
  EXPECT_TRUE(eventually([&] { return names() == expected; })) << ::testing::PrintToString(names());

  // The same port back under a new id is opened again.
  sim_->replug(third.first);
  ASSERT_TRUE(eventually([&] {
    return logged(
               "surface launch-control-xl-3: Launch Control XL came back as a new port: opening it again") ==
               1 &&
           logged("surface launch-control-xl-3: claimed") == 2;
  }));
}

TEST_F(Host, EightForeignMessagesRaiseTheProblemOnceAndAControlClearsIt) {
  const auto [in, out] = plug("Launch Control XL");
  start();
  ASSERT_TRUE(eventually([&] { return logged(kClaimed) == 1; }));
  // Notes outside its buttons, in one callback and then more.
  Bytes foreign;
  // Eight notes of three bytes make 24, which fit one 32-byte chunk; the ninth message below must
  // not change the text or report it again.
  for (std::uint8_t n = 0; n < 8; ++n) foreign.insert(foreign.end(), {0x90, n, 0x40});
  sim_->inject(in, foreign, 1);
  sim_->inject(in, {0x90, 9, 0x40}, 2);
  const std::string problem =
      "8 messages heard on Launch Control XL, none of them its controls: is the device set up as its driver "
      "expects?";
  ASSERT_TRUE(eventually([&] {
    const auto list = surfaces_->list();
    return list.size() == 1 && list[0].problem == problem;
  }));
  sim_->inject(in, {0xB0, 0x0D, 0x40}, 3);
  ASSERT_TRUE(next());
  EXPECT_TRUE(eventually([&] { return !surfaces_->list()[0].problem; }));
  EXPECT_EQ(logged("surface launch-control-xl: " + problem), 1u);
}

TEST_F(Host, AnOutputThatCannotOpenIsSaidOnceAndTriedAgain) {
  sim_->fail_connect("no route");
  plug("Launch Control XL");
  start();
  const std::string said = "surface launch-control-xl: plugged in, not read: its output can't be opened: ";
  ASSERT_TRUE(eventually([&] { return logged(said) == 1; }));
  // More rescans (news of an unrelated port) say nothing new.
  const std::string other = sim_->add_source("Keys");
  sim_->remove(other);
  // Silence can't be waited for, so the test waits until the ports have been listed several times,
  // then counts.
  ASSERT_TRUE(eventually([&] { return sim_->listings() > 4; }));
  EXPECT_EQ(logged(said), 1u);
  ASSERT_EQ(surfaces_->unopened().size(), 1u);
  EXPECT_EQ(surfaces_->unopened()[0].model, "launch-control-xl");
  // Once it opens, it is claimed at the next try and no longer unopened.
  sim_->fail_connect("");
  ASSERT_TRUE(eventually([&] { return logged(kClaimed) == 1; }));
  EXPECT_TRUE(eventually([&] { return surfaces_->unopened().empty(); }));
}

TEST_F(Host, ASettingsChangeClaimsThatSurfaceAgain) {
  plug("Launch Control XL");
  start();
  ASSERT_TRUE(eventually([&] { return logged(kClaimed) == 1; }));
  // This call changes the stored settings and so wakes the host; the second one below passes equal
  // settings, for which `set_settings` returns without telling anyone.
  surfaces_->set_settings({{"launch-control-xl", zelmor_api::control::Encoders::absolute}});
  ASSERT_TRUE(eventually([&] {
    return logged("surface launch-control-xl: its settings changed: claiming it again") == 1 &&
           logged(kClaimed) == 2;
  }));
  surfaces_->set_settings({{"launch-control-xl", zelmor_api::control::Encoders::absolute}});
  const std::string other = sim_->add_source("Keys");  // a rescan, to be sure none is pending
  ASSERT_TRUE(eventually([&] {
    const auto rows = io_->claimed_ports.get();
    return sim_->listings() > 3 && rows.size() == 1;
  }));
  EXPECT_EQ(logged(kClaimed), 2u);
}

TEST_F(Host, WithAlsoMidiNoPortIsHeldFromTheMidiThread) {
  const auto [in, out] = plug("Launch Control XL");
  config::SurfaceConfig config;
  // The surface is still claimed and lit, but its port stays off the claimed list, so the MIDI
  // thread may read it too.
  config.also_midi = true;
  start(config);
  // Drawn: the scan that claimed it is over.
  ASSERT_TRUE(eventually([&] { return logged(kClaimed) == 1 && sim_->sent(out).size() >= 3; }));
  EXPECT_TRUE(io_->claimed_ports.get().empty());
}

TEST_F(Host, LooksAreDrawnOnlyWhenTheyMoveAndAtMostEvery20Ms) {
  const auto [in, out] = plug("Launch Control XL");
  start();
  ASSERT_TRUE(eventually([&] { return logged(kClaimed) == 1 && sim_->sent(out).size() == 3; }));
  // The engine changes one light many times; each change wakes the host.
  struct OneLight final : surfaces::SurfaceTables {
    std::uint8_t red = 0;
    std::size_t tables() const override { return 1; }
    std::string_view table_name(std::size_t) const override { return "launch-control-xl"; }
    const State* state(std::size_t, std::size_t) const override { return nullptr; }
    const std::vector<std::string>* actions(std::size_t, std::size_t) const override { return nullptr; }
    // Every light but the first equals the default look `add` starts with, so control 0 alone
    // counts as changed.
    s::Light look(std::size_t, std::size_t j) const override {
      return j == 0 ? s::Light{s::Solid{s::Rgb{red, 0, 0}}} : s::Light{s::Solid{}};
    }
  } engine;
  const auto began = std::chrono::steady_clock::now();
  for (int i = 0; i < 40; ++i) {
    engine.red = static_cast<std::uint8_t>(i % 2 ? 255 : 128);
    // Reset each turn, since `try_with` sets the flag but does not clear it.
    bool changed = false;
    // Tried again because `try_with` gives up when another thread holds the lock.
    ASSERT_TRUE(eventually([&] { return surfaces_->try_with(engine, changed); }));
    if (changed) surfaces_->looks_moved();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const auto took = std::chrono::steady_clock::now() - began;
  ASSERT_TRUE(eventually([&] { return sim_->sent(out).size() > 3; }));
  // At most one render per 20 ms of the run, and one more for the last change.
  const auto most = static_cast<std::size_t>(took / std::chrono::milliseconds(20)) + 2;
  // For the bound above, a 70 ms run gives 70 / 20 = 3 whole steps, so at most 5 renders.
  const std::size_t renders = sim_->sent(out).size() - 3;
  EXPECT_LE(renders, most);
  // On a slow machine the bound above grows (a run of 760 ms already gives 40), so this still asks
  // that some changes were drawn together.
  EXPECT_LT(renders, 40u);
}

TEST_F(Host, ARenderThePortRefusesIsDrawnAgainWholeOnceItTakesThem) {
  const auto [in, out] = plug("Launch Control XL");
  start();
  ASSERT_TRUE(eventually([&] { return logged(kClaimed) == 1 && sim_->sent(out).size() == 3; }));
  struct Lit final : surfaces::SurfaceTables {
    std::size_t tables() const override { return 1; }
    std::string_view table_name(std::size_t) const override { return "launch-control-xl"; }
    const State* state(std::size_t, std::size_t) const override { return nullptr; }
    const std::vector<std::string>* actions(std::size_t, std::size_t) const override { return nullptr; }
    s::Light look(std::size_t, std::size_t j) const override {
      return j == 0 ? s::Light{s::Solid{s::Rgb{255, 0, 0}}} : s::Light{s::Solid{}};
    }
  } engine;
  // The port refuses while the lights change once, then takes messages again:
  // nothing else changes, yet the lights reach the device.
  sim_->fail_send("the port's queue is full");
  bool changed = false;
  ASSERT_TRUE(eventually([&] { return surfaces_->try_with(engine, changed); }));
  ASSERT_TRUE(changed);
  surfaces_->looks_moved();
  // Claim lines share this prefix, so a higher count means some other line was logged: the
  // refusal.
  ASSERT_TRUE(eventually([&] { return logged("surface launch-control-xl: ") > logged(kClaimed); }));
  // Long enough for about three tries at 100 ms each, all refused.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  sim_->fail_send("");
  ASSERT_TRUE(eventually([&] { return sim_->sent(out).size() > 3; }));
  // Refused several times over, it was said once.
  EXPECT_EQ(logged("the port's queue is full"), 1u);
}

TEST_F(Host, TheMidiThreadLeavesClaimedPortsUnread) {
  const auto lcxl = plug("Launch Control XL");
  const std::string keys = sim_->add_source("Keys");
  config::MidiConfig midi;
  // Takes every port, so the claim alone keeps the surface's port out of the MIDI thread's hands.
  midi.inputs = {"*"};
  // A channel of its own, apart from the fixture's, so the reader can be ended by dropping this
  // receiver.
  auto [tx, rx] = shared_io::signal_channel(std::make_shared<ovanti_rt::Parker>());
  std::thread reader([&, tx = std::move(tx)] { midi::run_midi(midi, false, 0, io_, tx, backend_); });
  start();
  ASSERT_TRUE(eventually([&] { return logged(kClaimed) == 1; }));
  // The surface's port has one reader, the host, and is missing from the MIDI thread's rows.
  ASSERT_TRUE(eventually([&] {
    const auto rows = io_->midi_ports.get();
    return rows.size() == 1 && rows[0].second == "Keys" && sim_->readers(lcxl.first).size() == 1 &&
           sim_->readers(keys).size() == 1;
  }));
  // Once the surface is gone, the MIDI thread reads its port again.
  stop();
  // One reader again, but now the MIDI thread: the reader count can't tell the two apart, the
  // second row in `midi_ports` does.
  EXPECT_TRUE(
      eventually([&] { return sim_->readers(lcxl.first).size() == 1 && io_->midi_ports.get().size() == 2; }));
  { auto gone = std::move(rx); }
  sim_->inject(keys, {0x90, 0x3C, 0x40}, 1);  // its next send finds the router gone
  reader.join();
}

TEST(Signal, EachEventItsAddressAndValue) {
  const Addresses addresses{{"/zelmor/local/surface/p/pad/1", "/zelmor/local/surface/p/pad/1/step"}};
  const s::HostTime t{5};
  using V = std::vector<ovanti_osc::types::Value>;
  struct Case {
    s::SurfaceEvent event;
    std::optional<Message> signal;
  };
  // The first press has value 0 and comes out as the smallest normal float32, so it can't be taken
  // for a release. Index 1 lies past the one-entry list and gives no signal.
  const Case cases[] = {
      {s::Press{0, t, 0.0f}, Message(addresses[0].first, V{1.17549435e-38f})},
      {s::Press{0, t, 0.75f}, Message(addresses[0].first, V{0.75f})},
      {s::Release{0, t}, Message(addresses[0].first, V{0.0f})},
      {s::Move{0, t, 0.25f}, Message(addresses[0].first, V{0.25f})},
      {s::Step{0, t, -3}, Message(addresses[0].second, V{std::int32_t{-3}})},
      {s::Move{1, t, 0.25f}, std::nullopt},
      {s::PageChanged{2}, std::nullopt},
      {s::Answered{}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = signal_of(c.event, addresses);
    ASSERT_EQ(got.has_value(), c.signal.has_value());
    if (got) {
      EXPECT_EQ(got->address, c.signal->address);
      EXPECT_EQ(got->args, c.signal->args);
    }
  }
}

TEST(Assembler, MessagesWholeAcrossChunks) {
  Assembler a;
  std::vector<Bytes> got;
  const auto feed = [&](Bytes b) {
    // Copies each message, since the span points into the assembler's own buffer, which is cleared
    // once the callback returns.
    a.feed(b, [&](std::span<const std::uint8_t> m) { got.emplace_back(m.begin(), m.end()); });
  };
  feed({0x90, 0x3C});
  feed({0xF8, 0x64, 0x3D});  // a clock inside, then running status
  feed({0x00});
  // The clock is skipped, 64 ends the first message, 3D starts the next with the kept 0x90, and
  // the 00 of the third feed ends it.
  EXPECT_EQ(got, (std::vector<Bytes>{{0x90, 0x3C, 0x64}, {0x90, 0x3D, 0x00}}));
  got.clear();
  // A SysEx of 40 bytes over two chunks reaches the driver whole.
  Bytes sysex{0xF0};
  // The data bytes run from 0 to 37, all below 0x80, so none can end the SysEx early; with F0 and
  // F7 that makes 40.
  for (int i = 0; i < 38; ++i) sysex.push_back(static_cast<std::uint8_t>(i));
  sysex.push_back(0xF7);
  feed(Bytes(sysex.begin(), sysex.begin() + 32));
  feed(Bytes(sysex.begin() + 32, sysex.end()));
  EXPECT_EQ(got, std::vector<Bytes>{sysex});
  got.clear();
  // One cut off by a status byte is dropped; system common clears the
  // running status; a program change takes one data byte.
  feed({0xF0, 0x01, 0x02, 0xC1, 0x05, 0xF2, 0x10, 0x20, 0x30});
  // 0xC1 ends the SysEx and is still read as the start of its own message. 0xF2 then leaves no
  // running status, so 10, 20 and 30 are passed over.
  EXPECT_EQ(got, (std::vector<Bytes>{{0xC1, 0x05}}));
}

}  // namespace
}  // namespace zelmor::surface

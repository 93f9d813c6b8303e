#include "ovanti-zelmor/audio/monitor/outputs.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "ovanti-mix/program.hpp"
#include "ovanti-zelmor/audio/apps/taps.hpp"
#include "ovanti-zelmor/audio/monitor/ping.hpp"
#include "platform/audio/simulated.hpp"
#include "platform/audio/tests/private_pipewire.hpp"
#include "tests/support/eventually.hpp"

namespace zelmor::monitor {
namespace {

namespace pa = ovanti_platform::audio;
using namespace std::chrono_literals;

config::DestOut dest(std::string name, std::string device, bool live = false) {
  config::DestOut d;
  d.name = std::move(name);
  d.device = std::move(device);
  d.mixes = {{"main", 1.0f}};
  d.buffer_frames = 256;
  d.live = live;
  return d;
}

using zelmor_testing::eventually;

// Speakers and headphones, a microphone that hears the speakers 30 ms late,
// a loopback device and a Bluetooth speaker, all simulated; `main` is a
// program tape nobody writes (the outputs play silence and clicks).
struct Rig {
  std::shared_ptr<pa::SimulatedSystem> system = std::make_shared<pa::SimulatedSystem>();
  ovanti_mix::ProgramTape main = ovanti_mix::ProgramTape::with_room(1024);
  worker::DeviceClock clock;
  std::atomic<std::uint64_t> passes{0};
  std::shared_ptr<retry::Asks> asks = std::make_shared<retry::Asks>();
  Clock::time_point start = Clock::now();
  std::unique_ptr<Outputs> outputs;

  Rig() {
    for (auto d : {pa::sim_device("spk", "Speakers", 0, 2), pa::sim_device("ph", "Phones", 0, 2),
                   pa::sim_device("bt", "BT Speaker", 0, 2), pa::sim_device("loop", "Loop Cable", 2, 2)}) {
      if (d.info.id == "bt") d.info.transport = pa::Transport::Bluetooth;
      if (d.info.id == "loop") d.info.transport = pa::Transport::Virtual;
      d.info.buffer_frames = 256;
      d.is_default_output = d.info.id == "spk";
      system->plug(d);
    }
    pa::SimDevice mic = pa::sim_device("mic", "Mic", 2, 0);
    mic.loop_from = "spk";
    mic.loop_latency = 30ms;
    mic.info.buffer_frames = 128;
    system->plug(mic);
    outputs = make(Settings{});
  }
  std::unique_ptr<Outputs> make(Settings settings) {
    return std::make_unique<Outputs>(
        std::make_shared<SystemOutputs>(system),
        [this](const std::string& mix) -> std::optional<ovanti_tape::audio::TapeReader> {
          if (mix == "main") return main.reader();
          return std::nullopt;
        },
        &clock, [this] { return passes.load(); }, nullptr, asks, settings, start);
  }
};

TEST(Outputs, DestinationsShareADeviceAndFadeOutWhenTheyLeave) {
  Rig rig;
  auto now = rig.start;
  auto statuses = rig.outputs->apply_dests({dest("a", "Speakers"), dest("b", "speakers")}, {}, now);
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[0], (DestStatus{"a", true, "Speakers", 48000, {}, false}));
  EXPECT_EQ(statuses[1], (DestStatus{"b", true, "Speakers", 48000, {}, false}));
  EXPECT_EQ(rig.outputs->streams().opened("Speakers"), 1u);
  EXPECT_EQ(rig.system->open_streams(), 1);
  // The first output that is not Bluetooth paces the mix, and the app taps.
  EXPECT_EQ(rig.outputs->streams().clock(), "Speakers");
  EXPECT_NE(rig.clock.owner(), 0u);
  EXPECT_EQ(apps::app_clock().first, "Speakers");

  // Renaming one fades it out and opens the new name on the same stream.
  statuses = rig.outputs->apply_dests({dest("a", "Speakers"), dest("c", "speakers")}, {}, now);
  EXPECT_TRUE(statuses[1].playing);
  EXPECT_EQ(rig.outputs->open_names(), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(rig.outputs->leaving_names(), std::vector<std::string>{"b"});
  EXPECT_EQ(rig.outputs->close_left(now + 1s), now + 1100ms);
  EXPECT_EQ(rig.outputs->close_left(now + 1100ms), std::nullopt);
  EXPECT_TRUE(rig.outputs->leaving_names().empty());
  EXPECT_EQ(rig.system->open_streams(), 1);

  // Nothing left on it: the stream closes, and the host clock paces.
  rig.outputs->apply_dests({}, {}, now);
  rig.outputs->close_left(now + 2s);
  EXPECT_EQ(rig.system->open_streams(), 0);
  EXPECT_EQ(rig.outputs->streams().clock(), std::nullopt);
  EXPECT_EQ(rig.clock.owner(), 0u);
  EXPECT_EQ(apps::app_clock().first, std::nullopt);
}

TEST(Outputs, RefusalsFailAloneAndFailingDevicesAreRetried) {
  Rig rig;
  auto now = rig.start;
  config::DestOut three = dest("three", "Phones");
  three.channels = std::vector<std::uint16_t>{3};
  auto statuses = rig.outputs->apply_dests({dest("gone", "Nowhere"), three, dest("looped", "Speakers"),
                                            dest("cable", "Loop Cable"), dest("ok", "Phones")},
                                           {{"room", "Speakers"}, {"cable in", "Loop Cable"}}, now);
  ASSERT_EQ(statuses.size(), 5u);
  EXPECT_EQ(statuses[0].error, "Nowhere isn't plugged in");
  EXPECT_EQ(statuses[1].error, "Phones: channel 3: the device has 2");
  EXPECT_EQ(statuses[2].error,
            "a feedback loop: room taps \"Speakers\", which the monitor plays on: it would come back in");
  EXPECT_EQ(
      statuses[3].error,
      "a feedback loop: cable in records \"Loop Cable\", a loopback device the monitor plays into: it would "
      "come back in");
  EXPECT_TRUE(statuses[4].playing);

  // A device that will not open is retried with back-off; the others play on.
  rig.system->change("spk", [](pa::SimDevice& d) {
    d.open_fails = pa::Failure{pa::Failure::Kind::Device, "busy"};
  });
  statuses = rig.outputs->apply_dests({dest("ok", "Phones"), dest("s", "Speakers")}, {}, now);
  EXPECT_TRUE(statuses[0].playing);
  ASSERT_FALSE(statuses[1].playing);
  EXPECT_TRUE(statuses[1].error.ends_with("; trying again")) << statuses[1].error;
  rig.system->change("spk", [](pa::SimDevice& d) { d.open_fails.reset(); });
  // Not before its next try, unless asked.
  statuses = rig.outputs->apply_dests({dest("ok", "Phones"), dest("s", "Speakers")}, {}, now + 100ms);
  EXPECT_FALSE(statuses[1].playing);
  rig.outputs->retry_now() = true;
  statuses = rig.outputs->apply_dests({dest("ok", "Phones"), dest("s", "Speakers")}, {}, now + 200ms);
  EXPECT_TRUE(statuses[1].playing);
}

TEST(Outputs, AnAppTapThatHearsThisHubIsAFeedbackLoop) {
  Rig rig;
  std::error_code ignored;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe", ignored).filename().string();
  ASSERT_FALSE(self.empty());
  // Everything but a player hears the hub too; a tap that leaves the hub out
  // (as every "all-except" does) or names other apps does not.
  auto statuses = rig.outputs->apply_dests(
      {dest("a", "Speakers")}, {{"others", "all-except:this"}, {"player", "app:org.music"}}, rig.start);
  EXPECT_TRUE(statuses[0].playing) << statuses[0].error;
  statuses = rig.outputs->apply_dests({dest("a", "Speakers"), dest("b", "Phones")},
                                      {{"me", "app:org.music," + self}}, rig.start);
  EXPECT_TRUE(statuses[0].playing);  // an open output is never closed by the rule
  EXPECT_EQ(statuses[1].error, "a feedback loop: me taps this hub's own sound, which the monitor plays on "
                               "\"Phones\": it would come back in");
  const auto found = loops("Phones", false, {}, {}, {{"me", "app:" + self}});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].suggested, "all-except:this");
}

TEST(Outputs, ADeviceThatNeverAnswersIsReportedAndTheOthersOpen) {
  Rig rig;
  rig.system->change("ph", [](pa::SimDevice& d) { d.open_hangs = true; });
  auto statuses = rig.outputs->apply_dests({dest("slow", "Phones"), dest("fine", "Speakers")}, {}, rig.start);
  EXPECT_FALSE(statuses[0].playing);
  EXPECT_NE(statuses[0].error.find("took longer than"), std::string::npos) << statuses[0].error;
  EXPECT_TRUE(statuses[1].playing);
  rig.system->release_hangs();
}

TEST(Outputs, StalledOutputsCloseOnlyWhileTheMixRuns) {
  Rig rig;
  auto now = rig.start;
  rig.outputs->apply_dests({dest("a", "Speakers")}, {}, now);
  ASSERT_TRUE(eventually([&] { return rig.outputs->dest_shared("a")->renders.load() > 0; }));
  rig.system->change("spk", [](pa::SimDevice& d) { d.callbacks_stop = true; });
  // A loaded machine may run a callback that was under way a while later.
  ASSERT_TRUE(eventually([&] {
    const auto before = rig.outputs->dest_shared("a")->renders.load();
    std::this_thread::sleep_for(100ms);
    return rig.outputs->dest_shared("a")->renders.load() == before;
  }));
  EXPECT_TRUE(rig.outputs->close_stalled(now + 10ms).empty());  // its last callbacks seen
  ++rig.passes;
  EXPECT_TRUE(rig.outputs->close_stalled(now + 400ms).empty());
  // The worker stands still: nothing counts as stalled, however long.
  EXPECT_TRUE(rig.outputs->close_stalled(now + 2s).empty());
  ++rig.passes;
  EXPECT_EQ(rig.outputs->close_stalled(now + 2100ms), std::vector<std::string>{"a"});
  EXPECT_TRUE(rig.outputs->open_names().empty());

  // One that never played since it opened is given 5 s.
  rig.system->change("ph", [](pa::SimDevice& d) { d.callbacks_stop = true; });
  const auto later = now + 10s;
  rig.outputs->apply_dests({dest("p", "Phones")}, {}, later);
  ASSERT_EQ(rig.outputs->dest_shared("p")->renders.load(), 0u);
  ++rig.passes;
  EXPECT_TRUE(rig.outputs->close_stalled(later + 4900ms).empty());
  ++rig.passes;
  EXPECT_EQ(rig.outputs->close_stalled(later + 5s), std::vector<std::string>{"p"});
}

// The mix worker's link holds the open outputs, replaced as they open and
// close, each with its destination kind and the state its readers share.
TEST(Outputs, TheOpenOutputsAreHandedToTheMixWorker) {
  Rig rig;
  auto now = rig.start;
  auto link = std::make_shared<worker::OutputTargets>();
  rig.outputs->set_link(link);
  EXPECT_TRUE(link->targets().empty());
  config::DestOut a = dest("a", "Speakers"), b = dest("b", "Phones");
  a.kind = config::DestKind::device;
  rig.outputs->apply_dests({a, b}, {}, now);
  auto names = [&] {
    std::vector<std::pair<std::string, config::DestKind>> out;
    for (const worker::OutputTarget& t : link->targets()) {
      EXPECT_EQ(t.shared, rig.outputs->dest_shared(t.name));
      out.emplace_back(t.name, t.kind);
    }
    return out;
  };
  using Named = std::vector<std::pair<std::string, config::DestKind>>;
  EXPECT_EQ(names(), (Named{{"a", config::DestKind::device}, {"b", config::DestKind::engine}}));
  ASSERT_TRUE(link->try_follow({{"b", true}}));
  EXPECT_EQ(rig.outputs->dest_shared("b")->follow.load(), 2u);
  rig.outputs->apply_dests({b}, {}, now);
  EXPECT_EQ(names(), (Named{{"b", config::DestKind::engine}}));
  rig.outputs.reset();
  EXPECT_TRUE(link->targets().empty());
}

TEST(Outputs, ANamedSampleClockPacesEvenABluetoothDevice) {
  Rig rig;
  auto now = rig.start;
  rig.outputs->apply_dests({dest("bt", "BT Speaker")}, {}, now);
  EXPECT_EQ(rig.outputs->streams().clock(), std::nullopt);  // Bluetooth never paces unless named
  rig.outputs->set_clock(" BT Speaker ");
  rig.outputs->repace(now);
  EXPECT_EQ(rig.outputs->streams().clock(), "BT Speaker");
  // The app taps run on the clock that paces the mix.
  EXPECT_EQ(apps::app_clock().first, "BT Speaker");
  rig.outputs->set_clock("Phones");
  rig.outputs->repace(now);
  EXPECT_EQ(rig.outputs->streams().clock(), "Phones");
  EXPECT_EQ(apps::app_clock().first, "Phones");
  EXPECT_EQ(rig.outputs->streams().opened("Phones"), 1u);  // held open with nothing playing
  rig.outputs->set_clock("");
  rig.outputs->repace(now);
  EXPECT_EQ(rig.outputs->streams().opened("Phones"), 0u);
  EXPECT_EQ(rig.outputs->streams().clock(), std::nullopt);
  EXPECT_EQ(apps::app_clock().first, std::nullopt);  // the default output's
}

TEST(Outputs, AlignmentDelaysTheFasterOutputsOfEachGroup) {
  Rig rig;
  auto now = rig.start;
  // No output reports a latency here before it plays: the offsets decide.
  config::DestOut a = dest("a", "Speakers"), b = dest("b", "Phones"), c = dest("c", "BT Speaker", true);
  a.offset_ms = 30;
  b.offset_ms = 12;
  c.offset_ms = 5;
  rig.system->change("spk", [](pa::SimDevice& d) { d.callbacks_stop = true; });
  rig.system->change("ph", [](pa::SimDevice& d) { d.callbacks_stop = true; });
  rig.system->change("bt", [](pa::SimDevice& d) { d.callbacks_stop = true; });
  rig.outputs->apply_dests({a, b, c}, {}, now);
  {
    // What the reader counted reaches the health, rounded as shown.
    auto shared = rig.outputs->dest_shared("b");
    shared->rate_deviation = -99.5f;
    shared->splices = 3;
    shared->splice_frames = -200;
    shared->timing_jumps = 2;
    shared->largest_timing_jump = 2'345'678;
  }
  std::vector<Aligned> aligned = rig.outputs->align();
  ASSERT_EQ(aligned.size(), 3u);
  EXPECT_EQ(aligned[1].health.drift_ppm, -100.0f);
  EXPECT_EQ(aligned[1].health.jumps, 3u);
  EXPECT_EQ(aligned[1].health.jumped_frames, -200);
  EXPECT_EQ(aligned[1].health.stamp_jumps, 2u);
  EXPECT_FLOAT_EQ(aligned[1].health.worst_stamp_ms, 2.3f);
  EXPECT_EQ(aligned[0].health.stamp_jumps, 0u);
  // Each device's own latency counts when the system reports one; take it out.
  const float base = aligned[0].latency_ms.value_or(0);
  ASSERT_EQ(aligned[1].latency_ms.value_or(0), base);
  EXPECT_EQ(aligned[0].name, "a");
  EXPECT_FLOAT_EQ(aligned[0].delay_ms, 0);
  EXPECT_FLOAT_EQ(aligned[1].delay_ms, 18);
  EXPECT_EQ(rig.outputs->dest_shared("b")->added_delay.load(), 18'000'000u);
  EXPECT_EQ(aligned[2].name, "c");  // live: aligned alone
  EXPECT_FLOAT_EQ(aligned[2].delay_ms, 0);
  EXPECT_EQ(aligned[0].health.sharing, 0u);
}

TEST(Ping, TheClickIsHeardBackAfterTheLoopbacksLatency) {
  Rig rig;
  rig.outputs->apply_dests({dest("room", "Speakers")}, {}, rig.start);
  auto shared = rig.outputs->dest_shared("room");
  ASSERT_TRUE(shared);
  auto ping = measure("room", shared, system_input(rig.system), "Mic", 48000, 2);
  ASSERT_TRUE(ping) << ping.error().to_string();
  EXPECT_EQ(ping->clicks, 3u);
  ASSERT_FALSE(ping->heard_ms.empty());
  ASSERT_TRUE(ping->round_trip_ms);
  // The loopback's 30 ms, to within one output block (256 frames).
  for (float heard : ping->heard_ms) EXPECT_NEAR(heard, 30.0f, 256 * 1000.0f / 48000);
  EXPECT_NEAR(*ping->round_trip_ms, 30.0f, 256 * 1000.0f / 48000);
}

// With a real sound server: the clicks played into a null sink and heard
// back through its monitor.
class PingOnPipeWire : public pa::test_support::PrivatePipeWire {};

TEST_F(PingOnPipeWire, TheClicksComeBackThroughTheSinksMonitor) {
  ovanti_mix::ProgramTape main = ovanti_mix::ProgramTape::with_room(1024);
  worker::DeviceClock clock;
  Outputs outputs(
      std::make_shared<SystemOutputs>(system_),
      [&](const std::string&) -> std::optional<ovanti_tape::audio::TapeReader> { return main.reader(); },
      &clock, [] { return 0; }, nullptr, nullptr, Settings{}, Clock::now());
  auto sink = pa::find(system_->devices(), "zelmor-test-sink");
  ASSERT_TRUE(sink) << "the null sink is not listed";
  auto statuses = outputs.apply_dests({dest("sink", sink->name)}, {}, Clock::now());
  ASSERT_TRUE(statuses[0].playing) << statuses[0].error;
  auto ping = measure("sink", outputs.dest_shared("sink"), system_input(system_), sink->name, 48000, 2);
  ASSERT_TRUE(ping) << ping.error().to_string();
  ASSERT_FALSE(ping->heard_ms.empty()) << "no click came back";
  EXPECT_GE(*ping->round_trip_ms, 0.0f);
  EXPECT_LT(*ping->round_trip_ms, 500.0f);
}

TEST(Ping, FailuresSayWhy) {
  Rig rig;
  rig.outputs->apply_dests({dest("room", "Speakers")}, {}, rig.start);
  auto shared = rig.outputs->dest_shared("room");
  auto missing = measure("room", shared, system_input(rig.system), "Nothing", 48000, 2);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().to_string().starts_with("cannot open Nothing: "))
      << missing.error().to_string();

  // An input that never opens: given up on after the open limit, and the
  // next ping waits for that one to let go.
  StartInput hangs = [](const std::string&, std::uint32_t, std::uint16_t,
                        audio_dev::Sink) -> ovanti_base::Result<std::shared_ptr<void>> {
    std::this_thread::sleep_for(300ms);
    return ovanti_base::fail("gone");
  };
  PingTimes quick;
  quick.open = 100ms;
  auto late = measure("room", shared, hangs, "Slow Mic", 48000, 2, quick);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().to_string(), "Slow Mic did not open within 0 s: is it busy or asleep?");

  // Nothing heard: no round trip, and no error.
  StartInput deaf = [](const std::string&, std::uint32_t, std::uint16_t,
                       audio_dev::Sink) -> ovanti_base::Result<std::shared_ptr<void>> {
    return std::make_shared<int>(0);
  };
  quick.open = 3000ms;
  quick.wait = 50ms;
  quick.between = 10ms;
  quick.noise = 10ms;
  auto silent = measure("room", shared, deaf, "Deaf", 48000, 2, quick);
  ASSERT_TRUE(silent) << silent.error().to_string();
  EXPECT_TRUE(silent->heard_ms.empty());
  EXPECT_FALSE(silent->round_trip_ms);
}

TEST(Ping, APingWaitsForTheOneBeforeToLetGoOfItsInput) {
  Rig rig;
  rig.outputs->apply_dests({dest("room", "Speakers")}, {}, rig.start);
  auto shared = rig.outputs->dest_shared("room");
  auto first_closed = std::make_shared<std::atomic<bool>>(false);
  // Opens only after its caller gave up on it, then holds the input a while.
  StartInput slow = [first_closed](const std::string&, std::uint32_t, std::uint16_t,
                                   audio_dev::Sink) -> ovanti_base::Result<std::shared_ptr<void>> {
    std::this_thread::sleep_for(300ms);
    return std::shared_ptr<void>(new int(0), [first_closed](void* p) {
      std::this_thread::sleep_for(50ms);
      first_closed->store(true);
      delete static_cast<int*>(p);
    });
  };
  PingTimes quick;
  quick.open = 50ms;
  quick.noise = 10ms;
  quick.wait = 20ms;
  quick.between = 10ms;
  ASSERT_FALSE(measure("room", shared, slow, "Slow Mic", 48000, 2, quick));
  bool closed_before = false;
  StartInput next = [&](const std::string&, std::uint32_t, std::uint16_t,
                        audio_dev::Sink) -> ovanti_base::Result<std::shared_ptr<void>> {
    closed_before = first_closed->load();
    return std::make_shared<int>(0);
  };
  quick.open = 3000ms;
  ASSERT_TRUE(measure("room", shared, next, "Mic", 48000, 2, quick));
  EXPECT_TRUE(closed_before);
}

TEST(Ping, DetectorThresholdAndMiddle) {
  EXPECT_EQ(threshold_of(0), 0.02f);
  EXPECT_EQ(threshold_of(0.4f), 0.5f);
  EXPECT_FLOAT_EQ(threshold_of(0.1f), 0.3f);
  EXPECT_EQ(middle({41.0f, 39.5f, 40.2f}), 40.2f);
  EXPECT_EQ(middle({10.0f, 12.0f}), 12.0f);
  EXPECT_EQ(middle({}), std::nullopt);

  Detector d;
  d.threshold = 0.5f;
  const std::vector<float> block = {0.1f, 0.1f, std::nanf(""), 0.2f, 0.9f, 0.0f};
  d.listen(block, 2, 1000, 10);
  EXPECT_EQ(d.heard.load(), 0u);  // not armed
  EXPECT_FLOAT_EQ(d.peak.load(), 0.9f);
  d.armed_at = 1015;
  d.listen(block, 2, 1000, 10);
  EXPECT_EQ(d.heard.load(), 1020u);  // the third frame, the first at or after the arming
  EXPECT_EQ(d.armed_at.load(), 0u);
}

}  // namespace
}  // namespace zelmor::monitor

// The PipeWire client against a private sound server that this test starts
// in a runtime folder of its own, with a null sink and no hardware: the
// user's own sound server (if any) is never reached.
#include "platform/audio/pipewire.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "ovanti-time/host_time.hpp"
#include "platform/audio/simulated.hpp"
#include "platform/audio/tests/private_pipewire.hpp"

namespace ovanti_platform::audio {
namespace {

using test_support::PrivatePipeWire;
using test_support::run;
using test_support::within_10s;

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// What a hub capture heard: its peak after the first stamped block.
struct Heard {
  std::mutex mutex;
  float peak = 0;
  std::uint64_t blocks = 0, stamped = 0, last_stamp = 0;
  bool stamps_ordered = true;
  InputCallback callback() {
    return [this](std::span<const float> s, BlockTime t) {
      std::lock_guard lock(mutex);
      ++blocks;
      if (t.first_frame != 0) {
        ++stamped;
        stamps_ordered = stamps_ordered && t.first_frame > last_stamp;
        last_stamp = t.first_frame;
      }
      for (float v : s) peak = std::max(peak, std::abs(v));
    };
  }
  // The peak over the first 50 blocks (or what came within 10 s).
  float first_peak() {
    within_10s([&] {
      std::lock_guard lock(mutex);
      return blocks > 50;
    });
    std::lock_guard lock(mutex);
    return peak;
  }
};

TEST_F(PrivatePipeWire, ListsTheSinkPlaysIntoItAndRecordsItBackThroughItsMonitor) {
  auto sink = find(system_->devices(), "zelmor-test-sink");
  ASSERT_TRUE(sink) << "the null sink is not listed";
  EXPECT_EQ(sink->name, "Test Sink");
  EXPECT_EQ(sink->outputs, 2);
  EXPECT_EQ(sink->inputs, 0);
  EXPECT_EQ(sink->transport, Transport::Virtual);
  EXPECT_EQ(system_->permission(Direction::Input), Permission::Granted);

  Heard heard;
  auto rec = system_->open_input({.device = "zelmor-test-sink", .monitor = true, .channels = 2, .rate = 48000},
                                  heard.callback(), {});
  ASSERT_TRUE(rec) << rec.error().message;
  std::atomic<std::uint64_t> phase{0}, played{0};
  auto tone = system_->open_output(
      {.device = "zelmor-test-sink", .channels = 2, .rate = 48000},
      [&](std::span<float> s, BlockTime t) {
        for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
          const float v = 0.5f * static_cast<float>(std::sin(2 * M_PI * 1000.0 * phase++ / 48000.0));
          s[i] = s[i + 1] = v;
        }
        if (t.first_frame != 0) ++played;
      },
      {});
  ASSERT_TRUE(tone) << tone.error().message;
  // The session manager links the two streams: on a loaded machine, where
  // it has just started, that can take a while.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard lock(heard.mutex);
      if (heard.peak > 0.4f && heard.stamped > 10) break;
    }
    std::this_thread::sleep_for(50ms);
  }
  tone->reset();
  rec->reset();
  EXPECT_GT(played.load(), 0u) << "the output stream was never stamped";
  std::lock_guard lock(heard.mutex);
  EXPECT_NEAR(heard.peak, 0.5f, 0.05f) << "the tone did not come back through the monitor";
  EXPECT_TRUE(heard.stamps_ordered);
}

TEST_F(PrivatePipeWire, ABufferSizeAskedOfADeviceReachesTheStreamThatPlaysOnIt) {
  auto frames_become = [](const std::unique_ptr<Stream>& stream, std::uint32_t frames) {
    for (int i = 0; i < 200 && stream->buffer_frames() != frames; ++i) std::this_thread::sleep_for(50ms);
    return stream->buffer_frames();
  };
  auto out = system_->open_output(
      {.device = "zelmor-test-sink", .channels = 2, .rate = 48000, .buffer_frames = 1024},
      [](std::span<float> s, BlockTime) { std::fill(s.begin(), s.end(), 0.0f); }, {});
  ASSERT_TRUE(out) << out.error().message;
  ASSERT_EQ(frames_become(*out, 1024), 1024u);
  auto set = system_->set_buffer_frames("zelmor-test-sink", 256);
  ASSERT_TRUE(set) << set.error().message;
  EXPECT_EQ(*set, 256u);
  EXPECT_EQ(frames_become(*out, 256), 256u) << "the running stream kept its buffers";
  EXPECT_FALSE(system_->set_buffer_frames("no-such-device", 256));
}

TEST_F(PrivatePipeWire, PwCatPlaysIntoAHubCaptureAndUnknownDevicesAreRefused) {
  const fs::path wav = runtime_ / "tone.wav";
  {
    // 1 s of a 440 Hz tone at 0.5, 48 kHz stereo, 16-bit.
    std::vector<std::int16_t> pcm;
    for (int i = 0; i < 48000; ++i) {
      const auto v = static_cast<std::int16_t>(16384 * std::sin(2 * M_PI * 440.0 * i / 48000.0));
      pcm.push_back(v);
      pcm.push_back(v);
    }
    std::ofstream f(wav, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    f.write("RIFF", 4);
    u32(36 + static_cast<std::uint32_t>(pcm.size() * 2));
    f.write("WAVEfmt ", 8);
    u32(16), u16(1), u16(2), u32(48000), u32(48000 * 4), u16(4), u16(16);
    f.write("data", 4);
    u32(static_cast<std::uint32_t>(pcm.size() * 2));
    f.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size() * 2));
  }
  Heard heard;
  auto rec = system_->open_input({.device = "zelmor-test-sink", .monitor = true, .channels = 2}, heard.callback(), {});
  ASSERT_TRUE(rec) << rec.error().message;
  EXPECT_EQ(run({"pw-cat", "--playback", "--target", "zelmor-test-sink", wav.string()}), 0);
  rec->reset();
  {
    std::lock_guard lock(heard.mutex);
    EXPECT_NEAR(heard.peak, 0.5f, 0.05f) << "pw-cat's tone did not reach the hub capture";
    EXPECT_GT(heard.stamped, 0u);
  }
  auto missing = system_->open_input({.device = "no-such-device"}, [](auto, auto) {}, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, Failure::Kind::NotFound);
  EXPECT_EQ(missing.error().message, "no audio device \"no-such-device\"");
}

// The peak a tap on the test sink's clock hears over its first 50 blocks
// (-1 when it cannot open); `while_open` runs while it is open.
float tap_peak(System& system, TapTarget target, const std::function<void()>& while_open = {}) {
  Heard heard;
  auto tap = system.open_tap({.targets = {std::move(target)}, .clock = "zelmor-test-sink", .channels = 2},
                             heard.callback(), {});
  EXPECT_TRUE(tap) << tap.error().message;
  if (!tap) return -1.0f;
  if (while_open) while_open();
  return heard.first_peak();
}

TEST_F(PrivatePipeWire, TapsHearTheChosenProgramAndNotAnother) {
  const auto players = test_support::start_players(runtime_);
  if (!players->skipped.empty()) GTEST_SKIP() << players->skipped;
  const pid_t loud = players->loud, soft = players->soft;
  std::optional<std::uint32_t> a, b;
  ASSERT_TRUE(within_10s([&] {
    a = system_->process_of(loud);
    b = system_->process_of(soft);
    if (!a || !b) return false;
    auto p = system_->process(*a);
    return p && p->running && !p->devices.empty();
  })) << "the players never showed as playing programs";
  const auto p = system_->process(*a);
  EXPECT_EQ(p->pid, loud);
  ASSERT_TRUE(p->path);
  EXPECT_TRUE(p->path->ends_with("pw-cat")) << *p->path;
  EXPECT_EQ(p->devices, std::vector<std::string>{"zelmor-test-sink"});
  const auto q = system_->process(*b);
  ASSERT_TRUE(q && q->path);
  EXPECT_TRUE(q->path->ends_with("other-player")) << *q->path;
  const auto devices_before = system_->devices().size();
  const auto programs_before = system_->process_objects().size();

  auto peak_of = [&](TapTarget target) {
    return tap_peak(*system_, std::move(target), [&] {
      // The tap is the hub's own: neither a device nor a program.
      EXPECT_EQ(system_->devices().size(), devices_before);
      EXPECT_EQ(system_->process_objects().size(), programs_before);
    });
  };
  EXPECT_NEAR(peak_of({TapTarget::Kind::Mixdown, {*a}, {}}), 0.5f, 0.05f);
  EXPECT_NEAR(peak_of({TapTarget::Kind::AllExcept, {*a}, {}}), 0.25f, 0.05f);
  EXPECT_NEAR(peak_of({TapTarget::Kind::Device, {}, "zelmor-test-sink"}), 0.75f, 0.08f);
}

// A tap hears what a program gives the graph in this cycle: its block is
// there as the cycle begins, whatever the buffer size. The mix reads each
// frame a few ms after the time it is stamped with, so a block whose first
// frame were stamped a whole buffer before it came would be read short at
// large buffers.
TEST_F(PrivatePipeWire, ATapsBlockComesAsItsFirstFrameIsDueAtEveryBufferSize) {
  const auto players = test_support::start_players(runtime_);
  if (!players->skipped.empty()) GTEST_SKIP() << players->skipped;
  std::optional<std::uint32_t> loud;
  ASSERT_TRUE(within_10s([&] { return (loud = system_->process_of(players->loud)).has_value(); }));
  for (const std::uint32_t frames : {256u, 960u, 1024u}) {
    std::mutex mutex;
    std::vector<std::int64_t> late;  // ns from each block's first frame to its coming
    std::uint32_t size = 0;
    float peak = 0;
    auto tap = system_->open_tap({.targets = {{TapTarget::Kind::Mixdown, {*loud}, {}}},
                                  .clock = "zelmor-test-sink",
                                  .channels = 2,
                                  .buffer_frames = frames},
                                 [&](std::span<const float> s, BlockTime t) {
                                   const auto now = static_cast<std::int64_t>(ovanti_time::HostTime::now().nanos);
                                   std::lock_guard lock(mutex);
                                   size = static_cast<std::uint32_t>(s.size() / 2);
                                   for (float v : s) peak = std::max(peak, std::abs(v));
                                   if (t.first_frame != 0)
                                     late.push_back(now - static_cast<std::int64_t>(t.first_frame));
                                 },
                                 {});
    ASSERT_TRUE(tap) << tap.error().message;
    const bool came = within_10s([&] {
      std::lock_guard lock(mutex);
      return late.size() >= 40;
    });
    tap->reset();
    std::lock_guard lock(mutex);
    ASSERT_TRUE(came) << frames << "-frame blocks: " << late.size() << " came (the last of " << size << " frames)";
    EXPECT_NEAR(peak, 0.5f, 0.05f) << frames << "-frame blocks: pw-cat's tone did not come";
    std::ranges::sort(late);
    EXPECT_LT(late[late.size() / 2], 5'000'000) << frames << "-frame blocks come that many ns after their first frame";
  }
}

// What the room hears: the test sink's peak over its first 50 blocks.
float sink_peak(System& system) {
  Heard heard;
  auto rec = system.open_input({.device = "zelmor-test-sink", .monitor = true, .channels = 2, .rate = 48000},
                               heard.callback(), {});
  EXPECT_TRUE(rec) << rec.error().message;
  if (!rec) return -1.0f;
  return heard.first_peak();
}

// A muting tap takes its program off the sink while it lives; with two
// taps muting one program, the program stays off the sink until both went.
TEST_F(PrivatePipeWire, AProgramStaysMutedWhileAnyTapMutesIt) {
  const auto players = test_support::start_players(runtime_);
  if (!players->skipped.empty()) GTEST_SKIP() << players->skipped;
  std::optional<std::uint32_t> loud;
  ASSERT_TRUE(within_10s([&] {
    loud = system_->process_of(players->loud);
    return loud && system_->process_of(players->soft) && sink_peak(*system_) > 0.7f;
  })) << "the players never played on the sink";
  auto muting = [&] {
    auto tap = system_->open_tap(
        {.targets = {{TapTarget::Kind::Mixdown, {*loud}, {}}}, .clock = "zelmor-test-sink", .mute = true},
        [](std::span<const float>, BlockTime) {}, {});
    EXPECT_TRUE(tap) << tap.error().message;
    return tap ? std::move(*tap) : nullptr;
  };
  auto first = muting();
  auto second = muting();
  EXPECT_TRUE(within_10s([&] { return sink_peak(*system_) < 0.3f; })) << "pw-cat still plays on the sink";
  first.reset();
  std::this_thread::sleep_for(1s);
  EXPECT_LT(sink_peak(*system_), 0.3f) << "one tap went, and pw-cat played on the sink again";
  second.reset();
  EXPECT_TRUE(within_10s([&] { return sink_peak(*system_) > 0.7f; })) << "pw-cat did not come back to the sink";
}

// A program playing several sounds at once (a browser, a game) is one app:
// one process object for all its streams, heard whole by a tap of it, and
// the same object while any of its streams plays.
TEST_F(PrivatePipeWire, AProgramsStreamsAreOneProcessThatATapHearsWhole) {
  auto tone = [&](float amplitude, double hz) {
    auto phase = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto stream = system_->open_output(
        {.device = "zelmor-test-sink", .channels = 2, .rate = 48000, .name = "tone"},
        [=](std::span<float> s, BlockTime) {
          for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
            s[i] = s[i + 1] = amplitude * static_cast<float>(std::sin(2 * M_PI * hz * (*phase)++ / 48000.0));
          }
        },
        {});
    EXPECT_TRUE(stream) << stream.error().message;
    return stream ? std::move(*stream) : nullptr;
  };
  auto loud = tone(0.5f, 440);
  auto soft = tone(0.25f, 660);
  ASSERT_TRUE(loud && soft);
  const pid_t self = ::getpid();
  std::optional<std::uint32_t> object;
  ASSERT_TRUE(within_10s([&] {
    object = system_->process_of(self);
    auto p = object ? system_->process(*object) : std::nullopt;
    return p && p->running && !p->devices.empty();
  })) << "this program never showed as playing";
  EXPECT_EQ(system_->process_objects(), std::vector<std::uint32_t>{*object});
  EXPECT_EQ(system_->process(*object)->devices, std::vector<std::string>{"zelmor-test-sink"});

  auto peak_of = [&](TapTarget target) { return tap_peak(*system_, std::move(target)); };
  EXPECT_NEAR(peak_of({TapTarget::Kind::Mixdown, {*object}, {}}), 0.75f, 0.08f);
  EXPECT_NEAR(peak_of({TapTarget::Kind::OnDevice, {*object}, "zelmor-test-sink"}), 0.75f, 0.08f);
  EXPECT_LT(peak_of({TapTarget::Kind::AllExcept, {*object}, {}}), 0.01f);

  // The first stream ends: the process is still there, as the same object.
  loud.reset();
  EXPECT_EQ(system_->process_of(self), object);
  EXPECT_EQ(system_->process_objects(), std::vector<std::uint32_t>{*object});
  EXPECT_NEAR(peak_of({TapTarget::Kind::Mixdown, {*object}, {}}), 0.25f, 0.05f);
  soft.reset();
  EXPECT_TRUE(within_10s([&] { return !system_->process_of(self); }));
}

}  // namespace
}  // namespace ovanti_platform::audio

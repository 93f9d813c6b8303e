// The capture front over the simulated sound system: device inputs on their
// own thread, outputs heard through taps of what they play, the registry
// quit stops, and device inputs opened for the mix.
#include "ovanti-zelmor/audio/capture/capture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ovanti-zelmor/audio/audio_dev/sinks.hpp"
#include "ovanti-zelmor/audio/capture/capturer.hpp"
#include "ovanti-zelmor/shell/logger/tests/lines.hpp"
#include "platform/audio/simulated.hpp"
#include "tests/support/eventually.hpp"

namespace zelmor::capture {
namespace {

using namespace std::chrono_literals;

// Records what a sink is given: the capture's thread appends under the mutex and the test waits on
// the condition variable. The sink holds a bare `this`, so a `Got` has to outlive the capture that
// feeds it; the tests declare it before the capture for that reason.
struct Got {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<std::size_t, std::uint64_t>> blocks;  // samples, stamp
  float peak = 0;
  Sink sink() {
    return [this](std::span<const float> s, std::uint64_t t) {
      std::lock_guard lock(mutex);
      blocks.emplace_back(s.size(), t);
      for (float v : s) peak = std::max(peak, std::abs(v));
      cv.notify_all();
    };
  }
  // `n` counts the blocks since the start or the last clearing, not new ones. The ten seconds are
  // a ceiling, not a delay; false means they ran out.
  bool wait(std::size_t n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 10s, [&] { return blocks.size() >= n; });
  }
  // Forgets what came so far and waits for `n` new blocks.
  float peak_of_next(std::size_t n) {
    {
      std::lock_guard lock(mutex);
      blocks.clear();
      peak = 0;
    }
    // The answer is not looked at: after a timeout the peak of whatever came is returned, so a
    // caller that expects sound fails on its own comparison.
    wait(n);
    std::lock_guard lock(mutex);
    return peak;
  }
};

using zelmor_testing::eventually;

// A program that plays a constant level, so that the peak heard through a tap is a plain sum of
// the levels mixed into it.
pa::Generator level(float v) {
  return
      [v](std::span<float> out, std::uint16_t, std::uint32_t, std::uint64_t) { std::ranges::fill(out, v); };
}

TEST(Capture, A44kMicrophoneDelivers48kBlocksStampedIntoARing) {
  auto sys = std::make_shared<pa::SimulatedSystem>();
  pa::SimDevice mic = pa::sim_device("mic-1", "USB Mic", 1, 0);
  mic.info.rate = 44100;
  // 441 frames at 44.1 kHz last 10 ms, as long as 480 frames at the 48 kHz asked for below.
  mic.info.buffer_frames = 441;
  mic.input = pa::sine(1000, 0.5f);
  sys->plug(mic);

  auto [writer, ring] = ovanti_tape::audio::ring(48000, 2);
  auto flags = std::make_shared<ovanti_tape::audio::CaptureFlags>();
  Got got;
  Sink into_ring = audio_dev::ring_sink(std::move(writer), flags);
  auto capture = start(sys, {Source::Kind::Input, "USB Mic"}, 48000, 2,
                       [&, into_ring](std::span<const float> s, std::uint64_t t) {
                         // Each block goes both to the ring and to the record, so the ring's drop
                         // count and the stamps are checked on the same run.
                         into_ring(s, t);
                         got.sink()(s, t);
                       });
  ASSERT_TRUE(capture) << capture.error().message;
  EXPECT_EQ(capture->device_rate(), 44100u);
  EXPECT_EQ(capture->device(), "USB Mic");
  EXPECT_FALSE(capture->is_tap());
  ASSERT_TRUE(got.wait(20));
  { Capture stopping = std::move(*capture); }  // releasing joins the capture thread
  std::lock_guard lock(got.mutex);
  std::uint64_t frames = 0;
  for (std::size_t i = 1; i < got.blocks.size(); ++i) {
    // A block's size counts both channels: 960 samples are 480 frames, so the next stamp is due
    // 480 × 1e9 / 48000 = 10,000,000 ns later, give or take 2,000.
    frames += got.blocks[i - 1].first / 2;
    // Consecutive blocks are as far apart in host time as their frames at 48 kHz.
    const double gap = static_cast<double>(got.blocks[i].second - got.blocks[i - 1].second);
    EXPECT_NEAR(gap, static_cast<double>(got.blocks[i - 1].first / 2) * 1e9 / 48000, 2e3);
  }
  EXPECT_GT(frames, 0u);
  EXPECT_EQ(flags->dropped.load(), 0u);
  EXPECT_GT(ring.samples.available(), 0u);
}

TEST(Capture, StartRefusalsAndTimeLimit) {
  auto sys = std::make_shared<pa::SimulatedSystem>();
  sys->plug(pa::sim_device("a", "Desk", 2, 2));
  pa::SimDevice hang = pa::sim_device("h", "Hangs", 2, 0);
  // The open of this device does not come back until `release_hangs` at the end, so `start` with
  // its 50 ms limit has to give up by itself.
  hang.open_hangs = true;
  sys->plug(hang);

  auto missing = start(sys, {Source::Kind::Input, "Nope"}, 48000, 2, [](auto, auto) {});
  EXPECT_EQ(missing.error(), (Error{ErrorKind::NotFound, "input device \"Nope\" not found"}));
  EXPECT_EQ(start(sys, {Source::Kind::Output, ""}, 48000, 2, [](auto, auto) {}).error().message,
            "there is no default output device");
  // A rate and channel count of 0 do not make `start` refuse: the capture comes up all the same.
  auto zero = start(sys, {Source::Kind::Input, "Desk"}, 0, 0, [](auto, auto) {});
  ASSERT_TRUE(zero) << zero.error().message;
  // Assigning over a running capture stops it first.
  *zero = std::move(*start(sys, {Source::Kind::Input, "Desk"}, 48000, 2, [](auto, auto) {}));
  // Had the capture that was assigned over kept its stream, two would be open here.
  EXPECT_EQ(sys->open_streams(), 1);

  auto slow = start(
      sys, {Source::Kind::Input, "Hangs"}, 48000, 2, [](auto, auto) {}, 50ms);
  EXPECT_EQ(slow.error().message, "opening \"Hangs\" took longer than 0.05 s");
  // Other devices' captures go on meanwhile.
  auto other = start(sys, {Source::Kind::Input, "Desk"}, 48000, 2, [](auto, auto) {});
  EXPECT_TRUE(other);
  sys->release_hangs();
}

using logger::testing::Lines;

TEST(Capture, ReleaseCaptureStopsEveryCaptureAndRefusesLaterOnes) {
  auto sys = std::make_shared<pa::SimulatedSystem>();
  sys->plug(pa::sim_device("a", "Desk", 2, 2));
  Lines lines;
  Captures registry;
  auto one = registry.add(*start(sys, {Source::Kind::Input, "Desk"}, 48000, 2, [](auto, auto) {}));
  auto two = registry.add(*start(sys, {Source::Kind::Output, "Desk"}, 48000, 2, [](auto, auto) {}));
  auto three = registry.add(*start(sys, {Source::Kind::Input, "Desk"}, 48000, 2, [](auto, auto) {}));
  ASSERT_TRUE(one && two && three);
  {
    // A tap whose handle is let go says so too.
    auto own = registry.add(*start(sys, {Source::Kind::Output, "Desk"}, 48000, 2, [](auto, auto) {}));
    ASSERT_TRUE(own);
  }
  EXPECT_EQ(lines.count("audio: tap of \"Desk\" and its stream removed"), 1u);
  // Two inputs and one tap are left; the fourth stream went with the handle in the block above.
  EXPECT_EQ(sys->open_streams(), 3);
  registry.release_capture();
  EXPECT_EQ(sys->open_streams(), 0);
  EXPECT_EQ(registry.running(), 0u);
  // Only the tap says it is gone; a device input stops without a line.
  EXPECT_EQ(lines.count("audio: tap of \"Desk\" and its stream removed"), 2u);
  EXPECT_EQ(lines.count("removed"), 2u);
  // The capture itself starts; it is the registry that refuses it. The stream count below shows
  // that the refused capture was stopped and not left running.
  auto later = registry.add(*start(sys, {Source::Kind::Input, "Desk"}, 48000, 2, [](auto, auto) {}));
  EXPECT_EQ(later.error().message, "the hub is shutting down");
  EXPECT_EQ(sys->open_streams(), 0);
}

TEST(Capture, ACaptureWhoseCleanUpCannotBeRegisteredIsStoppedBeforeTheError) {
  auto sys = std::make_shared<pa::SimulatedSystem>();
  sys->plug(pa::sim_device("a", "Desk", 2, 2));
  int asked = 0;
  // A registration that fails and counts its calls, so the test can tell one try from two.
  Captures registry([&]() -> ovanti_base::Result<void> {
    ++asked;
    return ovanti_base::fail("cannot watch for quit signals");
  });
  auto first = registry.add(*start(sys, {Source::Kind::Input, "Desk"}, 48000, 2, [](auto, auto) {}));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message, "cannot watch for quit signals");
  EXPECT_EQ(sys->open_streams(), 0);
  EXPECT_EQ(registry.running(), 0u);
  // The registration is tried once: quit keeps the clean-up even when it failed.
  auto second = registry.add(*start(sys, {Source::Kind::Input, "Desk"}, 48000, 2, [](auto, auto) {}));
  // `add` flips its flag before it calls the function, so the failed registration is not run again
  // and this capture is accepted.
  EXPECT_TRUE(second);
  EXPECT_EQ(asked, 1);
}

// An output is heard through a tap of what it plays: the programs that play
// there and the hub's own streams, and nothing that plays elsewhere.
TEST(Capture, AnOutputIsHeardThroughATapOfWhatItPlays) {
  auto sys = std::make_shared<pa::SimulatedSystem>();
  sys->plug(pa::sim_device("desk", "Desk", 2, 2));
  auto speakers = pa::sim_device("spk", "Speakers", 0, 2);
  speakers.is_default_output = true;
  sys->plug(speakers);
  // The levels tell who is heard: 0.25 is the radio alone, 0.375 would mean the program on the
  // other device leaks in, and 0.75 is the radio with the 0.5 stream opened further down.
  sys->start_program(pa::SimProgram{400, std::nullopt, "/usr/bin/radio", level(0.25f), true, "spk"});
  sys->start_program(pa::SimProgram{500, std::nullopt, "/usr/bin/elsewhere", level(0.125f), true, "desk"});

  Got got;
  auto tap = start(sys, {Source::Kind::Output, "Speakers"}, 48000, 2, got.sink());
  ASSERT_TRUE(tap) << tap.error().message;
  EXPECT_TRUE(tap->is_tap());
  EXPECT_EQ(tap->device(), "Speakers");
  EXPECT_EQ(tap->device_rate(), 48000u);
  EXPECT_FLOAT_EQ(got.peak_of_next(5), 0.25f);

  auto own = sys->open_output(
      pa::StreamConfig{.device = "spk", .channels = 2, .rate = 48000},
      [](std::span<float> out, pa::BlockTime) { std::ranges::fill(out, 0.5f); }, nullptr);
  ASSERT_TRUE(own);
  // Polled, as blocks made before the new stream began to play still peak at 0.25.
  EXPECT_TRUE(eventually([&] { return std::abs(got.peak_of_next(2) - 0.75f) < 1e-4f; }));
  own->reset();
  // The stream still open is the tap's own.
  EXPECT_EQ(sys->open_streams(), 1);
  { Capture stopping = std::move(*tap); }
  EXPECT_EQ(sys->open_streams(), 0);
}

// The default output's tap follows the default as it changes.
TEST(Capture, TheDefaultOutputIsFollowed) {
  auto sys = std::make_shared<pa::SimulatedSystem>();
  auto speakers = pa::sim_device("spk", "Speakers", 0, 2);
  speakers.is_default_output = true;
  sys->plug(speakers);
  sys->plug(pa::sim_device("phones", "Phones", 0, 2));
  // It plays on the phones while the speakers are the default, so the tap hears silence until the
  // default moves.
  sys->start_program(pa::SimProgram{400, std::nullopt, "/usr/bin/radio", level(0.25f), true, "phones"});
  Got got;
  auto tap = start(sys, {Source::Kind::Output, ""}, 48000, 2, got.sink());
  ASSERT_TRUE(tap) << tap.error().message;
  EXPECT_EQ(tap->device(), "Speakers");
  EXPECT_FLOAT_EQ(got.peak_of_next(3), 0.0f);
  sys->set_default(pa::Direction::Output, "phones");
  EXPECT_TRUE(eventually([&] { return tap->device() == "Phones"; }));
  // Waited for apart from the name: the tap may name its new device before the first block from it
  // arrives.
  EXPECT_TRUE(eventually([&] { return got.peak_of_next(2) == 0.25f; }));
}

TEST(Capture, OutputRefusals) {
  auto sys = std::make_shared<pa::SimulatedSystem>();
  sys->plug(pa::sim_device("desk", "Desk", 2, 2));
  // Without output channels it is no output, so the refusal below lists Desk alone as available.
  sys->plug(pa::sim_device("mic", "Mic", 1, 0));
  auto missing = start(sys, {Source::Kind::Output, "Nope"}, 48000, 2, [](auto, auto) {});
  EXPECT_EQ(missing.error(),
            (Error{ErrorKind::NotFound, "output device \"Nope\" not found; available: Desk"}));
  // The input permission governs output taps too, and a refusal for its sake must leave no stream
  // open.
  sys->set_permission(pa::Direction::Input, pa::Permission::Denied);
  auto denied = start(sys, {Source::Kind::Output, "Desk"}, 48000, 2, [](auto, auto) {});
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().kind, ErrorKind::PermissionDenied);
  EXPECT_TRUE(
      denied.error().message.starts_with("tapping an output needs System Audio Recording permission, which "
                                         "is denied: grant it in PipeWire's access rules"))
      << denied.error().message;
  EXPECT_EQ(sys->open_streams(), 0);
}

// Grants the very size asked for, so the test knows which size is in force at each moment.
class Fixed : public audio_dev::SetBuffer {
 public:
  std::optional<std::uint32_t> set(const std::string&, std::uint32_t frames) override { return frames; }
};

TEST(Capturer, AsksTheBufferSizeAndKeepsStampsRightWhenItChanges) {
  auto sys = std::make_shared<pa::SimulatedSystem>();
  sys->plug(pa::sim_device("a", "Desk", 2, 2));
  Captures registry;
  auto buffers = std::make_shared<audio_dev::IoBuffers>(std::make_shared<Fixed>());
  Got got;
  auto capture = start_at(sys, registry, buffers, "Desk", 48000, 2, got.sink(), 256);
  ASSERT_TRUE(capture) << capture.error().message;
  EXPECT_EQ(capture->asked->applied()->load(), 256u);
  ASSERT_TRUE(got.wait(2));
  // Another holder takes the device down to 128 frames: stamps move 128 frames later.
  auto smaller = buffers->ask("Desk", 128);
  // `wait` counts blocks from the start, so the number held after the size changed is taken first,
  // and two more are waited for.
  std::size_t before;
  {
    std::lock_guard lock(got.mutex);
    before = got.blocks.size();
  }
  ASSERT_TRUE(got.wait(before + 2));
  {
    // Every gap is one 512-frame block, but the one where the size changed.
    std::lock_guard lock(got.mutex);
    int moved = 0;
    for (std::size_t i = 1; i < got.blocks.size(); ++i) {
      // Each stamp is converted before subtracting: they are unsigned, and one that went backwards
      // would wrap to a huge gap instead of a negative one.
      const double gap =
          static_cast<double>(got.blocks[i].second) - static_cast<double>(got.blocks[i - 1].second);
      // Going from 256 to 128 frames moves the stamps on by 128, so that one gap is 512 + 128 =
      // 640 frames, or 13,333,333 ns, against 10,666,667 ns for the others.
      if (std::abs(gap - 640 * 1e9 / 48000) < 2e3) {
        ++moved;
      } else {
        EXPECT_NEAR(gap, 512 * 1e9 / 48000, 2e3);
      }
    }
    EXPECT_EQ(moved, 1);
  }
  EXPECT_EQ(start_at(sys, registry, buffers, "Nope", 48000, 2, got.sink(), 256).error().message,
            "audio device \"Nope\" not found; available: Desk");
  registry.release_capture();
  EXPECT_EQ(sys->open_streams(), 0);
  // The name is good and the device is there: the refusal comes from the released registry, before
  // the device is looked up.
  EXPECT_EQ(start_at(sys, registry, buffers, "Desk", 48000, 2, got.sink(), 256).error().message,
            "the hub is shutting down");
}

}  // namespace
}  // namespace zelmor::capture

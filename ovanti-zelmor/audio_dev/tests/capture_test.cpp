/*
 * Runs captures against a simulated audio system and looks at what reaches the sink: block sizes,
 * and stamps to within a few microseconds where threads are involved. `Got` collects the blocks,
 * and tests with a live stream wait on it for a number of them instead of sleeping. Whether a
 * capture is really gone is judged by the system's count of open streams, not by the return value
 * alone.
 */
#include "ovanti-zelmor/audio_dev/capture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <mutex>

#include "ovanti-zelmor/audio_dev/capturer.hpp"
#include "ovanti-zelmor/audio_dev/devices.hpp"
#include "ovanti-zelmor/audio_dev/sinks.hpp"
#include "platform/audio/simulated.hpp"

namespace zelmor::audio_dev {
namespace {

using namespace std::chrono_literals;
namespace pa = ovanti_platform::audio;

// A sink that records each block's size and stamp. The returned function keeps a pointer to this
// object, so it must outlive the capture that uses it.
struct Got {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<std::size_t, std::uint64_t>> blocks;  // samples, stamp
  Sink sink() {
    return [this](std::span<const float> s, std::uint64_t t) {
      std::lock_guard lock(mutex);
      blocks.emplace_back(s.size(), t);
      cv.notify_all();
    };
  }
  // Gives up after 10 s and returns false, so a stream that delivers nothing fails the test
  // instead of hanging it.
  bool wait(std::size_t n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 10s, [&] { return blocks.size() >= n; });
  }
};

TEST(Feed, PassesEqualRatesUnchangedAndSplitsResampledBlocks) {
  Got same;
  Feed pass(same.sink(), 2, 48000, 48000);
  const std::vector<float> odd(7, 0.25f);  // three frames and a half
  pass.push(odd, 1234);
  // All seven samples arrive, the half frame included, because equal rates bypass the converter.
  EXPECT_EQ(same.blocks, (std::vector<std::pair<std::size_t, std::uint64_t>>{{7, 1234}}));

  Got up;
  Feed feed(up.sink(), 1, 24000, 48000);
  std::vector<float> big(3000, 0.5f);
  feed.push(big, 1'000'000'000);
  // 3000 input frames at twice the rate: blocks of 4096 and the rest.
  ASSERT_GE(up.blocks.size(), 2u);
  EXPECT_EQ(up.blocks[0].first, 4096u);
  EXPECT_EQ(up.blocks[0].second, 1'000'000'000u);
  // The second block starts 4096 output frames (2048 input frames) later.
  EXPECT_EQ(up.blocks[1].second, 1'000'000'000ull + 2048ull * 1'000'000'000ull / 24000ull);
  // Later blocks start before the block that completes them by the filter's look-ahead.
  up.blocks.clear();
  // 3000 frames at 24000 Hz last 125 ms, so this push carries straight on from the first one. Its
  // first block begins with output the filter had held back, hence a stamp before the push's own
  // time but by less than 2 ms, or 48 input frames.
  feed.push(std::vector<float>(480, 0.5f), 1'125'000'000);
  ASSERT_FALSE(up.blocks.empty());
  EXPECT_LT(up.blocks[0].second, 1'125'000'000u);
  EXPECT_GT(up.blocks[0].second, 1'125'000'000u - 2'000'000u);

  Got zero;
  Feed unstamped(zero.sink(), 1, 44100, 48000);
  unstamped.push(std::vector<float>(441, 0.1f), 0);
  unstamped.push(std::vector<float>(441, 0.1f), 0);
  // An unstamped input must stay unstamped through the conversion, on the first push and on later
  // ones.
  for (const auto& b : zero.blocks) EXPECT_EQ(b.second, 0u);

  Got early;
  Feed tiny(early.sink(), 1, 48000, 44100);
  // Times this close to 0 would put held-back output before the clock's start; those stamps must
  // come out as 1, since 0 would read as "no time".
  tiny.push(std::vector<float>(480, 0.1f), 1);
  tiny.push(std::vector<float>(480, 0.1f), 2);
  for (const auto& b : early.blocks) EXPECT_GE(b.second, 1u);
}

TEST(Capture, A44kMicrophoneDelivers48kBlocksStampedIntoARing) {
  pa::SimulatedSystem sys;
  pa::SimDevice mic = pa::sim_device("mic-1", "USB Mic", 1, 0);
  // 441 frames at 44100 Hz are 10 ms a block, so both the rate and the block size differ from what
  // the sink receives.
  mic.info.rate = 44100;
  mic.info.buffer_frames = 441;
  mic.input = pa::sine(1000, 0.5f);
  sys.plug(mic);

  auto [writer, ring] = ovanti_tape::audio::ring(48000, 2);
  auto flags = std::make_shared<ovanti_tape::audio::CaptureFlags>();
  Got got;
  Sink into_ring = ring_sink(std::move(writer), flags);
  auto capture = start(sys, {Source::Kind::Input, "USB Mic"}, 48000, 2,
                       [&, into_ring](std::span<const float> s, std::uint64_t t) {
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
    frames += got.blocks[i - 1].first / 2;
    // Consecutive blocks are as far apart in host time as their frames at 48 kHz.
    const double gap = static_cast<double>(got.blocks[i].second - got.blocks[i - 1].second);
    // Sizes are in samples, so they are halved for two channels. 480 frames would have to lie 10
    // ms apart; 2 µs of deviation is allowed.
    EXPECT_NEAR(gap, static_cast<double>(got.blocks[i - 1].first / 2) * 1e9 / 48000, 2e3);
  }
  EXPECT_GT(frames, 0u);
  // Nothing was lost on the way into the ring, and the next check shows that something did arrive
  // there.
  EXPECT_EQ(flags->dropped.load(), 0u);
  EXPECT_GT(ring.samples.available(), 0u);
}

TEST(Capture, StartRefusalsAndTimeLimit) {
  pa::SimulatedSystem sys;
  sys.plug(pa::sim_device("a", "Desk", 2, 2));
  pa::SimDevice hang = pa::sim_device("h", "Hangs", 2, 0);
  hang.open_hangs = true;
  sys.plug(hang);

  auto missing = start(sys, {Source::Kind::Input, "Nope"}, 48000, 2, [](auto, auto) {});
  EXPECT_EQ(missing.error(), (Error{ErrorKind::NotFound, "input device \"Nope\" not found"}));
  // "Desk" has outputs, but no device was made the default, so an empty name finds nothing.
  EXPECT_EQ(start(sys, {Source::Kind::Output, ""}, 48000, 2, [](auto, auto) {}).error().message,
            "there is no default output device");
  // Rate and channel count 0 are taken as 1 and still open.
  auto zero = start(sys, {Source::Kind::Input, "Desk"}, 0, 0, [](auto, auto) {});
  ASSERT_TRUE(zero) << zero.error().message;
  // Assigning over a running capture stops it first.
  *zero = std::move(*start(sys, {Source::Kind::Input, "Desk"}, 48000, 2, [](auto, auto) {}));
  // Two captures were started on this device, and one open stream shows that the assignment closed
  // the first.
  EXPECT_EQ(sys.open_streams(), 1);

  // The open hangs for longer than the 50 ms limit, which the message gives in seconds.
  auto slow = start(
      sys, {Source::Kind::Input, "Hangs"}, 48000, 2, [](auto, auto) {}, 50ms);
  EXPECT_EQ(slow.error().message, "opening \"Hangs\" took longer than 0.05 s");
  // Other devices' captures go on meanwhile.
  auto other = start(sys, {Source::Kind::Input, "Desk"}, 48000, 2, [](auto, auto) {});
  EXPECT_TRUE(other);
  // Lets the hanging open return, so that the thread left behind can end.
  sys.release_hangs();
}

TEST(Capture, ReleaseCaptureStopsEveryCaptureAndRefusesLaterOnes) {
  pa::SimulatedSystem sys;
  sys.plug(pa::sim_device("a", "Desk", 2, 2));
  Captures registry;
  auto one = registry.add(*start(sys, {Source::Kind::Input, "Desk"}, 48000, 2, [](auto, auto) {}));
  auto two = registry.add(*start(sys, {Source::Kind::Output, "Desk"}, 48000, 2, [](auto, auto) {}));
  ASSERT_TRUE(one && two);
  EXPECT_EQ(sys.open_streams(), 2);
  registry.release_capture();
  // Both `Held` objects are still alive here, so it is the registry that stopped the captures, and
  // their later release finds nothing to remove.
  EXPECT_EQ(sys.open_streams(), 0);
  EXPECT_EQ(registry.running(), 0u);
  auto later = registry.add(*start(sys, {Source::Kind::Input, "Desk"}, 48000, 2, [](auto, auto) {}));
  EXPECT_EQ(later.error().message, "the hub is shutting down");
  // The refused capture was started before `add` saw it; it is destroyed with the argument, which
  // closes its stream.
  EXPECT_EQ(sys.open_streams(), 0);
}

TEST(Capture, ACaptureWhoseCleanUpCannotBeRegisteredIsStoppedBeforeTheError) {
  pa::SimulatedSystem sys;
  sys.plug(pa::sim_device("a", "Desk", 2, 2));
  int asked = 0;
  Captures registry([&]() -> ovanti_base::Result<void> {
    ++asked;
    return ovanti_base::fail("cannot watch for quit signals");
  });
  auto first = registry.add(*start(sys, {Source::Kind::Input, "Desk"}, 48000, 2, [](auto, auto) {}));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message, "cannot watch for quit signals");
  // The capture had already been listed when the registration failed, so `add` must take it out
  // and stop it again.
  EXPECT_EQ(sys.open_streams(), 0);
  EXPECT_EQ(registry.running(), 0u);
  // The registration is tried once: quit keeps the clean-up even when it failed.
  auto second = registry.add(*start(sys, {Source::Kind::Input, "Desk"}, 48000, 2, [](auto, auto) {}));
  EXPECT_TRUE(second);
  EXPECT_EQ(asked, 1);
}

TEST(Capture, ListAndResolve) {
  pa::SimulatedSystem sys;
  sys.plug(pa::sim_device("a1", "Twin", 2, 0));
  sys.plug(pa::sim_device("a2", "Twin", 0, 2));
  sys.plug(pa::sim_device("s", "Speakers", 0, 2));
  sys.set_default(pa::Direction::Output, "s");
  const auto devices = list_devices(sys);
  // The twins have different ids but one name, and the flags of both end up in the first entry.
  EXPECT_EQ(devices, (std::vector<Device>{{"Twin", true, true, false}, {"Speakers", false, true, true}}));
  EXPECT_EQ(resolve(devices, ""), (Source{Source::Kind::Output, "Speakers"}));
  EXPECT_EQ(resolve(devices, "Twin"), (Source{Source::Kind::Input, "Twin"}));
  EXPECT_EQ(resolve(devices, "Speakers"), (Source{Source::Kind::Output, "Speakers"}));
  // Names are compared exactly, upper and lower case included.
  EXPECT_EQ(resolve(devices, "twin").error().message,
            "audio device \"twin\" not found; available: Twin, Speakers");
  EXPECT_EQ(resolve({}, "").error().message, "there is no default output device");
  EXPECT_EQ(permission(sys), PermissionState::Granted);
  sys.set_permission(pa::Direction::Input, pa::Permission::Denied);
  EXPECT_EQ(permission(sys), PermissionState::Denied);
}

// Grants whatever size is asked for, so the applied size follows the wishes without a real device.
class Fixed : public SetBuffer {
 public:
  std::optional<std::uint32_t> set(const std::string&, std::uint32_t frames) override { return frames; }
};

TEST(Capturer, AsksTheBufferSizeAndKeepsStampsRightWhenItChanges) {
  pa::SimulatedSystem sys;
  sys.plug(pa::sim_device("a", "Desk", 2, 2));
  Captures registry;
  auto buffers = std::make_shared<IoBuffers>(std::make_shared<Fixed>());
  Got got;
  auto capture = start_at(sys, registry, buffers, "Desk", 48000, 2, got.sink(), 256);
  ASSERT_TRUE(capture) << capture.error().message;
  EXPECT_EQ(capture->asked->applied()->load(), 256u);
  // At least two blocks must carry stamps from the opening size, or there would be no step to
  // find.
  ASSERT_TRUE(got.wait(2));
  // Another holder takes the device down to 128 frames: stamps move 128 frames later.
  auto smaller = buffers->ask("Desk", 128);
  std::size_t before;
  {
    std::lock_guard lock(got.mutex);
    before = got.blocks.size();
  }
  // Two more blocks, because one may already have been under way with the old size when the wish
  // was made.
  ASSERT_TRUE(got.wait(before + 2));
  {
    // Every gap is one 512-frame block, but the one where the size changed.
    std::lock_guard lock(got.mutex);
    int moved = 0;
    for (std::size_t i = 1; i < got.blocks.size(); ++i) {
      const double gap =
          static_cast<double>(got.blocks[i].second) - static_cast<double>(got.blocks[i - 1].second);
      // The gap across the change is 512 + 128 = 640 frames, about 13.33 ms, against 10.67 ms for
      // the others. It appears once, since later blocks are all shifted by the same amount.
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
  EXPECT_EQ(sys.open_streams(), 0);
  // The name is a valid one this time: the refusal comes before the device is looked up.
  EXPECT_EQ(start_at(sys, registry, buffers, "Desk", 48000, 2, got.sink(), 256).error().message,
            "the hub is shutting down");
}

TEST(Capturer, WithoutRealDevicesTheProcessBackendRefusesInTheSwitchsWords) {
  Real real = Real::process();
  // Relies on the test process having no real devices, which gives an empty list and a refusal
  // that names the device and the rate.
  EXPECT_TRUE(real.list().empty());
  const auto set = real.set_rate("Desk", 48000);
  ASSERT_FALSE(set);
  EXPECT_TRUE(
      set.error().starts_with("this hub runs without real devices: setting \"Desk\" to 48000 Hz refused"))
      << set.error();
  EXPECT_EQ(real.access(false), Consent::Granted);
}

}  // namespace
}  // namespace zelmor::audio_dev

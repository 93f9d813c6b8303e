/*
 * Checks how captured blocks are cut, resampled and stamped, how a typed name becomes a capture
 * source, and what the process backend answers when real devices are off. The feed tests push
 * samples by hand into a `CaptureFeed` and read the sizes and stamps that reach a recording sink,
 * so they need no device or thread. The list tests run on a simulated system with devices plugged
 * in by the test.
 */
#include "ovanti-zelmor/audio/audio_dev/capture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <mutex>

#include "ovanti-zelmor/audio/audio_dev/devices.hpp"
#include "ovanti-zelmor/audio/audio_dev/sinks.hpp"
#include "platform/audio/simulated.hpp"

namespace zelmor::audio_dev {
namespace {

using namespace std::chrono_literals;
namespace pa = ovanti_platform::audio;

// Records the size and stamp of each block. The sink it hands out keeps a pointer to this object,
// so a `Got` must outlive the feed that writes to it; the tests declare it first.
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
  bool wait(std::size_t n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 10s, [&] { return blocks.size() >= n; });
  }
};

TEST(CaptureFeed, PassesEqualRatesUnchangedAndSplitsResampledBlocks) {
  Got same;
  CaptureFeed pass(same.sink(), 2, 48000, 48000);
  // With equal rates even a block that ends inside a frame goes through whole: 7 samples in, 7
  // out.
  const std::vector<float> odd(7, 0.25f);  // three frames and a half
  pass.push(odd, 1234);
  EXPECT_EQ(same.blocks, (std::vector<std::pair<std::size_t, std::uint64_t>>{{7, 1234}}));

  Got up;
  CaptureFeed feed(up.sink(), 1, 24000, 48000);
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
  // The first push held 3000 frames, 125 ms at 24 kHz, so this block's stamp continues it without
  // a gap.
  feed.push(std::vector<float>(480, 0.5f), 1'125'000'000);
  ASSERT_FALSE(up.blocks.empty());
  EXPECT_LT(up.blocks[0].second, 1'125'000'000u);
  EXPECT_GT(up.blocks[0].second, 1'125'000'000u - 2'000'000u);

  Got zero;
  CaptureFeed unstamped(zero.sink(), 1, 44100, 48000);
  // A zero stamp means the time is unknown; resampling must not turn it into a time counted from
  // zero.
  unstamped.push(std::vector<float>(441, 0.1f), 0);
  unstamped.push(std::vector<float>(441, 0.1f), 0);
  for (const auto& b : zero.blocks) EXPECT_EQ(b.second, 0u);

  Got early;
  CaptureFeed tiny(early.sink(), 1, 48000, 44100);
  // Stamps this near zero would fall below it once the look-ahead is taken off; they must stay at
  // 1 or more, since 0 means unstamped.
  tiny.push(std::vector<float>(480, 0.1f), 1);
  tiny.push(std::vector<float>(480, 0.1f), 2);
  for (const auto& b : early.blocks) EXPECT_GE(b.second, 1u);

  // Going down from 48 kHz the filter reaches 18 frames ahead: the first
  // frame comes with the 19th input frame, stamped with the first's time.
  Got down;
  CaptureFeed lower(down.sink(), 1, 48000, 44100);
  lower.push(std::vector<float>(18, 0.1f), 1'000'000'000);
  EXPECT_TRUE(down.blocks.empty());
  // 18 frames at 48 kHz last 375,000 ns, which is this block's stamp less the first one's.
  lower.push(std::vector<float>(1, 0.1f), 1'000'375'000);
  EXPECT_EQ(down.blocks, (std::vector<std::pair<std::size_t, std::uint64_t>>{{1, 1'000'000'000}}));
}

TEST(Capture, ListAndResolve) {
  pa::SimulatedSystem sys;
  // Two devices, one with inputs and one with outputs, share a name and are listed as a single
  // entry that has both.
  sys.plug(pa::sim_device("a1", "Twin", 2, 0));
  sys.plug(pa::sim_device("a2", "Twin", 0, 2));
  sys.plug(pa::sim_device("s", "Speakers", 0, 2));
  sys.set_default(pa::Direction::Output, "s");
  const auto devices = list_devices(sys);
  EXPECT_EQ(devices, (std::vector<Device>{{"Twin", true, true, false}, {"Speakers", false, true, true}}));
  EXPECT_EQ(resolve(devices, ""), (Source{Source::Kind::Output, "Speakers"}));
  // A name that has both directions resolves to its input.
  EXPECT_EQ(resolve(devices, "Twin"), (Source{Source::Kind::Input, "Twin"}));
  EXPECT_EQ(resolve(devices, "Speakers"), (Source{Source::Kind::Output, "Speakers"}));
  // Names are matched by exact case here, unlike the outputs' `pick`.
  EXPECT_EQ(resolve(devices, "twin").error().message,
            "audio device \"twin\" not found; available: Twin, Speakers");
  EXPECT_EQ(resolve({}, "").error().message, "there is no default output device");
  EXPECT_EQ(permission(sys), PermissionState::Granted);
  sys.set_permission(pa::Direction::Input, pa::Permission::Denied);
  EXPECT_EQ(permission(sys), PermissionState::Denied);
}

TEST(Capturer, WithoutRealDevicesTheProcessBackendRefusesInTheSwitchsWords) {
  // The refusals below depend on the test process running with real devices off.
  Real real = Real::process();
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

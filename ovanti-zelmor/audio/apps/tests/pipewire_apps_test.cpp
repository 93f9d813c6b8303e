// A following tap over a private PipeWire: two players, one named, and the
// tap's sound is the named one's.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "ovanti-zelmor/audio/apps/taps.hpp"
#include "platform/audio/tests/private_pipewire.hpp"

namespace zelmor::apps {
namespace {

using namespace std::chrono_literals;
using PrivatePipeWire = ovanti_platform::audio::test_support::PrivatePipeWire;
using ovanti_platform::audio::test_support::run;
using ovanti_platform::audio::test_support::start;
using ovanti_platform::audio::test_support::within_10s;

TEST_F(PrivatePipeWire, AFollowingTapHearsTheProgramItNamesAndNotAnother) {
  const auto players = ovanti_platform::audio::test_support::start_players(runtime_);
  if (!players->skipped.empty()) GTEST_SKIP() << players->skipped;
  const pid_t loud = players->loud, soft = players->soft;
  ASSERT_TRUE(within_10s([&] { return system_->process_of(loud) && system_->process_of(soft); }));
  // App taps run on the default output's clock.
  run({"pw-metadata", "0", "default.audio.sink", "{ \"name\": \"zelmor-test-sink\" }"});
  ASSERT_TRUE(within_10s([&] { return system_->defaults().output == "zelmor-test-sink"; }));

  // The players ask the server for long buffers; the tap asks for the hub's
  // size, and gets it, or its blocks would come later than a mix waits.
  set_tap_buffer_frames(256);
  std::mutex mutex;
  float peak = 0;
  int blocks = 0;
  std::size_t largest = 0;
  std::uint64_t frames = 0, stamped_before_last = 0, first_stamp = 0, last_stamp = 0;
  auto following = Following::start(system_, AppTap{AppTap::Kind::Only, {App::name("pw-cat")}, Mute::Unmuted},
                                    48000, 2, [&](std::span<const float> s, std::uint64_t t) {
                                      std::lock_guard lock(mutex);
                                      if (++blocks > 50) largest = std::max(largest, s.size() / 2);
                                      if (first_stamp == 0) first_stamp = t;
                                      last_stamp = t;
                                      stamped_before_last = frames;
                                      frames += s.size() / 2;
                                      for (float v : s) peak = std::max(peak, std::abs(v));
                                    });
  ASSERT_TRUE(following) << following.error().message;
  EXPECT_TRUE(text((*following)->status()).starts_with(fmt::format("tapping pw-cat (pid {}) at", loud)))
      << text((*following)->status());
  within_10s([&] {
    std::lock_guard lock(mutex);
    return blocks > 50;
  });
  const auto began = std::chrono::steady_clock::now();
  std::uint64_t frames_then = 0;
  {
    std::lock_guard lock(mutex);
    frames_then = frames;
  }
  std::this_thread::sleep_for(2s);
  std::uint64_t delivered = 0, stamped_ns = 0, stamped_frames = 0;
  {
    std::lock_guard lock(mutex);
    delivered = frames - frames_then;
    stamped_ns = last_stamp - first_stamp;
    stamped_frames = stamped_before_last;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  following->reset();
  set_tap_buffer_frames(std::nullopt);
  std::lock_guard lock(mutex);
  EXPECT_NEAR(peak, 0.5f, 0.05f) << "the tap did not carry the named player's tone alone";
  // Every frame the player plays comes through, stamped at the pace it was played
  // (within a third: a loaded machine stalls the server now and then, and
  // a fifth of the cycles of two seconds was seen missed; a tap at half or
  // twice the pace is still far outside).
  EXPECT_NEAR(static_cast<double>(delivered) / seconds, 48000.0, 16000.0);
  EXPECT_NEAR(static_cast<double>(stamped_frames) / (static_cast<double>(stamped_ns) / 1e9), 48000.0, 16000.0)
      << stamped_frames << " frames over " << stamped_ns << " ns of stamps";
  EXPECT_GT(largest, 0u);
  EXPECT_LE(largest, 256u) << "the tap's blocks are as long as the players' buffers";
}

}  // namespace
}  // namespace zelmor::apps

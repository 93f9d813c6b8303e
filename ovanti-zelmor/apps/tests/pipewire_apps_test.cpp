// A following tap over a private PipeWire: two players, one named, and the
// tap's sound is the named one's.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include <fmt/format.h>

#include "ovanti-zelmor/apps/taps.hpp"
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
  // Both players must be known to the sound system before the tap starts, so that it really has
  // two to choose from.
  ASSERT_TRUE(within_10s([&] { return system_->process_of(loud) && system_->process_of(soft); }));
  // App taps run on the default output's clock.
  run({"pw-metadata", "0", "default.audio.sink", "{ \"name\": \"zelmor-test-sink\" }"});
  // The new default arrives some time after the command returns, and the tap must not start on the
  // old one.
  ASSERT_TRUE(within_10s([&] { return system_->defaults().output == "zelmor-test-sink"; }));

  // The sink may run on another thread than the test, so peak and blocks are touched only under
  // this mutex.
  std::mutex mutex;
  float peak = 0;
  int blocks = 0;
  auto following = Following::start(system_, AppTap{AppTap::Kind::Only, {App::name("pw-cat")}, Mute::Unmuted},
                                    48000, 2, [&](std::span<const float> s, std::uint64_t) {
                                      std::lock_guard lock(mutex);
                                      ++blocks;
                                      for (float v : s) peak = std::max(peak, std::abs(v));
                                    });
  ASSERT_TRUE(following) << following.error().message;
  EXPECT_TRUE(text((*following)->status()).starts_with(fmt::format("tapping pw-cat (pid {}) at", loud)))
      << text((*following)->status());
  // The outcome is not checked here: if no sound comes, peak stays 0 and the last expectation
  // fails.
  within_10s([&] {
    std::lock_guard lock(mutex);
    return blocks > 50;
  });
  // Closed before the lock is taken, since a sink call waiting for the mutex could hold up the
  // closing.
  following->reset();
  std::lock_guard lock(mutex);
  // Peaks from 0.45 to 0.55 pass.
  EXPECT_NEAR(peak, 0.5f, 0.05f) << "the tap did not carry the named player's tone alone";
}

}  // namespace
}  // namespace zelmor::apps

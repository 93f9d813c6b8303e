#include "ovanti-zelmor/audio/audio_dev/system.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "platform/audio/notifier.hpp"
#include "platform/audio/simulated.hpp"

namespace zelmor::audio_dev {
namespace {

using namespace std::chrono_literals;
namespace pa = ovanti_platform::audio;

// A news thread the system refuses is said once and leaves its watcher
// without news; the audio goes on, and a later watcher starts the thread
// for both.
TEST(ProcessSystem, ARefusedNewsThreadIsLoggedAndTheAudioGoesOn) {
  static std::vector<std::string> lines;
  logger::set_writer_for_tests([](std::string_view line) { lines.emplace_back(line); });
  auto system = process_system();
  auto sim = std::dynamic_pointer_cast<pa::SimulatedSystem>(system);
  ASSERT_TRUE(sim);

  std::atomic<int> told = 0;
  pa::refuse_news_thread_for_tests(true);
  auto refused = system->watch([&] { ++told; });
  pa::refuse_news_thread_for_tests(false);
  ASSERT_TRUE(refused);
  const auto said = std::ranges::count_if(lines, [](const std::string& l) {
    return l.find("audio: no device news thread: Resource temporarily unavailable") != l.npos;
  });
  EXPECT_EQ(said, 1);

  auto later = system->watch([&] { ++told; });
  sim->plug(pa::sim_device("a", "Interface"));
  for (int i = 0; i < 500 && told < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(told, 2);
  EXPECT_EQ(sim->devices().size(), 1U);
  later.reset();
  refused.reset();
  logger::set_writer_for_tests(nullptr);
}

}  // namespace
}  // namespace zelmor::audio_dev

// The PipeWire client against a private sound server that this test starts
// in a runtime folder of its own, with a null sink and no hardware: the
// user's own sound server (if any) is never reached.
#include "platform/audio/pipewire.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/simulated.hpp"
#include "platform/audio/tests/private_pipewire.hpp"

namespace ovanti_platform::audio {
namespace {

using test_support::PrivatePipeWire;
using test_support::run;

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
  for (int i = 0; i < 400; ++i) {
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

}  // namespace
}  // namespace ovanti_platform::audio

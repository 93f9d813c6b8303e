// The audio feed between a producer thread and the writer, as ThreadSanitizer
// sees it (make tsan).
#include <gtest/gtest.h>

#include <thread>

#include "ovanti-zelmor/takes/record/events.hpp"
#include "ovanti-zelmor/takes/record/recorder.hpp"
#include "ovanti-zelmor/takes/record/tests/support.hpp"

namespace zelmor::takes {
namespace {

// The test's main thread is the writer while a second thread pushes. Both run freely, so blocks
// may be dropped; what must hold is that the written ones are whole.
TEST(FeedRings, EveryBlockPushedIsWrittenWhole) {
  testing::TempDir dir;
  Meta meta;
  meta.sample_rate = 48000;
  meta.channels = 2;
  RecorderOptions options;
  options.thread = false;
  auto recorder = Recorder::start(dir.path / "t", meta, options);
  ASSERT_TRUE(recorder);
  auto writer = (*recorder)->writer();
  AudioRecTx tx = (*recorder)->audio_tap(64, [](std::uint32_t k) {
    return std::pair<std::string, std::optional<std::string>>{"k" + std::to_string(k), std::nullopt};
  });
  constexpr int kBlocks = 3000;
  std::atomic<bool> done{false};
  std::thread producer([&] {
    // The same buffers are refilled for the next block, so a feed still reading them after
    // push_all would show mixed values.
    std::vector<float> program(64), channel(64);
    for (int i = 0; i < kBlocks; ++i) {
      std::fill(program.begin(), program.end(), static_cast<float>(i % 100) / 100.0f);
      std::fill(channel.begin(), channel.end(), 0.25f);
      ChannelBlock remotes[] = {{1, 0, channel}, {2, 0, channel}};
      // 32 frames at 48 kHz last 666.7 µs, so the blocks follow one another without a jump.
      tx.push_all(program, (*recorder)->started() + std::chrono::microseconds(667 * i), remotes);
      if (i % 64 == 0) std::this_thread::yield();
    }
    done = true;
  });
  const Instant now = (*recorder)->started();
  while (!done.load()) ASSERT_TRUE(writer->turn(now, false));
  producer.join();
  // Picks up blocks pushed after the loop's last turn began and before done was seen.
  ASSERT_TRUE(writer->turn(now, false));
  ASSERT_TRUE(writer->flush(true, now));
  auto take = Take::open(dir.path / "t");
  ASSERT_TRUE(take);
  EXPECT_EQ(take->audio_frames, (kBlocks - tx.dropped()) * 32u);
  ASSERT_EQ(take->tracks.size(), 2u);
  // A block that was dropped is missing from the track too, so both stay equally long.
  EXPECT_EQ(take->tracks[0].track.frames(), take->audio_frames);
  // Each written block is one value throughout: nothing torn.
  auto samples = take->decode_audio();
  ASSERT_TRUE(samples);
  // Drops take out whole blocks of 64 samples, so block starts stay at multiples of 64.
  for (std::size_t b = 0; b < samples->size(); b += 64)
    for (std::size_t i = 1; i < 64; ++i) ASSERT_EQ((*samples)[b + i], (*samples)[b]) << b;
}

}  // namespace
}  // namespace zelmor::takes

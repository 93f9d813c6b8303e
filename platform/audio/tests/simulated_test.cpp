/*
 * Drives the simulated audio system through its public calls: a test plugs in described devices,
 * opens streams on them, and checks block times, samples, errors and refusals. Stream callbacks
 * run apart from the test thread, so Blocks copies what they deliver under a mutex and lets the
 * test wait for a given number of blocks or errors. The WAV test needs no system: it writes small
 * files and calls the generator made from them directly.
 */
#include "platform/audio/simulated.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <vector>

namespace ovanti_platform::audio {
namespace {

using namespace std::chrono_literals;

// Collects what a stream's callbacks delivered, for a test thread to wait on.
struct Blocks {
  // Guards the vectors below. The methods take it themselves; a test that reads a vector directly
  // holds it or first makes sure that callbacks have ended.
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<BlockTime> times;
  // Interleaved samples of all blocks joined end to end. The matching entry of `sizes` counts
  // samples, not frames, so it is divided by the channel count to find a block's frames.
  std::vector<float> samples;
  std::vector<std::size_t> sizes;
  std::vector<std::string> errors;

  // The callback keeps a pointer to this object, so a Blocks is declared before its stream and
  // outlives it. Time, size and samples are added under one lock, which keeps index i of `times`
  // and `sizes` on the same block. The samples are copied because the span is only a view.
  InputCallback input() {
    return [this](std::span<const float> s, BlockTime t) {
      std::lock_guard lock(mutex);
      times.push_back(t);
      sizes.push_back(s.size());
      samples.insert(samples.end(), s.begin(), s.end());
      cv.notify_all();
    };
  }
  ErrorCallback error() {
    return [this](const std::string& e) {
      std::lock_guard lock(mutex);
      errors.push_back(e);
      cv.notify_all();
    };
  }
  // Returns the condition itself, so false means ten seconds passed without enough blocks. Blocks
  // that arrived before the call count too, since the condition is tested before waiting.
  bool wait_blocks(std::size_t n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 10s, [&] { return times.size() >= n; });
  }
  bool wait_errors(std::size_t n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 10s, [&] { return errors.size() >= n; });
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return times.size();
  }
};

TEST(SimulatedAudio, InputBlocksAreStampedAtTheDeviceRate) {
  SimulatedSystem sys;
  SimDevice mic = sim_device("mic", "Mic", 1, 0);
  // 441 frames at 44100 Hz last exactly 10 ms, so block length and latency are whole nanosecond
  // counts and the spacing of stamps can be compared for equality.
  mic.info.rate = 44100;
  mic.info.buffer_frames = 441;
  mic.info.latency_frames = 441;
  mic.input = sine(441, 0.5f);
  sys.plug(mic);
  Blocks got;
  auto stream = sys.open_input({.device = "mic", .channels = 2}, got.input(), got.error());
  ASSERT_TRUE(stream) << stream.error().message;
  EXPECT_EQ((*stream)->rate(), 44100u);
  EXPECT_EQ((*stream)->latency(), 10ms);
  ASSERT_TRUE(got.wait_blocks(4));
  // Released before the vectors are read without the mutex.
  stream->reset();
  ASSERT_GE(got.times.size(), 4u);
  // Stamps are in nanoseconds. 20'000'000 is one 10 ms block plus 10 ms of latency, and the
  // 1'000'000 on the other side allows 1 ms of slack. Each block holds 882 samples, because the
  // one-channel device was opened with two.
  for (std::size_t i = 0; i < got.times.size(); ++i) {
    EXPECT_EQ(got.sizes[i], 441u * 2);
    // Captured a block and the device latency before the callback.
    EXPECT_LE(got.times[i].first_frame + 20'000'000, got.times[i].callback + 1'000'000);
    if (i > 0) {
      EXPECT_EQ(got.times[i].first_frame - got.times[i - 1].first_frame, 10'000'000u);
    }
  }
  // The sine reached both channels: sample 25 of a 441 Hz sine at 44.1 kHz is sin(π/2)·0.5.
  EXPECT_NEAR(got.samples[25 * 2], 0.5f, 1e-4);
  EXPECT_NEAR(got.samples[25 * 2 + 1], 0.5f, 1e-4);
}

TEST(SimulatedAudio, LoopbackHearsWhatTheOutputPlayedAfterItsLatency) {
  SimulatedSystem sys;
  SimDevice out = sim_device("out", "Speakers", 0, 2);
  out.info.buffer_frames = 256;
  out.info.latency_frames = 48;
  out.info.safety_frames = 16;
  SimDevice loop = sim_device("loop", "Loop", 2, 0);
  loop.info.buffer_frames = 256;
  loop.loop_from = "out";
  // The delay the test expects to measure. The output's own 48 + 16 frames, about 1.33 ms at 48
  // kHz, must not show in the result, because the click is timed from the stamp of its output
  // block and not from the callback.
  loop.loop_latency = 7ms;
  sys.plug(out);
  sys.plug(loop);

  // One click played and listened for; none when the recorder never heard it.
  // A player thread held up between stamping its block and handing it over
  // (a loaded machine) plays the click after the recorder has passed that
  // instant, as a real device would; the measurement is then made again.
  const auto round_trip = [&]() -> std::optional<double> {
    // The recorder runs first, so that it hears the click however late the player starts.
    Blocks got;
    auto rec = sys.open_input({.device = "loop", .channels = 2}, got.input(), {});
    EXPECT_TRUE(rec);
    if (!rec) return std::nullopt;
    // Zero means that no click was played yet, which is why the player skips a block stamped zero.
    std::atomic<std::uint64_t> click_heard{0};
    auto player = sys.open_output({.device = "out", .channels = 2},
                                  [&](std::span<float> s, BlockTime t) {
                                    // Writes a single click, in the first frame of the first block
                                    // with a stamp. That frame's instant is then the block's
                                    // `first_frame`, with no offset to add.
                                    if (click_heard.load() == 0 && t.first_frame != 0) {
                                      s[0] = s[1] = 1.0f;
                                      click_heard.store(t.first_frame);
                                    }
                                  },
                                  {});
    EXPECT_TRUE(player);
    if (!player) return std::nullopt;
    {
      // Until the recorder has captured past the instant the click comes back.
      std::unique_lock lock(got.mutex);
      // Waits on the mutex and condition variable that the input callback uses, so `times` can be
      // read here. The click is due 7 ms on and a 256-frame block lasts about 5.3 ms, so a block
      // starting 20 ms after the click comes later than the one that holds it.
      EXPECT_TRUE(got.cv.wait_for(lock, 20s, [&] {
        const std::uint64_t click = click_heard.load();
        return click != 0 && !got.times.empty() && got.times.back().first_frame > click + 20'000'000;
      }));
    }
    // Both streams end before the samples are read without the lock, and before the locals their
    // callbacks refer to go out of scope.
    rec->reset();
    player->reset();
    std::size_t frame = 0;
    for (std::size_t b = 0; b < got.times.size(); ++b) {
      // `i` restarts with each block to give the time within it, while `frame` runs on because the
      // samples of all blocks lie in one vector.
      for (std::size_t i = 0; i < got.sizes[b] / 2; ++i, ++frame) {
        if (got.samples[frame * 2] == 1.0f) {
          // Multiplies before dividing to keep whole nanoseconds: frame 96 of a block gives 96 *
          // 1'000'000'000 / 48000 = 2'000'000, 2 ms after the block's stamp.
          const std::uint64_t heard_at = got.times[b].first_frame + i * 1'000'000'000ull / 48000;
          return (static_cast<double>(heard_at) - static_cast<double>(click_heard.load())) / 1e6;
        }
      }
    }
    return std::nullopt;
  };
  std::optional<double> round_trip_ms;
  for (int attempt = 0; attempt < 5 && !round_trip_ms; ++attempt) round_trip_ms = round_trip();
  ASSERT_TRUE(round_trip_ms) << "the click never came back";
  // One frame at 48 kHz is about 0.021 ms, so the tolerance is a little over two frames.
  EXPECT_NEAR(*round_trip_ms, 7.0, 0.05);
}

TEST(SimulatedAudio, HotPlugRenameAndDefaultsReachWatchers) {
  SimulatedSystem sys;
  std::atomic<int> news{0};
  auto watch = sys.watch([&] { ++news; });
  sys.plug(sim_device("a", "Interface A"));
  sys.set_default(Direction::Output, "a");
  EXPECT_EQ(sys.defaults(), (Defaults{"", "a"}));
  // Polls for up to a second. One call is enough, whether the plug and the new default are told
  // together or apart.
  for (int i = 0; i < 50 && news.load() == 0; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_GE(news.load(), 1);

  Blocks got;
  auto stream = sys.open_input({.device = "a"}, got.input(), got.error());
  ASSERT_TRUE(stream);
  ASSERT_TRUE(got.wait_blocks(1));
  sys.rename("a", "Interface A (2)");
  EXPECT_EQ(sys.devices().at(0).name, "Interface A (2)");
  sys.unplug("a");
  ASSERT_TRUE(got.wait_errors(1));
  // Counted once the error has arrived, so a block delivered after the unplug was reported would
  // change the number.
  const std::size_t after = got.count();
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(got.count(), after) << "an unplugged device still calls back";
  EXPECT_EQ(got.errors, std::vector<std::string>{"the device was unplugged"});
  EXPECT_TRUE(sys.devices().empty());

  // Released watchers are never called again, even with news pending.
  watch.reset();
  // Read after the release, so calls made up to then are part of `seen` and only later ones fail
  // the test.
  const int seen = news.load();
  sys.plug(sim_device("b", "B"));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(news.load(), seen);
}

TEST(SimulatedAudio, FaultsAndRefusals) {
  SimulatedSystem sys;
  SimDevice bad = sim_device("bad", "Bad");
  bad.open_fails = Failure{Failure::Kind::Device, "the interface is busy"};
  sys.plug(bad);
  SimDevice stuck = sim_device("stuck", "Stuck");
  stuck.rate_stuck = true;
  stuck.buffer_stuck = true;
  sys.plug(stuck);
  // Two inputs and no output: the same device serves for opens that work and for the refusal of an
  // output stream.
  sys.plug(sim_device("ok", "Ok", 2, 0));

  auto open = [&](StreamConfig c) { return sys.open_input(c, [](auto, auto) {}, {}); };
  EXPECT_EQ(open({.device = "bad"}).error().message, "the interface is busy");
  EXPECT_EQ(open({.device = "nope"}).error().kind, Failure::Kind::NotFound);
  EXPECT_EQ(open({}).error().message, "there is no default input device");
  EXPECT_EQ(sys.open_output({.device = "ok"}, [](auto, auto) {}, {}).error().message, "\"Ok\" has no output");

  // The setters answer the value in force, not the one asked for, so a stuck device reports its
  // old 48000 and 512 without an error.
  EXPECT_EQ(sys.set_rate("stuck", 44100), 48000u);
  EXPECT_EQ(sys.set_buffer_frames("stuck", 64), 512u);
  EXPECT_EQ(sys.set_rate("ok", 44100), 44100u);
  // An unsupported rate is refused, whereas a buffer size out of range is moved to the nearest
  // limit: 8 becomes 16 and 8192 becomes 4096.
  EXPECT_EQ(sys.set_rate("ok", 22050).error().kind, Failure::Kind::Unsupported);
  EXPECT_EQ(sys.set_buffer_frames("ok", 8), 16u);
  EXPECT_EQ(sys.set_buffer_frames("ok", 8192), 4096u);

  // Callbacks that stop: the stream stays open and silent.
  Blocks got;
  auto stream = sys.open_input({.device = "ok"}, got.input(), {});
  ASSERT_TRUE(stream);
  ASSERT_TRUE(got.wait_blocks(1));
  sys.change("ok", [](SimDevice& d) { d.callbacks_stop = true; });
  std::this_thread::sleep_for(30ms);
  const std::size_t n = got.count();
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(got.count(), n);
  // A silent stream still counts as open until its handle is released.
  EXPECT_EQ(sys.open_streams(), 1);
  stream->reset();
  EXPECT_EQ(sys.open_streams(), 0);

  sys.set_permission(Direction::Input, Permission::Denied);
  EXPECT_EQ(sys.permission(Direction::Input), Permission::Denied);
  // The same device opened earlier in this test, so the refusal comes from the permission and not
  // from the device.
  EXPECT_EQ(open({.device = "ok"}).error().kind, Failure::Kind::Denied);
}

TEST(SimulatedAudio, AnOpenThatHangsReturnsOnceReleased) {
  SimulatedSystem sys;
  SimDevice d = sim_device("hang", "Hang");
  d.open_hangs = true;
  sys.plug(d);
  // The open blocks its caller, so it runs on a second thread while this one releases it. The join
  // then returns only if the open did.
  std::thread opener([&] {
    auto r = sys.open_input({.device = "hang"}, [](auto, auto) {}, {});
    EXPECT_EQ(r.error().kind, Failure::Kind::TimedOut);
  });
  sys.release_hangs();
  opener.join();
}

// Writes a 16-bit PCM file with a 44-byte header. Integers go out in the machine's byte order,
// which suits WAV on a little-endian machine.
void write_wav(const std::filesystem::path& p, const std::vector<std::int16_t>& samples,
               std::uint16_t channels, std::uint32_t rate) {
  std::ofstream f(p, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  const std::uint32_t bytes = static_cast<std::uint32_t>(samples.size() * 2);
  f.write("RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: four samples are 8 bytes of data, which gives
  // 44 in a file of 52.
  u32(36 + bytes);
  f.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(channels);
  u32(rate);
  u32(rate * channels * 2);
  u16(static_cast<std::uint16_t>(channels * 2));
  u16(16);
  f.write("data", 4);
  u32(bytes);
  f.write(reinterpret_cast<const char*>(samples.data()), bytes);
}

TEST(SimulatedAudio, WavFilesFeedInputsAndBadOnesAreNamed) {
  const auto dir = std::filesystem::temp_directory_path() / ("sim-wav-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  write_wav(dir / "ramp.wav", {0, 16384, -16384, 8192}, 1, 48000);
  auto g = wav_file(dir / "ramp.wav");
  ASSERT_TRUE(g);
  // Six stereo frames from a four-frame mono file: each sample goes to both channels, 16384 /
  // 32768 gives 0.5, and frames 4 and 5 start the file again.
  std::vector<float> out(6 * 2);
  (*g)(out, 2, 48000, 0);
  EXPECT_EQ(out, (std::vector<float>{0, 0, 0.5f, 0.5f, -0.5f, -0.5f, 0.25f, 0.25f, 0, 0, 0.5f, 0.5f}));
  {
    // The inner scope closes the file, so its text is written out before it is read back.
    std::ofstream f(dir / "junk.wav");
    f << "not audio";
  }
  EXPECT_EQ(wav_file(dir / "junk.wav").error().message,
            "\"" + (dir / "junk.wav").string() + "\": not a WAV file");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ovanti_platform::audio

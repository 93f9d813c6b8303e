/*
 * Tests clip sound at two levels: the decoder on real files that ffmpeg makes, and ClipAudio on a
 * fake backend with fixed samples and a clock the test starts. ClipAudio pushes blocks to a sink
 * while the test thread sleeps, so shared values are locked or atomic and the tests poll with a
 * limit. What a clip is doing is read by key through the free function status. A running clip's
 * entry lasts as long as its handle, while a failed open leaves its words behind without one.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "ovanti-zelmor/audio/sources/clip_in.hpp"
#include "ovanti-zelmor/audio/sources/own_mix.hpp"

namespace zelmor::sources::clip {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A directory for one test's files, removed with all its contents at the end. The pid in its name
// keeps test runs going on at the same time apart.
struct Files {
  fs::path dir = fs::temp_directory_path() / fmt::format("zelmor-clips-{}", ::getpid());
  Files() { fs::create_directories(dir); }
  ~Files() { fs::remove_all(dir); }
  // Made by ffmpeg from its test sources; false when it cannot.
  bool make(const std::string& name, const std::string& inputs, const std::string& codecs = "") {
    // Inputs and codecs go in unquoted because each holds several arguments for the shell to
    // split; only the output path is quoted. With -nostdin ffmpeg does not read the terminal, and
    // -y overwrites without asking.
    std::string command =
        fmt::format("ffmpeg -nostdin -loglevel error -y {} {} '{}'", inputs, codecs, (dir / name).string());
    return std::system(command.c_str()) == 0;
  }
  std::string path(const std::string& name) const { return (dir / name).string(); }
};

// Lets a test skip on a computer without ffmpeg, while a file that ffmpeg fails to make is still a
// test failure.
bool have_ffmpeg() {
  return std::system("ffmpeg -version >/dev/null 2>&1") == 0;
}

TEST(ClipDecode, ReadsAudioFilesAndTheSoundOfAVideo) {
  if (!have_ffmpeg()) GTEST_SKIP() << "no ffmpeg to make the files";
  Files files;
  // The braces are filled with a sample rate for each file. The format is a run-time string, so
  // fmt accepts it only through fmt::runtime.
  const std::string sine = "-f lavfi -i sine=frequency=440:sample_rate={}:duration=0.5";
  ASSERT_TRUE(files.make("a.wav", fmt::format(fmt::runtime(sine), 44100), "-ac 2"));
  ASSERT_TRUE(files.make("a.flac", fmt::format(fmt::runtime(sine), 48000)));
  ASSERT_TRUE(files.make(
      "v.mp4",
      "-f lavfi -i testsrc=size=64x64:rate=10:duration=0.5 " + fmt::format(fmt::runtime(sine), 48000),
      "-ac 2 -c:v mpeg4 -c:a aac -shortest"));
  ASSERT_TRUE(files.make("mute.mp4", "-f lavfi -i testsrc=size=64x64:rate=10:duration=0.5", "-c:v mpeg4"));

  struct Case {
    std::string name;
    std::uint32_t rate;
    std::uint16_t channels;
  };
  // The generated sine has one channel, so the files made with -ac 2 report two and the FLAC
  // reports one.
  for (const Case& c : {Case{"a.wav", 44100, 2}, Case{"a.flac", 48000, 1}, Case{"v.mp4", 48000, 2}}) {
    auto decoder = open_clip_audio(files.path(c.name));
    ASSERT_TRUE(decoder && *decoder) << c.name;
    AudioInfo f = (*decoder)->info();
    EXPECT_EQ(f.rate, c.rate) << c.name;
    EXPECT_EQ(f.channels, c.channels) << c.name;
    std::vector<float> samples;
    std::uint64_t end = 0;
    float peak = 0;
    // next adds to samples and returns the first frame of the slice, or nothing at the end. The
    // buffer must therefore be cleared after each slice, or the frame count below would include
    // older ones.
    while (auto first = (*decoder)->next(samples)) {
      // Each slice starts where the one before ended.
      EXPECT_NEAR(static_cast<double>(*first), static_cast<double>(end), 2048) << c.name;
      // Samples are interleaved, so they are divided by the channels to get frames: half a second
      // of a.wav is 44100 samples, or 22050 frames.
      end = *first + samples.size() / c.channels;
      for (float v : samples) peak = std::max(peak, std::abs(v));
      samples.clear();
    }
    // Half a second of sound (a compressed track may carry a little padding).
    EXPECT_NEAR(static_cast<double>(end), 0.5 * c.rate, 0.05 * c.rate) << c.name;
    EXPECT_GT(peak, 0.05f) << c.name;
    // A seek lands at or before the frame asked for, and the slices say where.
    ASSERT_TRUE((*decoder)->seek(c.rate / 4)) << c.name;
    auto first = (*decoder)->next(samples);
    ASSERT_TRUE(first) << c.name;
    EXPECT_LE(*first, c.rate / 4) << c.name;
    // The slice must also reach past the wanted frame, so a caller can skip its beginning and
    // start exactly there.
    EXPECT_GT(*first + samples.size() / c.channels, c.rate / 4) << c.name;
    ASSERT_TRUE((*decoder)->seek(0)) << c.name;
    samples.clear();
    EXPECT_EQ((*decoder)->next(samples), 0u) << c.name;
  }
  // There are three outcomes to tell apart: a decoder, a success holding a null pointer when the
  // file has no sound, and an error when it cannot be opened. Callers must check both the result
  // and the pointer.
  auto mute = open_clip_audio(files.path("mute.mp4"));
  ASSERT_TRUE(mute);
  EXPECT_FALSE(*mute);
  EXPECT_FALSE(open_clip_audio(files.path("missing.wav")));

  // has_sound folds the last two into one answer: a silent video and a missing file both give
  // false.
  ClipAudio clips;
  EXPECT_TRUE(clips.has_sound(files.path("v.mp4")));
  EXPECT_FALSE(clips.has_sound(files.path("mute.mp4")));
  EXPECT_FALSE(clips.has_sound(files.path("missing.wav")));
}

// A file of a constant value and a beat clock the test plays and stops.
class FakeBackend : public ClipBackend {
 public:
  // One second of mono sound at 0.5. Slices hold up to 4096 frames, so a full read gives eleven
  // whole slices and a last one of 2944.
  class Constant : public AudioDecoder {
   public:
    AudioInfo info() override { return {48000, 1.0, 48000, 1}; }
    ovanti_base::Result<void> seek(std::uint64_t frame) override {
      at_ = frame;
      return {};
    }
    std::optional<std::uint64_t> next(std::vector<float>& samples) override {
      if (at_ >= 48000) return std::nullopt;
      std::uint64_t n = std::min<std::uint64_t>(4096, 48000 - at_);
      samples.insert(samples.end(), n, 0.5f);
      std::uint64_t first = at_;
      at_ += n;
      return first;
    }

   private:
    std::uint64_t at_ = 0;
  };
  // A file whose header promises `frames` that its data does not hold.
  class Hollow : public AudioDecoder {
   public:
    explicit Hollow(std::uint64_t frames) : frames_(frames) {}
    AudioInfo info() override { return {frames_, frames_ / 48000.0, 48000, 1}; }
    ovanti_base::Result<void> seek(std::uint64_t) override { return {}; }
    // Ends at the first read whatever the header promised, so the lack of sound shows only once
    // decoding starts.
    std::optional<std::uint64_t> next(std::vector<float>&) override { return std::nullopt; }

   private:
    std::uint64_t frames_;
  };
  // The end of the path picks the behaviour: no sound, a header without data, a header of zero
  // frames, or an error. Any other path, such as loop.wav, gives the constant sound.
  ovanti_base::Result<std::unique_ptr<AudioDecoder>> open(const std::string& path) override {
    if (path.ends_with("mute")) return std::unique_ptr<AudioDecoder>();
    if (path.ends_with("hollow")) return std::make_unique<Hollow>(48000);
    if (path.ends_with("empty")) return std::make_unique<Hollow>(0);
    if (path.ends_with("broken")) return ovanti_base::fail("bad header");
    return std::make_unique<Constant>();
  }
  BeatClock clock() override {
    // The function captures this, so the backend must outlive every clock it hands out. It reads
    // playing at each call, which lets a test start the transport in the middle of a run.
    return std::make_shared<const std::function<ovanti_clip::ClipClock(std::uint64_t)>>(
        [this](std::uint64_t t) {
          // Time is in nanoseconds and a beat at 120 a minute lasts 5e8 of them, so one second
          // gives beat 2. The beat moves on even while playing is false.
          return ovanti_clip::ClipClock{static_cast<double>(t) / 5e8, 120, 4, playing.load()};
        });
  }
  std::atomic<bool> playing{false};
};

TEST(ClipDecode, AVideosSoundLastsAsLongAsItsWholeFramesAndSoundAloneOpens) {
  if (!have_ffmpeg()) GTEST_SKIP() << "no ffmpeg to make the files";
  Files files;
  // 10.02 seconds at 25 frames a second is 250.5 frames, which rounds up to 251 whole ones, or
  // 10.04 seconds. The sound track's own length would give a different figure.
  ASSERT_TRUE(files.make("c25.mp4", "-f lavfi -i testsrc2=size=64x48:rate=25:duration=10.02 -f lavfi -i sine=d=10.02",
                         "-c:v mpeg4 -c:a aac"));
  ASSERT_TRUE(files.make("sound.m4a", "-f lavfi -i sine=d=1"));
  auto video = open_clip_audio(files.path("c25.mp4"));
  ASSERT_TRUE(video && *video);
  EXPECT_DOUBLE_EQ((*video)->info().duration, 10.04);  // 251 frames at 25 a second
  auto sound = open_clip_audio(files.path("sound.m4a"));
  ASSERT_TRUE(sound && *sound);
  EXPECT_NEAR((*sound)->info().duration, 1.0, 0.05);
}

TEST(ClipInput, PushesStampedBlocksAndSaysWhatItDoes) {
  auto backend = std::make_shared<FakeBackend>();
  ClipAudio clips(backend);
  std::mutex mutex;
  std::vector<std::uint64_t> stamps;
  float loudest = 0;
  // A block is 256 frames of two channels, hence 512 samples, although the file has one channel.
  // The sink refers to the mutex and stamps declared above, so the handle must be destroyed before
  // them, as it is by this order.
  auto held = clips.open("loop", "/clips/loop.wav", 48000, 2, [&](std::span<const float> s, std::uint64_t t) {
    std::lock_guard lock(mutex);
    EXPECT_EQ(s.size(), 512u);
    stamps.push_back(t);
    loudest = std::max(loudest, s[0]);
  });
  ASSERT_TRUE(held);
  auto blocks = [&] {
    std::lock_guard lock(mutex);
    return stamps.size();
  };
  // Blocks must arrive while the transport is still stopped: a stopped clip keeps feeding its
  // sink. The wait gives up after about a second.
  for (int i = 0; i < 500 && blocks() < 4; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(status("loop"), "stopped (the transport): loop.wav · 1 ch at 48000 Hz");
  backend->playing = true;
  for (int i = 0; i < 1000 && status("loop") != "playing loop.wav · 1 ch at 48000 Hz"; ++i) {
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(status("loop"), "playing loop.wav · 1 ch at 48000 Hz");
  // The file's value, once the sound has faded in.
  auto heard = [&] {
    std::lock_guard lock(mutex);
    return loudest;
  };
  for (int i = 0; i < 1000 && heard() < 0.499f; ++i) std::this_thread::sleep_for(2ms);
  {
    std::lock_guard lock(mutex);
    EXPECT_NEAR(loudest, 0.5f, 1e-3f);
    // Every block 256 frames after the one before it.
    for (std::size_t i = 1; i < stamps.size(); ++i) {
      // 256 frames at 48000 Hz last 5333333.33 ns. Stamps are whole numbers, so neighbouring steps
      // may differ by a nanosecond.
      EXPECT_NEAR(static_cast<double>(stamps[i] - stamps[i - 1]), 256e9 / 48000, 1.0) << i;
    }
  }
  // Assigning an error destroys the handle held until now, which closes the clip and removes its
  // status.
  held = ovanti_base::fail("closed");
  EXPECT_FALSE(status("loop"));
}

TEST(ClipInput, FailuresAreRecordedUntilTheNextOpen) {
  auto backend = std::make_shared<FakeBackend>();
  ClipAudio clips(backend);
  auto sink = [](std::span<const float>, std::uint64_t) {};
  auto mute = clips.open("c", "/clips/mute", 48000, 2, sink);
  ASSERT_FALSE(mute);
  EXPECT_EQ(mute.error().to_string(), "mute has no sound");
  EXPECT_EQ(status("c"), "mute has no sound");
  // Replaces the words left under the same key by the failure before it. The text joins the file's
  // name and the backend's own message.
  auto broken = clips.open("c", "/clips/broken", 48000, 2, sink);
  EXPECT_EQ(status("c"), "cannot open broken: bad header");
  auto good = clips.open("c", "/clips/good", 48000, 2, sink);
  ASSERT_TRUE(good);
  // Only the end is compared, since the words in front depend on what the transport is doing.
  EXPECT_TRUE(status("c")->ends_with("good · 1 ch at 48000 Hz"));
  // A failure after a running entry: the newest wins.
  auto again = clips.open("c", "/clips/broken", 48000, 2, sink);
  EXPECT_EQ(status("c"), "cannot open broken: bad header");
}

TEST(ClipInput, AClipWhoseDataGivesNoSoundSaysSoRatherThanPlaying) {
  auto backend = std::make_shared<FakeBackend>();
  backend->playing = true;
  ClipAudio clips(backend);
  auto sink = [](std::span<const float>, std::uint64_t) {};
  // Opening succeeds because the header claims 48000 frames. The failure comes later, while the
  // clip is played, so the test has to wait for the status to change.
  auto hollow = clips.open("h", "/clips/hollow", 48000, 2, sink);
  ASSERT_TRUE(hollow);
  const std::string said = "hollow gives no sound: the clip's audio gave no frames";
  for (int i = 0; i < 1000 && status("h") != said; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(status("h"), said);
  // A header of no frames at all (a file cut right after it) is refused at once.
  auto empty = clips.open("e", "/clips/empty", 48000, 2, sink);
  ASSERT_FALSE(empty);
  EXPECT_EQ(status("e"), "empty holds no sound: its data is empty or cut short");
}

TEST(ClipInput, TheMixOpensItByItsCaptureKey) {
  auto clips = std::make_shared<ClipAudio>(std::make_shared<FakeBackend>());
  OpenOwn opener = own_opener(clips);
  // Declared before the handle, so it is still there for any block that arrives until the clip is
  // closed.
  std::atomic<int> blocks{0};
  auto handle = opener(
      "clip:/clips/good.wav", 48000, 2, [&](std::span<const float>, std::uint64_t) { ++blocks; },
      std::make_shared<ovanti_tape::audio::CaptureFlags>());
  ASSERT_TRUE(handle);
  // The status is filed under the whole capture key, clip: included, while the file is opened by
  // the path after that prefix.
  EXPECT_EQ(status("clip:/clips/good.wav"), "stopped (the transport): good.wav · 1 ch at 48000 Hz");
  for (int i = 0; i < 500 && blocks < 2; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_GE(blocks.load(), 2);
  // Resets the clip handle inside the result, not the result itself; that alone must close the
  // clip and clear its status.
  handle->reset();
  EXPECT_FALSE(status("clip:/clips/good.wav"));
  auto none = opener(
      "clip:/clips/mute", 48000, 2, [](std::span<const float>, std::uint64_t) {}, nullptr);
  ASSERT_FALSE(none);
  // The opener wraps the failure in an error type of its own, so the words from ClipAudio lie one
  // level deeper.
  EXPECT_EQ(none.error().error.to_string(), "mute has no sound");
}

}  // namespace
}  // namespace zelmor::sources::clip

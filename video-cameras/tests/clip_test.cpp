// Clips made here by ffmpeg and checked against what ffprobe says of them.
#include "video-cameras/clip.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "ovanti-base/module.hpp"
#include "video-cameras/clip_module.hpp"
#include "video-in/color.hpp"
#include "video-in/health.hpp"
#include "video-in/ring.hpp"

namespace zelmor_video_cameras::clip {
namespace {

namespace fs = std::filesystem;
namespace color = zelmor_video_in::color;
using zelmor_video_in::clip::ClipImage;

std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

bool have_ffmpeg() {
  return std::system("ffmpeg -version >/dev/null 2>&1 && ffprobe -version >/dev/null 2>&1") == 0;
}

// Each frame shows its number: the left half's grey is 20 + 12 × (n / 16),
// the right half's 20 + 12 × (n % 16), losslessly coded.
std::string numbered(double seconds, const std::string& rate, const std::string& size) {
  return "-f lavfi -i \"color=c=black:s=" + size + ":r=" + rate + ":d=" + std::to_string(seconds) +
         ",format=yuv420p,geq=lum='if(lt(X,W/2),20+12*floor(N/16),20+12*mod(N,16))':cb=128:cr=128\"";
}

// One flat colour made YUV 4:2:0 by the scale filter's `matrix` options.
std::string solid(const std::string& colour, const std::string& size, const std::string& matrix) {
  return "-f lavfi -i \"color=c=" + colour + ":s=" + size + ":d=0.2,format=rgb24" +
         (matrix.empty() ? "" : ",scale=" + matrix) + ",format=yuv420p\"";
}

struct Clips : testing::Test {
  static inline fs::path dir;

  // ffmpeg takes most of a quarter minute to make these, and ctest runs
  // each case in a process of its own: they are made once, into a folder
  // beside the test program named by what makes them, and each process
  // links them into a folder of its own, which its cases may change.
  static std::vector<std::string> makes_in(const fs::path& out) {
    const std::string ff = "ffmpeg -nostdin -loglevel error -y ";
    const std::string x264 = " -c:v libx264 -qp 0 -g 12 ";
    return {
        ff + numbered(10.02, "25", "64x48") + " -f lavfi -i sine=d=10.02" + x264 + "-c:a aac -shortest " +
            (out / "c25.mp4").string(),
        ff + numbered(2, "30000/1001", "33x17") + x264 + (out / "odd.mp4").string(),
        // MPEG-TS seeks by time land past key frames: with one every 12
        // frames, and with one alone.
        ff + numbered(10.02, "25", "64x48") + x264 + (out / "c25.ts").string(),
        ff + numbered(10.02, "25", "64x48") + " -c:v libx264 -qp 0 -g 1000 " + (out / "one-key.ts").string(),
        ff + "-f lavfi -i sine=d=1 " + (out / "sound.m4a").string(),
        ff + "-f lavfi -i color=c=red:s=16x16 -frames:v 1 " + (out / "still.png").string(),
        ff + numbered(1, "25", "32x32") + x264 +
            "-color_primaries smpte432 -color_trc arib-std-b67 -colorspace bt709 " +
            (out / "p3.mp4").string(),
        ff + numbered(1, "25", "32x32") + x264 +
            "-color_primaries smpte170m -color_trc smpte170m -colorspace smpte170m " +
            (out / "bt601.mp4").string(),
        ff + numbered(4, "25", "64x48") + " -c:v libx264 -g 25 -movflags +faststart " +
            (out / "whole.mp4").string(),
        // Flat colours: as ffmpeg makes them untagged (BT.601 at every size),
        // then with a stated matrix or range.
        ff + solid("red", "320x180", "") + x264 + (out / "red-sd.mp4").string(),
        ff + solid("lime", "320x180", "") + x264 + (out / "green-sd.mp4").string(),
        ff + solid("blue", "640x480", "") + x264 + (out / "blue-sd.mp4").string(),
        ff + solid("red", "1280x720", "out_color_matrix=bt709") + x264 + (out / "red-hd.mp4").string(),
        ff + solid("lime", "1280x720", "out_color_matrix=bt709") + x264 + (out / "green-hd.mp4").string(),
        ff + solid("blue", "1280x720", "out_color_matrix=bt709") + x264 + (out / "blue-hd.mp4").string(),
        ff + solid("lime", "1280x720", "out_color_matrix=bt601") + x264 + "-colorspace smpte170m " +
            (out / "green-hd601.mp4").string(),
        ff + solid("red", "640x480", "out_color_matrix=bt709") + x264 + "-colorspace bt709 " +
            (out / "red-sd709.mp4").string(),
        ff + solid("blue", "320x180", "out_color_matrix=bt601:out_range=pc") + x264 + "-color_range pc " +
            (out / "blue-full.mp4").string(),
        // Pictures a decoder gives as RGB rows, not YUV planes (ffmpeg's GIF
        // palette has red at 252).
        ff + "-f lavfi -i \"color=c=red:s=90x50:d=0.2\" " + (out / "red.gif").string(),
        // Pictures for 2 s, sound for 4 s: Matroska tags the track's own
        // length, FLV states only the file's.
        ff + numbered(2, "25", "64x48") + " -f lavfi -i sine=d=4" + x264 + "-c:a aac " +
            (out / "long-sound.mkv").string(),
        ff + numbered(2, "25", "64x48") + " -f lavfi -i sine=d=4" + x264 + "-c:a aac " +
            (out / "long-sound.flv").string(),
        // Widths the scaler's SIMD overruns (not a multiple of 16), and the
        // narrowest and an odd widest, which only FFV1 takes.
        ff + "-f lavfi -i testsrc2=size=360x640:rate=30:d=0.5 -pix_fmt yuv420p " + x264 +
            (out / "w360.mp4").string(),
        ff + "-f lavfi -i testsrc2=size=362x360:rate=30:d=0.5 -pix_fmt yuv420p " + x264 +
            (out / "w362.mp4").string(),
        ff + "-f lavfi -i \"testsrc2=s=64x64:r=25:d=0.5,scale=1:1\" -c:v ffv1 -pix_fmt yuv420p " +
            (out / "w1.mkv").string(),
        ff + "-f lavfi -i \"testsrc2=s=4096x64:r=25:d=0.5,scale=4095:16\" -c:v ffv1 -pix_fmt yuv420p " +
            (out / "w4095.mkv").string(),
        ff + "-f lavfi -i testsrc2=size=1920x1080:rate=25:d=1.2 -pix_fmt yuv420p -c:v libx264 -g 12 " +
            (out / "hd.mp4").string(),
        // 50 frames of about 13 KB under one key frame.
        ff + "-f lavfi -i testsrc2=size=640x360:rate=25:d=2 -pix_fmt yuv420p -c:v libx264 -qp 0 -g 1000 " +
            (out / "one-key.mp4").string(),
        ff + "-f lavfi -i sine=d=1 -i " + (out / "still.png").string() +
            " -map 0:a -map 1:v -c:v png -disposition:v:0 attached_pic -id3v2_version 3 " +
            (out / "cover.mp3").string(),
    };
  }

  static void SetUpTestSuite() {
    dir = fs::temp_directory_path() / ("clip-decode-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    if (!have_ffmpeg()) return;
    std::string recipe;
    for (const auto& m : makes_in("@")) recipe += m + '\n';
    const fs::path made = fs::read_symlink("/proc/self/exe").parent_path() /
                          ("clip-decode-" + std::to_string(std::hash<std::string>{}(recipe)));
    {
      const int lock = ::open((made.string() + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
      ASSERT_GE(lock, 0);
      ::flock(lock, LOCK_EX);
      if (!fs::exists(made)) {
        const fs::path making = made.string() + ".making";
        fs::remove_all(making);
        fs::create_directories(making);
        // One after another they take a quarter minute, most of it each
        // encoder's start, while the other cases of the program wait on the
        // lock: all at once but the last (its cover is the still), a few
        // seconds.
        const std::vector<std::string> makes = makes_in(making);
        std::vector<std::future<int>> made_each;
        for (std::size_t i = 0; i + 1 < makes.size(); ++i)
          made_each.push_back(
              std::async(std::launch::async, [&m = makes[i]] { return std::system(m.c_str()); }));
        std::string failed;
        for (std::size_t i = 0; i < made_each.size(); ++i)
          if (made_each[i].get() != 0 && failed.empty()) failed = makes[i];
        if (failed.empty() && std::system(makes.back().c_str()) != 0) failed = makes.back();
        if (!failed.empty()) {
          ::close(lock);
          FAIL() << failed;
        }
        fs::rename(making, made);
      }
      ::close(lock);
    }
    for (const auto& clip : fs::directory_iterator(made))
      fs::create_hard_link(clip.path(), dir / clip.path().filename());
  }
  static void TearDownTestSuite() { fs::remove_all(dir); }
  void SetUp() override {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  }

  static std::string path(const char* name) { return (dir / name).string(); }
  static std::unique_ptr<Decoder> open(const char* name) {
    auto opened = open_clip(path(name));
    if (auto* e = std::get_if<OpenError>(&opened)) ADD_FAILURE() << e->to_string();
    auto* d = std::get_if<std::unique_ptr<Decoder>>(&opened);
    return d ? std::move(*d) : nullptr;
  }
  static std::string refusal(const std::string& file) {
    auto opened = open_clip(file);
    auto* e = std::get_if<OpenError>(&opened);
    if (!e) return "opened";
    EXPECT_EQ(e->kind, OpenError::Kind::failed);
    return e->to_string();
  }
  static std::uint64_t probed_frames(const char* name) {
    return std::stoull(
        run("ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames "
            "-of csv=p=0 " +
            path(name)));
  }
};

// A picture's RGBA rows as a reader draws it, at its own size.
struct Drawn {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const { return rgba.data() + (y * width + x) * 4; }
};
Drawn rows_of(const ClipImage& image) {
  auto rgba = std::get<zelmor_video_in::ring::Gpu>(image.image).image.thumbnail(image.width, image.height);
  return rgba ? Drawn{image.width, image.height, std::move(*rgba)} : Drawn{};
}

// The frame number drawn into a picture.
int drawn(const ClipImage& image) {
  const Drawn d = rows_of(image);
  if (d.rgba.empty()) return -1;
  const auto level = [&](std::uint32_t x) {
    const std::uint8_t red = d.at(x, d.height / 2)[0];
    return int(std::lround((red * 219.0 / 255.0 - 4) / 12.0));  // back from full range
  };
  return level(d.width / 4) * 16 + level(d.width * 3 / 4);
}

TEST_F(Clips, LengthRateAndFramesMatchWhatFfprobeSays) {
  auto c25 = open("c25.mp4");
  ASSERT_TRUE(c25);
  const auto info = c25->info();
  EXPECT_EQ(info.fps, 25);
  EXPECT_EQ(info.frames, 251u);
  EXPECT_EQ(info.frames, probed_frames("c25.mp4"));
  EXPECT_EQ(info.width, 64u);
  EXPECT_EQ(info.height, 48u);

  auto odd = open("odd.mp4");
  ASSERT_TRUE(odd);
  EXPECT_NEAR(odd->info().fps, 29.97, 0.001);
  EXPECT_EQ(odd->info().frames, probed_frames("odd.mp4"));
  std::uint64_t count = 0, last = 0;
  while (auto f = odd->next()) {
    EXPECT_EQ(drawn(f->second), int(f->first));
    last = f->first;
    ++count;
  }
  EXPECT_EQ(count, odd->info().frames);
  EXPECT_EQ(last, odd->info().frames - 1);
}

// `size` bytes whose end touches a page that faults when written.
struct Guarded {
  explicit Guarded(std::size_t size) {
    const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    span = (size + page - 1) / page * page + page;
    void* at = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base = at == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(at);
    if (base && ::mprotect(base + span - page, page, PROT_NONE) != 0) base = nullptr;
    data = base ? base + span - page - size : nullptr;
  }
  ~Guarded() {
    if (base) ::munmap(base, span);
  }
  Guarded(const Guarded&) = delete;
  std::uint8_t* base = nullptr;
  std::uint8_t* data = nullptr;
  std::size_t span = 0;
};

TEST_F(Clips, EveryWidthIsWrittenWithinItsRowsHoweverTheyAreLaidOut) {
  void* module = ::dlopen(ZELMOR_CLIP_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_TRUE(module) << ::dlerror();
  zelmor_clip_open_fn open_fn = nullptr;
  zelmor_clip_next_fn next_fn = nullptr;
  zelmor_clip_close_fn close_fn = nullptr;
  zelmor_clip_frame_rgba_fn rgba_fn = nullptr;
  zelmor_clip_frame_release_fn release_fn = nullptr;
  ASSERT_TRUE(ovanti_base::module::bind(module, &open_fn, "zelmor_clip_open") &&
              ovanti_base::module::bind(module, &next_fn, "zelmor_clip_next") &&
              ovanti_base::module::bind(module, &close_fn, "zelmor_clip_close") &&
              ovanti_base::module::bind(module, &rgba_fn, "zelmor_clip_frame_rgba") &&
              ovanti_base::module::bind(module, &release_fn, "zelmor_clip_frame_release"));
  const struct {
    const char* file;
    std::uint32_t width, height;
  } cases[] = {{"w360.mp4", 360, 640}, {"w362.mp4", 362, 360}, {"w1.mkv", 1, 1}, {"w4095.mkv", 4095, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // Through the decoder the hub plays it by: every frame, at its size.
    auto decoder = open(c.file);
    ASSERT_TRUE(decoder);
    EXPECT_EQ(decoder->info().width, c.width);
    EXPECT_EQ(decoder->info().height, c.height);
    std::uint64_t frames = 0;
    while (auto f = decoder->next()) {
      EXPECT_EQ(rows_of(f->second).rgba.size(), std::size_t{c.width} * c.height * 4);
      ++frames;
    }
    EXPECT_EQ(frames, decoder->info().frames);

    // Through the module, into rows that end at a page no one may write:
    // tight rows and rows with the scaler's room give the same pictures, at
    // the clip's size and at a narrower one.
    std::array<char, 512> error{};
    zelmor_clip* clip = open_fn(path(c.file).c_str(), error.data(), error.size());
    ASSERT_TRUE(clip) << error.data();
    zelmor_clip_frame* frame = nullptr;
    zelmor_clip_picture picture{};
    std::uint64_t same = 0;
    while (next_fn(clip, &frame, &picture) == 1) {
      for (const std::uint32_t width : {c.width, c.width / 2 + 1}) {
        const std::size_t row = std::size_t{width} * 4, room = zelmor_clip_rgba_stride(width);
        Guarded tight(row * c.height), roomy(room * c.height);
        ASSERT_TRUE(tight.data && roomy.data);
        ASSERT_EQ(rgba_fn(frame, width, c.height, tight.data, row, row * c.height), 1);
        ASSERT_EQ(rgba_fn(frame, width, c.height, roomy.data, room, room * c.height), 1);
        bool equal = true;
        for (std::uint32_t y = 0; y < c.height; ++y)
          equal = equal && std::memcmp(tight.data + y * row, roomy.data + y * room, row) == 0;
        EXPECT_TRUE(equal) << "frame " << picture.index << " at width " << width;
        // Rows that cannot hold the picture are refused, not written past.
        EXPECT_EQ(rgba_fn(frame, width, c.height, tight.data, row, row * c.height - 1), 0);
      }
      release_fn(frame);
      ++same;
    }
    EXPECT_EQ(same, frames);
    close_fn(clip);
  }
}

TEST_F(Clips, SeeksLandOnTheExactFrameBackwardAndForward) {
  for (const char* name : {"c25.mp4", "c25.ts", "one-key.ts"}) {
    SCOPED_TRACE(name);
    auto clip = open(name);
    ASSERT_TRUE(clip);
    ASSERT_EQ(clip->info().frames, 251u);
    for (std::uint64_t want : {50u, 3u, 250u, 0u, 131u}) {
      ASSERT_TRUE(clip->seek(want));
      auto f = clip->next();
      ASSERT_TRUE(f) << want;
      EXPECT_EQ(f->first, want);
      EXPECT_EQ(drawn(f->second), int(want));
      if (want < 250) {
        auto after = clip->next();
        ASSERT_TRUE(after);
        EXPECT_EQ(after->first, want + 1);
        EXPECT_EQ(drawn(after->second), int(want + 1));
      }
    }
    ASSERT_TRUE(clip->seek(250));
    clip->next();
    EXPECT_FALSE(clip->next());  // the end of the clip
  }
}

// A file is read first by the demuxer its name says: one misnamed, which
// that demuxer cannot read or finds no picture in, plays as what it is.
TEST_F(Clips, AMisnamedFilePlaysAsWhatItIs) {
  const struct {
    const char* file;
    const char* named;
  } cases[] = {{"c25.ts", "ts-named.mp4"}, {"c25.mp4", "mp4-named.ts"}, {"c25.mp4", "mp4-named.mkv"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    fs::create_hard_link(dir / c.file, dir / c.named);
    auto clip = open(c.named);
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->info().frames, 251u);
    ASSERT_TRUE(clip->seek(131));
    auto f = clip->next();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->first, 131u);
    EXPECT_EQ(drawn(f->second), 131);
  }
}

TEST_F(Clips, ALongerSoundGivesThePicturesNoTailWithoutAPicture) {
  auto tagged = open("long-sound.mkv");
  ASSERT_TRUE(tagged);
  EXPECT_NEAR(double(tagged->info().frames), double(probed_frames("long-sound.mkv")), 1);
  // Where only the file's length is known, the frames past the pictures'
  // end show the last picture, and the clip ends at its stated length.
  auto untagged = open("long-sound.flv");
  ASSERT_TRUE(untagged);
  const std::uint64_t frames = untagged->info().frames, last = probed_frames("long-sound.flv") - 1;
  ASSERT_GT(frames, last + 25);
  for (std::uint64_t want : {last + 10, std::uint64_t{5}, frames - 2}) {
    SCOPED_TRACE(want);
    ASSERT_TRUE(untagged->seek(want));
    auto f = untagged->next();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->first, want);
    EXPECT_EQ(drawn(f->second), int(std::min(want, last)));
    auto after = untagged->next();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->first, want + 1);
    EXPECT_EQ(drawn(after->second), int(std::min(want + 1, last)));
  }
  EXPECT_FALSE(untagged->next());
}

// The pictures share the decoder's memory: one still held keeps its frame
// while decoding goes on, after a seek, and after the clip is closed.
TEST_F(Clips, AHeldPictureKeepsItsFrameWhileDecodingGoesOnAndAfterTheClipCloses) {
  auto clip = open("c25.mp4");
  ASSERT_TRUE(clip);
  auto held = clip->next();
  ASSERT_TRUE(held);
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(clip->next());
  ASSERT_TRUE(clip->seek(100));
  auto later = clip->next();
  ASSERT_TRUE(later);
  EXPECT_EQ(drawn(held->second), 0);
  EXPECT_EQ(drawn(later->second), 100);
  clip.reset();
  EXPECT_EQ(drawn(held->second), 0);
  EXPECT_EQ(drawn(later->second), 100);
}

// A playing clip's pictures take the memory of those it let go: a fresh
// mapping for each (a 1920 × 1080 picture's 760 pages, and a 4000 × 3000
// one's 4,400, zeroed and unmapped again at its free) made decoding a large
// clip slower than it plays. Large pictures are mapped each on its own, as
// the hub has them.
TEST_F(Clips, APlayingClipsPicturesReuseTheMemoryOfThoseItLetGo) {
  (void)::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  auto clip = open("hd.mp4");
  ASSERT_TRUE(clip);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(clip->next());
  const auto faults = [] {
    rusage used{};
    ::getrusage(RUSAGE_THREAD, &used);
    return used.ru_minflt;
  };
  const long before = faults();
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(clip->next());
  const long taken = faults() - before;
  // Under half a picture's pages for each (with a mapping of its own,
  // 21,700 in all).
  EXPECT_LT(taken, 20 * 760 / 2) << "page faults over 20 pictures";
}

// The bytes this process has read from files.
std::uint64_t bytes_read() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

// A seek ahead within the key frame's reach decodes on from where decoding
// is: a player behind a clip of one key frame that sought each time read
// and decoded the clip again from its start, and never caught up.
TEST_F(Clips, ASeekAheadWithNoKeyFrameBetweenDecodesOnFromWhereItIs) {
  auto clip = open("one-key.mp4");
  ASSERT_TRUE(clip);
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(clip->next());
  const std::uint64_t before = bytes_read();
  ASSERT_TRUE(clip->seek(45));
  auto got = clip->next();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first, 45u);
  const std::uint64_t read = bytes_read() - before;
  // Frames 30 to 45 are about a third of the file; from the start, nine tenths.
  EXPECT_LT(read, fs::file_size(path("one-key.mp4")) / 2) << read << " bytes read";
  // Back is a seek, and lands exactly.
  ASSERT_TRUE(clip->seek(10));
  got = clip->next();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first, 10u);
}

// A clip is decoded at the size its readers draw where that is smaller than
// its own, and never larger: a 4000 × 3000 clip in a 1920 × 1080 mix costs
// pictures of 1440 × 1080, not of 48 MB each.
TEST_F(Clips, ASourceIsDecodedAtTheSizeItsReadersDrawAndNeverLarger) {
  namespace vin = zelmor_video_in;
  vin::ring::FrameRing ring;
  vin::health::FrameWriter writer{ring};
  // The beat plays, so that new frames keep coming.
  auto provider = zelmor_video_cameras::clips([](std::uint64_t host) {
    return ovanti_clip::ClipClock{double(host) / 1e9 * 2, 120, 4, true};
  });
  vin::source::OpenRequest request;
  request.used.size = std::pair<std::uint32_t, std::uint32_t>{32, 32};
  auto opened = provider->open("clip:" + path("c25.mp4"), request, writer);
  auto* source = std::get_if<std::unique_ptr<vin::source::VideoSource>>(&opened);
  ASSERT_TRUE(source);
  const auto frame_of = [&](std::uint32_t width, std::uint32_t height) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto f = ring.latest(); f && (*f)->width == width && (*f)->height == height) {
        // The picture is drawn whole at that size.
        auto rgba = std::get<vin::ring::Gpu>((*f)->image).image.thumbnail(width, height);
        return rgba && rgba->size() == std::size_t{width} * height * 4 ? std::pair{width, height}
                                                                       : std::pair{0u, 0u};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::pair{0u, 0u};
  };
  EXPECT_EQ(frame_of(32, 24), (std::pair{32u, 24u}));  // 64 × 48 fitted into 32 × 32
  (*source)->used({std::pair<std::uint32_t, std::uint32_t>{640, 480}, std::nullopt});
  EXPECT_EQ(frame_of(64, 48), (std::pair{64u, 48u}));
  (*source)->used({std::pair<std::uint32_t, std::uint32_t>{16, 16}, std::nullopt});
  EXPECT_EQ(frame_of(16, 12), (std::pair{16u, 12u}));
  (*source)->used({});  // nothing asked: the clip's own size
  EXPECT_EQ(frame_of(64, 48), (std::pair{64u, 48u}));
  // The source still says the clip's own size.
  EXPECT_EQ((*source)->desc().format->width, 64u);
}

TEST_F(Clips, ColourFollowsTheStreamsTags) {
  struct Case {
    const char* file;
    color::Primaries primaries;
    color::Transfer transfer;
  };
  for (const Case& c : {Case{"c25.mp4", color::Primaries::bt709, color::Transfer::unspecified},
                        Case{"p3.mp4", color::Primaries::p3, color::Transfer::hlg},
                        Case{"bt601.mp4", color::Primaries::bt601, color::Transfer::bt709}}) {
    auto clip = open(c.file);
    ASSERT_TRUE(clip);
    auto f = clip->next();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->second.color, color::word(false, c.primaries, color::Matrix::none, c.transfer)) << c.file;
    EXPECT_EQ(drawn(f->second), 0) << c.file;  // the matrix the stream states
  }
}

TEST_F(Clips, FlatColoursReadAsPlayersShowThem) {
  struct Case {
    const char* file;
    int r, g, b;
  };
  for (const Case& c :
       {Case{"red-sd.mp4", 255, 0, 0}, Case{"green-sd.mp4", 0, 255, 0}, Case{"blue-sd.mp4", 0, 0, 255},
        Case{"red-hd.mp4", 255, 0, 0}, Case{"green-hd.mp4", 0, 255, 0}, Case{"blue-hd.mp4", 0, 0, 255},
        Case{"green-hd601.mp4", 0, 255, 0}, Case{"red-sd709.mp4", 255, 0, 0},
        Case{"blue-full.mp4", 0, 0, 255}, Case{"red.gif", 252, 0, 0}}) {
    // At the clip's own size, and scaled down where its readers draw it
    // smaller (its own planes scaled first).
    for (const bool smaller : {false, true}) {
      SCOPED_TRACE(std::string(c.file) + (smaller ? " drawn smaller" : ""));
      auto clip = open(c.file);
      ASSERT_TRUE(clip);
      if (smaller) clip->draw_within(clip->info().width / 2, clip->info().height / 2);
      auto f = clip->next();
      ASSERT_TRUE(f);
      const Drawn d = rows_of(f->second);
      ASSERT_FALSE(d.rgba.empty());
      EXPECT_EQ(d.width, smaller ? clip->info().width / 2 : clip->info().width);
      const std::uint8_t* rgba = d.at(d.width / 2, d.height / 2);
      EXPECT_NEAR(rgba[0], c.r, 2);
      EXPECT_NEAR(rgba[1], c.g, 2);
      EXPECT_NEAR(rgba[2], c.b, 2);
    }
  }
}

TEST_F(Clips, RefusesWhatHasNoMovingPictureInWords) {
  EXPECT_EQ(refusal(path("sound.m4a")), path("sound.m4a") + ": no video track (or not a file FFmpeg reads)");
  EXPECT_EQ(refusal(path("still.png")), path("still.png") + ": its video track has no frame rate or length");
  // A song's cover picture is no video track.
  EXPECT_EQ(refusal(path("cover.mp3")), path("cover.mp3") + ": no video track (or not a file FFmpeg reads)");
  const std::string garbage = (dir / "garbage.mp4").string();
  std::ofstream(garbage) << std::string(5000, 'z');
  EXPECT_EQ(refusal(garbage), garbage + ": no video track (or not a file FFmpeg reads)");
}

TEST_F(Clips, TruncatedAndDamagedFilesFailOrPlayOnWithoutACrash) {
  std::ifstream in(path("whole.mp4"), std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(whole.size(), 4000u);
  const std::string cut = (dir / "cut.mp4").string();
  std::ofstream(cut, std::ios::binary) << whole.substr(0, whole.size() / 2);
  const std::string damaged = (dir / "damaged.mp4").string();
  std::string bytes = whole;
  for (std::size_t i = bytes.size() / 3; i < bytes.size() / 3 + 600; ++i) bytes[i] = char(i * 37);
  std::ofstream(damaged, std::ios::binary) << bytes;

  for (const std::string& file : {cut, damaged}) {
    auto opened = open_clip(file);
    if (auto* e = std::get_if<OpenError>(&opened)) {
      EXPECT_EQ(e->to_string().rfind(file + ": ", 0), 0u) << e->to_string();
      continue;
    }
    auto& clip = std::get<std::unique_ptr<Decoder>>(opened);
    std::uint64_t count = 0;
    while (clip->next() && count < 1000) ++count;
    EXPECT_LE(count, clip->info().frames) << file;
    (void)clip->seek(clip->info().frames / 2);
    clip->next();
  }
}

}  // namespace
}  // namespace zelmor_video_cameras::clip

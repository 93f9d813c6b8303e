/*
 * Runs the NDI provider against sender programs in other processes, from discovery through opening
 * a source to the frames and sound that arrive. The fixture gives a test its own registry folder
 * and an emptied log, and sender and provider meet through that registry. Discovery and delivery
 * take time and happen outside the test's thread, so the tests poll with eventually before they
 * check exact values. Pictures and sound are compared with the sender's own pattern functions,
 * which shows up lost, shifted or padded bytes.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <variant>

#include "video-in/color.hpp"
#include "video-ndi/audio.hpp"
#include "video-ndi/ndi.hpp"
#include "video-ndi/stand_in/wire.hpp"
#include "video-ndi/tests/stand_in.hpp"

namespace zelmor_video_ndi {
namespace {

using namespace std::chrono_literals;
namespace health = zelmor_video_in::health;
namespace ring = zelmor_video_in::ring;

// Guards logged, because lines can come from receiving threads while a test counts them.
std::mutex logged_mutex;
std::vector<std::string> logged;
// Stores a copy of the text, as the view need not outlive the call.
void keep_line(LogLevel, std::string_view, std::string_view line) {
  std::lock_guard lock(logged_mutex);
  logged.emplace_back(line);
}
// Counts whole lines that are equal, not lines that merely contain the text.
std::size_t count_logged(std::string_view line) {
  std::lock_guard lock(logged_mutex);
  return static_cast<std::size_t>(std::count(logged.begin(), logged.end(), line));
}

class NdiStandIn : public ::testing::Test {
 protected:
  // The log outlives a single test, so it is emptied here. Otherwise the counts of exactly one
  // line would include earlier tests.
  void SetUp() override {
    set_log(keep_line);
    std::lock_guard lock(logged_mutex);
    logged.clear();
  }
  void TearDown() override {
    for (const char* v : {"ZELMOR_NDI_STAND_IN_NO_SOURCES", "ZELMOR_NDI_STAND_IN_REFUSE"}) ::unsetenv(v);
  }
  std::shared_ptr<Ndi> provider() const {
    return std::make_shared<Ndi>(Settings{ZELMOR_NDI_STAND_IN, "", false});
  }

  // Opens `source` and answers the writer's edge, or the open's error.
  std::variant<std::pair<std::unique_ptr<src::VideoSource>, ring::FrameRing>, src::OpenError> open(
      const Ndi& ndi, std::string_view source) {
    // The writer gets this ring and the caller gets a copy of it. The tests read arriving frames
    // through that copy, so copies must share one set of frames.
    ring::FrameRing pool = ring::FrameRing::make(4);
    auto opened = ndi.open(source, {}, health::FrameWriter(pool));
    if (auto* e = std::get_if<src::OpenError>(&opened)) return *e;
    return std::pair{std::move(std::get<0>(opened)), pool};
  }

  // A fixture member, so the registry is there before the test body starts a sender and goes away
  // after the body's senders and providers have ended.
  ndi_test::Registry registry_;
};

// Two names, one with a space and one with brackets, must come through unchanged, both from a
// timed search and from the provider's list.
TEST_F(NdiStandIn, SendersInOtherProcessesAreDiscoveredAndListed) {
  ndi_test::SenderProcess a({"--name", "Cam A"});
  ndi_test::SenderProcess b({"--name", "Stage (TD)"});
  ASSERT_TRUE(a.started() && b.started());
  auto ndi = provider();
  ASSERT_TRUE(ndi_test::eventually([&] {
    auto names = ndi->names(300ms);
    return names && names->size() == 2;
  }));
  auto names = ndi->names(300ms);
  ASSERT_TRUE(names);
  // The order of discovery is not fixed, so the names are sorted before the comparison.
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"Cam A", "Stage (TD)"}));
  // With no time to wait, the answer is an empty list and not an error.
  EXPECT_EQ(ndi->names(0ms).value(), std::vector<std::string>{});

  ASSERT_TRUE(ndi_test::eventually([&] { return ndi->list().size() == 2; }));
  for (const src::SourceInfo& s : ndi->list()) {
    EXPECT_EQ(s.source, "ndi:" + s.name);
    EXPECT_EQ(s.provider, "ndi");
    EXPECT_EQ(s.kind, src::SourceKind::ndi);
    // Must hold before the detail is read on the next line.
    ASSERT_TRUE(s.detail);
    EXPECT_TRUE(s.detail->starts_with("unix:"));
  }
  EXPECT_EQ(ndi->unavailable(), std::nullopt);

  ::setenv("ZELMOR_NDI_STAND_IN_NO_SOURCES", "1", 1);
  // A fresh provider, so nothing the first one has already discovered can show up in the answer.
  EXPECT_EQ(provider()->names(300ms).value(), std::vector<std::string>{});
}

// Separates two refusals: a source of another kind is unsupported, while an NDI name that matches
// no sender is not there now.
TEST_F(NdiStandIn, OpensOnlyAVisibleNdiSenderByItsWholeName) {
  ndi_test::SenderProcess a({"--name", "Cam A"});
  auto ndi = provider();
  ASSERT_TRUE(ndi_test::eventually([&] { return ndi->list().size() == 1; }));
  auto camera = open(*ndi, "camera:1");
  ASSERT_TRUE(std::holds_alternative<src::OpenError>(camera));
  EXPECT_EQ(std::get<src::OpenError>(camera), src::OpenError::unsupported("camera:1 is not an NDI source"));
  // "Cam" is the beginning of the visible "Cam A", so a prefix match would wrongly open it.
  auto prefix = open(*ndi, "ndi:Cam");
  ASSERT_TRUE(std::holds_alternative<src::OpenError>(prefix));
  EXPECT_EQ(std::get<src::OpenError>(prefix).to_string(), "ndi:Cam is not there now");

  // Without a runtime, listing gives an empty list, and the reason is found in unavailable().
  auto missing = std::make_shared<Ndi>(Settings{"/nowhere/libndi.so", "", false});
  EXPECT_TRUE(missing->list().empty());
  ASSERT_TRUE(missing->unavailable());
  EXPECT_TRUE(missing->unavailable()->starts_with("the NDI runtime (libndi.so.6 or libndi.so.5) is not installed"));
}

// Sends four small pictures with 4 bytes of padding a row and expects them back tightly packed.
// For the 5x3 UYVY case the sender's stride is 16, the kept row is 12, and the stored picture is
// 12 * 3 = 36 bytes.
TEST_F(NdiStandIn, PicturesArriveRepackedWithTheirColour) {
  struct Case {
    const char* fourcc;
    const char* size;
    std::uint32_t width, height, row;
    ring::Layout layout;
    const char* meta;
    std::uint32_t color;
  };
  namespace c = zelmor_video_in::color;
  const Case cases[] = {
      // Rows 4 bytes longer than the picture are packed without the extra.
      {"UYVY", "64x36", 64, 36, 128, ring::Layout::uyvy, "",
       c::word(true, c::Primaries::bt601, c::Matrix::none, c::Transfer::bt709)},
      // An odd width ends on a whole four-byte group.
      {"UYVY", "5x3", 5, 3, 12, ring::Layout::uyvy,
       "<ndi_color_info primaries=\"bt_2020\" transfer=\"bt_2100_pq\"/>",
       c::word(true, c::Primaries::bt2020, c::Matrix::none, c::Transfer::pq)},
      {"BGRX", "7x2", 7, 2, 28, ring::Layout::bgra, "", c::kBlank},
      {"RGBA", "3x3", 3, 3, 12, ring::Layout::rgba, "", c::kBlank},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.fourcc + std::string(" ") + k.size);
    std::string name = std::string("Pattern ") + k.fourcc + " " + k.size;
    std::vector<std::string> args{"--name", name, "--fourcc", k.fourcc, "--size", k.size, "--pad", "4"};
    // The option is left out when a case has no metadata, so the frame carries none and the colour
    // comes from the default.
    if (*k.meta) args.insert(args.end(), {"--meta", k.meta});
    ndi_test::SenderProcess sender(args);
    auto ndi = provider();
    // Waiting for exactly one source also waits until the sender of the previous case has gone
    // from the list.
    ASSERT_TRUE(ndi_test::eventually([&] { return ndi->list().size() == 1; }));
    auto opened = open(*ndi, "ndi:" + name);
    ASSERT_TRUE(opened.index() == 0) << std::get<src::OpenError>(opened).to_string();
    auto& [source, pool] = std::get<0>(opened);
    EXPECT_EQ(source->desc().name, name);
    ASSERT_TRUE(ndi_test::eventually([&] { return pool.latest().has_value(); }));
    ring::FrameRef frame = *pool.latest();
    EXPECT_EQ(frame->width, k.width);
    EXPECT_EQ(frame->height, k.height);
    EXPECT_EQ(frame->color, k.color);
    const auto& memory = std::get<ring::Memory>(frame->image);
    EXPECT_EQ(memory.layout, k.layout);
    EXPECT_EQ(memory.stride, k.row);
    ASSERT_EQ(memory.bytes->size(), std::size_t{k.row} * k.height);
    // Every byte is the pattern of one frame, none the sender's padding.
    const std::uint8_t first = (*memory.bytes)[0];
    // Recovers the frame number from the first byte, which is n * 7 mod 256. As 7 is odd, a stored
    // value of 0 to 255 is met within 256 steps, so the loop ends: a first byte of 21 gives n = 3.
    // A frame 256 later has the same pattern, so the smallest n serves as well.
    std::uint64_t n = 0;
    while (zelmor_ndi_stand_in::pattern(n, 0, 0) != first) ++n;
    for (std::uint32_t y = 0; y < k.height; ++y)
      for (std::uint32_t x = 0; x < k.row; ++x)
        ASSERT_EQ((*memory.bytes)[y * k.row + x], zelmor_ndi_stand_in::pattern(n, y, x)) << y << "," << x;
    EXPECT_EQ(count_logged("ndi: receiving " + name), 1u);
  }
}

// At 50 frames a second and a drop every 10 frames, the sender breaks off about five times a
// second.
TEST_F(NdiStandIn, ADroppingSenderGoesAndComesBackWithOneFirstFrameLine) {
  ndi_test::SenderProcess sender({"--name", "Flaky", "--size", "4x2", "--fps", "50", "--drop-every", "10"});
  auto ndi = provider();
  ASSERT_TRUE(ndi_test::eventually([&] { return ndi->list().size() == 1; }));
  auto opened = open(*ndi, "ndi:Flaky");
  ASSERT_EQ(opened.index(), 0u);
  auto& [source, pool] = std::get<0>(opened);
  bool gone = false;
  // Frames come again after every drop, through the same receiver.
  ASSERT_TRUE(ndi_test::eventually([&] {
    auto state = source->edge()->state();
    // Remembered once seen, because the source may have recovered by the next poll.
    if (state == health::State(health::Gone{"disconnected"})) gone = true;
    // Drops are ten frames apart, so more than 25 frames cannot arrive without passing at least
    // two of them. That proves frames resume and do not merely stop late.
    return gone && pool.pushed() > 25;
  }));
  // The first-frame line belongs to the source and not to a connection, so coming back must not
  // log it again.
  EXPECT_EQ(count_logged("ndi: Flaky: first frame 4x2 UYVY"), 1u);
}

TEST_F(NdiStandIn, ARefusedReceiverFailsTheSourceInWords) {
  ndi_test::SenderProcess sender({"--name", "Shy"});
  auto ndi = provider();
  ASSERT_TRUE(ndi_test::eventually([&] { return ndi->list().size() == 1; }));
  ::setenv("ZELMOR_NDI_STAND_IN_REFUSE", "1", 1);
  // Opening still succeeds. The refusal comes when the receiver is made, and it reaches the caller
  // through the source's state.
  auto opened = open(*ndi, "ndi:Shy");
  ASSERT_EQ(opened.index(), 0u);
  auto& source = std::get<0>(opened).first;
  ASSERT_TRUE(
      ndi_test::eventually([&] { return std::holds_alternative<health::Failed>(source->edge()->state()); }));
  EXPECT_EQ(source->edge()->state(), health::State(health::Failed{"NDIlib_recv_create_v3 failed for Shy"}));
}

TEST_F(NdiStandIn, SoundArrivesPlanarWithItsRate) {
  ndi_test::SenderProcess sender({"--name", "Mic", "--size", "2x2", "--audio", "2", "--rate", "44100"});
  auto ndi = provider();
  ASSERT_TRUE(ndi_test::eventually([&] { return ndi->list().size() == 1; }));
  // Names must match whole here too: "Mi" does not find "Mic".
  auto partial = ndi->audio("Mi", [](const audio::AudioFrame&) {});
  ASSERT_FALSE(partial);
  EXPECT_EQ(partial.error().to_string(), "no NDI sender \"Mi\" is visible");

  // What the callback saw last, guarded by its mutex since the callback and the test body run at
  // the same time.
  struct Got {
    std::mutex mutex;
    std::uint32_t channels = 0, rate = 0, samples = 0;
    bool third_empty = false, matches = false;
    int frames = 0;
  };
  // Shared with the callback by value, so the record stays alive as long as the receiver may still
  // call.
  auto got = std::make_shared<Got>();
  auto receiver = ndi->audio("Mic", [got](const audio::AudioFrame& f) {
    std::lock_guard lock(got->mutex);
    got->channels = f.channels;
    got->rate = f.rate;
    got->samples = f.samples;
    // Channels count from 0, so index 2 lies past a two-channel sender and must give an empty
    // span.
    got->third_empty = f.channel(2).empty();
    auto second = f.channel(1);
    // Finds the frame number from the first sample of channel 1. The pattern repeats after 32
    // frames, so 64 tries are ample, and the limit ends the search when nothing matches. Frame 0
    // starts at 0.25 * 13 / 32, and its next sample is 0.25 * 14 / 32.
    std::uint64_t n = 0;
    while (n < 64 && zelmor_ndi_stand_in::tone(n, 1, 0) != second[0]) ++n;
    got->matches = second.size() == f.samples && second[1] == zelmor_ndi_stand_in::tone(n, 1, 1);
    ++got->frames;
  });
  ASSERT_TRUE(receiver) << receiver.error().to_string();
  EXPECT_EQ(receiver->problem(), "connecting to Mic");
  ASSERT_TRUE(ndi_test::eventually([&] {
    std::lock_guard lock(got->mutex);
    return got->frames >= 3;
  }));
  // Declared after the receiver, so it is released first, and a callback waiting for the mutex can
  // finish before the receiver ends.
  std::lock_guard lock(got->mutex);
  EXPECT_EQ(got->channels, 2u);
  EXPECT_EQ(got->rate, 44100u);
  // The sender's default of 30 frames a second gives 44100 / 30 = 1470 samples in a block.
  EXPECT_EQ(got->samples, 1470u);
  EXPECT_TRUE(got->third_empty);
  EXPECT_TRUE(got->matches);
  // The connecting message from above must have cleared once sound arrived.
  EXPECT_EQ(receiver->problem(), std::nullopt);
  EXPECT_EQ(count_logged("ndi: Mic: first audio, 2 channel(s) at 44100 Hz"), 1u);
}

}  // namespace
}  // namespace zelmor_video_ndi

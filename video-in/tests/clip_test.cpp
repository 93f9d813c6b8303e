#include "video-in/clip.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace zelmor_video_in::clip {
namespace {

using namespace std::chrono_literals;
constexpr std::uint64_t kSecond = 1'000'000'000;

// A clip of `frames` pictures whose one byte is the frame's number.
class Counting final : public Decoder {
 public:
  explicit Counting(std::uint64_t frames, std::shared_ptr<std::atomic<int>> seeks = {})
      : frames_(frames), seeks_(std::move(seeks)) {}
  ovanti_clip::ClipInfo info() override { return {25, frames_, 4, 2}; }
  ovanti_base::Result<void> seek(std::uint64_t frame) override {
    if (seeks_) ++*seeks_;
    pos_ = frame;
    return {};
  }
  std::optional<std::pair<std::uint64_t, ClipImage>> next() override {
    if (pos_ >= frames_) return std::nullopt;
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(1, std::uint8_t(pos_));
    ClipImage image{ring::Memory{bytes, 1, ring::Layout::bgra}, color::kBlank};
    return std::pair{pos_++, image};
  }

 private:
  std::uint64_t frames_;
  std::uint64_t pos_ = 0;
  std::shared_ptr<std::atomic<int>> seeks_;
};

int shown(const ring::FrameRing& ring) {
  auto latest = ring.latest();
  if (!latest) return -1;
  return (*std::get<ring::Memory>((*latest)->image).bytes)[0];
}

struct Presenting : testing::Test {
  ring::FrameRing ring;
  health::FrameWriter writer{ring};

  Presenter make(ovanti_clip::BeatMap map = {}) {
    auto player = Player::start(std::make_unique<Counting>(200), map);
    return Presenter(std::move(*player), map, {25, 200, 4, 2}, writer);
  }
  std::uint64_t frames() const { return writer.edge()->health().frames; }
  // Turns until the decode thread has the frame the beat asks for.
  std::chrono::nanoseconds until_written(Presenter& p, std::uint64_t now,
                                         const ovanti_clip::ClipClock& beat) {
    const std::uint64_t before = frames();
    std::chrono::nanoseconds wait{0};
    for (int i = 0; i < 5000 && frames() == before; ++i) {
      wait = p.step(now, beat);
      if (frames() == before) std::this_thread::sleep_for(1ms);
    }
    return wait;
  }
};

TEST_F(Presenting, FramesFollowTheBeatsPace) {
  // A clip of 120 bpm plays at its own speed on a 120 bpm beat and at half
  // speed on a 60 bpm beat: (hub bpm, seconds into the beat, frame due).
  struct Case {
    double bpm;
    double seconds;
    int frame;
  };
  for (const Case c :
       {Case{120, 0, 0}, Case{120, 1, 25}, Case{120, 2.5, 62}, Case{60, 1, 12}, Case{60, 4, 50}}) {
    SCOPED_TRACE(testing::Message() << c.bpm << " bpm at " << c.seconds << " s");
    Presenter p = make();
    const ovanti_clip::ClipClock beat{c.seconds * c.bpm / 60, c.bpm, 4, true};
    const auto wait = until_written(p, kSecond, beat);
    EXPECT_EQ(shown(ring), c.frame);
    EXPECT_GE(wait, 500us);
    EXPECT_LE(wait, 10ms);
  }
}

TEST_F(Presenting, AFrameOnShowForLongIsWrittenAgainOnceASecond) {
  // A stopped beat, and a clip of one picture on a playing beat.
  struct Case {
    std::uint64_t frames;
    ovanti_clip::ClipClock beat;
    int shown;
  };
  for (const Case c : {Case{200, {3, 120, 4, false}, 37}, Case{1, {3, 120, 4, true}, 0}}) {
    SCOPED_TRACE(c.beat.playing ? "playing" : "stopped");
    health::FrameWriter own{ring};
    Presenter p(std::move(*Player::start(std::make_unique<Counting>(c.frames), {})), {}, {25, c.frames, 4, 2},
                own);
    const auto frames = [&] { return own.edge()->health().frames; };
    for (int i = 0; i < 5000 && frames() == 0; ++i) {
      p.step(10 * kSecond, c.beat);
      if (frames() == 0) std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(frames(), 1u);
    EXPECT_EQ(shown(ring), c.shown);
    p.step(10 * kSecond + kSecond / 2, c.beat);
    EXPECT_EQ(frames(), 1u);
    p.step(11 * kSecond, c.beat);
    EXPECT_EQ(frames(), 2u);
    EXPECT_EQ((*ring.latest())->time, 11 * kSecond);
    EXPECT_EQ(shown(ring), c.shown);
    p.step(11 * kSecond + kSecond / 2, c.beat);
    EXPECT_EQ(frames(), 2u);
  }
}

// A file that opens but decodes into nothing (its data cut short, say).
class Empty final : public Decoder {
 public:
  ovanti_clip::ClipInfo info() override { return {25, 50, 4, 2}; }
  ovanti_base::Result<void> seek(std::uint64_t) override { return {}; }
  std::optional<std::pair<std::uint64_t, ClipImage>> next() override { return std::nullopt; }
};

TEST_F(Presenting, AClipThatGivesNoFrameFailsSayingSoWhereOneThatPlaysGoesLive) {
  const ovanti_clip::ClipClock beat{1, 120, 4, true};
  for (const bool empty : {true, false}) {
    SCOPED_TRACE(empty ? "no frame" : "frames");
    health::FrameWriter own{ring::FrameRing{}};
    std::unique_ptr<Decoder> decoder =
        empty ? std::unique_ptr<Decoder>(std::make_unique<Empty>()) : std::make_unique<Counting>(50);
    Presenter p(std::move(*Player::start(std::move(decoder), {})), {}, {25, 50, 4, 2}, own);
    const auto settled = [&] { return !std::holds_alternative<health::Opening>(own.edge()->state()); };
    for (int i = 0; i < 5000 && !settled(); ++i) {
      p.step(kSecond, beat);
      std::this_thread::sleep_for(1ms);
    }
    if (empty)
      EXPECT_EQ(own.edge()->state(), health::State(health::Failed{"the clip gave no frame"}));
    else
      EXPECT_EQ(own.edge()->state(), health::State(health::Live{}));
  }
}

// A clip that plays until its file is written over, and then decodes into
// nothing.
class Breaking final : public Decoder {
 public:
  Breaking(std::shared_ptr<std::atomic<bool>> broken, std::shared_ptr<std::atomic<int>> empty)
      : broken_(std::move(broken)), empty_(std::move(empty)) {}
  ovanti_clip::ClipInfo info() override { return {25, 200, 4, 2}; }
  ovanti_base::Result<void> seek(std::uint64_t frame) override {
    counting_.seek(frame);
    return {};
  }
  std::optional<std::pair<std::uint64_t, ClipImage>> next() override {
    if (broken_->load()) {
      ++*empty_;
      return std::nullopt;
    }
    return counting_.next();
  }

 private:
  Counting counting_{200};
  std::shared_ptr<std::atomic<bool>> broken_;
  std::shared_ptr<std::atomic<int>> empty_;
};

TEST_F(Presenting, AClipThatStopsGivingFramesFailsOnceTheBeatsFrameIsLongMissing) {
  auto broken = std::make_shared<std::atomic<bool>>(false);
  auto empty = std::make_shared<std::atomic<int>>(0);
  Presenter p(std::move(*Player::start(std::make_unique<Breaking>(broken, empty), {})), {}, {25, 200, 4, 2},
              writer);
  until_written(p, kSecond, {0, 120, 4, true});
  ASSERT_EQ(writer.edge()->state(), health::State(health::Live{}));
  broken->store(true);
  // Two seconds on, past the frames decoded ahead: the decoder finds nothing.
  const ovanti_clip::ClipClock later{4, 120, 4, true};
  const std::uint64_t t = 3 * kSecond;
  // The player says why after its third empty answer, before asking again.
  for (int i = 0; i < 5000 && *empty < 4; ++i) {
    p.step(t, later);
    std::this_thread::sleep_for(1ms);
  }
  p.step(t + 2 * kSecond - 1, later);
  EXPECT_EQ(writer.edge()->state(), health::State(health::Live{})) << "a frame late is no failure";
  p.step(t + 2 * kSecond, later);
  EXPECT_EQ(writer.edge()->state(), health::State(health::Failed{"the clip gave no frame"}));
  // Mended, the clip plays on.
  broken->store(false);
  for (int i = 0; i < 5000 && !std::holds_alternative<health::Live>(writer.edge()->state()); ++i) {
    p.step(t + 3 * kSecond, later);
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(writer.edge()->state(), health::State(health::Live{}));
  EXPECT_EQ(shown(ring), 50);
}

struct Provider : testing::Test {
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("clip-test-" + std::to_string(::getpid()) + "-" +
                               testing::UnitTest::GetInstance()->current_test_info()->name());
  std::shared_ptr<std::atomic<int>> opens = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<double>> beat = std::make_shared<std::atomic<double>>(0);
  Clips clips{
      [opens = opens](const std::string&) -> std::variant<std::unique_ptr<Decoder>, source::OpenError> {
        ++*opens;
        return std::make_unique<Counting>(200);
      },
      [beat = beat](std::uint64_t) {
        return ovanti_clip::ClipClock{beat->load(), 120, 4, true};
      }};
  ring::FrameRing ring;

  void SetUp() override {
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "loop.mov") << "x";
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
};

TEST_F(Provider, RefusesWhatIsNoClipOrNotThereBeforeAnyDecoder) {
  struct Case {
    std::string reference;
    source::OpenError::Kind kind;
    std::string words;
  };
  for (const Case& c :
       {Case{"camera:x", source::OpenError::Kind::unsupported, "camera:x is not a clip"},
        Case{"clip:/nope.mp4", source::OpenError::Kind::not_there, "clip:/nope.mp4 is not there now"},
        Case{"clip:" + dir.string(), source::OpenError::Kind::not_there,
             "clip:" + dir.string() + " is not there now"}}) {
    auto opened = clips.open(c.reference, {}, health::FrameWriter(ring));
    ASSERT_TRUE(std::holds_alternative<source::OpenError>(opened)) << c.reference;
    EXPECT_EQ(std::get<source::OpenError>(opened).kind, c.kind);
    EXPECT_EQ(std::get<source::OpenError>(opened).to_string(), c.words);
  }
  EXPECT_EQ(*opens, 0);
  EXPECT_EQ(path_of("clip:/a/b.mp4"), "/a/b.mp4");
  EXPECT_EQ(path_of("ndi:x"), std::nullopt);
}

TEST_F(Provider, PlaysIntoTheRingAndRetimesWithoutReopening) {
  source::OpenRequest request;
  request.beat = ovanti_clip::BeatMap{std::nullopt, 120, 0};
  request.upstream = 40ms;
  auto opened = clips.open("clip:" + (dir / "loop.mov").string(), request, health::FrameWriter(ring));
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<source::VideoSource>>(opened));
  auto& source = std::get<std::unique_ptr<source::VideoSource>>(opened);
  EXPECT_EQ(source->desc().name, "loop.mov");
  EXPECT_EQ(source->desc().format, (source::Format{4, 2, 25}));
  EXPECT_EQ(source->clip()->frames, 200u);

  const auto wait_for = [&](int frame) {
    for (int i = 0; i < 5000 && shown(ring) != frame; ++i) std::this_thread::sleep_for(1ms);
    return shown(ring);
  };
  beat->store(2);  // one second in at the clip's own tempo
  EXPECT_EQ(wait_for(25), 25);

  auto* clip = dynamic_cast<ClipSource*>(source.get());
  ASSERT_NE(clip, nullptr);
  const std::uint64_t gen = clip->live().gen();
  EXPECT_TRUE(source->retime(*request.beat));
  EXPECT_EQ(clip->live().gen(), gen);
  // At 60 bpm the same beat lies two seconds into the clip.
  EXPECT_TRUE(source->retime(ovanti_clip::BeatMap{std::nullopt, 60, 0}));
  EXPECT_EQ(clip->live().gen(), gen + 1);
  EXPECT_EQ(wait_for(50), 50);
  EXPECT_EQ(*opens, 1);
  source.reset();  // joins the presenter at its next turn
}

TEST_F(Provider, NamesAClipByItsFileNameInValidText) {
  std::ofstream(dir / "take\xff.mov") << "x";
  auto opened = clips.open("clip:" + (dir / "take\xff.mov").string(), {}, health::FrameWriter(ring));
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<source::VideoSource>>(opened));
  EXPECT_EQ(std::get<std::unique_ptr<source::VideoSource>>(opened)->desc().name, "take\uFFFD.mov");
}

}  // namespace
}  // namespace zelmor_video_in::clip

#include "ovanti-zelmor/video/sources/videos.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "video-ndi/ndi.hpp"
#include "video-ndi/tests/stand_in.hpp"

namespace {

namespace video = zelmor::video;
namespace src = zelmor_video_in::source;
namespace health = zelmor_video_in::health;
using namespace std::chrono_literals;
using zelmor_api::video::VideoState;

// Lines the manager logs, while a test looks.
std::vector<std::string>& logged() {
  static std::vector<std::string> lines;
  return lines;
}
// Collects log lines for as long as it lives: it empties the shared list, puts its own writer in
// place, and takes it away again at the end, so one test's lines don't count in the next.
struct Logged {
  Logged() {
    logged().clear();
    zelmor::logger::set_writer_for_tests([](std::string_view line) { logged().emplace_back(line); });
  }
  ~Logged() { zelmor::logger::set_writer_for_tests(nullptr); }
  std::size_t count(std::string_view part) const {
    return std::count_if(logged().begin(), logged().end(),
                         [&](const auto& l) { return l.find(part) != l.npos; });
  }
};

// An open source the test drives through its writer.
struct Source final : src::VideoSource {
  // The counter is shared with the provider, so a test can still read how many sources were closed
  // after they are gone.
  Source(health::FrameWriter w, std::string name, std::shared_ptr<int> closed)
      : writer(std::move(w)), name(std::move(name)), closed(std::move(closed)) {}
  ~Source() override { ++*closed; }
  src::SourceDesc desc() const override { return {"", name, std::nullopt}; }
  const std::shared_ptr<health::Edge>& edge() const override { return writer.edge(); }
  void used(const src::Used& u) override { uses->push_back(u); }
  // Accepts each new beat, so a tempo change never makes the manager reopen this source.
  bool retime(const ovanti_clip::BeatMap& map) override {
    retimed->push_back(map.bpm);
    return true;
  }
  std::shared_ptr<std::vector<double>> retimed = std::make_shared<std::vector<double>>();
  health::FrameWriter writer;
  std::string name;
  std::shared_ptr<int> closed;
  std::shared_ptr<std::vector<src::Used>> uses = std::make_shared<std::vector<src::Used>>();
};

// A provider whose every answer the test scripts.
struct Script final : src::VideoProvider {
  std::vector<src::SourceKind> kind_list{src::SourceKind::camera, src::SourceKind::ndi,
                                         src::SourceKind::clip};
  // None: opens a `Source`.
  std::function<std::optional<src::OpenError>(std::string_view)> answer = [](std::string_view) {
    // An empty error means the opening succeeds.
    return std::optional<src::OpenError>();
  };
  std::shared_ptr<int> closed = std::make_shared<int>(0);
  // Points at the source opened last, which the manager owns: it is valid until the manager closes
  // that source, so tests use it again only after a new opening has run.
  mutable Source* last = nullptr;
  mutable std::vector<src::OpenRequest> requests;

  std::string_view id() const override { return "script"; }
  std::span<const src::SourceKind> kinds() const override { return kind_list; }
  std::vector<src::SourceInfo> list() const override { return {}; }
  std::variant<std::unique_ptr<src::VideoSource>, src::OpenError> open(
      std::string_view source, const src::OpenRequest& request, health::FrameWriter writer) const override {
    // Noted before the answer is chosen, so refused openings are recorded as well.
    requests.push_back(request);
    if (auto e = answer(source)) return *e;
    auto s = std::make_unique<Source>(std::move(writer), "Desk Cam", closed);
    last = s.get();
    return s;
  }
};

// A video row with the default key 7, the same key a test gives the wall to watch this channel.
zelmor::inputs::InputChannel row(std::string name, std::string source, std::uint32_t key = 7) {
  auto c = zelmor::inputs::InputChannel::make(std::move(name), zelmor::inputs::InputKind::video);
  c.device = std::move(source);
  c.key = key;
  return c;
}

// One manager with one scripted provider and a clock that stands still until `at` moves it. Times
// given to `at` count from `t0`, not from the last call.
struct Rig {
  std::shared_ptr<Script> script = std::make_shared<Script>();
  video::Videos videos{video::Providers{script}};
  video::Time t0 = video::Time{} + 1h;
  video::Time now = t0;
  zelmor::retry::Asks asks;

  // Runs every queued opening now and hands its result back.
  std::size_t run() {
    auto openings = videos.take_openings();
    for (auto& o : openings) videos.opened(o.run(), now);
    return openings.size();
  }
  // Polling only queues openings; `run` has to follow for them to happen.
  void at(std::chrono::milliseconds since_start) {
    now = t0 + since_start;
    videos.poll(now, &asks);
  }
  video::VideoLive live() const { return videos.live().at(0).second; }
};

TEST(Videos, AChannelNobodyReadsOpensNothing) {
  Rig rig;
  rig.videos.apply({row("cam", "camera:x")}, rig.now);
  EXPECT_TRUE(rig.videos.take_openings().empty());
  EXPECT_EQ(rig.live().line, "not shown: turn on a video out or open Video tab");
  EXPECT_EQ(rig.live().state, VideoState::idle);
  auto status = rig.videos.status({});
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0].channel, "local·cam");
  EXPECT_EQ(status[0].state, VideoState::idle);
  EXPECT_EQ(status[0].status, "not shown: turn on a video out or open Video tab");
  // Disabled, unkeyed and audio rows are no video inputs.
  auto off = row("off", "camera:y");
  off.enabled = false;
  auto unkeyed = row("bare", "camera:z");
  // A row without a key has no ring to show its pictures in, so the manager passes over it.
  unkeyed.key.reset();
  rig.videos.apply({row("cam", "camera:x"), off, unkeyed}, rig.now);
  EXPECT_EQ(rig.videos.opens().size(), 1u);
}

TEST(Videos, TheSourceIsAskedForWhatItsWatchersNeed) {
  Rig rig;
  rig.videos.apply({row("cam", "camera:x")}, rig.now);
  rig.videos.read_by({"cam"}, rig.now);
  ASSERT_EQ(rig.run(), 1u);
  // Read but not watched on the wall, the channel asks for 1080p at 1 fps.
  const src::Used slow{std::pair<std::uint32_t, std::uint32_t>{1920, 1080}, 1.0f};
  EXPECT_EQ(rig.script->requests.at(0).used, slow);
  // Watching key 7 raises the default to 60 fps, but the open source hears of it only once
  // `used_by` works the uses out again. The token is held so that the watch lasts.
  auto token = rig.videos.wall().watch({7});
  rig.videos.used_by({});
  const src::Used fast{std::pair<std::uint32_t, std::uint32_t>{1920, 1080}, 60.0f};
  EXPECT_EQ(rig.script->last->uses->back(), fast);
  // Frames make it live.
  rig.script->last->writer.push(1, 640, 480, 0, {});
  EXPECT_EQ(rig.live().state, VideoState::live);
  EXPECT_EQ(rig.live().line, "live · 640×480 · 0 fps");
  EXPECT_EQ(rig.live().name, "Desk Cam");
}

TEST(Videos, ASourceNotThereIsRetriedWithBackOffThenPauses) {
  Logged logs;
  Rig rig;
  rig.script->answer = [](std::string_view s) { return src::OpenError::not_there(std::string(s)); };
  rig.videos.apply({row("stage", "ndi:Stage")}, rig.now);
  rig.videos.read_by({"stage"}, rig.now);
  ASSERT_EQ(rig.run(), 1u);
  EXPECT_EQ(rig.live().line, "waiting for ndi:Stage (not there now)");
  std::chrono::milliseconds t{0};
  // The wait doubles from 1 s up to 32 s and then stays at 60 s. Each round looks one millisecond
  // early, when nothing may open, and again on time.
  for (int wait : {1, 2, 4, 8, 16, 32, 60, 60}) {
    rig.at(t + std::chrono::seconds(wait) - 1ms);
    EXPECT_EQ(rig.run(), 0u) << wait;
    t += std::chrono::seconds(wait);
    rig.at(t);
    EXPECT_EQ(rig.run(), 1u) << wait;
  }
  // One warning for the same error however often it comes.
  EXPECT_EQ(logs.count("video: stage could not open ndi:Stage: ndi:Stage is not there now"), 1u);
  // The waits above end at 183 s; eight more steps of 60 s bring the clock to 663 s, past the ten
  // minutes after which retrying pauses.
  while (t < 11min) {
    t += 60s;
    rig.at(t);
    rig.run();
  }
  EXPECT_EQ(rig.live().line, "waiting for ndi:Stage (not there now); paused after 10 min: Retry");
  EXPECT_TRUE(rig.live().paused);
  // Once paused, time alone brings no new attempt, not even an hour of it.
  rig.at(t + 1h);
  EXPECT_EQ(rig.run(), 0u);
  // A Retry for another channel's source must not wake this one.
  rig.asks.ask(std::vector<zelmor::retry::Of>{zelmor::retry::VideoSource{"other"}});
  rig.at(t + 1h + 1s);
  EXPECT_EQ(rig.run(), 0u);
  rig.asks.ask(std::vector<zelmor::retry::Of>{zelmor::retry::VideoSource{"stage"}});
  rig.at(t + 1h + 2s);
  EXPECT_EQ(rig.run(), 1u);
}

TEST(Videos, AHangingOpeningIsGivenUpAndAtMostTwoHang) {
  Rig rig;
  rig.videos.apply({row("cam", "camera:x")}, rig.now);
  rig.videos.read_by({"cam"}, rig.now);
  // Taken but not run: to the manager this is a worker that never answers.
  auto first = rig.videos.take_openings();
  ASSERT_EQ(first.size(), 1u);
  rig.at(10s);
  EXPECT_EQ(rig.live().line, "failed: did not open within 10 s; trying again");
  // Giving up counts as a failure at 10 s, so the next attempt comes a second later.
  rig.at(11s);
  auto second = rig.videos.take_openings();
  ASSERT_EQ(second.size(), 1u);
  // The second opening, begun at 11 s, is given up at 21 s. Its back-off has run out by 40 s, yet
  // nothing starts, because two workers still hang.
  rig.at(21s);
  rig.at(40s);
  EXPECT_TRUE(rig.videos.take_openings().empty());
  // One hung worker ends: a third opening may start, and its answer lands.
  first[0].token->store(true);
  rig.at(2min);
  EXPECT_EQ(rig.run(), 1u);
  EXPECT_TRUE(rig.videos.opens()[0].has_source());
  // The abandoned one answering late finds a newer opening: it is dropped.
  rig.videos.opened(second[0].run(), rig.now);
  // The late source is destroyed with its unused result; the one from the third opening stays
  // open.
  EXPECT_EQ(*rig.script->closed, 1);
}

TEST(Videos, ASourceThatFailsBeforeItsFirstPictureBacksOffAndOneThatPlayedIsTriedAgainSoon) {
  // A clip whose data is cut short opens, then fails: it is tried after
  // 1, 2, 4 s, not every second for ever.
  Rig rig;
  rig.videos.apply({row("loop", "clip:/cut.mp4")}, rig.now);
  rig.videos.read_by({"loop"}, rig.now);
  ASSERT_EQ(rig.run(), 1u);
  std::chrono::milliseconds t{0};
  for (int wait : {1, 2, 4}) {
    rig.script->last->writer.set_state(health::Failed{"the clip gave no frame"});
    // Before the hub's next look the status already says what it does next.
    EXPECT_EQ(rig.videos.status({}).at(0).status, "failed: the clip gave no frame; trying again");
    // This poll closes the failed source and starts the back-off, so the waits count from here and
    // not from the opening.
    rig.at(t + 10ms);
    EXPECT_EQ(rig.live().line, "failed: the clip gave no frame; trying again");
    t += 10ms;
    rig.at(t + std::chrono::seconds(wait) - 1ms);
    EXPECT_EQ(rig.run(), 0u) << wait;
    t += std::chrono::seconds(wait);
    rig.at(t);
    ASSERT_EQ(rig.run(), 1u) << wait;
  }
  // Once it gives a picture it has recovered: its next failure is tried
  // again after a second.
  rig.script->last->writer.push(1, 64, 48, 0, {});
  rig.at(t + 10ms);
  rig.script->last->writer.set_state(health::Failed{"the clip gave no frame"});
  rig.at(t + 20ms);
  // The failure was seen at 20 ms, so the retry is due at 1020 ms. Without the recovery the wait
  // would have gone on to 8 s.
  rig.at(t + 1019ms);
  EXPECT_EQ(rig.run(), 0u);
  rig.at(t + 1020ms);
  EXPECT_EQ(rig.run(), 1u);
}

TEST(Videos, AnUnpluggedCameraSaysSoAndIsWaitedFor) {
  Logged logs;
  Rig rig;
  rig.videos.apply({row("cam", "camera:x")}, rig.now);
  rig.videos.read_by({"cam"}, rig.now);
  rig.run();
  rig.script->last->writer.set_state(health::Gone{"unplugged"});
  rig.at(100ms);
  EXPECT_EQ(logs.count("video: cam's source camera:x went (unplugged); waiting for it"), 1u);
  EXPECT_FALSE(rig.videos.opens()[0].has_source());
  // The title is kept from the opening that worked, so the camera can be named although its source
  // is closed.
  EXPECT_EQ(rig.live().line, "Desk Cam isn't plugged in");
  EXPECT_TRUE(rig.live().unplugged);
  EXPECT_FALSE(rig.live().paused);
  rig.at(1099ms);
  EXPECT_EQ(rig.run(), 0u);
  // Seen gone at 100 ms, it is tried again one second later.
  rig.at(1100ms);
  EXPECT_EQ(rig.run(), 1u);
}

TEST(Videos, RefusedPermissionsAndUnsupportedSources) {
  struct Case {
    src::OpenError error;
    std::string line;
    // At two seconds both the camera permission's fixed wait and the first back-off of one second
    // are over; the other two cases are not tried again by time.
    bool retried;  // two seconds later
  } cases[] = {
      {src::OpenError::needs(src::Permission::camera), src::needed(src::Permission::camera), true},
      {src::OpenError::needs(src::Permission::screen_recording),
       src::needed(src::Permission::screen_recording), false},
      {src::OpenError::unsupported("no backend here opens NDI sources"),
       "failed: no backend here opens NDI sources", false},
      {src::OpenError::failed("the runtime is missing"), "failed: the runtime is missing; trying again",
       true},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.script->answer = [&](std::string_view) { return c.error; };
    rig.videos.apply({row("cam", "camera:x")}, rig.now);
    rig.videos.read_by({"cam"}, rig.now);
    rig.run();
    EXPECT_EQ(rig.live().line, c.line);
    rig.at(2s);
    EXPECT_EQ(rig.run(), c.retried ? 1u : 0u) << c.line;
  }
}

TEST(Videos, AfterASleepASilentSourceIsReopened) {
  Logged logs;
  Rig rig;
  rig.videos.apply({row("cam", "camera:x")}, rig.now);
  rig.videos.read_by({"cam"}, rig.now);
  rig.run();
  // No picture has come yet, so the count noted at waking is 0 and the source has three seconds to
  // get past it.
  rig.videos.woke(rig.now);
  rig.at(2999ms);
  EXPECT_TRUE(rig.videos.opens()[0].has_source());
  rig.at(3s);
  EXPECT_EQ(logs.count("sent nothing since the machine woke; reopening it"), 1u);
  // The reopening is queued by the same poll that closed the silent source, without a back-off
  // wait.
  ASSERT_EQ(rig.run(), 1u);
  EXPECT_EQ(rig.live().line, "reconnecting after sleep…");
  // Still nothing 10 s after the reopening: it fails and is tried again.
  rig.at(13s);
  EXPECT_EQ(rig.live().line, "failed: no picture since the machine woke; trying again");
  ASSERT_EQ(rig.run(), 0u);
  // The reopened source failed at 13 s, ten seconds after it opened, and this time the usual
  // one-second back-off applies.
  rig.at(14s);
  ASSERT_EQ(rig.run(), 1u);
  // A source whose frames flow after a sleep stays open.
  rig.videos.woke(rig.now);
  rig.script->last->writer.push(1, 64, 48, 0, {});
  rig.at(20s);
  EXPECT_TRUE(rig.videos.opens()[0].has_source());
}

TEST(Videos, AChangedSourceClosesTheOldOneIntoTheSameRing) {
  Logged logs;
  Rig rig;
  rig.videos.apply({row("cam", "camera:a")}, rig.now);
  rig.videos.read_by({"cam"}, rig.now);
  // Held back, so that its answer can arrive after the row has changed to another source.
  auto first = rig.videos.take_openings();
  rig.videos.apply({row("cam", "camera:b")}, rig.now);
  EXPECT_EQ(logs.count("video: cam closed camera:a"), 1u);
  auto second = rig.videos.take_openings();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(first[0].writer.ring().pushed(), second[0].writer.ring().pushed());
  // One picture through the second writer takes the first writer's count from 0 to 1: both write
  // into one ring.
  second[0].writer.push(5, 2, 2, 0, {});
  EXPECT_EQ(first[0].writer.ring().pushed(), 1u);
  rig.videos.opened(second[0].run(), rig.now);
  // The answer for `camera:a` carries an older generation, so its source is closed and `camera:b`
  // stays.
  rig.videos.opened(first[0].run(), rig.now);
  EXPECT_EQ(*rig.script->closed, 1);
  EXPECT_EQ(rig.videos.opens()[0].source(), "camera:b");
  EXPECT_TRUE(rig.videos.opens()[0].has_source());
  // A renamed channel keeps its key's ring on the wall.
  rig.videos.apply({row("cam2", "camera:b")}, rig.now);
  EXPECT_EQ(rig.videos.opens()[0].name(), "cam2");
}

TEST(Videos, AChannelNobodyReadsForTwoSecondsIsClosed) {
  Logged logs;
  Rig rig;
  rig.videos.apply({row("cam", "camera:x")}, rig.now);
  rig.videos.read_by({"cam"}, rig.now);
  rig.run();
  // Reading again after one second cancels the first countdown. The second begins at 1 s, so the
  // source closes at 3 s and not at 2 s.
  rig.videos.read_by({}, rig.t0);
  rig.videos.read_by({"cam"}, rig.t0 + 1s);
  rig.videos.read_by({}, rig.t0 + 1s);
  rig.at(2999ms);
  EXPECT_TRUE(rig.videos.opens()[0].has_source());
  rig.at(3s);
  EXPECT_FALSE(rig.videos.opens()[0].has_source());
  EXPECT_EQ(logs.count("video: cam closed camera:x: nothing shows it"), 1u);
  EXPECT_EQ(rig.live().line, "not shown: turn on a video out or open Video tab");
}

TEST(Videos, AClipsNewTempoRetimesItsOpenSourceInPlace) {
  Logged logs;
  Rig rig;
  auto clip = row("loop", "clip:/tmp/loop.mov");
  rig.videos.apply({clip}, rig.now);
  rig.videos.read_by({"loop"}, rig.now);
  ASSERT_EQ(rig.run(), 1u);
  // A clip row with no tempo of its own plays at 120 bpm.
  EXPECT_EQ(rig.script->requests.at(0).beat->bpm, 120);
  Source* open = rig.script->last;
  clip.clip = zelmor_api::video::VideoClip{90, std::nullopt, std::nullopt};
  // The delay changes together with the tempo, and neither may close the source: the ring gets the
  // new delay in place.
  clip.offset_ms = 25;
  rig.videos.apply({clip}, rig.now);
  EXPECT_EQ(*open->retimed, std::vector<double>{90});
  EXPECT_EQ(logs.count("video: loop re-timed"), 1u);
  EXPECT_TRUE(rig.videos.take_openings().empty());
  EXPECT_EQ(*rig.script->closed, 0);
  EXPECT_EQ(open->writer.ring().upstream(), std::chrono::milliseconds(25));
}

}  // namespace

namespace ndi_channel {

// The manager with the NDI provider on the stand-in runtime: a channel read
// by someone opens the sender, and its pictures make the channel live.
TEST(Videos, AnNdiChannelGoesLiveOnAStandInSender) {
  ndi_test::Registry registry;
  ndi_test::SenderProcess sender({"--name", "Stage", "--size", "32x18"});
  auto ndi = std::make_shared<zelmor_video_ndi::Ndi>(zelmor_video_ndi::Settings{ZELMOR_NDI_STAND_IN, "", false});
  // Finding a sender takes time after its process starts, so the test waits until it is listed
  // before asking for it.
  ASSERT_TRUE(ndi_test::eventually([&] { return ndi->list().size() == 1; }));
  video::Videos videos{video::Providers{ndi}};
  const video::Time now = video::Time{} + 1h;
  videos.apply({row("stage", "ndi:Stage")}, now);
  videos.read_by({"stage"}, now);
  auto openings = videos.take_openings();
  ASSERT_EQ(openings.size(), 1u);
  videos.opened(openings[0].run(), now);
  // No poll is needed to go live: the state is read from the channel's writer, which the receiver
  // feeds.
  ASSERT_TRUE(ndi_test::eventually([&] { return videos.live().at(0).second.state == VideoState::live; }));
  EXPECT_TRUE(videos.live().at(0).second.line.starts_with("live · 32×18")) << videos.live().at(0).second.line;
  EXPECT_EQ(videos.live().at(0).second.name, "Stage");
}

}  // namespace ndi_channel

/*
 * Drives the camera provider against simulated cameras, from listing through opening, permission,
 * mode changes and loss to the feed's switch to copying. Most cases build a `Rig`, plug in a
 * camera, open it by its source name, deliver pictures by hand, then read the outcome from the
 * frame ring, the writer's health or the collected log lines. Capture runs on a thread of its own,
 * so results that come from it are awaited with `eventually` rather than read at once. The last
 * case uses a `Feed` directly, without a camera.
 */
#include "video-cameras/cameras.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

#include "platform/video/simulated.hpp"
#include "tests/support/eventually.hpp"
#include "video-cameras/feed.hpp"

namespace {

namespace pv = ovanti_platform::video;
namespace src = zelmor_video_in::source;
namespace health = zelmor_video_in::health;
using zelmor_testing::eventually;
using zelmor_video_cameras::Cameras;

pv::DeviceFormat format(std::uint32_t w, std::uint32_t h, std::vector<pv::RateRange> rates,
                        pv::Pixels pixels = pv::Pixels::uyvy) {
  return {w, h, pixels, std::move(rates)};
}

// The larger mode stops at 30 fps and only the smaller one reaches 60. The cases on clamping and
// on changed use depend on that difference.
pv::Device cam(std::string id = "cam1", std::string name = "Desk Cam") {
  pv::Device d;
  d.id = std::move(id);
  d.name = std::move(name);
  d.model = "UVC 1080p";
  d.formats = {format(1920, 1080, {{1, 30}}), format(640, 480, {{1, 60}})};
  return d;
}

// Collects log lines under a mutex, as they can arrive from the capture thread while a test counts
// them. The callback keeps a pointer to this object, which must therefore outlive whatever logs
// through it.
struct Lines {
  std::mutex mutex;
  std::vector<std::string> all;
  zelmor_video_cameras::Log log() {
    return [this](bool warn, std::string line) {
      std::lock_guard lock(mutex);
      all.push_back((warn ? "warn " : "info ") + line);
    };
  }
  // Counts the lines that contain `part` anywhere, so a test can leave out the rest of a message,
  // or include the "warn " or "info " prefix to check its level too.
  std::size_t count(std::string_view part) {
    std::lock_guard lock(mutex);
    return std::count_if(all.begin(), all.end(),
                         [&](const std::string& l) { return l.find(part) != l.npos; });
  }
};

// Member order matters: `cameras` is built from `sim` and `lines`, and `writer` from `ring`, so
// each must be declared after what it uses. Destruction runs the other way, which keeps `lines`
// alive until `cameras` is gone.
struct Rig {
  std::shared_ptr<pv::SimulatedCameras> sim = std::make_shared<pv::SimulatedCameras>();
  Lines lines;
  Cameras cameras{sim, lines.log()};
  zelmor_video_in::ring::FrameRing ring;
  health::FrameWriter writer{ring};

  // A refusal is recorded as a test failure with its reason and gives null, so this suits only
  // cases where opening should succeed. Cases that expect an error call `cameras.open` themselves.
  std::unique_ptr<src::VideoSource> open(std::string_view source, src::OpenRequest request = {}) {
    auto result = cameras.open(source, request, writer);
    auto* opened = std::get_if<std::unique_ptr<src::VideoSource>>(&result);
    if (!opened) {
      ADD_FAILURE() << std::get<src::OpenError>(result).to_string();
      return nullptr;
    }
    return std::move(*opened);
  }
  std::string line() { return writer.edge()->health().line(); }
  // Delivers one picture once the capture thread runs its session.
  void deliver(std::uint64_t t, std::string_view id = "cam1") {
    // The wait ends on any answer but `no_session`, a dropped picture included. A test that cares
    // whether a picture was output or dropped calls `sim->deliver` itself.
    ASSERT_TRUE(
        eventually([&] { return sim->deliver(id, t) != pv::SimulatedCameras::Delivered::no_session; }));
  }
};

// Size ranks before rate: 1920 × 1080 at 5 comes ahead of 1280 × 720 at 60. Rates that nearly
// agree merge, so 29.97 and 29.975 leave one entry, while 29.97 and 30 remain two.
TEST(CameraListing, FormatsAreDistinctAndLargestFirst) {
  struct Case {
    std::vector<pv::DeviceFormat> formats;
    std::vector<src::Format> listed;
  } cases[] = {
      {{format(1280, 720, {{1, 30}, {1, 60}})}, {{1280, 720, 60}, {1280, 720, 30}}},
      {{format(1280, 720, {{1, 29.97f}}), format(1280, 720, {{1, 29.975f}})}, {{1280, 720, 29.97f}}},
      {{format(1280, 720, {{1, 29.97f}}), format(1280, 720, {{1, 30}})},
       {{1280, 720, 30}, {1280, 720, 29.97f}}},
      {{format(1280, 720, {{1, 60}}), format(1920, 1080, {{1, 5}})}, {{1920, 1080, 5}, {1280, 720, 60}}},
  };
  for (const Case& c : cases) {
    pv::Device d = cam();
    d.formats = c.formats;
    EXPECT_EQ(zelmor_video_cameras::dedup(zelmor_video_cameras::modes(d)), c.listed);
  }
}

// A virtual camera is recognised by its transport, or by its name where the transport is `other`.
// Otherwise the detail is the model with outer spaces trimmed, and there is none when the model is
// blank or only repeats the name.
TEST(CameraListing, DetailSaysWhatKindOfCameraItIs) {
  using T = pv::Transport;
  struct Case {
    T transport;
    std::string model, name;
    std::optional<std::string> detail;
  } cases[] = {
      {T::other, "OBS", "OBS Virtual Camera  ", "virtual camera"},
      {T::other, "Cam", "Some Camera", "Cam"},
      {T::virtual_device, "v4l2 loopback", "Dummy video device", "virtual camera"},
      {T::usb, "Desk Cam", "Desk Cam", std::nullopt},
      {T::usb, "   ", "Desk Cam", std::nullopt},
      {T::usb, " UVC 1080p ", "Desk Cam", "UVC 1080p"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(zelmor_video_cameras::detail(c.transport, c.model, c.name), c.detail) << c.name;
}

TEST(CameraListing, ListsEachCameraAsASource) {
  Rig rig;
  rig.sim->plug(cam());
  auto listed = rig.cameras.list();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].source, "camera:cam1");
  EXPECT_EQ(listed[0].name, "Desk Cam");
  EXPECT_EQ(listed[0].provider, "v4l2");
  EXPECT_EQ(listed[0].detail, "UVC 1080p");
  EXPECT_EQ(listed[0].formats.front(), (src::Format{1920, 1080, 30}));
}

TEST(CameraOpen, RefusesWhatItCannotOpen) {
  Rig rig;
  rig.sim->plug(cam());
  auto error = [&](std::string_view source) {
    auto result = rig.cameras.open(source, {}, rig.writer);
    auto* e = std::get_if<src::OpenError>(&result);
    return e ? std::optional(*e) : std::nullopt;
  };
  EXPECT_EQ(error("screen:1"), src::OpenError::unsupported("screen:1 is not a camera"));
  EXPECT_EQ(error("camera:gone"), src::OpenError::not_there("camera:gone"));
  EXPECT_EQ(error("camera")->kind, src::OpenError::Kind::failed);
  // Denied last, on a camera that is plugged in, so that the permission is the only thing left to
  // refuse it.
  rig.sim->set_access(pv::Access::denied);
  EXPECT_EQ(error("camera:cam1"), src::OpenError::needs(src::Permission::camera));
}

TEST(CameraOpen, StartsThenGoesLiveWithTheFramesInOrder) {
  Rig rig;
  rig.sim->plug(cam());
  auto camera = rig.open("camera:cam1");
  ASSERT_TRUE(camera);
  EXPECT_EQ(camera->desc().name, "Desk Cam");
  EXPECT_EQ(camera->desc().format, (src::Format{1920, 1080, 30}));
  rig.deliver(1000);
  rig.deliver(2000);
  EXPECT_TRUE(std::holds_alternative<health::Live>(rig.writer.edge()->state()));
  auto latest = rig.ring.latest();
  ASSERT_TRUE(latest);
  EXPECT_EQ((*latest)->time, 2000u);
  EXPECT_EQ((*latest)->width, 1920u);
  // The picture's first four bytes hold the simulator's count, which reads 1 for the second
  // picture delivered. Together with time 2000 this shows that the newest picture is the one in
  // the ring.
  const auto& memory = std::get<zelmor_video_in::ring::Memory>((*latest)->image);
  std::uint32_t count = 0;
  std::memcpy(&count, memory.bytes->data(), 4);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(rig.lines.count("info camera: Desk Cam: running"), 1u);
}

// The mode's rate is the fraction 1000 / `den`. The 640 × 480 mode spans 1 to 60 fps, so 120 is
// cut to 60 (`den` 60000), 0.5 is raised to 1 (1000), and 29.97 lies inside and stays (29970).
TEST(CameraOpen, TheRateSetIsClampedIntoTheModesRange) {
  struct Case {
    float fps;
    std::uint32_t den;
  } cases[] = {{120, 60000}, {0.5f, 1000}, {29.97f, 29970}};
  for (const Case& c : cases) {
    Rig rig;
    rig.sim->plug(cam());
    src::OpenRequest request;
    request.want = {640, 480, c.fps};
    auto camera = rig.open("camera:cam1", request);
    ASSERT_TRUE(eventually([&] { return rig.sim->modes_set("cam1") == 1; }));
    EXPECT_EQ(*rig.sim->mode("cam1"), (pv::Mode{640, 480, pv::Pixels::uyvy, 1000, c.den})) << c.fps;
  }
}

TEST(CameraOpen, APermissionNotYetAskedIsAskedThenStarts) {
  Rig rig;
  rig.sim->plug(cam());
  rig.sim->set_access(pv::Access::not_yet);
  auto camera = rig.open("camera:cam1");
  EXPECT_EQ(rig.line(), "asking for Camera permission");
  // The question is put from another thread, so the test waits until it is pending before
  // answering it.
  ASSERT_TRUE(eventually([&] { return rig.sim->asks_waiting() == 1; }));
  rig.sim->answer(true);
  ASSERT_TRUE(eventually([&] { return rig.line() == "starting Desk Cam"; }));
  rig.deliver(5);
  EXPECT_TRUE(std::holds_alternative<health::Live>(rig.writer.edge()->state()));
}

TEST(CameraOpen, ARefusedOrUnansweredQuestionEndsTheCapture) {
  {
    Rig rig;
    rig.sim->plug(cam());
    rig.sim->set_access(pv::Access::not_yet);
    auto camera = rig.open("camera:cam1");
    ASSERT_TRUE(eventually([&] { return rig.sim->asks_waiting() == 1; }));
    rig.sim->answer(false);
    ASSERT_TRUE(eventually([&] { return rig.line() == src::needed(src::Permission::camera); }));
  }
  {
    Rig rig;
    rig.sim->plug(cam());
    rig.sim->set_access(pv::Access::not_yet);
    auto camera = rig.open("camera:cam1");
    ASSERT_TRUE(eventually([&] { return rig.sim->asks_waiting() == 1; }));
    // Closing with the question still open must not hang. The state is read straight after,
    // without waiting, so it has to be settled by the time the close returns.
    camera.reset();
    EXPECT_EQ(rig.line(), "gone: closed");
    EXPECT_EQ(rig.lines.count("warn camera: Desk Cam: Gone(\"closed\")"), 1u);
  }
}

TEST(CameraOpen, UnpluggingOrAStoppedSessionIsGone) {
  for (bool unplug : {true, false}) {
    Rig rig;
    rig.sim->plug(cam());
    auto camera = rig.open("camera:cam1");
    rig.deliver(10);
    if (unplug) {
      rig.sim->unplug("cam1");
    } else {
      rig.sim->stop_session("cam1");
    }
    const char* want = unplug ? "gone: unplugged" : "gone: the camera stopped";
    EXPECT_TRUE(eventually([&] { return rig.line() == want; })) << rig.line();
  }
}

// Unlike a close during the permission question, closing a running camera leaves the last state at
// live. The session must already be shut when `reset` returns.
TEST(CameraOpen, ClosingARunningCameraStopsItWithoutAState) {
  Rig rig;
  rig.sim->plug(cam());
  auto camera = rig.open("camera:cam1");
  rig.deliver(10);
  camera.reset();
  EXPECT_FALSE(rig.sim->session_open("cam1"));
  EXPECT_TRUE(std::holds_alternative<health::Live>(rig.writer.edge()->state()));
}

TEST(CameraOpen, AChangedUseSetsTheModeAgainAndTheSameUseDoesNot) {
  Rig rig;
  rig.sim->plug(cam());
  src::OpenRequest request;
  request.used.fps = 30;
  auto camera = rig.open("camera:cam1", request);
  rig.deliver(1);
  EXPECT_EQ(rig.sim->modes_set("cam1"), 1u);
  // The same 30 fps as in the request, so this must not set the mode. 60 fps does, and moves to
  // 640 × 480, because the 1920 × 1080 mode ends at 30.
  camera->used({.size = std::nullopt, .fps = 30});
  camera->used({.size = std::nullopt, .fps = 60});
  ASSERT_TRUE(eventually([&] { return rig.sim->modes_set("cam1") == 2; }));
  EXPECT_EQ(rig.sim->mode("cam1")->width, 640u);
  camera->used({.size = std::nullopt, .fps = 60});
  // That nothing happens cannot be awaited, so the capture thread gets a fixed time in which a
  // wrong third set would show.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(rig.sim->modes_set("cam1"), 2u);
}

// Failing to set the mode is a warning and not the end of the capture: the picture delivered
// afterwards still brings the camera to running.
TEST(CameraOpen, AModeThatCannotBeSetIsLoggedAndCaptureGoesOn) {
  Rig rig;
  rig.sim->plug(cam());
  rig.sim->fail_set_mode("cam1", "device busy");
  src::OpenRequest request;
  request.want.width = 1920;
  auto camera = rig.open("camera:cam1", request);
  ASSERT_TRUE(eventually(
      [&] { return rig.lines.count("warn camera: Desk Cam: cannot set 1920×1080 @ 30: device busy") == 1; }));
  rig.deliver(1);
  EXPECT_EQ(rig.lines.count("info camera: Desk Cam: running"), 1u);
}

TEST(CameraFeed, RunningOutOfBuffersSwitchesToCopyingOnce) {
  Rig rig;
  rig.sim->set_buffers(3);
  rig.sim->plug(cam());
  auto camera = rig.open("camera:cam1");
  rig.deliver(1);
  // A reader holds the first frame while the ring's two slots hold the next
  // two: every buffer of the session is held.
  auto held = rig.ring.latest();
  rig.deliver(2);
  rig.deliver(3);
  EXPECT_EQ(rig.sim->deliver("cam1", 4), pv::SimulatedCameras::Delivered::dropped);
  // A second drop before any copy is made: the switch must still be logged only once, as counted
  // below.
  EXPECT_EQ(rig.sim->deliver("cam1", 5), pv::SimulatedCameras::Delivered::dropped);
  // Frames written before the switch still hold the session's own buffers. The reader and the ring
  // must let them go before the session has any to fill again.
  held.reset();
  rig.ring.let_go();
  // Copied from now on: the session's buffers come back at once.
  for (std::uint64_t t = 6; t < 12; ++t)
    EXPECT_EQ(rig.sim->deliver("cam1", t), pv::SimulatedCameras::Delivered::output) << t;
  auto latest = rig.ring.latest();
  ASSERT_TRUE(latest);
  EXPECT_EQ((*latest)->time, 11u);
  EXPECT_EQ(
      rig.lines.count("ran out of capture buffers (zelmor holds up to 4 frames of a source); copying its "
                      "frames from now on"),
      1u);
  EXPECT_EQ(rig.writer.edge()->health().note, "copying frames (the capture ran out of buffers)");
}

TEST(CameraFeed, ACopyingFeedWritesEveryPictureFromItsOwnPool) {
  zelmor_video_in::ring::FrameRing ring;
  zelmor_video_cameras::Feed feed{health::FrameWriter(ring)};
  EXPECT_TRUE(feed.dropped(pv::Drop::out_of_buffers));
  EXPECT_FALSE(feed.dropped(pv::Drop::out_of_buffers));
  EXPECT_FALSE(feed.dropped(pv::Drop::late));
  // Two rows of 8 bytes, each 4 UYVY pixels at 2 bytes a pixel. The sample's time is 0, so the
  // feed has to stamp it.
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(8 * 2, 7);
  pv::Sample s{bytes, 8, pv::Layout::uyvy, 4, 2, 0, 0};
  EXPECT_TRUE(feed.push(s));
  auto latest = ring.latest();
  ASSERT_TRUE(latest);
  // Copied, so the session's buffer is free again; stamped now for a sample
  // without a time.
  EXPECT_EQ(bytes.use_count(), 2);
  EXPECT_NE(std::get<zelmor_video_in::ring::Memory>((*latest)->image).bytes.get(), bytes.get());
  EXPECT_GT((*latest)->time, 0u);
  // A new size makes the pool again.
  auto bigger = std::make_shared<std::vector<std::uint8_t>>(16 * 4, 9);
  EXPECT_TRUE(feed.push({bigger, 16, pv::Layout::uyvy, 8, 4, 50, 0}));
  EXPECT_EQ((*ring.latest())->width, 8u);
}

}  // namespace

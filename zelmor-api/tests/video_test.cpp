// The picture sources a machine offers and how each video channel does, the
// permissions they need, and the registry of frame pools with its watchers.
#include <gtest/gtest.h>

#include "zelmor-api/tests/json_cases.hpp"
#include "zelmor-api-sources/sources.hpp"
#include "zelmor-api-rings/wall.hpp"

// Designated and partial initialisers name only the members a case is about.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace zelmor_api::video {
namespace {

using testing::Case;
using testing::round_trip;

TEST(VideoJson, SourcesStatusesAndTheNdiRuntime) {
  // Each case gives a reader, its input and the text expected back. What comes back has its keys
  // sorted, leaves out a null detail and prints the whole number 30 as 30.0 where the field is a
  // float. A record may also come as an array, but then it needs every element: 3 of 8 is refused,
  // and so is 11 of 12. A unit state may be written as an object holding null, and comes back as
  // the plain string.
  const Case cases[] = {
      {round_trip<VideoSources>, R"({"sources":[]})", R"({"sources":[]})"},
      {round_trip<VideoSourceInfo>,
       R"({"source":"ndi:X","kind":"ndi","name":"X","provider":"ndi","detail":null})",
       R"({"kind":"ndi","name":"X","provider":"ndi","source":"ndi:X"})"},
      {round_trip<VideoSourceInfo>, R"(["camera:1","camera","Cam"])",
       "error: invalid length 3, expected struct VideoSourceInfo with 8 elements"},
      {round_trip<VideoStatus>,
       R"({"channel":"local·cam","source":"camera:1","state":"live","status":"live","frames":1,"dropped":0,"fps":30,"width":0,"height":0,"upstream_ms":0})",
       R"({"channel":"local·cam","dropped":0,"fps":30.0,"frames":1,"height":0,"source":"camera:1","state":"live","status":"live","upstream_ms":0,"width":0})"},
      {round_trip<VideoStatus>, R"(["c","s","live","x",1,0,30,0,0,null,null])",
       "error: invalid length 11, expected struct VideoStatus with 12 elements"},
      {round_trip<VideoStatuses>, R"({"list":[]})", R"({"list":[]})"},
      {round_trip<NdiRuntime>, R"({"state":"later","line":"x"})", R"({"line":"x","state":"later"})"},
      {round_trip<VideoState>, R"({"live":null})", R"("live")"},
      {round_trip<VideoState>, R"({"live":1})", "error: invalid type: integer `1`, expected unit"},
  };
  RUN(cases);
}

TEST(VideoSourcesRows, PermissionsKindsAndWhoShowsThem) {
  // The texts expected here are those of a Linux build, where screen capture through X11 asks for
  // nothing and a camera depends on membership of the video group.
  const auto screen = permission(Permission::screen_recording);
  EXPECT_EQ(screen.name, "Screen Recording");
  EXPECT_EQ(screen.pane, "none: X11 capture asks no permission");
  EXPECT_EQ(screen.url, "");
  EXPECT_EQ(permission(Permission::camera).pane, "the video group: sudo usermod -aG video $USER, then log in again");
  // A permission is recovered from a status line by finding the phrase that needed() produces
  // inside it, so the two must keep the same wording. The near miss below, which only sounds
  // alike, finds nothing.
  EXPECT_EQ(permission_in("cam: " + needed(Permission::camera) + ", retrying"),
            permission(Permission::camera));
  EXPECT_EQ(permission_in("needs Camera permission"), std::nullopt);

  // The kind is the word before the colon. Spaces around it are ignored, but the word must match
  // whole, the colon must be there and something other than spaces must follow it.
  EXPECT_EQ(kind_of("camera:0x14"), VideoSourceKind::camera);
  EXPECT_EQ(kind_of(" syphon : Resolume"), VideoSourceKind::syphon);
  EXPECT_EQ(kind_of("clip:loops/a.mov"), VideoSourceKind::clip);
  EXPECT_EQ(kind_of("webcam:1"), std::nullopt);
  EXPECT_EQ(kind_of("camera"), std::nullopt);
  EXPECT_EQ(kind_of("ndi:  "), std::nullopt);

  // Two channels show the same window. used_by names one channel, the first in this order, so
  // local·win is expected and not local·b.
  const std::vector<std::pair<std::string, std::string>> watched{{"window:7", "local·win"},
                                                                 {"window:7", "local·b"}};
  const auto window =
      info(ListedSource{"window:7", VideoSourceKind::window, "Notes", "x11"}, watched);
  // X11 capture needs no permission; a camera needs its device to open.
  EXPECT_EQ(window.permission, std::nullopt);
  EXPECT_EQ(info(ListedSource{"camera:1", VideoSourceKind::camera, "Cam", "v4l2"}, {}).permission,
            permission(Permission::camera));
  EXPECT_EQ(window.used_by, "local·win");
  // Nobody watches this sender and it needs no permission, so both fields are absent from the JSON
  // instead of being written as null.
  const auto sender = info(ListedSource{"ndi:X", VideoSourceKind::ndi, "X", "ndi"}, watched);
  EXPECT_EQ(testing::written(sender), R"({"kind":"ndi","name":"X","provider":"ndi","source":"ndi:X"})");
}

// A ring told apart by the stamp of the one frame it holds, whose pixels
// tell whether the ring still lives.
FrameRing pool(std::uint64_t id, std::weak_ptr<const std::vector<std::uint8_t>>* alive = nullptr) {
  FrameRing ring = FrameRing::make(1);
  zelmor_video_in::ring::VideoFrame frame;
  frame.time = id;
  auto pixels = std::make_shared<const std::vector<std::uint8_t>>(4, 0);
  // The weak pointer has to be taken before the move below, which leaves pixels empty.
  if (alive) *alive = pixels;
  frame.image = zelmor_video_in::ring::Memory{std::move(pixels), 4, zelmor_video_in::ring::Layout::rgba};
  ring.push(std::move(frame));
  return ring;
}

// Gives -1 for no ring. A ring that is present must hold a frame, since the latest one is
// dereferenced unchecked; pool() pushes one into each ring it makes.
int id_of(const std::optional<FrameRing>& ring) {
  return ring ? static_cast<int>((*ring->latest())->time) : -1;
}

TEST(Wall, PoolsAreSharedAndReleased) {
  Wall wall;
  const frames::ChannelKey cam{3};
  EXPECT_EQ(wall.preview(cam), std::nullopt);
  EXPECT_EQ(wall.mix("main"), std::nullopt);
  EXPECT_EQ(wall.output("proj"), std::nullopt);
  EXPECT_FALSE(wall.watched(cam));

  std::weak_ptr<const std::vector<std::uint8_t>> first_alive;
  FrameRing first = pool(1, &first_alive);
  // Moved in, so that the test keeps no ring of its own. A copy held here would keep the pixels
  // alive and the expiry check after the next set would fail.
  wall.set(cam, std::move(first));
  EXPECT_FALSE(first_alive.expired());
  wall.set(cam, pool(2));
  EXPECT_TRUE(first_alive.expired());

  // A copy of the wall is another handle to the same pools: the preview set through copy is seen
  // through wall, and the removal through wall is seen through copy.
  Wall copy = wall;
  copy.set_preview(cam, pool(4));
  EXPECT_EQ(id_of(wall.preview(cam)), 4);
  wall.remove(cam);
  EXPECT_EQ(copy.preview(cam), std::nullopt);
  // Clearing the preview of a channel that was just removed must be harmless.
  wall.set_preview(cam, std::nullopt);

  wall.set_mixes({{"main", pool(5)}});
  wall.set_outputs({{"proj", pool(6)}});
  // Holds the ring by itself. Setting an empty table later takes "main" off the wall, yet this
  // handle still reads frame 5.
  auto held = wall.mix("main");
  EXPECT_EQ(id_of(wall.output("proj")), 6);
  // Mix names are compared exactly, with case and leading spaces counting.
  EXPECT_EQ(wall.mix("Main"), std::nullopt);
  EXPECT_EQ(wall.mix(" main"), std::nullopt);
  wall.set_mixes({});
  EXPECT_EQ(wall.mix("main"), std::nullopt);
  EXPECT_EQ(id_of(held), 5);
}

TEST(Wall, AChannelIsWatchedWhileAWatcherHoldsItsToken) {
  Wall wall;
  const frames::ChannelKey cam{3};
  const frames::ChannelKey other{4};
  WatchToken preview = wall.watch(cam);
  // The temporary wall is gone at the end of this statement, but the token it gave still counts
  // for the channel, because copies share their watchers. With two tokens out, releasing one
  // leaves the channel watched; releasing the second ends it.
  WatchToken mix = Wall(wall).watch(cam);
  EXPECT_TRUE(wall.watched(cam));
  EXPECT_FALSE(wall.watched(other));
  preview.reset();
  EXPECT_TRUE(wall.watched(cam));
  mix.reset();
  EXPECT_FALSE(wall.watched(cam));
  // A new watcher after the last one left registers afresh.
  WatchToken again = wall.watch(cam);
  EXPECT_TRUE(wall.watched(cam));
}

}  // namespace
}  // namespace zelmor_api::video

/*
 * Checks how video sources are listed and refused, first through the platform's own providers
 * while real devices are off, then through made-up providers whose answers are set by hand. The
 * first test depends on the process's real-device switch being set, and takes the reason it
 * expects in each message from that switch. The second looks at order, duplicates, owning channels
 * and notes.
 */
#include "ovanti-zelmor/video/sources/providers.hpp"

#include <gtest/gtest.h>

#include "ovanti-zelmor/shell/real_io/real_io.hpp"
#include "ovanti-zelmor/video/sources/videos.hpp"

namespace {

namespace video = zelmor::video;
namespace src = zelmor_video_in::source;

// Gives its public fields back as its answers, so a test fills them in before putting it in a
// provider list. `name` is a view and needs text that outlives the provider, as string literals
// do.
struct Listed final : src::VideoProvider {
  std::string_view name;
  std::vector<src::SourceKind> kind_list;
  std::vector<src::SourceInfo> sources;
  std::optional<std::string> why;
  std::string_view id() const override { return name; }
  std::span<const src::SourceKind> kinds() const override { return kind_list; }
  std::vector<src::SourceInfo> list() const override { return sources; }
  std::optional<std::string> unavailable() const override { return why; }
  std::variant<std::unique_ptr<src::VideoSource>, src::OpenError> open(
      std::string_view, const src::OpenRequest&, zelmor_video_in::health::FrameWriter) const override {
    return src::OpenError::failed("no");
  }
};

src::SourceInfo source(std::string ref, src::SourceKind kind) {
  src::SourceInfo s;
  s.source = std::move(ref);
  s.kind = kind;
  s.name = s.source;
  return s;
}

TEST(VideoListing, WithoutRealDevicesCamerasAndScreensAreRefused) {
  // The next line reads the mode, so the test stops here when none is set.
  ASSERT_TRUE(zelmor::real_io::mode());
  const std::string why = zelmor::real_io::text(*zelmor::real_io::mode());
  auto all = video::list(std::nullopt, {}, std::nullopt);
  EXPECT_TRUE(all.sources.empty());
  const std::vector<std::string> notes = {
      "v4l2: this hub runs without real devices: cameras and screens refused (" + why + ")",
      "x11: this hub runs without real devices: cameras and screens refused (" + why + ")",
      "syphon: not yet (later)",
  };
  // NDI's note is the runtime's load error, which names the places looked in.
  ASSERT_EQ(all.notes.size(), 4u);
  EXPECT_TRUE(all.notes[2].starts_with("ndi: the NDI runtime (libndi.so.6 or libndi.so.5) is not installed"))
      << all.notes[2];
  // With NDI's entry taken out, the rest compare as a whole, which also checks their order: v4l2,
  // x11, syphon.
  all.notes.erase(all.notes.begin() + 2);
  EXPECT_EQ(all.notes, notes);
  // Asking for one kind leaves out the notes of the other kinds, the Syphon one included.
  auto cameras = video::list(std::nullopt, {}, src::SourceKind::camera);
  EXPECT_EQ(cameras.notes, std::vector<std::string>{notes[0]});

  video::Opening opening{"cam",
                         "camera:X",
                         std::nullopt,
                         {},
                         zelmor_video_in::health::FrameWriter(zelmor_video_in::ring::FrameRing()),
                         std::make_shared<std::atomic<bool>>(false),
                         1};
  // The opening names no providers of its own, so it runs against the platform's, here on the
  // test's own thread.
  auto opened = opening.run();
  ASSERT_TRUE(std::holds_alternative<src::OpenError>(opened.result));
  EXPECT_EQ(std::get<src::OpenError>(opened.result),
            src::OpenError::failed("this hub runs without real devices: video source \"camera:X\" refused (" +
                                   why + ")"));
  // A refused opening sets its token too; the manager would otherwise count the worker as still
  // hanging.
  EXPECT_TRUE(opening.token->load());
}

TEST(VideoListing, SourcesAreListedOnceInKindOrderWithTheirChannels) {
  auto ndi = std::make_shared<Listed>();
  ndi->name = "ndi";
  ndi->kind_list = {src::SourceKind::ndi};
  ndi->sources = {source("ndi:Stage", src::SourceKind::ndi), source("ndi:Desk", src::SourceKind::ndi)};
  auto mixed = std::make_shared<Listed>();
  mixed->name = "mixed";
  mixed->kind_list = {src::SourceKind::camera, src::SourceKind::ndi};
  mixed->sources = {source("ndi:Stage", src::SourceKind::ndi), source("camera:1", src::SourceKind::camera)};
  // A provider with a note can still list: both its sources and this note are expected below.
  mixed->why = "half asleep";
  auto listed = video::list(video::Providers{ndi, mixed}, {{"camera:1", "local·cam"}}, std::nullopt);
  // Four entries went in and `ndi:Stage` was among them twice, so three come out. The camera moves
  // to the front by kind, while Stage stays ahead of Desk as its provider gave them, not by name.
  ASSERT_EQ(listed.sources.size(), 3u);
  EXPECT_EQ(listed.sources[0].source, "camera:1");
  EXPECT_EQ(listed.sources[0].used_by, "local·cam");
  EXPECT_EQ(listed.sources[0].permission->name, "Camera");
  EXPECT_EQ(listed.sources[1].source, "ndi:Stage");
  EXPECT_EQ(listed.sources[2].source, "ndi:Desk");
  EXPECT_EQ(listed.notes, (std::vector<std::string>{"mixed: half asleep", "syphon: not yet (later)"}));
  // Only the providers of the kind asked are asked.
  auto cameras = video::list(video::Providers{ndi}, {}, src::SourceKind::camera);
  EXPECT_TRUE(cameras.sources.empty());
  EXPECT_TRUE(cameras.notes.empty());
}

}  // namespace

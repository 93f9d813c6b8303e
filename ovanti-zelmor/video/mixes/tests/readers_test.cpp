// Who reads which channel at what size and rate, and whether anything shows
// a picture.
#include <gtest/gtest.h>

#include "ovanti-zelmor/video/mixes/shaders.hpp"
#include "ovanti-zelmor/video/mixes/tests/recording.hpp"

namespace zelmor::video_mixes {
namespace {

using Used = zelmor_video_in::source::Used;
using Size = std::pair<std::uint32_t, std::uint32_t>;

sh::VideoMix reading(std::string name, std::vector<std::string> channels) {
  sh::VideoMix m;
  m.name = std::move(name);
  for (std::size_t i = 0; i < channels.size(); ++i)
    m.inputs.push_back({"in" + std::to_string(i), std::move(channels[i])});
  return m;
}

sh::VideoOutput out(std::string name, std::optional<std::string> mix) {
  sh::VideoOutput o;
  o.name = std::move(name);
  o.mix = std::move(mix);
  return o;
}

struct Readers_ {
  std::shared_ptr<test_support::Record> record = std::make_shared<test_support::Record>();
  Shaders shaders{zelmor_video::live::Live::make(), Outs{}, nullptr,
                  std::make_shared<test_support::RecordingEngines>(record)};
  std::vector<sh::VideoMix> mixes;
  std::vector<sh::VideoOutput> outputs;
  // Keeps the rings' mixes in the service's map.
  void applied(const std::vector<Channel>& channels = {}) { shaders.apply(mixes, outputs, channels, std::nullopt); }
  Readers routed(const std::vector<driver::SinkStatus>& sinks = {}, const SwapLists& swaps = {},
                 const std::map<std::string, std::map<std::string, std::string>>& inputs = {}) {
    return shaders.readers_routed(mixes, outputs, sinks, inputs, swaps);
  }
};

std::shared_ptr<zelmor_video_in::ring::Listener> listen(const FrameRing& ring) {
  auto listener = std::make_shared<zelmor_video_in::ring::Listener>([] {});
  ring.on_push(listener);
  return listener;
}

TEST(Readers, NothingWatchedReadsNothing) {
  Readers_ r;
  r.mixes = {reading("a", {"cam"})};
  r.outputs = {out("screen", "a")};
  r.outputs[0].window = true;  // no window device: it does not send
  r.applied();
  EXPECT_EQ(r.routed(), Readers{});
}

TEST(Readers, NdiOutputsReadTheirMixAtTheirSizeAndRate) {
  Readers_ r;
  r.mixes = {reading("a", {"local\u00b7cam", "desk"}), reading("b", {"cam"})};
  auto stage = out("stage", "a");
  stage.ndi = "Stage";
  stage.size = std::array<std::uint32_t, 2>{1280, 2000};
  auto hall = out("hall", "b");
  hall.ndi = "Hall";
  hall.max_fps = 50;
  r.outputs = {stage, hall};

  // Receivers not counted yet: each raises its mix's rate.
  auto got = r.routed();
  EXPECT_TRUE(got.picture);
  EXPECT_EQ(got.read, (std::set<std::string>{"cam", "desk"}));
  EXPECT_EQ(got.used.at("desk"), (Used{Size{1280, 2000}, 30.0F}));
  // Two mixes on one channel: the larger of each.
  EXPECT_EQ(got.used.at("cam"), (Used{Size{1920, 2000}, 50.0F}));

  // Counted at 0 receivers: still read at its size, its rate raised by nothing.
  got = r.routed({{"stage", std::nullopt, 0U, 0, false}});
  EXPECT_EQ(got.used.at("desk"), (Used{Size{1280, 2000}, 1.0F}));

  r.shaders.fps = 0;
  got = r.routed({{"hall", std::nullopt, 0U, 0, false}});
  EXPECT_EQ(got.used.at("desk"), (Used{Size{1280, 2000}, 60.0F}));
}

TEST(Readers, SlotInputsAndSwapsAddChannels) {
  Readers_ r;
  r.mixes = {reading("a", {"cam"})};
  r.outputs = {out("stage", "a")};
  r.outputs[0].ndi = "Stage";
  const auto got = r.routed({}, {{{"a", "in0"}, {"local\u00b7desk", "phone"}}}, {{"a", {{"in0", "local\u00b7clip"}}}});
  EXPECT_EQ(got.read, (std::set<std::string>{"cam", "clip", "desk", "phone"}));
}

TEST(Readers, WatchedRingsShowAPicture) {
  Readers_ r;
  r.mixes = {reading("a", {"cam"})};
  r.shaders.picture = true;
  r.shaders.share(Device{"window", std::nullopt, 3});
  r.applied({{"desk", {2}, FrameRing()}});

  // A mix watched by a preview only: the full size at 60.
  auto watching = listen(r.shaders.rings().at("a"));
  auto got = r.routed();
  EXPECT_TRUE(got.picture);
  EXPECT_EQ(got.used.at("cam"), (Used{Size{1920, 1080}, 60.0F}));
  watching.reset();

  // A channel's own preview opens it even when no mix reads it.
  auto preview = listen(r.shaders.rings().at("\u00b7in\u00b7desk"));
  got = r.routed();
  EXPECT_EQ(got.read, std::set<std::string>{"desk"});
  EXPECT_EQ(got.used.at("desk"), (Used{Size{1920, 1080}, 60.0F}));
  preview.reset();

  // Black watched, or an output of a mix that does not exist: a picture, no channel.
  auto black = listen(r.shaders.rings().at(std::string(BLACK)));
  EXPECT_EQ(r.routed(), (Readers{{}, {}, true}));
  black.reset();
  r.outputs = {out("lost", "gone")};
  r.outputs[0].ndi = "Lost";
  EXPECT_EQ(r.routed(), (Readers{{}, {}, true}));
}

TEST(Readers, AReplayedOutputShowsItsTakeNotItsMix) {
  Readers_ r;
  r.mixes = {reading("a", {"cam"})};
  r.outputs = {out("stage", "a")};
  r.shaders.replayed.emplace("stage", FrameRing());
  r.shaders.picture = true;
  r.applied();
  // Not sending and its replay unwatched: nothing.
  EXPECT_EQ(r.routed(), Readers{});
  auto watching = listen(r.shaders.rings().at("\u00b7replay\u00b7stage"));
  EXPECT_EQ(r.routed(), (Readers{{}, {}, true}));
  watching.reset();
  // Sending: a picture, and its mix is not read for it.
  r.outputs[0].ndi = "Stage";
  EXPECT_EQ(r.routed(), (Readers{{}, {}, true}));
}

}  // namespace
}  // namespace zelmor::video_mixes

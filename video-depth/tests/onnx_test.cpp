// The depth model on ONNX Runtime, with a one-convolution model the test
// writes itself: where the runtime is looked for, loading, the picture size
// it takes, the map it gives, and what is refused.
#include "video-depth/onnx.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "video-depth/service.hpp"

namespace {

namespace fs = std::filesystem;
namespace onnx = zelmor_video_depth::onnx;
using zelmor_video::depth::DepthMap;
using zelmor_video_in::ring::Layout;
using zelmor_video_in::ring::Memory;
using zelmor_video_in::ring::VideoFrame;

// Widens the 16 bits of a half float to a float by moving its fields. For 0x3900 the exponent is
// 14 and the mantissa 256, which gives 1.25 × 2^-1 = 0.625.
float from_half(std::uint16_t h) {
  const std::uint32_t sign = (h & 0x8000U) << 16, exponent = (h >> 10) & 0x1FU, mantissa = h & 0x3FFU;
  // Zero and subnormals have no implied leading one: the mantissa counts steps of 2^-24. The
  // general path below would turn 0 into 2^-15.
  if (exponent == 0) return (sign ? -1.0F : 1.0F) * static_cast<float>(mantissa) / (1 << 24);
  // 112 is the difference of the exponent biases, 127 - 15, and 13 the difference of the mantissa
  // widths, 23 - 10.
  return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
}

class OnnxModel : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from here, so the test body doesn't run and dir_ stays empty, but TearDown
    // still runs.
    if (!fs::exists(ZELMOR_TEST_ONNXRUNTIME))
      GTEST_SKIP() << "ONNX Runtime is not installed for the tests (scripts/setup): "
                   << ZELMOR_TEST_ONNXRUNTIME;
    // mkdtemp writes the folder's real name over the X's, so this has to be a writable array.
    char name[] = "/tmp/zelmor-onnx-XXXXXX";
    dir_ = ::mkdtemp(name);
  }
  void TearDown() override {
    std::error_code ec;
    // Empty after a skipped set-up. The error code keeps a failed removal from throwing.
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  // The model below the models folder's depth package, as installed.
  fs::path model(const std::string& args) {
    const fs::path out = dir_ / zelmor_video_depth::PACKAGE / "model.onnx";
    fs::create_directories(out.parent_path());
    // Both paths are quoted for the shell; args is not, so that it splits into separate options.
    const std::string command =
        std::string("python3 '") + ZELMOR_TINY_ONNX + "' '" + out.string() + "' " + args;
    // An EXPECT, because a fatal ASSERT can't be used in a function that returns a value.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return out;
  }

  // Every pixel is the same colour and rows have no padding. A size of 0 × 0 gives an empty
  // buffer.
  static VideoFrame frame(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 4> rgba) {
    auto bytes = std::make_shared<std::vector<std::uint8_t>>();
    for (std::uint32_t i = 0; i < width * height; ++i) bytes->insert(bytes->end(), rgba.begin(), rgba.end());
    return VideoFrame{
        .image = Memory{bytes, std::size_t{width} * 4, Layout::rgba}, .width = width, .height = height};
  }

  fs::path dir_;
};

TEST_F(OnnxModel, APictureAtAnySizeGivesTheModelsOneChannelMapAtItsSize) {
  // One weight for each of red, green and blue, so the expected depth tells which channel was
  // read: full red gives 0.5 + 0.125 = 0.625, full green 0.375, and blue, with weight 0, just the
  // bias.
  model("--size 8x6 --weights 0.5,0.25,0 --bias 0.125");
  auto load = onnx::loader(ZELMOR_TEST_ONNXRUNTIME, "model.onnx");
  auto loaded = load(dir_);
  ASSERT_TRUE(loaded) << loaded.error();
  // Refers into loaded, which has to outlive it.
  auto& m = **loaded;
  EXPECT_EQ(m.size(), (std::pair<std::uint32_t, std::uint32_t>{8, 6}));
  // Larger and smaller than the model's picture, in each memory layout.
  const std::pair<VideoFrame, float> cases[] = {
      {frame(64, 48, {255, 0, 0, 255}), 0.625F},
      {frame(3, 2, {0, 255, 0, 255}), 0.375F},
      {frame(16, 12, {0, 0, 255, 255}), 0.125F},
  };
  for (const auto& [picture, expected] : cases) {
    auto map = m.predict(picture);
    ASSERT_TRUE(map) << map.error();
    EXPECT_EQ((std::pair{map->width, map->height}), (std::pair<std::uint32_t, std::uint32_t>{8, 6}));
    const auto& halves = std::get<std::vector<std::uint16_t>>(map->data);
    ASSERT_EQ(halves.size(), 48u);
    // Halves between 0.5 and 1 lie about 0.0005 apart, so the tolerance leaves room for rounding.
    for (std::uint16_t h : halves) EXPECT_NEAR(from_half(h), expected, 1e-3) << picture.width;
  }
  auto bgra = frame(4, 4, {255, 0, 0, 255});
  // The bytes stay and only their meaning changes: the 255 is now blue and gives 0.125. Were the
  // layout ignored, it would give 0.625.
  std::get<Memory>(bgra.image).layout = Layout::bgra;
  EXPECT_NEAR(from_half(std::get<std::vector<std::uint16_t>>(m.predict(bgra)->data)[0]), 0.125F, 1e-3);

  // A frame with no pixels to sample is refused and the model goes on.
  EXPECT_EQ(m.predict(frame(0, 0, {})).error(), "a picture that can't be read");
  EXPECT_TRUE(m.predict(cases[0].first));
  // The runtime opened once serves a second load.
  EXPECT_TRUE(load(dir_));
}

TEST_F(OnnxModel, WhatCannotBeLoadedSaysWhy) {
  // No file yet, then a file that is no model.
  auto load = onnx::loader(ZELMOR_TEST_ONNXRUNTIME, "model.onnx");
  auto missing = load(dir_);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("can't load the model: ")) << missing.error();
  fs::create_directories(dir_ / zelmor_video_depth::PACKAGE);
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // load.
  std::ofstream(dir_ / zelmor_video_depth::PACKAGE / "model.onnx") << "not a model";
  auto broken = load(dir_);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("can't load the model: ")) << broken.error();

  // A model whose input is one channel takes no picture.
  model("--size 8x6 --channels 1");
  // The same loader reads the file anew at each call: model() has just written over the text that
  // failed above.
  EXPECT_EQ(load(dir_).error(), "the model takes no picture");

  const std::string nowhere = (dir_ / "nowhere" / "libonnxruntime.so.1").string();
  EXPECT_TRUE(onnx::loader(nowhere, "model.onnx")(dir_).error().starts_with("loading " + nowhere + ": "));
  // This file exists but is no shared library, unlike the path above, whose folder was never made.
  const std::string not_it = (dir_ / zelmor_video_depth::PACKAGE / "model.onnx").string();
  EXPECT_TRUE(onnx::open(not_it).error().starts_with("loading " + not_it + ": "));
}

// Needs no fixture: the list of places can be checked without the runtime installed.
TEST(OnnxSearch, TheSettingFirstThenTheSystemsLibraryFolders) {
  const auto places = onnx::candidates("/opt/ort/libonnxruntime.so.1");
  ASSERT_EQ(places.size(), 4u);
  EXPECT_EQ(places[0], "/opt/ort/libonnxruntime.so.1");
  EXPECT_EQ(places[1], "/usr/lib/libonnxruntime.so.1");
  EXPECT_EQ(places[2], "/usr/local/lib/libonnxruntime.so.1");
  // The folder's middle part depends on the machine's architecture, so just its two ends are
  // checked.
  EXPECT_TRUE(places[3].starts_with("/usr/lib/") && places[3].ends_with("-linux-gnu/libonnxruntime.so.1"));
  // An empty setting adds no place, which leaves the three system ones.
  EXPECT_EQ(onnx::candidates("").size(), 3u);

  const auto search = onnx::find_runtime("/nowhere/libonnxruntime.so.1");
  // A machine with the runtime in a system folder finds it there despite the wrong setting, so the
  // message is checked only where nothing was found.
  if (!search.found) {
    EXPECT_EQ(search.looked.front(), "/nowhere/libonnxruntime.so.1");
    EXPECT_EQ(onnx::missing_words(search),
              "ONNX Runtime (libonnxruntime.so.1) is not installed: install it or set [depth] lib; looked in "
              "/nowhere/libonnxruntime.so.1, " +
                  places[1] + ", " + places[2] + ", " + places[3]);
  }
  if (fs::exists(ZELMOR_TEST_ONNXRUNTIME)) {
    EXPECT_EQ(onnx::find_runtime(ZELMOR_TEST_ONNXRUNTIME).found, ZELMOR_TEST_ONNXRUNTIME);
  }
}

}  // namespace

/*
 * Runs the Vulkan device against lavapipe, a software driver, and reads results back as bytes. The
 * fixture opens a device before each test and gathers whatever the GPU layer says; a test passes
 * only if nothing is left in that list at teardown. Tests queue writes, submit an encoder's copies
 * into a mappable buffer and call read, which maps, polls and copies the bytes out.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "platform/gpu/lavapipe.hpp"
#include "platform/gpu/vulkan.hpp"

namespace gpu = ovanti_platform::gpu;

namespace {

// lavapipe with the validation layer: every message it says outside an
// error scope fails the test.
struct OnLavapipe : ::testing::Test {
  std::shared_ptr<gpu::Device> device;
  // Guards said, because messages arrive on whichever thread is making the Vulkan call.
  std::mutex lock;
  std::vector<std::string> said;

  void SetUp() override {
    if (auto missing = gpu::use_lavapipe()) GTEST_SKIP() << *missing;
    auto instance = gpu::vulkan_instance({.validation = true, .said = [this](std::string_view words) {
                                            std::lock_guard held(lock);
                                            said.emplace_back(words);
                                          }});
    auto adapter = instance->adapter();
    if (!adapter) GTEST_SKIP() << "no Vulkan driver loads: " << adapter.error();
    auto made = (*adapter)->device("test", true);
    ASSERT_TRUE(made) << made.error();
    device = *made;
  }
  void TearDown() override {
    // The device goes first, so that messages about its destruction are counted too. It must also
    // go before the lock is taken: the callback locks the same mutex and would deadlock.
    device.reset();
    std::lock_guard held(lock);
    for (const auto& words : said) ADD_FAILURE() << "the GPU said: " << words;
  }

  std::vector<std::uint8_t> read(const std::shared_ptr<gpu::Buffer>& buffer) {
    bool answered = false, ok = false;
    // The callback writes to locals by reference, so it has to be answered by the poll below,
    // before this returns.
    device->map_read(buffer, 0, buffer->size, [&](bool good) { answered = true, ok = good; });
    EXPECT_TRUE(device->poll(std::nullopt, std::chrono::seconds(5)));
    EXPECT_TRUE(answered && ok);
    auto bytes = device->mapped(buffer);
    // Copied before unmap, after which mapped gives an empty span.
    std::vector<std::uint8_t> out(bytes.begin(), bytes.end());
    device->unmap(buffer);
    return out;
  }
};

TEST_F(OnLavapipe, TheAdapterIsLavapipeOnVulkanWithTimestamps) {
  auto info = (*gpu::vulkan_instance()->adapter())->info();
  EXPECT_TRUE(info.name.starts_with("llvmpipe")) << info.name;
  EXPECT_EQ(info.backend, "Vulkan");
  EXPECT_TRUE(info.timestamps);
  EXPECT_TRUE(device->timestamps());
  // The period is nanoseconds per tick, so one tick here is one nanosecond.
  EXPECT_EQ(device->timestamp_period(), 1.0);
}

TEST_F(OnLavapipe, TexturesStartAtZeroAndCopyOutAtTheirPitchInTheirByteOrder) {
  // Not written by the test and made without COPY_SRC, yet copied from below: the device adds
  // transfer usage to its textures and clears them itself.
  auto fresh = device->texture("fresh", 2, 1, gpu::Format::Rgba8Unorm, gpu::TEXTURE_BINDING);
  auto bgra = device->texture("bgra", 2, 2, gpu::Format::Bgra8Unorm, gpu::COPY_SRC | gpu::COPY_DST);
  // Two rows of 8 bytes holding 1 to 16, so the second row starts with 9.
  std::vector<std::uint8_t> rows(2 * 8);
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<std::uint8_t>(i + 1);
  device->write_texture(bgra, rows, 8);
  auto zero = device->buffer("zero", 256, gpu::MAP_READ | gpu::COPY_DST);
  auto out = device->buffer("out", 2 * 256, gpu::MAP_READ | gpu::COPY_DST);
  auto encoder = device->encoder("");
  encoder->copy_to_buffer(fresh, 2, 1, zero, 0, 256);
  encoder->copy_to_buffer(bgra, 2, 2, out, 0, 256);
  device->submit(encoder->finish());
  auto zeros = read(zero);
  EXPECT_EQ(std::vector<std::uint8_t>(zeros.begin(), zeros.begin() + 8), std::vector<std::uint8_t>(8, 0));
  auto bytes = read(out);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 8),
            std::vector<std::uint8_t>(rows.begin(), rows.begin() + 8));
  // Rows are 256 bytes apart in the buffer, so the second row's 9 lands at byte 256.
  EXPECT_EQ(bytes[256], 9);
  EXPECT_EQ(bytes[8], 0);  // the pitch's padding is left alone
}

// Staging buffers are used again once their submission is done, never while
// a write waiting in the same submission still reads one, and a larger write
// than any kept gets one of its own.
TEST_F(OnLavapipe, TextureWritesEachKeepTheirBytesAcrossSubmissions) {
  auto small_a = device->texture("a", 4, 4, gpu::Format::Rgba8Unorm, gpu::COPY_SRC | gpu::COPY_DST);
  auto small_b = device->texture("b", 4, 4, gpu::Format::Rgba8Unorm, gpu::COPY_SRC | gpu::COPY_DST);
  auto large = device->texture("c", 64, 64, gpu::Format::Rgba8Unorm, gpu::COPY_SRC | gpu::COPY_DST);
  // Three regions of 64 * 256 = 16384 bytes, one for each texture, at 0, 16384 and 32768.
  auto out = device->buffer("out", 3 * 64 * 256, gpu::MAP_READ | gpu::COPY_DST);
  auto filled = [](std::size_t size, std::uint8_t value) { return std::vector<std::uint8_t>(size, value); };
  for (std::uint8_t round = 1; round <= 3; ++round) {
    device->write_texture(small_a, filled(4 * 16, round), 16);
    device->write_texture(small_b, filled(4 * 16, round + 10), 16);
    // The large write starts in round 2, when the buffers kept from round 1 held just 64 bytes
    // each.
    if (round >= 2) device->write_texture(large, filled(64 * 256, round + 20), 256);
    auto encoder = device->encoder("");
    encoder->copy_to_buffer(small_a, 4, 4, out, 0, 256);
    encoder->copy_to_buffer(small_b, 4, 4, out, 64 * 256, 256);
    encoder->copy_to_buffer(large, 64, 64, out, 2 * 64 * 256, 256);
    device->submit(encoder->finish());
    auto bytes = read(out);
    // The last byte of the fourth row: 3 * 256 + 15 = 783. A staging buffer reused too early would
    // show another round's or the other texture's value here.
    EXPECT_EQ(bytes[3 * 256 + 15], round) << "round " << int(round);
    EXPECT_EQ(bytes[64 * 256 + 3 * 256 + 15], round + 10) << "round " << int(round);
    EXPECT_EQ(bytes[3 * 64 * 256 - 1], round >= 2 ? round + 20 : 0) << "round " << int(round);
  }
}

TEST_F(OnLavapipe, BufferWritesLandInQueueOrder) {
  auto uniform = device->buffer("u", 16, gpu::UNIFORM | gpu::COPY_DST);
  auto out = device->buffer("out", 16, gpu::MAP_READ | gpu::COPY_DST);
  const std::uint8_t first[16] = {1, 2, 3, 4};
  const std::uint8_t second[16] = {5, 6, 7, 8};
  device->write_buffer(uniform, 0, first);
  auto a = device->encoder("");
  a->copy_buffer(uniform, 0, out, 0, 16);
  device->submit(a->finish());
  auto got_first = read(out);
  EXPECT_EQ(got_first[0], 1);
  // The second write is ordered after the first submission and before the next.
  device->write_buffer(uniform, 0, second);
  auto b = device->encoder("");
  b->copy_buffer(uniform, 0, out, 0, 16);
  device->submit(b->finish());
  EXPECT_EQ(read(out)[3], 8);
}

TEST_F(OnLavapipe, AMapIsAnsweredOnceItsWorkIsDoneAndTwiceIsRefused) {
  auto out = device->buffer("out", 256, gpu::MAP_READ | gpu::COPY_DST);
  std::vector<bool> answers;
  device->map_read(out, 0, 256, [&](bool ok) { answers.push_back(ok); });
  device->map_read(out, 0, 256, [&](bool ok) { answers.push_back(ok); });
  // The second request is refused inside its own call, so its answer comes before the first one's.
  EXPECT_EQ(answers, std::vector<bool>{false});  // already asked for
  // Nothing was submitted, so there is no work to wait for and the poll just answers the map.
  EXPECT_TRUE(device->poll(std::nullopt, std::chrono::seconds(5)));
  EXPECT_EQ(answers, (std::vector<bool>{false, true}));
  EXPECT_EQ(device->mapped(out).size(), 256u);
  device->unmap(out);
  EXPECT_TRUE(device->mapped(out).empty());
  EXPECT_EQ(device->lost(), std::nullopt);
}

TEST_F(OnLavapipe, ATextureLargerThanTheDeviceTakesIsSaidAndNeverMade) {
  // One texel past the 16384 limit on one side is enough to be refused.
  auto huge = device->texture("huge", 16385, 4, gpu::Format::Rgba8Unorm, gpu::TEXTURE_BINDING);
  EXPECT_EQ(device->native(*huge), nullptr);
  std::lock_guard held(lock);
  EXPECT_EQ(said, std::vector<std::string>{"texture huge: 16385×4 is larger than the device's 16384 a side"});
  // The message was expected; left in the list, it would fail the test in TearDown.
  said.clear();
}

}  // namespace

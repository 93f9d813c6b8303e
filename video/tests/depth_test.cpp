#include "video/depth.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "video/tests/cpu_fixture.hpp"
#include "video/tests/device_fixture.hpp"

namespace {

using namespace zelmor_video::depth;
using zelmor_video::gpu::Target;
namespace import = zelmor_video::import;

DepthMap values(std::uint32_t w, std::uint32_t h, std::uint16_t v) {
  return DepthMap{w, h, std::vector<std::uint16_t>(std::size_t{w} * h, v)};
}

struct DepthOnCpu : ::testing::Test {
  zelmor_video::test_support::OnCpu cpu;
  std::optional<Target> texture;
  import::Wrappers wrappers;
  DepthSlot slot;
  std::optional<Taken> take(std::uint64_t have) { return slot.with_newer(have, cpu.gpu, texture, wrappers); }
};

TEST_F(DepthOnCpu, TheNewestMapIsTakenAndTheOlderNeverShown) {
  EXPECT_EQ(take(0), std::nullopt);
  EXPECT_TRUE(slot.read());
  slot.put(values(2, 2, 0x3C00));
  EXPECT_FALSE(slot.read());
  slot.put(values(256, 192, 0x3800));  // 0.5
  EXPECT_EQ(slot.puts(), 2u);
  EXPECT_EQ(slot.taken(), 0u);

  const auto writes = cpu.gpu->counts.writes.load();
  auto got = take(0);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->version, 2u);
  ASSERT_TRUE(got->view);
  EXPECT_EQ(got->view, texture->view);
  EXPECT_EQ(texture->texture->format, zelmor_video::gpu::Format::R16Float);
  EXPECT_EQ(texture->width, 256u);
  EXPECT_EQ(texture->height, 192u);
  EXPECT_EQ(cpu.gpu->counts.writes.load(), writes + 1);
  auto texels = zelmor_video::test_support::read_texels(cpu.gpu, *texture);
  EXPECT_EQ(texels.front()[0], 0.5f);
  EXPECT_EQ(texels.back()[0], 0.5f);
  EXPECT_EQ(slot.taken(), 2u);
  EXPECT_TRUE(slot.read());
  // Nothing newer than what the caller has.
  EXPECT_EQ(take(2), std::nullopt);
}

TEST_F(DepthOnCpu, ListenersAreReplacedAndCalledOnEveryTake) {
  int first = 0, second = 0;
  slot.on_take(std::make_shared<std::function<void()>>([&] { ++first; }));
  slot.on_take(std::make_shared<std::function<void()>>([&] { ++second; }));
  slot.put(values(4, 4, 0));
  ASSERT_TRUE(take(0));
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(take(1), std::nullopt);  // no newer map, no call
  EXPECT_EQ(second, 1);
}

TEST_F(DepthOnCpu, SurfacesAreWrappedOnceAndOtherKindsTakenWithoutAView) {
  int wraps = 0;
  auto fake = [&](std::uint32_t id) {
    auto surface = std::make_shared<import::Surface>();
    surface->id = id;
    surface->wrap = [&](const zelmor_video::gpu::Gpu& gpu, zelmor_video::gpu::Format format, std::uint32_t w,
                        std::uint32_t h) -> std::optional<Target> {
      ++wraps;
      EXPECT_EQ(format, zelmor_video::gpu::Format::R16Float);
      return gpu.target(w, h, format, false);
    };
    return DepthMap{8, 6, DepthMap::Platform{{import::kSurface, surface.get()}, surface}};
  };
  std::uint64_t have = 0;
  for (std::uint32_t id : {1u, 2u, 3u, 4u, 1u, 5u, 1u}) {
    slot.put(fake(id));
    auto got = take(have);
    ASSERT_TRUE(got && got->view) << id;
    have = got->version;
  }
  // 1 comes back cached twice; 5 pushes the oldest (1) out, so its third
  // visit is wrapped again.
  EXPECT_EQ(wraps, 6);
  EXPECT_EQ(wrappers.size(), kDepthWrappers);

  slot.put(DepthMap{8, 6, DepthMap::Platform{{5, nullptr}, nullptr}});
  auto other = take(have);
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->view);
  EXPECT_EQ(slot.taken(), other->version);
  // Values that do not cover the map's size are not shown either.
  slot.put(DepthMap{8, 6, std::vector<std::uint16_t>(47)});
  auto short_map = take(other->version);
  ASSERT_TRUE(short_map);
  EXPECT_FALSE(short_map->view);
}

TEST(Depths, SetRaisesTheVersionAndWantedReadsEverySlot) {
  auto depths = Depths::make();
  EXPECT_EQ(depths->version(), 0u);
  EXPECT_FALSE(depths->wanted());
  DepthInput a{"a", {}}, b{"b", {}};
  depths->set({a, b});
  EXPECT_EQ(depths->version(), 1u);
  auto inputs = depths->inputs();
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_EQ(inputs[1].slot, b.slot);  // copies share the slot
  EXPECT_FALSE(depths->wanted());
  b.slot->set_wanted(true);
  EXPECT_TRUE(depths->wanted());
  EXPECT_TRUE(inputs[1].slot->wanted());
}

// The worker puts a map only once the render thread took the last one, as
// the listener tells it; the render thread never waits on the worker.
TEST(DepthStress, AWorkerPacedByTakes) {
  zelmor_video::test_support::OnCpu cpu;
  auto slot = std::make_shared<DepthSlot>();
  std::atomic<int> takes{0};
  slot->on_take(std::make_shared<std::function<void()>>([&] { takes.fetch_add(1); }));
  constexpr int kMaps = 200;
  std::jthread worker([&] {
    for (int i = 0; i < kMaps;) {
      if (!slot->read()) {
        std::this_thread::yield();
        continue;
      }
      slot->put(values(16, 8, std::uint16_t(i)));
      ++i;
    }
  });
  std::uint64_t have = 0;
  std::optional<Target> texture;
  import::Wrappers wrappers;
  while (have < kMaps) {
    if (auto got = slot->with_newer(have, cpu.gpu, texture, wrappers)) {
      EXPECT_GT(got->version, have);
      EXPECT_TRUE(got->view);
      have = got->version;
    }
    slot->set_wanted(true);
  }
  worker.join();
  // Each map was put only after the previous one was taken, so none was lost.
  EXPECT_EQ(takes.load(), kMaps);
  EXPECT_EQ(slot->taken(), std::uint64_t{kMaps});
}

}  // namespace

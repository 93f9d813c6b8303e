#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "video/tests/cpu_fixture.hpp"
#include "video/timing.hpp"

namespace {

using namespace zelmor_video;
using test_support::OnCpu;
namespace device = ovanti_platform::gpu;
using timing::Timing;

using Reports = std::vector<std::tuple<std::uint16_t, std::uint16_t, double>>;

// The render turn's use of `Timing`, with a pass of (mix 0, node n) for
// each node, and the stamps the device hands out queued in the control.
struct Turns : OnCpu {
  Timing timing = *Timing::make(gpu->device);
  gpu::Target target = gpu.target(1, 1, device::Format::Rgba8Unorm, true);
  gpu::BindGroupRef binds = gpu.bind_with(gpu->black.view, {}, 0);

  Reports turn(std::uint16_t nodes) {
    Reports reports;
    timing.harvest(
        [&](std::uint16_t mix, std::uint16_t node, double ms) { reports.emplace_back(mix, node, ms); });
    timing.turn();
    auto encoder = gpu->device->encoder("");
    for (std::uint16_t n = 0; n < nodes; ++n)
      gpu.pass_timed(*encoder, gpu->copy_rgba, binds, target.view, timing.stamp(0, n));
    timing.encode(*encoder);
    gpu->device->submit(encoder->finish());
    timing.submitted(true);
    return reports;
  }

  // Turns up to the next measured one, whose passes take the given stamps,
  // and then until its figures arrive.
  Reports measured(std::uint16_t nodes, std::vector<std::uint64_t> stamps) {
    while ((timing.turns() + 1) % Timing::EVERY != 0) turn(nodes);
    {
      std::lock_guard held(control->lock);
      control->stamps.assign(stamps.begin(), stamps.end());
    }
    Reports all;
    for (int i = 0; i < 3; ++i) {
      auto got = turn(nodes);
      all.insert(all.end(), got.begin(), got.end());
    }
    return all;
  }
};

constexpr std::uint64_t MS = 1'000'000;  // ticks of 1 ns

TEST(Timing, NoneWithoutTheTimestampFeature) {
  auto control = std::make_shared<device::CpuControl>();
  auto plain = OnCpu::make(control, {.no_adapter = std::nullopt, .timestamps = false});
  EXPECT_FALSE(Timing::make(plain->device));
}

TEST(Timing, OverlappingPassesCountOnlyFromTheLatestEnd) {
  Turns t;
  auto reports = t.measured(2, {1 * MS, 3 * MS, 2 * MS, 5 * MS});
  EXPECT_EQ(reports, (Reports{{0, 0, 2.0}, {0, 1, 2.0}}));
}

TEST(Timing, APassEndingNoLaterThanItsStartReportsNothing) {
  Turns t;
  // The second ends at its start; the third lies wholly inside the first.
  auto reports = t.measured(3, {1 * MS, 6 * MS, 7 * MS, 7 * MS, 2 * MS, 4 * MS});
  EXPECT_EQ(reports, (Reports{{0, 0, 5.0}}));
}

TEST(Timing, ASetupChangeBeforeTheHarvestDropsTheMeasurement) {
  Turns t;
  while ((t.timing.turns() + 1) % Timing::EVERY != 0) t.turn(1);
  {
    std::lock_guard held(t.control->lock);
    t.control->stamps.assign({1 * MS, 2 * MS});
  }
  EXPECT_TRUE(t.turn(1).empty());
  t.timing.new_epoch();
  EXPECT_TRUE(t.turn(1).empty());
  EXPECT_TRUE(t.turn(1).empty());
  for (const auto& slot : t.timing.slots()) EXPECT_EQ(slot.state, timing::Slot::Free);
}

TEST(Timing, AFailedMapFreesTheSlotWithoutAReport) {
  Turns t;
  t.control->maps = device::MapMode::Fail;
  EXPECT_TRUE(t.measured(1, {1 * MS, 2 * MS}).empty());
  for (const auto& slot : t.timing.slots()) EXPECT_EQ(slot.state, timing::Slot::Free);
}

TEST(Timing, OnlyTheFirst128PassesAreTimed) {
  Turns t;
  while ((t.timing.turns() + 1) % Timing::EVERY != 0) t.turn(0);
  t.timing.harvest([](std::uint16_t, std::uint16_t, double) {});
  t.timing.turn();
  for (std::uint16_t n = 0; n < 128; ++n) EXPECT_TRUE(t.timing.stamp(0, n));
  EXPECT_FALSE(t.timing.stamp(0, 128));
  t.timing.idle();
  EXPECT_FALSE(t.timing.stamp(0, 0));
}

TEST(Timing, FiguresMoveEveryEighthTurnAFifthOfTheWay) {
  Turns t;
  timing::NodeTime node;
  std::vector<double> figures;
  // Each measured pass takes 10 ms, then 20 ms; the clock stands still
  // between stamps except where the test steps it.
  std::uint64_t now = 0;
  for (int round = 0; round < 3; ++round) {
    std::uint64_t ms = round == 0 ? 10 : 20;
    auto reports = t.measured(1, {now, now + ms * MS});
    now += ms * MS;
    for (auto& [mix, n, took] : reports) node.add(took);
    node.settle();
    figures.push_back(node.smoothed);
  }
  ASSERT_EQ(figures.size(), 3u);
  EXPECT_DOUBLE_EQ(figures[0], 10.0);
  EXPECT_DOUBLE_EQ(figures[1], 12.0);
  EXPECT_DOUBLE_EQ(figures[2], 13.6);
  // A turn without a measurement leaves the figure alone.
  node.settle();
  EXPECT_DOUBLE_EQ(node.smoothed, 13.6);
}

}  // namespace

// The monitor outputs' part on its own: no look without a host, one look
// out at a time, the rows made of what a look found, and each destination's
// `output` row with its live mute.
#include <gtest/gtest.h>

#include "ovanti-mix/program.hpp"
#include "ovanti-zelmor/control_plane/plane/ops_outputs.hpp"
#include "ovanti-zelmor/control_plane/plane/store_dests.hpp"

namespace zelmor::plane {
namespace {

namespace st = zelmor_api::state;
using zelmor_api::monitor::OutputStatus;

config::DestConfig speakers(std::string name = "pa") {
  config::DestConfig d;
  d.name = std::move(name);
  d.audio_out = "Speakers";
  return d;
}

std::vector<st::Destination> rows_of(const parts::Outputs& part, const std::vector<config::DestConfig>& dests) {
  std::vector<st::Destination> rows;
  for (const config::DestConfig& d : dests) rows.emplace_back().name = d.name;
  part.rows_into(rows, dests);
  return rows;
}

TEST(OutputsPart, WithoutAHostNothingIsLookedAtAndEveryRowSaysSo) {
  parts::Outputs part;
  plane::Setup setup;
  setup.dests = {speakers()};
  EXPECT_FALSE(part.look(Clock::now(), setup, Sync{}));
  EXPECT_FALSE(part.found(OutputsFound{}));
  EXPECT_FALSE(part.take_devices_changed());
  EXPECT_FALSE(part.clock());
  ASSERT_FALSE(part.devices());
  EXPECT_EQ(part.devices().error().message, "this hub plays nothing (no audio sender)");
  const std::vector<st::Destination> rows = rows_of(part, setup.dests);
  ASSERT_TRUE(rows[0].output);
  const auto unhosted = zelmor_api::monitor::MonitorOutput::unhosted({"Speakers"}).front();
  EXPECT_EQ(rows[0].output->status, unhosted.status);
  EXPECT_EQ(rows[0].output->error, unhosted.error);
}

struct OutputsPartHosted : ::testing::Test {
  std::shared_ptr<OutputsHost> host = std::make_shared<OutputsHost>();
  parts::Outputs part;
  plane::Setup setup;
  Instant now = Clock::now();

  void SetUp() override {
    setup.dests = {speakers()};
    MonitorHost handed;
    handed.host = host;
    part.set_host(std::move(handed));
  }
};

TEST_F(OutputsPartHosted, OneLookIsOutAtATimeAndTheNextWaitsItsSecond) {
  auto look = part.look(now, setup, Sync{});
  ASSERT_TRUE(look);
  EXPECT_FALSE(part.look(now + std::chrono::seconds(5), setup, Sync{}));  // still out
  const OutputsFound found = look();
  ASSERT_EQ(found.dests.size(), 1u);
  EXPECT_EQ(found.dests[0].device, "Speakers");
  EXPECT_FALSE(part.found(found));  // no outputs ran: no row came of it
  EXPECT_FALSE(part.look(now + std::chrono::milliseconds(999), setup, Sync{}));
  EXPECT_TRUE(part.look(now + std::chrono::seconds(1), setup, Sync{}));
  // The destinations were applied once; `again` has them applied anew.
  ASSERT_TRUE(host->applied);
  part.again();
  EXPECT_FALSE(host->applied);
}

TEST_F(OutputsPartHosted, WhatALookFoundBecomesTheRowsAndOnlyNewsCounts) {
  OutputsFound found;
  found.dests.emplace_back();
  found.dests[0].name = "pa";
  found.dests[0].device = "Speakers";
  found.statuses = std::vector<monitor::DestStatus>{{"pa", true, "Speakers", 48000, "", false}};
  (void)part.look(now, setup, Sync{});
  EXPECT_TRUE(part.found(found));
  ASSERT_NE(part.row("pa"), nullptr);
  EXPECT_EQ(part.row("pa")->status, OutputStatus::playing);
  EXPECT_EQ(part.row("pa")->rate, 48000u);
  EXPECT_EQ(part.row("gone"), nullptr);
  EXPECT_FALSE(part.found(found));

  // The engine mutes it live; the row shows the kept finding and the mute.
  EXPECT_TRUE(part.set_live({{"pa", true}}));
  EXPECT_FALSE(part.set_live({{"pa", true}}));
  std::vector<st::Destination> rows = rows_of(part, setup.dests);
  ASSERT_TRUE(rows[0].output);
  EXPECT_EQ(rows[0].output->status, OutputStatus::playing);
  EXPECT_EQ(rows[0].output->live_mute, true);

  // An output that stalls fails with its words and is applied again.
  OutputsFound stalled;
  stalled.dests = found.dests;
  stalled.stalled = {"pa"};
  EXPECT_TRUE(part.found(stalled));
  EXPECT_EQ(part.row("pa")->status, OutputStatus::failed);
  EXPECT_EQ(part.row("pa")->error, "Speakers stopped playing (a driver error?); opening it again");
  EXPECT_FALSE(host->applied);

  // A renamed destination keeps its row; a switched-off one shows off.
  part.renamed("pa", "hall");
  EXPECT_EQ(part.row("pa"), nullptr);
  ASSERT_NE(part.row("hall"), nullptr);
  std::vector<config::DestConfig> dests{speakers("hall")};
  dests[0].enabled = false;
  rows = rows_of(part, dests);
  EXPECT_EQ(rows[0].output->status, OutputStatus::off);

  // A look that no longer lists it lets its row go.
  OutputsFound none;
  EXPECT_TRUE(part.found(none));
  EXPECT_EQ(part.row("hall"), nullptr);
}

TEST_F(OutputsPartHosted, ChangedOutputDevicesAreAskedForOnce) {
  MonitorHost handed;
  handed.host = host;
  auto asked = handed.outputs_asked;
  auto changed = handed.outputs_changed;
  part.set_host(std::move(handed));
  EXPECT_FALSE(part.take_devices_changed());
  changed->store(true);
  EXPECT_TRUE(part.take_devices_changed());
  EXPECT_TRUE(asked->load());
  EXPECT_FALSE(part.take_devices_changed());
}

// Output devices the test lists and tells of; opening any of them fails.
struct NewsBackend final : monitor::OutputBackend {
  std::function<void()> changed;
  std::vector<audio_dev::Device> listed;
  int opens = 0;
  std::vector<audio_dev::Device> devices() override { return listed; }
  std::vector<std::pair<std::string, std::uint16_t>> channel_counts() override { return {}; }
  std::vector<std::string> bluetooth() override { return {}; }
  std::vector<std::string> loopbacks() override { return {}; }
  std::optional<std::chrono::nanoseconds> latency(const std::string&) override { return std::nullopt; }
  ovanti_base::Result<monitor::OpenedDevice> open(const std::string&, worker::DeviceFeed,
                                                  worker::DeviceClock*, std::uint64_t,
                                                  audio_dev::IoBuffers::Applied) override {
    ++opens;
    return ovanti_base::fail("busy");
  }
  std::shared_ptr<void> watch(std::function<void()> told) override {
    changed = std::move(told);
    return std::make_shared<int>(0);
  }
};

TEST_F(OutputsPartHosted, NewsOfTheOutputDevicesHasTheUnchangedDestinationsAppliedAgainAtOnce) {
  auto backend = std::make_shared<NewsBackend>();
  host->backend = backend;
  MonitorHost handed;
  handed.host = host;
  part.set_host(std::move(handed));
  ASSERT_TRUE(backend->changed) << "the host listens to its backend's devices";

  auto look = part.look(now, setup, Sync{});
  ASSERT_TRUE(look);
  (void)part.found(look());
  ASSERT_TRUE(host->applied);
  // The default output moved: the same destinations resolve elsewhere, so
  // the next look applies them again and is due now, not a second later.
  backend->changed();
  EXPECT_TRUE(part.take_devices_changed());
  EXPECT_FALSE(host->applied);
  EXPECT_TRUE(part.look(now + std::chrono::milliseconds(1), setup, Sync{}));
  EXPECT_TRUE(host->applied);
}

TEST_F(OutputsPartHosted, NewsOfTheOutputDevicesHasAWaitingDeviceTriedAtOnce) {
  auto backend = std::make_shared<NewsBackend>();
  backend->listed = {{"Speakers", false, true, true}};
  ovanti_mix::ProgramTape main = ovanti_mix::ProgramTape::with_room(1024);
  host->backend = backend;
  host->outputs = std::make_unique<monitor::Outputs>(
      backend, [&](const std::string&) { return std::optional(main.reader()); }, nullptr,
      [] { return std::uint64_t{0}; }, nullptr, nullptr, monitor::Settings{},
      std::chrono::steady_clock::now());
  MonitorHost handed;
  handed.host = host;
  part.set_host(std::move(handed));
  auto look_at = [&](Instant at) {
    auto look = part.look(at, setup, Sync{});
    ASSERT_TRUE(look);
    (void)part.found(look());
  };
  look_at(now);
  ASSERT_EQ(backend->opens, 1);
  EXPECT_EQ(part.row("pa")->status, OutputStatus::failed);
  // Its back-off holds the next try a second off.
  look_at(now + std::chrono::seconds(1));
  EXPECT_EQ(backend->opens, 1);
  // The devices changed: it may be back, and it is tried at once.
  backend->changed();
  ASSERT_TRUE(part.take_devices_changed());
  look_at(now + std::chrono::seconds(1) + std::chrono::milliseconds(1));
  EXPECT_EQ(backend->opens, 2);
}

}  // namespace
}  // namespace zelmor::plane

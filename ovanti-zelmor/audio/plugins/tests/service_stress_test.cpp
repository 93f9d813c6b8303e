// The whole service at once, as a running hub has it: the plug-ins' thread
// loading, unloading and releasing instances, a mix worker running their
// inserts and handing back those it lets go of, the router pushing
// parameter changes through the slots' inlets, and the control plane
// loading, moving the transport and asking. Run under the thread checker
// by `make tsan`.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "ovanti-mix/link.hpp"
#include "ovanti-mix/tests/rig.hpp"
#include "ovanti-zelmor/audio/plugins/halvo.hpp"
#include "ovanti-zelmor/audio/plugins/tests/fake_plugin.hpp"
#include "ovanti-zelmor/audio/plugins/worker.hpp"
#include "ovanti-zelmor/live/router/binds/binds.hpp"
#include "tests/support/eventually.hpp"

namespace {

using namespace zelmor::plugins;
using zelmor_testing::eventually;

TEST(ServiceStress, LoadsUnloadsAndChangesWhileTheMixRuns) {
  constexpr int kRounds = 60;
  auto record = std::make_shared<fake::Record>();
  std::atomic<std::uint64_t> host_ns{ovanti_mix::testing::kBase};
  auto link =
      std::make_shared<ovanti_mix::AudioLink>(ovanti_mix::testing::kRate, 2, [&] { return host_ns.load(); });
  link->mix_with(ovanti_mix::MixPlan{{ovanti_mix::testing::clock_in(1.0f)}, {}}, false);
  {
    auto spawned = spawn_in(link, false, fake::built_in(record));
    ASSERT_TRUE(spawned);
    std::shared_ptr<HalvoHost> host = *spawned;

    std::jthread mix([&](std::stop_token stop) {
      ovanti_mix::testing::Rig rig{2, 0.5f};
      while (!stop.stop_requested()) {
        (void)link->sync(rig.mixer, rig.now());
        (void)rig.step();
        link->hand_back(rig.mixer);
        host_ns.store(rig.now());
      }
      // What it holds at the end goes back too, as a dropped chain would.
      link->set_chains(ovanti_mix::ChainLayout{}, {});
      (void)link->sync(rig.mixer, rig.now());
      link->hand_back(rig.mixer);
    });

    std::mutex handing;
    std::vector<std::pair<std::uint64_t, std::optional<zelmor::router::Inlet>>> inlets;
    std::jthread router([&](std::stop_token stop) {
      zelmor::router::Binds binds;
      std::uint32_t n = 0;
      while (!stop.stop_requested()) {
        {
          std::lock_guard lock(handing);
          for (auto& [slot, inlet] : inlets) binds.set_inlet(slot, std::move(inlet));
          inlets.clear();
        }
        for (std::uint64_t slot = 0; slot < 3; ++slot) (void)binds.send(slot, 1, (++n % 200) / 100.0);
        binds.retry();
        (void)binds.report(std::chrono::steady_clock::now());
        std::this_thread::yield();
      }
    });

    std::vector<std::pair<std::uint64_t, ovanti_mix::InsertBox>> none;
    std::array<std::uint64_t, 3> tags{};
    for (int i = 0; i < kRounds; ++i) {
      const std::uint64_t slot = static_cast<std::uint64_t>(i % 3);
      LoadRequest r;
      r.slot = "fx" + std::to_string(slot);
      r.plugin.path = fake::kPath;
      r.max_frames = 256;
      auto loaded = host->load(std::move(r));
      ASSERT_TRUE(loaded) << loaded.error().to_string();
      tags[slot] = loaded->insert->tag();
      ovanti_mix::ChainLayout layout;
      for (auto tag : tags)
        if (tag != 0) layout.push(ovanti_mix::InsertAt::main(), tag, false);
      ovanti_mix::NewInserts inserts;
      inserts.emplace_back(tags[slot], std::move(loaded->insert));
      link->set_chains(layout, std::move(inserts));
      {
        std::lock_guard lock(handing);
        inlets.emplace_back(slot, std::move(loaded->inlet));
      }
      host->transport(TransportState{static_cast<std::uint64_t>(i), static_cast<double>(i), 120, 4, true});
      (void)host->params("fx" + std::to_string((slot + 1) % 3));
      if (i % 7 == 0) host->unload("fx" + std::to_string((slot + 2) % 3));
    }
    // The mix plays what is loaded before it all goes.
    EXPECT_TRUE(eventually([&] { return record->blocks.load() > 0; }, std::chrono::seconds(60)));
    for (int s = 0; s < 3; ++s) host->unload("fx" + std::to_string(s));
  }
  // Every instance is released, on the plug-ins' thread alone.
  EXPECT_TRUE(eventually([&] { return workers_running() == 0; }, std::chrono::seconds(60)));
  EXPECT_EQ(record->instances.load(), 0);
  for (const std::string& name : record->releases()) EXPECT_EQ(name, "ovanti-zelmor plugins");
}

}  // namespace

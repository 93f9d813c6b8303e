/*
 * Drives open_remotes with hand-built plans and made-up times, and checks which remotes it opens,
 * hands on, retries and drops. Mesh stands in for the network: its opener records each name asked
 * for and fails those in down, its hander records what was opened. The held list, tries and asks
 * pass from call to call, so each result depends on the calls before it.
 */
#include "ovanti-zelmor/audio/sources/remotes.hpp"

#include <gtest/gtest.h>

namespace zelmor::sources {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

ovanti_mix::MixPlan reading(std::vector<std::string> names) {
  ovanti_mix::MixPlan plan;
  for (auto& n : names)
    plan.inputs.push_back(ovanti_mix::MixInput{.source = ovanti_mix::MixSource::remote(n)});
  // Every plan also reads a tape, which wanted_remotes must leave out.
  plan.inputs.push_back(ovanti_mix::MixInput{.source = ovanti_mix::MixSource::tape("rtp:9000")});
  return plan;
}

struct Mesh {
  std::vector<std::string> asked, handed;
  std::vector<std::string> down;  // names that fail
  // Counts holders: one for the mesh itself and one for each opened remote still held, so two
  // remotes make 3.
  std::shared_ptr<int> alive = std::make_shared<int>(0);
  // Both callbacks capture this, so the mesh has to outlive the calls they are passed to.
  OpenRemote open() {
    return [this](const std::string& name, std::size_t frames) -> ovanti_base::Result<RemoteOpened> {
      asked.push_back(name);
      EXPECT_EQ(frames, 7u * 48000);
      if (std::ranges::find(down, name) != down.end()) return ovanti_base::fail("no such peer");
      auto [feed, remote] = ovanti_mix::remote(48000, 2, frames, {});
      return RemoteOpened{alive, std::move(remote)};
    };
  }
  HandRemote hand() {
    return [this](const std::string& name, ovanti_mix::Remote) { handed.push_back(name); };
  }
};

TEST(OpenRemotes, OpensWhatThePlansReadOnceAndClosesWhatTheyNoLongerRead) {
  Mesh mesh;
  std::vector<HeldRemote> held;
  retry::Tries<std::string> tries(1s);
  retry::Asks asks;
  const Clock::time_point t0{};
  const ovanti_mix::MixPlan now = reading({"bass·audio", "keys·audio"}), armed = reading({"keys·audio"});
  EXPECT_EQ(wanted_remotes({&now, &armed}), (std::vector<std::string>{"bass·audio", "keys·audio"}));
  open_remotes({&now, &armed}, 7 * 48000, held, tries, asks, t0, mesh.open(), mesh.hand());
  open_remotes({&now, &armed}, 7 * 48000, held, tries, asks, t0 + 1s, mesh.open(), mesh.hand());
  EXPECT_EQ(mesh.handed, (std::vector<std::string>{"bass·audio", "keys·audio"}));
  EXPECT_EQ(mesh.alive.use_count(), 3);

  // Only the plan now left out read bass·audio, so its holder goes and the count falls from 3 to
  // 2.
  open_remotes({&armed}, 7 * 48000, held, tries, asks, t0 + 2s, mesh.open(), mesh.hand());
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].name, "keys·audio");
  EXPECT_EQ(mesh.alive.use_count(), 2);
}

TEST(OpenRemotes, AFailingRemoteBacksOffAPausedOneWaitsForARetryAskAndALeavingOneIsForgotten) {
  Mesh mesh;
  mesh.down = {"bass·audio"};
  std::vector<HeldRemote> held;
  retry::Tries<std::string> tries(1s);
  retry::Asks asks;
  const ovanti_mix::MixPlan plan = reading({"bass·audio"});
  Clock::time_point t{};
  open_remotes({&plan}, 7 * 48000, held, tries, asks, t, mesh.open(), mesh.hand());
  open_remotes({&plan}, 7 * 48000, held, tries, asks, t + 100ms, mesh.open(), mesh.hand());
  EXPECT_EQ(mesh.asked.size(), 1u);  // its back-off has not come round
  // Failing for long enough pauses the retries.
  for (int i = 0; i < 200 && !tries.find("bass·audio")->paused; ++i) {
    // The limit of 200 rounds ends the loop even if no pause comes; the assertion after it then
    // fails.
    t += 1h;
    open_remotes({&plan}, 7 * 48000, held, tries, asks, t, mesh.open(), mesh.hand());
  }
  ASSERT_TRUE(tries.find("bass·audio")->paused);
  const std::size_t tried = mesh.asked.size();
  // Once paused, time alone brings no new attempt, even ten hours on.
  open_remotes({&plan}, 7 * 48000, held, tries, asks, t + 10h, mesh.open(), mesh.hand());
  EXPECT_EQ(mesh.asked.size(), tried);
  mesh.down.clear();
  // The peer is back, yet it takes this ask to have it tried; success also removes its entry from
  // tries.
  asks.ask(std::vector<retry::Of>{retry::Remote{"bass·audio"}});
  open_remotes({&plan}, 7 * 48000, held, tries, asks, t + 10h, mesh.open(), mesh.hand());
  EXPECT_EQ(mesh.handed, std::vector<std::string>{"bass·audio"});
  EXPECT_FALSE(tries.find("bass·audio"));

  // A remote failing again, then leaving the plans: closed and its retry forgotten.
  held.clear();
  // With held emptied the remote has to be opened anew, and this time it fails and leaves an entry
  // in tries.
  mesh.down = {"bass·audio"};
  open_remotes({&plan}, 7 * 48000, held, tries, asks, t + 11h, mesh.open(), mesh.hand());
  ASSERT_TRUE(tries.find("bass·audio"));
  const ovanti_mix::MixPlan none = reading({});
  open_remotes({&none}, 7 * 48000, held, tries, asks, t + 12h, mesh.open(), mesh.hand());
  EXPECT_FALSE(tries.find("bass·audio"));
  EXPECT_TRUE(held.empty());
}

}  // namespace
}  // namespace zelmor::sources

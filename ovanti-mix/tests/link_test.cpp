#include "ovanti-mix/link.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ovanti-mix/tests/rig.hpp"
#include "ovanti-rt/alloc_count.hpp"
#include "ovanti-rt/copy_count.hpp"

namespace ovanti_mix {
namespace {

using namespace ovanti_mix::testing;

// Counts live instances, so that a value freed twice or never shows.
struct Counted {
  static inline std::atomic<int> live{0};
  int value = 0;
  Counted(int v = 0) : value(v) { live.fetch_add(1); }
  Counted(const Counted& o) : value(o.value) { live.fetch_add(1); }
  Counted(Counted&& o) noexcept : value(o.value) { live.fetch_add(1); }
  Counted& operator=(const Counted&) = default;
  Counted& operator=(Counted&&) = default;
  ~Counted() { live.fetch_sub(1); }
};

TEST(Plan, PublishingFreesWhatTheWorkerNeverTookAndWhatItLetGo) {
  {
    Plan<Counted> plan(Counted{0});
    ovanti_rt::Reader<Counted> reader = plan.reader();
    plan.publish(1);
    plan.publish(2);  // 1 is freed here, never seen
    EXPECT_EQ(Counted::live.load(), 2);
    EXPECT_EQ(reader.load().value, 2);
    EXPECT_EQ(Counted::live.load(), 2);  // 0 waits in the retired cell
    plan.publish(3);                     // frees 0 first
    EXPECT_EQ(Counted::live.load(), 2);
    EXPECT_EQ(reader.load().value, 3);
    EXPECT_TRUE(plan.collect());

    // A second worker gets a reader that never hears anything.
    ovanti_rt::Reader<Counted> second = plan.reader();
    plan.publish(4);
    EXPECT_EQ(second.load().value, 0);
    plan.give_back(std::move(reader));
    EXPECT_EQ(plan.reader().load().value, 4);
  }
  EXPECT_EQ(Counted::live.load(), 0);
}

TEST(Plan, PublishAndRetireUnderStress) {
  constexpr int kValues = 20000;
  {
    Plan<Counted> plan(Counted{0});
    ovanti_rt::Reader<Counted> reader = plan.reader();
    std::atomic<bool> stop{false};
    std::atomic<int> seen_last{0};
    std::jthread worker([&] {
      int last = 0;
      while (!stop.load(std::memory_order_acquire)) {
        const int v = reader.load().value;
        ASSERT_GE(v, last);  // never an older value, never a freed one
        last = v;
        seen_last.store(v, std::memory_order_release);
      }
    });
    std::jthread publisher([&] {
      for (int i = 1; i <= kValues; ++i) plan.publish(Counted{i});
    });
    publisher.join();
    while (seen_last.load(std::memory_order_acquire) != kValues) {
      plan.collect();
      std::this_thread::yield();
    }
    stop.store(true, std::memory_order_release);
    worker.join();
    EXPECT_LE(Counted::live.load(), 3);  // the current, at most one retired, and nothing pending
  }
  EXPECT_EQ(Counted::live.load(), 0);
}

MixPlan plan_of(float gain) {
  return MixPlan{{clock_in(gain)}, {}};
}

struct LinkRig {
  std::atomic<std::uint64_t> host{kBase};
  std::atomic<int> wakes{0};
  AudioLink link{kRate, 2, [this] { return host.load(); }};
  LinkRig() {
    link.on_wake([this] { wakes.fetch_add(1); });
  }
};

TEST(AudioLink, HandsPlansOverOnlyWhenTheyChange) {
  LinkRig r;
  EXPECT_FALSE(r.link.mix_with(plan_of(0.5f), false).has_value());
  const std::uint64_t after = r.link.changes();
  EXPECT_EQ(r.wakes.load(), 1);
  EXPECT_FALSE(r.link.mix_with(plan_of(0.5f), false).has_value());
  EXPECT_EQ(r.link.changes(), after);  // equal: nothing happens
  EXPECT_EQ(r.wakes.load(), 1);

  // The monitor's direct path only advances the counter.
  EXPECT_FALSE(r.link.monitor_with(MonitorPlan{{MonitorEntry{"main", std::nullopt}}}, false).has_value());
  EXPECT_EQ(r.link.changes(), after + 1);
  EXPECT_EQ(r.wakes.load(), 1);
  auto [mix, monitor, armed] = r.link.mix_plans();
  EXPECT_EQ(mix->inputs[0].gain, 0.5f);
  EXPECT_EQ(monitor->entries.size(), 1u);
  EXPECT_FALSE(armed.has_value());
}

// A gain or pan carried as a value reaches the channel of the plan in force
// at the worker's next sync, ramped as a plan would ramp it, with no plan
// installed, copied or allocated on the worker. A value for another channel
// or made for a plan a newer one replaced is not taken, none is taken while
// a switch is armed, and a plan equal to the one the values moved is still
// handed over.
TEST(AudioLink, AValueReachesTheChannelOfThePlanInForceAlone) {
  LinkRig r;
  Rig rig(2, 1.0f);
  const auto gain = [](float v) { return ValueEdit{0, kDefaultClockSlot, ValueEdit::Param::gain, v}; };
  r.link.mix_with(plan_of(0.5f), false);
  ASSERT_TRUE(r.link.sync(rig.mixer, rig.now()));
  EXPECT_EQ(rig.block()[0], 0.5f);
  const MixPlan* installed = rig.mixer.installed_plan();
  ASSERT_NE(installed, nullptr);

  ASSERT_TRUE(r.link.try_value(gain(0.25f)));
  EXPECT_TRUE(r.link.changed());
  const std::uint64_t allocs = ovanti_rt::allocations(), copies = ovanti_rt::whole_copies();
  ASSERT_TRUE(r.link.sync(rig.mixer, rig.now()));
  EXPECT_EQ(ovanti_rt::allocations(), allocs);
  EXPECT_EQ(ovanti_rt::whole_copies(), copies);
  EXPECT_EQ(rig.mixer.installed_plan(), installed);
  const Channel& clock = rig.mixer.channels()[0];
  EXPECT_EQ(clock.gain, 0.25f);
  EXPECT_EQ(clock.main_level.target, 0.25f);
  EXPECT_GT(clock.main_level.remaining, 0u) << "the new gain ramps in";
  for (int i = 0; i < 8; ++i) rig.block();
  EXPECT_EQ(rig.block()[0], 0.25f);

  // Another slot at that place: not this channel's value.
  ASSERT_TRUE(r.link.try_value({0, 7, ValueEdit::Param::gain, 0.1f}));
  ASSERT_TRUE(r.link.sync(rig.mixer, rig.now()));
  EXPECT_EQ(rig.mixer.channels()[0].gain, 0.25f);

  // The plan in force says 0.5 still, yet a plan of 0.5 goes over and wins
  // over the value made before it.
  ASSERT_TRUE(r.link.try_value(gain(0.75f)));
  EXPECT_FALSE(r.link.mix_with(plan_of(0.5f), false).has_value());
  ASSERT_TRUE(r.link.sync(rig.mixer, rig.now()));
  EXPECT_NE(rig.mixer.installed_plan(), installed);
  EXPECT_EQ(rig.mixer.channels()[0].gain, 0.5f);

  r.link.arm_with(ArmedPlans{plan_of(0.2f), {}, kBase + 1'000'000'000}, false);
  EXPECT_FALSE(r.link.try_value(gain(0.1f)));
}

// A send carried as a value reaches the channels of its slot in that mix's
// sum at the worker's next sync, ramped, with nothing installed or
// allocated. It outlasts a new mix plan; a monitor plan handed later, even
// one equal to the plan in force, puts the sums back as it says, and a send
// still waiting for a plan a newer one replaced is dropped.
TEST(AudioLink, ASendCarriedAsAValueLastsUntilTheNextMonitorPlan) {
  LinkRig r;
  Rig rig(2, 1.0f);
  MonitorPlan monitor;
  monitor.entries.push_back({"main", std::nullopt});
  monitor.entries.push_back({"band", MonitorSum{{{kDefaultClockSlot, 0.5f}}, {}, 3, false}});
  const auto send = [](float v) { return ValueEdit{0, kDefaultClockSlot, ValueEdit::Param::send, v, 3}; };
  EXPECT_FALSE(r.link.try_value(send(0.25f))) << "no monitor plan in force";
  r.link.mix_with(plan_of(1.0f), false);
  r.link.monitor_with(monitor, false);
  ASSERT_TRUE(r.link.sync(rig.mixer, rig.now()));
  const auto sent = [&] { return rig.mixer.channels()[0].mix_gain[3]; };
  EXPECT_EQ(sent(), 0.5f);
  rig.block();

  ASSERT_TRUE(r.link.try_value(send(0.25f)));
  const std::uint64_t allocs = ovanti_rt::allocations(), copies = ovanti_rt::whole_copies();
  ASSERT_TRUE(r.link.sync(rig.mixer, rig.now()));
  EXPECT_EQ(ovanti_rt::allocations(), allocs);
  EXPECT_EQ(ovanti_rt::whole_copies(), copies);
  const Channel& clock = rig.mixer.channels()[0];
  EXPECT_EQ(clock.mix_gain[3], 0.25f);
  EXPECT_EQ(clock.mix_level[3].target, 0.25f);
  EXPECT_GT(clock.mix_level[3].remaining, 0u) << "the new send ramps in";

  r.link.mix_with(plan_of(0.5f), false);
  ASSERT_TRUE(r.link.sync(rig.mixer, rig.now()));
  EXPECT_EQ(sent(), 0.25f) << "a new mix plan keeps the send";

  EXPECT_FALSE(r.link.monitor_with(monitor, false).has_value());
  ASSERT_TRUE(r.link.sync(rig.mixer, rig.now()));
  EXPECT_EQ(sent(), 0.5f);

  ASSERT_TRUE(r.link.try_value(send(0.1f)));
  MonitorPlan louder = monitor;
  louder.entries[1].sum->gains[0].second = 0.75f;
  EXPECT_FALSE(r.link.monitor_with(louder, false).has_value());
  ASSERT_TRUE(r.link.sync(rig.mixer, rig.now()));
  EXPECT_EQ(sent(), 0.75f);
}

TEST(AudioLink, ArmedSwitchesArePromotedCancelledAndTaken) {
  LinkRig r;
  r.link.mix_with(plan_of(0.1f), false);
  EXPECT_FALSE(r.link.arm_with(ArmedPlans{plan_of(0.2f), {}, kBase + 1000}, false).has_value());
  // Not due yet: none cancels it.
  EXPECT_FALSE(r.link.arm_with(std::nullopt, false).has_value());
  EXPECT_FALSE(std::get<2>(r.link.mix_plans()).has_value());
  EXPECT_EQ(std::get<0>(r.link.mix_plans())->inputs[0].gain, 0.1f);

  // An older switch that is due is installed first, then the new one is armed.
  r.link.arm_with(ArmedPlans{plan_of(0.2f), {}, kBase + 1000}, false);
  r.host = kBase + 2000;
  r.link.arm_with(ArmedPlans{plan_of(0.3f), {}, kBase + 5000}, false);
  auto [mix, monitor, armed] = r.link.mix_plans();
  EXPECT_EQ(mix->inputs[0].gain, 0.2f);
  ASSERT_TRUE(armed.has_value());
  EXPECT_EQ(armed->at, kBase + 5000u);

  // A plan handed over while the switch is due belongs to the switch.
  r.host = kBase + 6000;
  r.link.mix_with(plan_of(0.4f), false);
  EXPECT_EQ(std::get<2>(r.link.mix_plans())->mix->inputs[0].gain, 0.4f);
  EXPECT_EQ(std::get<0>(r.link.mix_plans())->inputs[0].gain, 0.2f);

  // The mixer took a line: only the switch of exactly that time is installed.
  const std::uint64_t changes = r.link.changes();
  r.link.took_line(kBase + 4999);
  EXPECT_TRUE(std::get<2>(r.link.mix_plans()).has_value());
  r.link.took_line(kBase + 5000);
  EXPECT_FALSE(std::get<2>(r.link.mix_plans()).has_value());
  EXPECT_EQ(std::get<0>(r.link.mix_plans())->inputs[0].gain, 0.4f);
  EXPECT_EQ(r.link.changes(), changes);  // the mixer already plays it
  EXPECT_EQ(r.link.wake_flag(), 1);
}

// The block after a chain change has faded in (10 ms) and the worker has
// handed back what faded out.
std::vector<float> faded(Rig& rig) {
  for (int b = 0; b < 4; ++b) rig.block();
  return rig.block();
}

TEST(AudioLink, TheWorkerSyncInstallsPlansVoicesAndChains) {
  LinkRig r;
  Rig rig(2, 1.0f);
  r.link.mix_with(plan_of(0.5f), false);
  ChainLayout layout;
  layout.push(InsertAt::main(), 8, false);
  NewInserts inserts;
  inserts.emplace_back(8, std::make_unique<FixtureInsert>(8, 0.5f));
  r.link.set_chains(layout, std::move(inserts));
  ASSERT_TRUE(r.link.changed());
  ASSERT_TRUE(r.link.sync(rig.mixer, rig.now()));
  EXPECT_FALSE(r.link.changed());
  EXPECT_EQ(faded(rig)[0], 0.25f);

  // A chain change that drops the insert: once faded out it goes back
  // through the link.
  r.link.set_chains(ChainLayout{}, {});
  r.link.sync(rig.mixer, rig.now());
  EXPECT_EQ(faded(rig)[0], 0.5f);
  r.link.hand_back(rig.mixer);
  EXPECT_TRUE(rig.mixer.chains().retired().empty());
  EXPECT_GE(r.link.collect(), 2u);  // the insert and the spent structures

  // A remote the capture side opened reaches the mixer at the next sync;
  // replaced, the old one goes back through the link to be freed.
  for (int i = 0; i < 2; ++i) {
    auto [feed, end] = remote(kRate, 2, kRate, ovanti_time::timeline::Timeline{});
    r.link.add_remote("peer", std::move(end));
    ASSERT_TRUE(r.link.changed());
    ASSERT_TRUE(r.link.sync(rig.mixer, rig.now()));
    EXPECT_EQ(rig.mixer.remotes().size(), 1u);
  }
  r.link.hand_back(rig.mixer);
  EXPECT_TRUE(rig.mixer.retired_remotes().empty());
  EXPECT_EQ(r.link.collect(), 1u);
}

// The plane lands a routing at its first tick past the line, while the mix
// works behind the clock: the chains it says are due go live at the start
// of the block their moment falls in, not at the mixer's next block, and
// the layout the landing sends after them waits for them. A switch armed
// while they wait puts them in force first and is armed itself.
TEST(AudioLink, ChainsDueAheadOfTheMixGoLiveInTheBlockTheirMomentFallsIn) {
  LinkRig r;
  Rig rig(2, 1.0f);
  r.link.mix_with(plan_of(1.0f), false);
  ASSERT_TRUE(r.link.sync(rig.mixer, rig.now()));
  rig.block();
  const auto halving = [](std::uint64_t tag) {
    ChainLayout layout;
    layout.push(InsertAt::main(), tag, false);
    NewInserts inserts;
    inserts.emplace_back(tag, std::make_unique<FixtureInsert>(tag, 0.5f));
    return std::pair{layout, std::move(inserts)};
  };
  auto [layout, inserts] = halving(5);
  // Two blocks past the start of the next block the mixer makes.
  r.link.arm_chains(layout, std::move(inserts), host_of(rig.mixer.position() + 2 * kBlock + 60));
  ASSERT_TRUE(r.link.sync(rig.mixer, rig.now()));
  r.link.armed_chains_due();
  r.link.set_chains(layout, {});
  std::vector<std::vector<float>> heard;
  for (int b = 0; b < 7; ++b) {
    if (r.link.changed()) {
      ASSERT_TRUE(r.link.sync(rig.mixer, rig.now()));
    }
    r.link.hand_back(rig.mixer);
    heard.push_back(rig.block());
  }
  // Dry to the last frame of the block before, fading from frame 0 of the
  // block its moment falls in, through the new chain once faded in.
  EXPECT_EQ(heard[0].back(), 1.0f);
  EXPECT_EQ(heard[1].back(), 1.0f);
  EXPECT_LT(heard[2][0], 1.0f);
  EXPECT_EQ(heard[6][0], 0.5f);
  EXPECT_EQ(heard[6].back(), 0.5f);
  EXPECT_FALSE(r.link.changed());
  ASSERT_EQ(rig.mixer.chains().lines().size(), 1u);
  EXPECT_EQ(rig.mixer.chains().lines()[0].entries[0].tag, 5u);

  // Landed and waiting for its block, then a new switch armed far ahead.
  auto [next, next_inserts] = halving(6);
  r.link.arm_chains(next, std::move(next_inserts), host_of(rig.mixer.position() + 3 * kBlock));
  ASSERT_TRUE(r.link.sync(rig.mixer, rig.now()));
  r.link.armed_chains_due();
  ASSERT_TRUE(r.link.sync(rig.mixer, rig.now()));
  auto [far, far_inserts] = halving(7);
  r.link.arm_chains(far, std::move(far_inserts), ~std::uint64_t{0});
  ASSERT_TRUE(r.link.sync(rig.mixer, rig.now()));
  EXPECT_FALSE(r.link.changed());
  ASSERT_EQ(rig.mixer.chains().lines().size(), 1u);
  EXPECT_EQ(rig.mixer.chains().lines()[0].entries[0].tag, 6u);
  EXPECT_TRUE(rig.mixer.armed_chains_ahead());
}

// A plan that only moves levels makes no channel ahead; one that adds or
// reorders channels makes what the worker's install needs, so that the
// worker allocates nothing either way. A level change once the plans before
// it are back is written into one of them: nothing is allocated at all.
TEST(AudioLink, ChannelsAreMadeAheadOnlyForWhatAPlanAdds) {
  LinkRig r;
  Rig rig(2, 1.0f);
  auto plan = [](std::vector<MixInput> pulls) {
    pulls.insert(pulls.begin(), clock_in());
    return MixPlan{std::move(pulls), {}};
  };
  ASSERT_FALSE(r.link.mix_with(plan({pull_in(1), pull_in(2)}), false).has_value());
  ASSERT_TRUE(r.link.sync(rig.mixer, rig.now()));
  struct Step {
    const char* what;
    MixPlan plan;
    bool makes;
    bool spare = false;  // a plan as long as the one before it is free to be written over
  };
  std::vector<Step> steps;
  steps.push_back({"a gain edit", plan({pull_in(1, 0.5f), pull_in(2)}), false});
  steps.push_back({"a gain edit into a spare", plan({pull_in(1, 0.25f), pull_in(2)}), false, true});
  steps.push_back({"a channel added", plan({pull_in(1, 0.5f), pull_in(2), pull_in(3)}), true});
  steps.push_back({"channels reordered", plan({pull_in(2), pull_in(1, 0.5f), pull_in(3)}), true});
  steps.push_back({"a gain edit again", plan({pull_in(2, 0.25f), pull_in(1, 0.5f), pull_in(3)}), false, true});
  for (Step& step : steps) {
    SCOPED_TRACE(step.what);
    r.link.hand_back(rig.mixer);
    r.link.collect();
    const std::size_t inputs = step.plan.inputs.size();
    const std::uint64_t handing = ovanti_rt::allocations();
    ASSERT_TRUE(r.link.try_mix(step.plan));
    const std::uint64_t made = ovanti_rt::allocations() - handing;
    if (step.makes)
      EXPECT_GT(made, 2u);
    else if (step.spare)
      EXPECT_EQ(made, 0u);
    else
      EXPECT_LE(made, 2u);  // the shared plan itself and its list
    const std::uint64_t syncing = ovanti_rt::allocations();
    ASSERT_TRUE(r.link.sync(rig.mixer, rig.now()));
    EXPECT_EQ(ovanti_rt::allocations(), syncing);
    EXPECT_EQ(rig.mixer.channels().size(), inputs);
    EXPECT_TRUE(rig.mixer.stock().empty());
  }
}

// Held for their owner, let-go inserts outlive `collect` and are taken whole.
TEST(AudioLink, LetGoInsertsHeldForTheirOwner) {
  LinkRig r;
  Rig rig(2, 1.0f);
  r.link.hold_let_go();
  for (std::uint64_t tag : {3u, 4u}) {
    ChainLayout layout;
    layout.push(InsertAt::main(), tag, false);
    NewInserts inserts;
    inserts.emplace_back(tag, std::make_unique<FixtureInsert>(tag, 0.5f));
    r.link.set_chains(layout, std::move(inserts));
    ASSERT_TRUE(r.link.sync(rig.mixer, rig.now()));
  }
  r.link.set_chains(ChainLayout{}, {});
  ASSERT_TRUE(r.link.sync(rig.mixer, rig.now()));
  faded(rig);
  r.link.hand_back(rig.mixer);
  r.link.collect();
  auto taken = r.link.take_let_go();
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0]->tag(), 3u);
  EXPECT_EQ(taken[1]->tag(), 4u);
  EXPECT_TRUE(r.link.take_let_go().empty());
}

// More inserts than the lists' first room: the change makes room ahead, so
// the worker hands every one back instead of holding on to them.
TEST(AudioLink, AChainChangeMakesRoomForAllItMayHandBack) {
  LinkRig r;
  Rig rig(2, 1.0f);
  ChainLayout layout;
  NewInserts inserts;
  for (std::uint64_t tag = 1; tag <= 100; ++tag) {
    layout.push(InsertAt::main(), tag, false);
    inserts.emplace_back(tag, std::make_unique<FixtureInsert>(tag, 1.0f));
  }
  r.link.set_chains(layout, std::move(inserts));
  ASSERT_TRUE(r.link.sync(rig.mixer, rig.now()));
  rig.block();
  r.link.set_chains(ChainLayout{}, {});
  ASSERT_TRUE(r.link.sync(rig.mixer, rig.now()));
  faded(rig);
  r.link.hand_back(rig.mixer);
  EXPECT_TRUE(rig.mixer.chains().retired().empty());
  EXPECT_GE(r.link.collect(), 100u);
}

// Chain sets armed and called off block after block while the hub takes
// nothing back: the worker keeps what it calls off in the room it has, and
// the sets it has no room to call off wait, so its thread allocates nothing;
// once the hub takes them back, the newest set is the one armed.
TEST(AudioLink, ChainSetsCalledOffFasterThanTheHubTakesThemWaitForRoom) {
  LinkRig r;
  Rig rig(2, 1.0f);
  std::uint64_t allocations = 0;
  for (std::uint64_t tag = 1; tag <= 12; ++tag) {
    ChainLayout layout;
    layout.push(InsertAt::main(), tag, false);
    NewInserts inserts;
    inserts.emplace_back(tag, std::make_unique<FixtureInsert>(tag, 1.0f));
    r.link.arm_chains(layout, std::move(inserts), ~std::uint64_t{0});
    const std::uint64_t before = ovanti_rt::allocations();
    if (r.link.changed()) r.link.sync(rig.mixer, rig.now());
    r.link.hand_back(rig.mixer);
    allocations += ovanti_rt::allocations() - before;
  }
  EXPECT_EQ(allocations, 0u);
  EXPECT_LT(rig.mixer.called_off().size(), rig.mixer.called_off().capacity());
  for (int i = 0; i < 4; ++i) {
    r.link.collect();
    if (r.link.changed()) r.link.sync(rig.mixer, rig.now());
    r.link.hand_back(rig.mixer);
  }
  r.link.collect();
  EXPECT_TRUE(rig.mixer.called_off().empty());
  ASSERT_TRUE(rig.mixer.armed_chains_now());
  ASSERT_EQ(rig.mixer.chains().lines().size(), 1u);
  ASSERT_EQ(rig.mixer.chains().lines()[0].entries.size(), 1u);
  EXPECT_EQ(rig.mixer.chains().lines()[0].entries[0].tag, 12u);
}

// An edit storm of every kind the link hands over: the worker's thread
// takes it all without allocating or freeing, as whatever the mixer lets go
// of (plans, armed plans, monitor plans, tapes and their names, chains)
// goes back to be freed by the threads that hand plans over.
TEST(AudioLink, PlansSyncIntoARunningWorkerUnderStress) {
  LinkRig r;
  std::atomic<bool> stop{false};
  std::atomic<float> last_gain{-1.0f};
  std::atomic<int> blocks{0};
  std::atomic<std::uint64_t> worker_now{0};
  std::atomic<std::uint64_t> landed{0};
  std::uint64_t worker_allocs = 0, worker_frees = 0;
  std::jthread worker([&] {
    Rig rig(2, 1.0f);
    auto counted = [&](auto&& run) {
      const std::uint64_t allocs = ovanti_rt::allocations(), frees = ovanti_rt::frees();
      const auto result = run();
      worker_allocs += ovanti_rt::allocations() - allocs;
      worker_frees += ovanti_rt::frees() - frees;
      return result;
    };
    while (!stop.load(std::memory_order_acquire)) {
      rig.clock.constant(kBlock, rig.clock_value);
      const bool mixed = counted([&] {
        if (r.link.changed()) r.link.sync(rig.mixer, rig.now());
        r.link.hand_back(rig.mixer);
        return rig.poll_now();
      });
      if (rig.mixer.taken_plan()) {
        landed.fetch_add(1, std::memory_order_release);
        rig.mixer.taken_plan().reset();
      }
      worker_now.store(rig.now(), std::memory_order_release);
      if (mixed) blocks.fetch_add(1, std::memory_order_relaxed);
    }
    // A last sync once everything is handed over.
    while (r.link.changed()) r.link.sync(rig.mixer, rig.now());
    last_gain.store(rig.mixer.channels()[0].gain, std::memory_order_release);
  });
  // Names longer than a string keeps in place, so that dropping one would free.
  const std::string long_name = "a tape with a name longer than any short string";
  for (int i = 1; i <= 2000; ++i) {
    const float g = static_cast<float>(i) / 2000;
    std::optional<MixPlan> back = plan_of(g);
    while ((back = r.link.mix_with(std::move(*back), false))) std::this_thread::yield();
    if (i % 3 == 0) {
      MonitorSum sum{{{kDefaultClockSlot, g}}, {}, static_cast<std::uint64_t>(i % 4), false};
      std::optional<MonitorPlan> monitor = MonitorPlan{{MonitorEntry{"mix " + long_name, sum}}};
      while ((monitor = r.link.monitor_with(std::move(*monitor), false))) std::this_thread::yield();
    }
    if (i % 7 == 0) {
      // Due at once, or a few blocks ahead of the worker, to land inside a block.
      const std::uint64_t at = i % 14 == 0 ? kBase : worker_now.load() + 3 * host_of(kBlock) - kBase;
      std::optional<std::optional<ArmedPlans>> armed =
          std::optional<ArmedPlans>(ArmedPlans{plan_of(g), {}, at});
      while ((armed = r.link.arm_with(std::move(*armed), false))) std::this_thread::yield();
    }
    if (i % 50 == 0) {
      ChainLayout layout;
      layout.push(InsertAt::main(), static_cast<std::uint64_t>(i), false);
      NewInserts inserts;
      inserts.emplace_back(i, std::make_unique<FixtureInsert>(i, 1.0f));
      if (i % 100 == 0)
        r.link.set_chains(layout, std::move(inserts));
      else
        r.link.arm_chains(layout, std::move(inserts), ~std::uint64_t{0});  // called off by the next change
      NamedTapes tapes;
      tapes.emplace_back(long_name, tape(2).second);
      r.link.add_tapes(std::move(tapes));
      r.link.collect();
    }
  }
  // The worker runs unpaced, so a plan armed a few blocks ahead can find it
  // already past that time. Until one has landed inside a block, arm again
  // further ahead each time and wait for the worker to pass it.
  for (std::uint64_t lead = 3; landed.load(std::memory_order_acquire) == 0 && lead < (1u << 20); lead *= 2) {
    const std::uint64_t at = worker_now.load() + lead * host_of(kBlock) - kBase;
    std::optional<std::optional<ArmedPlans>> armed =
        std::optional<ArmedPlans>(ArmedPlans{plan_of(0.5f), {}, at});
    while ((armed = r.link.arm_with(std::move(*armed), false))) std::this_thread::yield();
    while (landed.load(std::memory_order_acquire) == 0 && worker_now.load() < at + kBase + 2 * host_of(kBlock))
      std::this_thread::yield();
  }
  // Whatever is still armed is due by now and becomes the plan in force.
  std::optional<std::optional<ArmedPlans>> none = std::optional<ArmedPlans>();
  while ((none = r.link.arm_with(std::move(*none), false))) std::this_thread::yield();
  std::optional<MixPlan> final_plan = plan_of(2.0f);
  while ((final_plan = r.link.mix_with(std::move(*final_plan), false))) std::this_thread::yield();
  while (blocks.load() < 10) std::this_thread::yield();
  stop.store(true, std::memory_order_release);
  worker.join();
  r.link.collect();
  EXPECT_EQ(last_gain.load(), 2.0f);
  EXPECT_GT(landed.load(), 0u) << "no armed plan landed inside a block";
  EXPECT_EQ(worker_allocs, 0u);
  EXPECT_EQ(worker_frees, 0u);
}

}  // namespace
}  // namespace ovanti_mix

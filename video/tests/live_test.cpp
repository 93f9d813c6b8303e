/*
 * These tests drive a table of live parameter values and route choices that control threads write
 * while a render thread registers, reads and renames its cells. Registering comes first: it hands
 * back shared cells in the order asked for, and a write or release then finds its cell by family
 * and name. A released parameter holds NaN, and a route cell counts its accepted writes in a
 * generation. The single-threaded tests fix these rules one at a time, the stress test runs them
 * from three threads at once, and the last test reaches the same cells through the router-facing
 * VideoLive.
 */
#include "video-live/live.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "video-live/hub.hpp"
#include "video/setup.hpp"

namespace {

using namespace zelmor_video::live;
using zelmor_video::live::Duration;

// Gives a braced list a concrete vector type. The order matters to the callers, who index the
// returned cells by it: {c, /o} yields cells[0] for c and cells[1] for /o.
std::vector<std::pair<Family, std::string>> entries(std::initializer_list<std::pair<Family, std::string>> e) {
  return e;
}

TEST(LiveNames, ActionsAndCells) {
  EXPECT_EQ(zelmor_video::engine::action("main", "blur", "radius"), "video/main/blur/radius");
  EXPECT_EQ(zelmor_video::engine::look_action("main", "blur"), "video/main/blur");
  // A route cell's name has no video/ in front, unlike the parameter actions above.
  EXPECT_EQ(route_cell("main", "cam"), "main/cam");
}

TEST(LiveWrites, ValuesLandClampedAndNotFiniteOnesChangeNothing) {
  Live live;
  auto cells = live.register_cells(entries({{Family::controller, "c"}}));
  // The rows run in order on one cell. The -0.5 row leaves 0.0 behind, so the NAN row after it
  // must still read 0.0; an infinity clamped like an ordinary number would store 1.0 and fail its
  // row.
  struct Case {
    float write;
    float stored;
  } cases[] = {{0.25f, 0.25f}, {1.7f, 1.0f}, {-0.5f, 0.0f}, {NAN, 0.0f}, {INFINITY, 0.0f}, {-INFINITY, 0.0f}};
  for (const Case& c : cases) {
    // True says the cell was found, not that its value changed: the rows that are not finite
    // return true as well.
    EXPECT_TRUE(live.controller("c", c.write)) << c.write;
    EXPECT_EQ(cells[0]->value.load(), c.stored) << c.write;
  }
  EXPECT_FALSE(live.controller("nobody", 0.5f));
  // The families are apart: the same name in another family is no cell.
  EXPECT_FALSE(live.osc("c", 0.5f));
  EXPECT_FALSE(live.level("c", 0.5f));
}

TEST(LiveWrites, ReleaseLeavesHomeAndParamWritesWithoutValueRelease) {
  Live live;
  auto cells = live.register_cells(entries({{Family::controller, "c"}, {Family::osc, "/o"}}));
  // A registered cell has no home until one is stored, so this reads the same as an unknown name
  // does further down.
  EXPECT_EQ(live.home("c"), std::nullopt);
  cells[0]->home.store(0.4f);
  live.controller("c", 0.9f);
  // Release puts NaN in the value, which stands for "nothing is driving this", and leaves the home
  // at 0.4 for the parameter to return to.
  EXPECT_TRUE(live.release("c"));
  EXPECT_TRUE(std::isnan(cells[0]->value.load()));
  EXPECT_EQ(live.home("c"), 0.4f);
  EXPECT_FALSE(live.release("gone"));
  EXPECT_EQ(live.home("gone"), std::nullopt);

  int rings = 0;
  live.ring_with([&] { ++rings; });
  live.osc("/o", 0.3f);
  EXPECT_EQ(rings, 0);  // a plain write does not ring
  // A ParamWrite without a value is a release. try_apply has three outcomes: true when applied,
  // false when no such cell exists, and an error that carries the write when a lock is busy.
  EXPECT_EQ(live.try_apply(write::ParamWrite{Family::osc, "/o", std::nullopt}), true);
  EXPECT_TRUE(std::isnan(cells[1]->value.load()));
  EXPECT_EQ(live.try_apply(write::ParamWrite{Family::osc, "/o", 3.0f}), true);
  EXPECT_EQ(cells[1]->value.load(), 1.0f);
  // Both applied ParamWrites rang, the release and the clamped 3.0. The one below names a family
  // without /o, so it is answered false and the count stays at 2.
  EXPECT_EQ(rings, 2);
  EXPECT_EQ(live.try_apply(write::ParamWrite{Family::level, "/o", 0.5f}), false);
  EXPECT_EQ(rings, 2);
}

TEST(LiveWrites, BusyLocksGiveTheWriteBack) {
  Live live;
  live.register_cells(entries({{Family::controller, "c"}}));
  auto routes = live.register_routes(std::vector<std::string>{"m/s"});
  // Holding a route cell's lock as the render thread does while it reads.
  auto held = routes[0]->route.try_lock();
  ASSERT_TRUE(held);
  const Write w = write::RouteWrite{"m/s", route::Cut{0, "b"}};
  // With the cell's lock held, try_apply must return at once instead of waiting. It gives back an
  // equal write so that the caller can try again, and the generation stays at 0 because nothing
  // was stored.
  auto back = live.try_apply(w);
  ASSERT_FALSE(back.has_value());
  EXPECT_EQ(back.error(), w);
  EXPECT_EQ(routes[0]->generation.load(), 0u);
  // Dropping the guard frees the lock, and the same write now goes in and moves the generation to
  // 1.
  held.reset();
  EXPECT_EQ(live.try_apply(w), true);
  EXPECT_EQ(routes[0]->generation.load(), 1u);
}

TEST(LiveNames, SortedByBytesAndDrives) {
  Live live;
  EXPECT_FALSE(live.drives(Family::osc));
  EXPECT_EQ(live.try_names(Family::osc), std::vector<std::string>{});
  live.register_cells(entries({{Family::osc, "/b"},
                               {Family::osc, "/B"},
                               {Family::osc, "/a"},
                               {Family::osc, "/ä"},
                               {Family::controller, "x"}}));
  EXPECT_TRUE(live.drives(Family::osc));
  EXPECT_FALSE(live.drives(Family::level));
  // Names compare as unsigned bytes: B is 0x42, a is 0x61, b is 0x62, and ä starts with 0xC3 in
  // UTF-8. A signed comparison would put /ä first, and one that ignores case would not put /B
  // ahead of /a. The controller x is left out.
  EXPECT_EQ(live.try_names(Family::osc), (std::vector<std::string>{"/B", "/a", "/b", "/ä"}));
}

TEST(LiveRegistration, KeepsValuesOfCellsThatStayAndDropsTheRest) {
  Live live;
  auto first = live.register_cells(entries({{Family::controller, "a"}, {Family::controller, "b"}}));
  live.controller("a", 0.7f);
  live.controller("b", 0.2f);
  auto second = live.register_cells(entries({{Family::controller, "a"}, {Family::controller, "renamed"}}));
  // The same cell object comes back, not a copy of its value, so whoever holds it from the first
  // registration keeps seeing new writes. A name not seen before starts at NaN, even in the list
  // position where b stood.
  EXPECT_EQ(second[0], first[0]);
  EXPECT_EQ(second[0]->value.load(), 0.7f);
  EXPECT_TRUE(std::isnan(second[1]->value.load()));
  EXPECT_FALSE(live.controller("b", 0.5f));
  // A node that still holds a dropped cell reads it safely.
  EXPECT_EQ(first[1]->value.load(), 0.2f);
}

TEST(LiveRegistration, RenameCarriesTheValueAndReplacesTheTarget) {
  Live live;
  auto cells = live.register_cells(entries({{Family::controller, "old"}, {Family::controller, "new"}}));
  live.controller("old", 0.6f);
  live.controller("new", 0.1f);
  // The cell that was old is now found as new, and the cell that had that name leaves the table.
  // That is why the 0.8 below reaches cells[0], while cells[1] keeps its 0.1 for those who still
  // hold it.
  EXPECT_TRUE(live.rename(Family::controller, "old", "new"));
  EXPECT_EQ(live.try_names(Family::controller), std::vector<std::string>{"new"});
  live.controller("new", 0.8f);
  EXPECT_EQ(cells[0]->value.load(), 0.8f);
  EXPECT_EQ(cells[1]->value.load(), 0.1f);
  EXPECT_FALSE(live.rename(Family::controller, "old", "other"));
  EXPECT_EQ(live.try_names(Family::controller), std::vector<std::string>{"new"});
}

TEST(LiveAligned, SaturatesPastTheCount) {
  Live live;
  EXPECT_EQ(live.aligned(), (Duration{0, 0}));
  live.set_aligned(Duration{3, 250'000'000});
  EXPECT_EQ(live.aligned_nanos(), 3'250'000'000u);
  EXPECT_EQ(live.aligned(), (Duration{3, 250'000'000}));
  // 584 years and a bit is past 2^64 ns.
  const std::uint64_t years585 = 585ull * 365 * 24 * 3600;
  // This is 18,448,560,000 s. In nanoseconds it would wrap around 2^64 to about 21 days, a
  // plausible but wrong time, so the count must stop at the maximum instead.
  live.set_aligned(Duration{years585, 0});
  EXPECT_EQ(live.aligned_nanos(), UINT64_MAX);
  // 18,446,744,073 s and 709,551,615 ns make exactly 2^64 - 1. One nanosecond more saturates to
  // the same count, and one less must still be exact.
  live.set_aligned(Duration{18'446'744'073, 709'551'615});
  EXPECT_EQ(live.aligned_nanos(), UINT64_MAX);
  live.set_aligned(Duration{18'446'744'073, 709'551'616});
  EXPECT_EQ(live.aligned_nanos(), UINT64_MAX);
  live.set_aligned(Duration{18'446'744'073, 709'551'614});
  EXPECT_EQ(live.aligned_nanos(), UINT64_MAX - 1);
}

TEST(LiveRoutes, ReadingsFollowCutsFadesAndResets) {
  Live live;
  auto cells = live.register_routes(std::vector<std::string>{"m/s"});
  const std::vector<std::string> sources{"cam", "screen", "cam"};
  // An untouched route reads as generation 0 on the default source, here screen at index 1. The
  // cam listed twice below resolves to its first place, index 0.
  EXPECT_EQ(cells[0]->with(sources, "screen"), (Reading{0, 1, false, 0}));
  EXPECT_EQ(live.try_apply(write::RouteWrite{"m/other", route::Cut{}}), false);

  struct Case {
    Route route;
    Reading reading;
  } cases[] = {
      {route::Cut{2, "cam"}, {1, 0, false, 2}},
      {route::Fade{4, "screen"}, {2, 1, true, 4}},
      {route::Fade{0, "screen"}, {3, 1, false, 0}},  // a 0-beat fade is a cut
      {route::Cut{0, "missing"}, {4, std::nullopt, false, 0}},
      {route::Reset{}, {5, 1, false, 0}},
  };
  // The rows depend on their order, since each accepted write raises the generation by one. A cut
  // to a missing source counts too: it reads as generation 4 without an index, and the reset after
  // it returns to screen.
  for (const Case& c : cases) {
    EXPECT_EQ(live.try_apply(write::RouteWrite{"m/s", c.route}), true);
    EXPECT_EQ(cells[0]->with(sources, "screen"), c.reading) << c.reading.generation;
  }
  // A new setup keeps the cell and its route; one without it drops it.
  EXPECT_EQ(live.register_routes(std::vector<std::string>{"m/s"})[0], cells[0]);
  live.register_routes(std::vector<std::string>{});
  EXPECT_EQ(live.try_apply(write::RouteWrite{"m/s", route::Reset{}}), false);
}

TEST(LiveRoutes, AFailedCellGivesNoReadingButTakesWrites) {
  Live live;
  auto cells = live.register_routes(std::vector<std::string>{"m/s"});
  // Throwing while the guard is alive unlocks the cell during unwinding and leaves it marked as
  // failed. with then returns no reading at all, which differs from a reading without an index,
  // yet a write still goes in and is counted.
  try {
    auto g = cells[0]->route.lock();
    throw 1;
  } catch (int) {
  }
  EXPECT_EQ(cells[0]->with(std::vector<std::string>{"a"}, "a"), std::nullopt);
  EXPECT_EQ(live.try_apply(write::RouteWrite{"m/s", route::Cut{0, "a"}}), true);
  EXPECT_EQ(cells[0]->generation.load(), 1u);
}

TEST(LiveBell, RingsOnlyWhenFreeAndReplaces) {
  Live live;
  live.ring();  // no bell yet
  int first = 0, second = 0;
  live.ring_with([&] { ++first; });
  live.ring_with([&] { ++second; });
  live.ring();
  // Setting the second bell dropped the first, so one ring runs only the newer closure.
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
}

TEST(EngineSetup, AMixWithoutAudioHearsTheProgram) {
  zelmor_video::engine::OutputSetup mix;
  EXPECT_EQ(mix.audio_name(), "");
  mix.audio = zelmor_video::audio::AudioSetup{"drums", nullptr};
  EXPECT_EQ(mix.audio_name(), "drums");
}

// Writers of every kind against a render thread that registers, reads and
// follows routes: nothing waits, every value seen is whole and in range.
TEST(LiveStress, WritersNeverWaitForTheRenderThread) {
  // All three threads use this one object by reference. It is declared before them, so it outlives
  // them even if the test leaves early.
  auto live = Live::make();
  const std::vector<std::string> sources{"a", "b"};
  // The cells are registered before any thread starts, so the writers have cells to hit from their
  // first turn. Each later registration names the same entries and so keeps the cells.
  auto base = entries({{Family::controller, "video/m/l/p"}, {Family::osc, "/x"}, {Family::level, "lv"}});
  live->register_cells(base);
  live->register_routes(std::vector<std::string>{"m/s"});
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> rings{0};
  live->ring_with([&] { rings.fetch_add(1, std::memory_order_relaxed); });

  std::jthread render([&] {
    std::uint64_t turn = 0;
    while (!stop.load()) {
      auto cells = live->register_cells(base);
      auto routes = live->register_routes(std::vector<std::string>{"m/s"});
      for (const auto& c : cells) {
        const float v = c->value.load(std::memory_order_relaxed);
        EXPECT_TRUE(std::isnan(v) || (v >= 0 && v <= 1)) << v;
        c->home.store(0.5f, std::memory_order_relaxed);
      }
      // A reading may be absent when the lock is busy, and that turn is skipped. When there is
      // one, its index must be set: the fades name only a and b, both are in sources, and a reset
      // leads to a.
      if (auto r = routes[0]->with(sources, "a")) {
        EXPECT_TRUE(r->index.has_value());
      }
      if (++turn % 64 == 0) live->rename(Family::osc, "/x", "/x");
      (void)live->aligned();
    }
  });
  std::jthread hub([&] {
    std::vector<Write> held;
    for (int i = 0; i < 20000; ++i) {
      // Runs from -1.00 to 1.99, so the clamp is used at both ends while the render thread checks
      // the range.
      live->controller("video/m/l/p", float(i % 300) / 100.0f - 1.0f);
      live->osc("/x", 0.25f);
      (void)live->home("video/m/l/p");
      (void)live->try_names(Family::osc);
      (void)live->drives(Family::osc);
      Write w = i % 3 == 0   ? Write{write::RouteWrite{"m/s", route::Fade{1, i % 2 ? "a" : "b"}}}
                : i % 3 == 1 ? Write{write::ParamWrite{Family::controller, "video/m/l/p", std::nullopt}}
                             : Write{write::RouteWrite{"m/s", route::Reset{}}};
      auto done = live->try_apply(std::move(w));
      // The write was moved into try_apply, so a refused one exists only in the error. It is kept
      // here and tried once more after the loop.
      if (!done) held.push_back(std::move(done.error()));
      live->set_aligned(Duration{0, std::uint32_t(i)});
    }
    for (Write& w : held) (void)live->try_apply(std::move(w));
  });
  std::jthread levels([&] {
    for (int i = 0; i < 20000; ++i) live->level("lv", float(i) / 20000.0f);
  });
  hub.join();
  levels.join();
  // Stop is set only after both writers have ended, so the render thread works against them for
  // their whole run. Joining render before this would never return, because its loop ends on this
  // flag alone.
  stop = true;
  render.join();
  EXPECT_GT(rings.load(), 0u);
}

TEST(VideoLive, RouterWritesLandInTheEnginesCells) {
  namespace live = zelmor_video::live;
  namespace hub = zelmor_video::live::hub;
  using hub::VideoLive;
  using hub::VideoWrite;
  VideoLive video;
  const std::vector<std::pair<live::Family, std::string>> entries{
      {live::Family::controller, "video/m/blur"},
      {live::Family::controller, "video/m/blur/radius"},
      {live::Family::osc, "/knob"}};
  auto cells = video.live()->register_cells(entries);
  auto routes = video.live()->register_routes(std::vector<std::string>{"m/cam"});

  // The mix and the look/parameter path join to video/m/blur/radius, the second entry, and 1.5 is
  // clamped to 1.0 there.
  EXPECT_TRUE(video.try_write(VideoWrite{"m", "blur/radius", 1.5f}));
  EXPECT_EQ(cells[1]->value.load(), 1.0f);
  // A name no look uses is taken (and dropped), not held forever.
  EXPECT_TRUE(video.try_write(VideoWrite{"m", "gone/radius", 0.5f}));
  EXPECT_TRUE(video.try_apply(hub::Value{"video/m/blur", 0.25f}));
  EXPECT_EQ(cells[0]->value.load(), 0.25f);
  EXPECT_TRUE(video.try_apply(hub::Value{"video/m/blur", std::nullopt}));
  EXPECT_TRUE(std::isnan(cells[0]->value.load()));
  cells[0]->home.store(0.75f);
  EXPECT_EQ(video.home("video/m/blur"), 0.75f);

  const std::vector<std::string> sources{"screen", "cam"};
  EXPECT_TRUE(video.try_apply(hub::Fade{2, "screen", "m/cam"}));
  // The Fade carries its beats, its source and its route cell: screen is index 0, fading over 2
  // beats. Home then acts as a reset to the default cam at index 1, and as the second write it
  // makes generation 2.
  EXPECT_EQ(routes[0]->with(sources, "cam"), (live::Reading{1, 0, true, 2}));
  EXPECT_TRUE(video.try_apply(hub::Home{"m/cam"}));
  EXPECT_EQ(routes[0]->with(sources, "cam"), (live::Reading{2, 1, false, 0}));
  EXPECT_TRUE(video.try_apply(hub::Cut{"screen", "m/cam"}));
  EXPECT_EQ(routes[0]->with(sources, "cam")->index, 0u);

  EXPECT_TRUE(video.drives_osc());
  EXPECT_EQ(video.try_names(), std::vector<std::string>{"/knob"});
  EXPECT_TRUE(video.osc("/knob", 0.5f));
  EXPECT_EQ(cells[2]->value.load(), 0.5f);
  // An address no parameter follows takes the value: the router holds none.
  EXPECT_TRUE(video.osc("/gone", 0.5f));

  // The router counts in milliseconds and Live in seconds and nanoseconds: 1250 becomes 1 s and
  // 250,000,000 ns, and reads back unchanged.
  video.set_aligned(1250);
  EXPECT_EQ(video.aligned_ms(), 1250u);
  EXPECT_EQ(video.live()->aligned(), (live::Duration{1, 250'000'000}));
}

}  // namespace

/*
 * Checks the seen-address table, the tap's two queues and its ring cell, and the small helpers for
 * ids, values and switch windows. Times are passed in rather than waited for, so rates come out as
 * known numbers. Warnings are caught either by a callback given to the table or by replacing the
 * logger's writer, which the tests put back before their local line buffers go away.
 */
#include "ovanti-zelmor/live/router/tap/tap.hpp"

#include <gtest/gtest.h>

#include "ovanti-zelmor/shell/logger/logger.hpp"

namespace zelmor::router {
namespace {

using namespace std::chrono_literals;
using ovanti_osc::types::Value;

// The table's callback holds a pointer to this object, so it has to outlive the table and stay
// where it is.
struct Warned {
  std::vector<std::string> lines;
  SeenTable table(std::size_t capacity = SeenTable::kCapacity) {
    return SeenTable(capacity, [this](std::string_view l) { lines.emplace_back(l); });
  }
};

TEST(SeenTableTest, ReportsANewAddressAtOnceAndThenOnlyWhenItsShownRateMoves) {
  Warned w;
  SeenTable seen = w.table();
  // One message over the ten seconds since the table was built gives the rate 0.1.
  auto t0 = TapClock::now() + 10s;
  seen.note("/a", 10, 0.5f, 1);
  auto first = seen.changes(t0);
  ASSERT_EQ(first.changed.size(), 1u);
  EXPECT_FLOAT_EQ(first.changed[0].rate, 0.1f);  // once in the ten seconds since the table began
  EXPECT_EQ(first.changed[0].dir, zelmor_api::frames::Direction::in);
  // Two looks less than a millisecond apart divide by a millisecond.
  seen.note("/a", 11, 0.5f, 1);
  auto close = seen.changes(t0 + 500us);
  ASSERT_EQ(close.changed.size(), 1u);
  // One message over the floor of 1 ms is 1000 per second; averaged with the earlier 0.1 that is
  // about 500.05, which the tolerance allows to round either way.
  EXPECT_NEAR(close.changed[0].rate, 500.0f, 0.2f);
  t0 += 500us;
  // Heard once and never again: reported while its rounded rate falls, then no more.
  std::size_t reports = 0;
  // Each silent look halves the rate: 500 is about 0.06 after 13 looks and 0.03 after 14, which
  // shows as 0.0. Forty looks are therefore well past the last report.
  for (int i = 1; i <= 40; ++i) reports += seen.changes(t0 + i * 1s).changed.size();
  EXPECT_GT(reports, 0u);
  EXPECT_TRUE(seen.changes(t0 + 41s).changed.empty());

  seen.note("/a", 20, -2.0f, 2);
  seen.note("/b", 30, 7.0f, 2);
  auto later = seen.changes(t0 + 42s);
  ASSERT_EQ(later.changed.size(), 2u);
  EXPECT_EQ(later.changed[0].addr, "/a");  // sorted by address
  EXPECT_EQ(later.changed[0].min, -2.0f);
  EXPECT_EQ(later.changed[0].max, 0.5f);
  // Two notes before the silence and one after: the count is a total, not reset by a look.
  EXPECT_EQ(later.changed[0].count, 3u);
  EXPECT_EQ(later.changed[0].dir, zelmor_api::frames::Direction::both);
  EXPECT_EQ(later.changed[1].dir, zelmor_api::frames::Direction::out);
}

TEST(SeenTableTest, ASenderMintingAddressesCannotGrowItAndIsSaidOnce) {
  Warned w;
  SeenTable seen = w.table(3);
  auto t0 = TapClock::now();
  for (const char* a : {"/a", "/b", "/c"}) seen.note(a, 1, 0, 1);
  // The order is now /b, /c, /a, so /d pushes out /b and /e pushes out /c.
  seen.note("/a", 2, 0, 1);  // /b is now the least recently seen
  seen.note("/d", 3, 0, 1);
  seen.note("/e", 4, 0, 1);
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen.evictions(), 2u);
  // Two evictions, one line: the figure 4 in it is the three kept plus the newcomer that
  // overflowed the table.
  ASSERT_EQ(w.lines.size(), 1u);
  EXPECT_EQ(
      w.lines[0],
      "router: 4 distinct OSC addresses seen — some sender is minting addresses; the console's list "
      "keeps the 3 seen last");
  auto changes = seen.changes(t0);
  EXPECT_EQ(changes.evicted, (std::vector<std::string>{"/b", "/c"}));
  std::vector<std::string> kept;
  for (const auto& row : changes.changed) kept.push_back(row.addr);
  EXPECT_EQ(kept, (std::vector<std::string>{"/a", "/d", "/e"}));
  EXPECT_TRUE(seen.changes(t0 + 1ms).evicted.empty());
}

TEST(SeenTableTest, ItsWarningIsALogLine) {
  // The writer lambda captures nothing and reaches the local vector through this static pointer,
  // so the writer is reset before the vector goes.
  static std::vector<std::string>* seen = nullptr;
  std::vector<std::string> lines;
  seen = &lines;
  logger::set_writer_for_tests([](std::string_view line) { seen->emplace_back(line); });
  SeenTable table(1);
  table.note("/a", 1, 0, 1);
  table.note("/b", 2, 0, 1);
  logger::set_writer_for_tests(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("WARN"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("zelmor::router] router: 2 distinct OSC addresses seen"), std::string::npos) << lines[0];
}

TEST(TapTest, AFullFeedCountsDropsAndTheControlFeedKeepsEverything) {
  int woken = 0;
  Tap tap([&] { ++woken; });
  // There is one thread here, so the lock is never contended and the three drops come from the
  // full queue alone.
  for (std::size_t i = 0; i < Tap::kEvents + 3; ++i) tap.send(event::Midi{i, "/m", 0, "local"});
  EXPECT_EQ(tap.drops(), 3u);
  for (int i = 0; i < 10000; ++i) tap.control(event::SwitchLayer{"vibe", "x"});
  EXPECT_EQ(tap.drops(), 3u);
  // A dropped event wakes nobody: 4096 queued plus 10000 control events make the count.
  EXPECT_EQ(woken, static_cast<int>(Tap::kEvents) + 10000);
  EXPECT_FALSE(tap.observed());
  tap.set_pages(1);
  EXPECT_TRUE(tap.observed());
  // Closing also discards the 4096 events still queued, which is why the next take finds nothing.
  tap.close();
  EXPECT_FALSE(tap.take_event());
  tap.send(event::Midi{});
  tap.control(event::Devices{});
  EXPECT_FALSE(tap.take_control());
}

TEST(TapTest, TheRingsAttachOnceAndASecondAttachOnlyWarns) {
  static std::vector<std::string>* seen = nullptr;
  std::vector<std::string> lines;
  seen = &lines;
  logger::set_writer_for_tests([](std::string_view line) { seen->emplace_back(line); });
  Tap tap;
  // Taken before anything is attached, as a feeder that starts early would do.
  const auto cell = tap.rings_cell();
  EXPECT_EQ(tap.rings(), nullptr);
  auto [first, first_window] = zelmor_api::ring::rings();
  auto [second, second_window] = zelmor_api::ring::rings();
  tap.attach_rings(std::move(first));
  const auto* attached = tap.rings();
  ASSERT_NE(attached, nullptr);
  EXPECT_EQ(cell->get(), attached);  // a feeder started before sees them too
  tap.attach_rings(std::move(second));
  logger::set_writer_for_tests(nullptr);
  EXPECT_EQ(tap.rings(), attached);
  // The first rings are the ones fed: a frame reaches the first window only.
  zelmor_api::frames::OscFrame frame;
  frame.address = "/drums/kick";
  tap.rings()->osc.publish(frame);
  std::vector<zelmor_api::frames::AudioFrame> audio;
  std::vector<zelmor_api::frames::OscFrame> osc;
  // The second window is drained first and must stay empty, which shows that the rejected rings
  // are not fed.
  second_window.drain(audio, osc);
  EXPECT_TRUE(osc.empty());
  first_window.drain(audio, osc);
  ASSERT_EQ(osc.size(), 1u);
  EXPECT_EQ(osc[0].address, "/drums/kick");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("console: the live rings were already attached"), std::string::npos) << lines[0];
}

TEST(LiveTest, ChannelIdsValuesAndTheSwitchWindow) {
  EXPECT_EQ(local_id(""), "local");
  EXPECT_EQ(local_id("apc"), "local·apc");
  // A name that already has both parts passes through unchanged, while a bare one is completed
  // with the local id.
  EXPECT_EQ(local_id("studio·apc"), "studio·apc");

  EXPECT_EQ(live_value({Value(std::int64_t{3})}), 3.0f);
  // A string has no live number and reads as 0, the same as a message without arguments.
  EXPECT_EQ(live_value({Value("s")}), 0.0f);
  EXPECT_EQ(live_value({Value(true)}), 1.0f);
  EXPECT_EQ(live_value({Value(0.25)}), 0.25f);
  EXPECT_EQ(live_value({}), 0.0f);

  const auto left = TapClock::now();
  EXPECT_TRUE(by_left(left, left - 5ms, left + 10ms));
  EXPECT_FALSE(by_left(left, left - 5ms, left + 25ms));
  // An item stamped exactly on the edge belongs to the new side, since the comparison is strict.
  EXPECT_FALSE(by_left(left, left, left));
  EXPECT_FALSE(left_gone(left, left + 20ms));
  EXPECT_TRUE(left_gone(left, left + 21ms));
  // A time far before the epoch gives 0 instead of a wrapped count.
  EXPECT_EQ(us_of(TapClock::now() - 10000h), 0u);
}

}  // namespace
}  // namespace zelmor::router

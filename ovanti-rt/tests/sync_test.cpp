/*
 * Checks cells that own a value and hand it out through guards, with calls that wait and calls
 * that return an empty optional when the cell is busy. An exception that starts while a guard is
 * held marks the cell as failed; the mark is reported by later guards but does not stop them from
 * being given out.
 */
#include "ovanti-rt/sync.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace ovanti_rt::sync {
namespace {

TEST(Mutex, TryOnBusyCellReturnsAtOnceAndBlockingWaits) {
  Mutex<int> cell(1);
  std::atomic<bool> held{false}, release{false};
  std::thread holder([&] {
    auto g = cell.lock();
    held = true;
    while (!release) std::this_thread::yield();
    *g = 2;
  });
  while (!held) std::this_thread::yield();
  // The holder set held after locking and keeps its guard until release, so both tries meet a busy
  // cell.
  EXPECT_FALSE(cell.grab(false).has_value());
  EXPECT_FALSE(cell.try_lock().has_value());
  release = true;
  auto g = cell.grab(true);  // waits for the holder
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(**g, 2);
  holder.join();
}

TEST(Mutex, FailedHolderMarksTheCellButGrabStillHandsItOut) {
  auto cell = Mutex<int>::ready(5);
  try {
    auto g = cell.lock();
    *g = 6;
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  auto g = cell.grab(false);
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(**g, 6);
  // This thread still holds the cell; lock() below would wait for its own guard.
  g.reset();
  EXPECT_TRUE(cell.lock().failed());
  cell.clear_failed();
  EXPECT_FALSE(cell.lock().failed());
}

TEST(Mutex, GuardTakenWhileAlreadyUnwindingDoesNotMark) {
  Mutex<int> cell;
  struct Cleanup {
    Mutex<int>* cell;
    // This guard is both taken and dropped during the unwinding, so the exception did not begin
    // while it was held.
    ~Cleanup() { *cell->lock() = 1; }
  };
  try {
    Cleanup c{&cell};
    throw std::runtime_error("x");
  } catch (const std::runtime_error&) {
  }
  auto g = cell.lock();
  EXPECT_EQ(*g, 1);
  EXPECT_FALSE(g.failed());
}

TEST(RwLock, ReadersShareWritersExclude) {
  RwLock<int> cell(3);
  {
    auto r1 = cell.read();
    auto r2 = cell.try_read();
    ASSERT_TRUE(r2.has_value());
    EXPECT_EQ(*r1 + **r2, 6);
    EXPECT_FALSE(cell.try_write().has_value());
  }
  {
    auto w = cell.grab_write(false);
    ASSERT_TRUE(w.has_value());
    **w = 4;
    EXPECT_FALSE(cell.try_read().has_value());
  }
  try {
    auto w = cell.write();
    throw std::runtime_error("x");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(cell.read().failed());
  // The writer threw before changing anything, so the 4 from the block above remains.
  EXPECT_EQ(*cell.read(), 4);
}

// Many threads hammer one cell: the blocking side must never lose an update,
// the trying side must never get a guard while another holds it.
TEST(Mutex, StressTryAndBlockKeepTheValueConsistent) {
  Mutex<std::pair<int, int>> cell;
  std::atomic<int> tried_ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5000; ++i) {
        // Even threads wait for the cell, odd ones only try and may get nothing.
        auto g = cell.grab(t % 2 == 0);
        if (!g) continue;
        if (t % 2 == 1) ++tried_ok;
        ++(*g)->first;
        ++(*g)->second;
      }
    });
  }
  for (auto& t : threads) t.join();
  auto g = cell.lock();
  EXPECT_EQ(g->first, g->second);
  // Two waiting threads add 5000 each; every successful try adds one more, counted while the guard
  // is held.
  EXPECT_EQ(g->first, 10000 + tried_ok.load());
}

}  // namespace
}  // namespace ovanti_rt::sync

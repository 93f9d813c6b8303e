#include "ovanti-rt/keyed.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

namespace ovanti_rt::keyed {
namespace {

// Four places holding each key's last value.
struct Table {
  Places<4> places;
  std::array<std::atomic<std::uint32_t>, 4> values{};

  bool put(std::uint32_t key, std::uint32_t value) {
    auto at = places.place(key, [this](std::size_t i) { values[i].store(0, std::memory_order_relaxed); });
    if (at) values[*at].store(value, std::memory_order_relaxed);
    return at.has_value();
  }
  std::optional<std::uint32_t> get(std::uint32_t key) const {
    return places.read(key, [this](std::size_t i) { return values[i].load(std::memory_order_relaxed); });
  }
};

TEST(KeyedPlaces, KeysOfOneHomeAndKeysPastTheTableEachKeepTheirOwnValue) {
  Table t;
  // 1, 5 and 4001 share a home (modulo 4); 1'000'003 is far past the table.
  for (const std::uint32_t key : {1u, 5u, 4001u, 1'000'003u}) EXPECT_TRUE(t.put(key, key + 7)) << key;
  for (const std::uint32_t key : {1u, 5u, 4001u, 1'000'003u}) EXPECT_EQ(t.get(key), key + 7) << key;
  EXPECT_EQ(t.get(9), std::nullopt);
  // Full: a fifth key this round has no place, and the others keep theirs.
  EXPECT_FALSE(t.put(9, 1));
  EXPECT_EQ(t.get(5), 12u);
  // The tags themselves are no keys.
  EXPECT_FALSE(t.put(Places<4>::kNever, 1));
  EXPECT_FALSE(t.put(Places<4>::kMoving, 1));
}

TEST(KeyedPlaces, APlaceIsTakenOverOnlyAfterARoundWithoutItsKeyAndStartsClean) {
  Table t;
  auto round = [&](std::vector<std::uint32_t> keys) {
    t.places.next_round();
    for (std::uint32_t k : keys) ASSERT_TRUE(t.put(k, k)) << k;
  };
  round({10, 11, 12, 13});
  // 13 is gone this round: its place is still its own, so 20 finds none.
  t.places.next_round();
  for (std::uint32_t k : {10u, 11u, 12u}) t.put(k, k);
  EXPECT_FALSE(t.put(20, 20));
  EXPECT_EQ(t.get(13), 13u);
  // A second round without 13: 20 takes its place, with the value cleared
  // before the key shows, and 13 reads as having none.
  t.places.next_round();
  for (std::uint32_t k : {10u, 11u, 12u}) t.put(k, k);
  const auto at = t.places.place(20, [&](std::size_t i) { t.values[i].store(0); });
  ASSERT_TRUE(at);
  EXPECT_EQ(t.get(20), 0u);
  EXPECT_EQ(t.get(13), std::nullopt);
  // 13 back finds 20 in its old place and none free.
  EXPECT_FALSE(t.put(13, 13));
  round({10, 11, 12, 20});
  EXPECT_EQ(t.get(20), 20u);
}

TEST(KeyedPlaces, AReaderNeverSeesAnotherKeysValueWhilePlacesChangeHands) {
  Table t;
  std::atomic<bool> done{false}, reading{false};
  std::atomic<std::uint64_t> wrong{0}, seen{0};
  std::thread reader([&] {
    reading = true;
    while (!done.load(std::memory_order_relaxed)) {
      for (std::uint32_t key = 0; key < 40; ++key) {
        if (auto v = t.get(key)) {
          seen.fetch_add(1, std::memory_order_relaxed);
          // 0 is a cleared place; anything else must be this key's own.
          if (*v != 0 && *v != key + 1) wrong.fetch_add(1, std::memory_order_relaxed);
        }
      }
    }
  });
  // Every round four live keys out of forty, sliding by one; the rounds go
  // on until the reader has read a while (an optimised build would
  // otherwise be done before the reader's thread has started).
  while (!reading) std::this_thread::yield();
  for (std::uint32_t round = 0; round < 20'000 || seen.load(std::memory_order_relaxed) < 1'000; ++round) {
    t.places.next_round();
    for (std::uint32_t k = 0; k < 4; ++k) {
      const std::uint32_t key = (round / 3 + k * 10) % 40;
      t.put(key, key + 1);
    }
  }
  done = true;
  reader.join();
  EXPECT_EQ(wrong.load(), 0u);
  EXPECT_GT(seen.load(), 0u);
}

}  // namespace
}  // namespace ovanti_rt::keyed

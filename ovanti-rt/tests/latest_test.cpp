#include "ovanti-rt/latest.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace ovanti_rt {
namespace {

struct Reading {
  std::uint64_t a = 0;
  double b = 0;
  std::uint64_t c = 0;  // always a + 1: a torn copy breaks it
  bool operator==(const Reading&) const = default;
};

TEST(Latest, EmptyUntilWrittenThenNewest) {
  Latest<Reading> cell;
  EXPECT_EQ(cell.read(), std::nullopt);
  cell.write({1, 0.5, 2});
  cell.write({2, 1.5, 3});
  EXPECT_EQ(cell.read(), (Reading{2, 1.5, 3}));
}

TEST(Latest, ConcurrentReadsNeverSeeAMixture) {
  Latest<Reading> cell;
  cell.write({0, 0, 1});
  std::atomic<bool> done{false};
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w) {
    writers.emplace_back([&, w] {
      for (std::uint64_t i = 1; i <= 50000; ++i) {
        const std::uint64_t v = i * 2 + w;
        cell.write({v, static_cast<double>(v), v + 1});
      }
    });
  }
  std::atomic<bool> consistent{true};
  std::thread reader([&] {
    while (!done) {
      const Reading r = *cell.read();
      if (r.c != r.a + 1 || r.b != static_cast<double>(r.a)) consistent = false;
    }
  });
  for (auto& t : writers) t.join();
  done = true;
  reader.join();
  EXPECT_TRUE(consistent);
}

}  // namespace
}  // namespace ovanti_rt

#include "ovanti-zelmor/mesh/service/mesh.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace zelmor::mesh {
namespace {

TEST(Feed, ABlockIsTakenWholeOrRefusedWholeWhenEitherRingIsFull) {
  {
    // 64 marks: the 65th block is refused though samples have room.
    auto [in, rx] = feed(1);
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(in->push(std::vector<float>{1}, 10 + i)) << i;
    EXPECT_FALSE(in->push(std::vector<float>{1}, 99));
    EXPECT_EQ(in->refused(), 1u);
    std::vector<float> out(4);
    auto first = rx.pop(out, 1);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->host, 10u);
    EXPECT_TRUE(in->push(std::vector<float>{2}, 100));
  }
  {
    // 32768 frames of two channels: a block one sample past the room is refused, and nothing of it is written.
    auto [in, rx] = feed(2);
    std::vector<float> most(2 * 32768 - 2, 0.5f);
    ASSERT_TRUE(in->push(most, 1));
    EXPECT_FALSE(in->push(std::vector<float>{7, 7, 7, 7}, 2));
    EXPECT_TRUE(in->push(std::vector<float>{3, 4}, 3));
    std::vector<float> out(2 * 4096);
    auto big = rx.pop(out, 2);
    ASSERT_TRUE(big);
    EXPECT_EQ(big->samples, out.size());  // cut to the send buffer; the rest passed over
    auto last = rx.pop(out, 2);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->host, 3u);
    EXPECT_EQ(last->samples, 2u);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(out[1], 4);
    EXPECT_FALSE(rx.pop(out, 2));
  }
}

TEST(Feed, OneProducerAndOneConsumerLoseNothingTheyWereNotRefused) {
  auto [in, rx] = feed(2);
  std::uint64_t accepted = 0;
  std::shared_ptr<Feed> producer_end = in;
  std::thread producer([&] {
    std::vector<float> block(2 * 100);
    for (std::uint64_t i = 0; i < 20000; ++i) {
      std::fill(block.begin(), block.end(), static_cast<float>(i));
      if (producer_end->push(block, i)) ++accepted;
    }
  });
  std::vector<std::uint64_t> marks;
  std::vector<float> out(2 * 4096);
  bool done = false;
  while (!done) {
    if (auto b = rx.pop(out, 2)) {
      ASSERT_EQ(b->samples, 200u);
      ASSERT_EQ(out[0], static_cast<float>(b->host));
      ASSERT_EQ(out[199], static_cast<float>(b->host));
      marks.push_back(b->host);
    } else {
      done = marks.size() + producer_end->refused() >= 20000;
    }
  }
  producer.join();
  EXPECT_EQ(marks.size(), accepted);
  EXPECT_TRUE(std::is_sorted(marks.begin(), marks.end()));
}

TEST(Mesh, TheWorkerTakesEachGenerationOnceAndFreesNoFeedItself) {
  Mesh mesh;
  std::shared_ptr<Feed> held;
  EXPECT_EQ(mesh.feed_generation(), 0u);

  auto a = feed(1).first;
  std::weak_ptr<Feed> a_seen = a;
  mesh.set_feed(std::move(a));
  EXPECT_EQ(mesh.feed_generation(), 1u);
  EXPECT_EQ(mesh.take_feed(held), 1u);
  EXPECT_EQ(held, a_seen.lock());
  // Taken out: the same generation gives no feed a second time.
  std::shared_ptr<Feed> other;
  EXPECT_EQ(mesh.take_feed(other), 1u);
  EXPECT_EQ(other, nullptr);

  // The mesh moves to a new feed while the worker still holds the old one:
  // the worker's take hands the old one back instead of freeing it.
  mesh.set_feed(feed(1).first);
  EXPECT_EQ(mesh.take_feed(held), 2u);
  EXPECT_NE(held, a_seen.lock());
  EXPECT_FALSE(a_seen.expired());
  // The next change of feed lets it go, on the mesh's side.
  mesh.set_feed(nullptr);
  EXPECT_TRUE(a_seen.expired());
  EXPECT_EQ(mesh.take_feed(held), 3u);
  EXPECT_EQ(held, nullptr);
}

}  // namespace
}  // namespace zelmor::mesh

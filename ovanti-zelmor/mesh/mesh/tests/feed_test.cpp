#include "ovanti-zelmor/mesh/mesh/mesh.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace zelmor::mesh {
namespace {

TEST(MeshFeed, BlocksComeOutInOrderAndAFullRingRefuses) {
  MeshFeed feed(2, 4);
  EXPECT_TRUE(feed.push(std::vector<float>{1, 2, 3, 4}, 2, 100));
  EXPECT_TRUE(feed.push(std::vector<float>{5, 6, 7, 8, 9, 10}, 2, 200));  // cut to the slot's room
  EXPECT_FALSE(feed.push(std::vector<float>{0, 0}, 2, 300));
  EXPECT_EQ(feed.refused(), 1u);

  auto first = feed.pop();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->samples, (std::vector<float>{1, 2, 3, 4}));
  EXPECT_EQ(first->channels, 2u);
  EXPECT_EQ(first->mark, 100u);
  // A slot read out takes a block again.
  EXPECT_TRUE(feed.push(std::vector<float>{11}, 0, 400));
  EXPECT_EQ(feed.pop()->samples, (std::vector<float>{5, 6, 7, 8}));
  auto third = feed.pop();
  EXPECT_EQ(third->channels, 1u);  // 0 channels counts as 1
  EXPECT_EQ(third->mark, 400u);
  EXPECT_FALSE(feed.pop());
}

TEST(MeshFeed, OneProducerAndOneConsumerLoseNothingTheyWereNotRefused) {
  auto feed = std::make_shared<MeshFeed>(8, 2);
  std::uint64_t accepted = 0;
  std::thread producer([&] {
    for (std::uint64_t i = 0; i < 20000; ++i) {
      const float v = static_cast<float>(i);
      if (feed->push(std::vector<float>{v, v}, 2, i)) ++accepted;
    }
  });
  std::vector<std::uint64_t> marks;
  while (marks.size() < 20000) {
    if (auto b = feed->pop()) {
      ASSERT_EQ(b->samples[0], static_cast<float>(b->mark));
      marks.push_back(b->mark);
    } else if (marks.size() + feed->refused() >= 20000) {
      break;
    }
  }
  producer.join();
  while (auto b = feed->pop()) marks.push_back(b->mark);
  EXPECT_EQ(marks.size(), accepted);
  EXPECT_EQ(accepted + feed->refused(), 20000u);
  EXPECT_TRUE(std::is_sorted(marks.begin(), marks.end()));
}

TEST(Mesh, TheWorkerTakesEachGenerationAndFreesNoFeedItself) {
  Mesh mesh;
  std::shared_ptr<MeshFeed> held;
  EXPECT_EQ(mesh.feed_generation(), 0u);

  auto a = std::make_shared<MeshFeed>(4, 4);
  std::weak_ptr<MeshFeed> a_seen = a;
  mesh.set_feed(std::move(a));
  EXPECT_EQ(mesh.feed_generation(), 1u);
  EXPECT_EQ(mesh.take_feed(held), 1u);
  EXPECT_EQ(held, a_seen.lock());

  // The mesh moves to a new feed while the worker still holds the old one:
  // the worker's take hands the old one back instead of freeing it.
  mesh.set_feed(std::make_shared<MeshFeed>(4, 4));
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

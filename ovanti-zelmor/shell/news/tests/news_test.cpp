#include "ovanti-zelmor/shell/news/news.hpp"

#include <gtest/gtest.h>

namespace zelmor::news {
namespace {

using namespace std::chrono_literals;

TEST(News, TellsFoldIntoOneWakeWhileTheFollowerIsBusy) {
  News news;
  news.tell();  // no subscribers: only the count moves
  EXPECT_EQ(news.count(), 1u);
  auto [sender, receiver] = Wake::channel();
  news.subscribe(sender);
  news.tell();
  news.tell();
  news.tell();
  EXPECT_EQ(news.count(), 4u);
  EXPECT_TRUE(receiver.try_take());
  EXPECT_FALSE(receiver.try_take());
}

TEST(News, OneFollowerOnTwoNewsWakesForEither) {
  News a, b;
  auto [sender, receiver] = Wake::channel();
  a.subscribe(sender);
  b.subscribe(sender);
  b.tell();
  EXPECT_TRUE(receiver.wait_for(1s));
  a.tell();
  EXPECT_TRUE(receiver.wait_for(1s));
  EXPECT_FALSE(receiver.wait_for(1ms));
}

TEST(News, AFollowerThatEndedIsDroppedOnTheNextTell) {
  News news;
  auto [kept_sender, kept] = Wake::channel();
  {
    auto [sender, gone] = Wake::channel();
    news.subscribe(sender);
  }
  news.subscribe(kept_sender);
  EXPECT_EQ(news.subscribers(), 2u);
  news.tell();
  EXPECT_EQ(news.subscribers(), 1u);
  EXPECT_TRUE(kept.try_take());
}

}  // namespace
}  // namespace zelmor::news

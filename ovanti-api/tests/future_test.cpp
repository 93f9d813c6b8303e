/*
 * Polls futures by hand on the test's own thread, so that lazy start, reply, dropped reply and
 * mapping can be observed between polls. An empty optional from poll means pending; a filled one
 * holds the value or the error, hence the double dereferences.
 */
#include "ovanti-api/future.hpp"

#include <gtest/gtest.h>

namespace ovanti_api {
namespace {

struct CountingTarget : Waker::Target {
  int wakes = 0;
  void wake() override { ++wakes; }
};

TEST(ApiFuture, LazyWorkStartsAtTheFirstPollAndNeverWhenDroppedUnpolled) {
  int started = 0;
  {
    auto future = ApiFuture<int>::lazy([&] {
      ++started;
      return ApiFuture<int>::ready(7);
    });
    EXPECT_EQ(started, 0);
  }
  // Leaving the block destroyed the future unpolled, and destruction must not run the work either.
  EXPECT_EQ(started, 0);

  auto future = ApiFuture<int>::lazy([&] {
    ++started;
    return ApiFuture<int>::ready(7);
  });
  auto out = future.poll(Waker());
  ASSERT_TRUE(out);
  EXPECT_EQ(**out, 7);
  EXPECT_EQ(started, 1);
}

TEST(ApiFuture, ReplySlotCompletesWithTheValueSentAndWakesTheWaiter) {
  auto target = std::make_shared<CountingTarget>();
  auto [reply, future] = reply_slot<std::string>();
  EXPECT_FALSE(future.poll(Waker(target)));
  EXPECT_FALSE(future.poll(Waker(target)));
  std::move(reply).send("done");
  // Two polls with the same target while pending still lead to a single wake.
  EXPECT_EQ(target->wakes, 1);
  auto out = future.poll(Waker(target));
  ASSERT_TRUE(out);
  EXPECT_EQ(**out, "done");
}

TEST(ApiFuture, ReplySlotCarriesAnErrorUnchanged) {
  auto [reply, future] = reply_slot<int>();
  std::move(reply).send(std::unexpected(ApiError::invalid_params("gain 5 is not in 0..=4")));
  auto out = future.poll(Waker());
  ASSERT_TRUE(out && !*out);
  EXPECT_EQ(out->error(), ApiError::invalid_params("gain 5 is not in 0..=4"));
}

TEST(ApiFuture, ReplyDroppedUnsentAnswersItsUnansweredError) {
  auto target = std::make_shared<CountingTarget>();
  std::optional<ApiFuture<int>> kept;
  {
    auto [reply, future] = reply_slot<int>(ApiError::failed("the answerer went away"));
    EXPECT_FALSE(future.poll(Waker(target)));
    // Moved out so that the future outlives the reply, whose destruction at the end of the block
    // settles it and wakes the target.
    kept.emplace(std::move(future));
  }
  EXPECT_EQ(target->wakes, 1);
  auto out = kept->poll(Waker());
  ASSERT_TRUE(out && !*out);
  EXPECT_EQ(out->error(), ApiError::failed("the answerer went away"));

  auto [reply, future] = reply_slot<int>();
  { auto dropped = std::move(reply); }
  // The drop came before the first poll, and the default error is still delivered.
  EXPECT_EQ(future.poll(Waker())->error().message, "no answer");
}

TEST(ApiFuture, ThenMapsTheOutputOnceFinished) {
  auto [reply, future] = reply_slot<int>();
  auto doubled = std::move(future).then([](std::expected<int, ApiError> v) -> std::expected<long, ApiError> {
    // The mapping takes the whole outcome, so an error has to be passed on before the value is
    // read; 21 becomes 42.
    if (!v) return std::unexpected(v.error());
    return *v * 2L;
  });
  EXPECT_FALSE(doubled.poll(Waker()));
  std::move(reply).send(21);
  EXPECT_EQ(**doubled.poll(Waker()), 42L);
}

}  // namespace
}  // namespace ovanti_api

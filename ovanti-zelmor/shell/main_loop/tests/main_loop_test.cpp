/*
 * Checks the order of jobs, the waits of `block_on` on and off the main thread, and `serve`. The
 * tests must run on the process's main thread, since elsewhere `run_posted` does nothing. They
 * share the process-wide job lists, so several end with a `run_posted` that clears what they
 * queued while the locals it refers to still exist. Most waits use a `reply_slot` pair: one end is
 * sent or dropped by a job or another thread while the other is waited for.
 */
#include "ovanti-zelmor/shell/main_loop/main_loop.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <thread>

namespace zelmor::main_loop {
namespace {

using namespace std::chrono_literals;

// The first `run_posted` puts the due timed jobs behind "a" and "b", giving a, b, 1, 2, 3; running
// "a" then adds "c" at the very end.
TEST(Jobs, OrderOfPostedAndTimedJobs) {
  ASSERT_TRUE(is_main());
  std::string order;
  post([&] {
    order += "a";
    post([&] { order += "c"; });  // posted by a running job: same call, after the due timed jobs
  });
  post_after(0ns, [&] { order += "1"; });
  post_after(0ns, [&] { order += "2"; });  // equal or later deadline: after "1"
  post_after(500us, [&] { order += "3"; });  // less than 1 ms away counts as due
  post_after(1h, [&] { order += "x"; });
  post([&] { order += "b"; });
  EXPECT_EQ(order, "");  // never inside post, also on the main thread
  EXPECT_TRUE(run_posted());
  EXPECT_EQ(order, "ab123c");
  // Only the job an hour away is left, and it is not due.
  EXPECT_FALSE(run_posted());
  auto due = next_due();
  ASSERT_TRUE(due);
  EXPECT_GT(*due, 59min);
}

TEST(Jobs, OtherThreadsRunNothing) {
  bool ran = false;
  post([&] { ran = true; });
  // The refused call leaves the job queued for the main thread.
  std::thread([] { EXPECT_FALSE(run_posted()); }).join();
  EXPECT_FALSE(ran);
  run_posted();
  EXPECT_TRUE(ran);
}

TEST(Jobs, NextDueIsZeroWhenOverdue) {
  post_after(0ns, [] {});
  // Lets the deadline pass, so the remaining time would be negative without the clamp to zero.
  std::this_thread::sleep_for(2ms);
  EXPECT_EQ(next_due(), std::optional<std::chrono::nanoseconds>(0ns));
  run_posted();
}

TEST(BlockOn, ReadyFutureRunsNoJob) {
  auto [reply, answer] = reply_slot<int>();
  reply.send(7);
  bool ran = false;
  post([&] { ran = true; });
  // The future is polled before any job is run, so an answer that is already there returns at
  // once.
  EXPECT_EQ(block_on(std::move(answer)), std::optional<int>(7));
  EXPECT_FALSE(ran);
  run_posted();
}

TEST(BlockOn, MainThreadRunsPostedJobsWhileItWaits) {
  auto [reply, answer] = reply_slot<std::string>();
  // The reply moves on into the posted job. Posting unparks the main thread, which runs the job
  // and finds the value at its next poll.
  std::thread other([reply = std::move(reply)]() mutable {
    // The answer is given by a job that only the main thread can run.
    post([reply = std::move(reply)]() mutable { reply.send("from a posted job"); });
  });
  auto started = Clock::now();
  EXPECT_EQ(block_on(std::move(answer)), std::optional<std::string>("from a posted job"));
  EXPECT_LT(Clock::now() - started, 1s);
  other.join();
}

TEST(BlockOn, TimedJobRunsNearItsDeadlineWhileWaiting) {
  auto [reply, answer] = reply_slot<int>();
  auto shared = std::make_shared<Reply<int>>(std::move(reply));
  // Nothing else wakes the wait: `block_on` limits its park to the time left until this job.
  post_after(2ms, [shared] { shared->send(1); });
  EXPECT_EQ(block_on(std::move(answer)), std::optional<int>(1));
}

// The outer wait runs a job that itself waits. That job has already left the list and no lock is
// held, so the inner wait can run the job that sends 2, and the outer answer becomes 2 + 1 = 3.
TEST(BlockOn, NestedWaitsOnTheMainThread) {
  auto [outer_reply, outer] = reply_slot<int>();
  auto outer_shared = std::make_shared<Reply<int>>(std::move(outer_reply));
  post([outer_shared] {
    auto [inner_reply, inner] = reply_slot<int>();
    auto inner_shared = std::make_shared<Reply<int>>(std::move(inner_reply));
    post([inner_shared] { inner_shared->send(2); });
    auto got = block_on(std::move(inner));
    outer_shared->send(*got + 1);
  });
  EXPECT_EQ(block_on(std::move(outer)), std::optional<int>(3));
}

TEST(BlockOn, OffTheMainThreadNoJobRuns) {
  bool ran = false;
  post([&] { ran = true; });
  auto [reply, answer] = reply_slot<int>();
  std::thread waiter([answer = std::move(answer), &ran]() mutable {
    EXPECT_EQ(block_on(std::move(answer)), std::optional<int>(5));
    EXPECT_FALSE(ran);
  });
  // Gives the waiter time to park, so that the send has to wake it.
  std::this_thread::sleep_for(20ms);
  reply.send(5);
  waiter.join();
  run_posted();
  EXPECT_TRUE(ran);
}

TEST(BlockOn, DroppedReplyCompletesWithoutValue) {
  auto [reply, answer] = reply_slot<int>();
  // The thread's function owns the reply and is destroyed with it unsent, which closes the slot
  // without a value.
  std::thread([reply = std::move(reply)] {}).join();
  // The wait itself completes; the optional it returns is empty.
  EXPECT_EQ(block_on(std::move(answer)), std::optional<int>());
}

TEST(BlockOn, AnApiCallIsAwaitedOnAndOffTheMainThread) {
  // On the main thread: answered by a job only the main thread runs.
  auto [reply, call] = ovanti_api::reply_slot<int>();
  auto shared = std::make_shared<ovanti_api::ApiReply<int>>(std::move(reply));
  // Sending consumes an API reply, hence the move out of the shared pointer.
  post([shared] { std::move(*shared).send(4); });
  auto out = block_on(std::move(call));
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, 4);

  // Elsewhere: the answer's wake-up unparks the waiting thread.
  auto [later, waited] = ovanti_api::reply_slot<int>();
  std::thread waiter([waited = std::move(waited)]() mutable {
    auto got = block_on(std::move(waited));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "gone");
  });
  // Lets the waiter reach its park first; a wake that came earlier would be kept by the token.
  std::this_thread::sleep_for(5ms);
  std::move(later).send(std::unexpected(ovanti_api::ApiError::failed("gone")));
  waiter.join();
}

TEST(BlockOn, AThrowingJobEndsTheWaitAndLeavesLaterJobsQueued) {
  auto [reply, answer] = reply_slot<int>();
  bool later = false;
  post([] { throw std::runtime_error("job failed"); });
  post([&] { later = true; });
  // The reply is still held and never sent, so the exception is the only way out of this wait.
  EXPECT_THROW(block_on(std::move(answer)), std::runtime_error);
  EXPECT_FALSE(later);
  run_posted();
  EXPECT_TRUE(later);
}

TEST(Serve, RunsTheJobOnHubAndServesTheRunLoopMeanwhile) {
  std::atomic<bool> stop{true};
  run_until(stop);  // returns at once
  bool ran_on_main = false;
  int value = serve([&] {
    EXPECT_EQ(ovanti_base::threads::name(), "hub");
    dispatch::run_job([&] { ran_on_main = is_main(); });
    // Keeps the hub busy while the run loop picks up the job. If `stop` were set first, the loop
    // could end without running it.
    std::this_thread::sleep_for(50ms);
    return 42;
  });
  EXPECT_EQ(value, 42);
  EXPECT_TRUE(ran_on_main);
  // The exception is caught on the hub thread and thrown again here after the join.
  EXPECT_THROW(serve([]() -> int { throw std::runtime_error("router failed"); }), std::runtime_error);
}

// Without its hub thread nothing of the hub runs: the process stops and says why.
TEST(ServeDeathTest, AHubThreadThatCannotStartStopsTheProcessSayingWhy) {
  // Runs in a child process, so the abort does not end the test program; the pattern is matched
  // against the child's error output.
  EXPECT_DEATH(detail::no_hub_thread(std::system_error(EAGAIN, std::generic_category())),
               "spawn the hub's thread: Resource temporarily unavailable");
}

}  // namespace
}  // namespace zelmor::main_loop

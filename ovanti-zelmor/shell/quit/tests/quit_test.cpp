/*
 * Exercises the clean-up list, the holding of signals during start-up and the stop actions of
 * `Quit::run`. The callbacks append to a string or to stderr, so one comparison shows both what
 * ran and in which order. The signal case needs a child process, because its expected result is
 * that the process exits.
 */
#include "ovanti-zelmor/shell/quit/quit.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

namespace zelmor::quit {
namespace {

std::string order;
void plain() { order += "p"; }

TEST(Cleanups, RunLastRegisteredFirstAndOnlyOnce) {
  ASSERT_TRUE(on_signal([] { order += "a"; }));
  ASSERT_TRUE(on_signal([] { order += "b"; }));
  ASSERT_TRUE(on_signal(&plain));
  ASSERT_TRUE(on_signal(&plain));  // the same function twice runs twice
  run_cleanups();
  EXPECT_EQ(order, "ppba");
  run_cleanups();
  EXPECT_EQ(order, "ppba");
}

// A signal that comes while the hub starts waits for the clean-ups it
// registers, then ends the process as any signal does.
TEST(HeldSignals, ASignalWhileHeldQuitsAtTheReleaseWithTheCleanupsRegisteredByThen) {
  // The child starts afresh and runs only this test, so the signal thread that earlier
  // registrations started in the parent is not assumed to exist there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a process whose signals are not yet set up
  // 130 is 128 plus SIGINT's 2. The pattern also needs "still starting" ahead of "cleaned": the
  // raised signal did not end the process while it was held.
  EXPECT_EXIT(
      {
        if (!hold_signals()) std::_Exit(1);
        std::raise(SIGINT);
        ::usleep(100'000);
        std::fputs("still starting\n", stderr);
        (void)on_signal([] { std::fputs("cleaned\n", stderr); });
        if (!release_signals()) std::_Exit(1);
        for (;;) ::pause();
      },
      testing::ExitedWithCode(130), "still starting(.|\n)*cleaned");
}

struct FakeRecording : Recording {
  std::string* log;
  std::string stop() override {
    *log += "stop ";
    return "stopped take 1";
  }
};
struct FakeHook : Hook {
  std::string* log;
  std::string name;
  void quit() override { *log += name + " "; }
};
// `set_release_capture` takes a plain function pointer, which can't capture, so `release` finds
// the test's log through this global.
std::string* release_log = nullptr;
void release() { *release_log += "release "; }

TEST(QuitRun, StopActionsInOrderAndReleaseEvenWithoutARecording) {
  std::string log;
  release_log = &log;
  set_release_capture(&release);
  auto recording = std::make_shared<FakeRecording>();
  recording->log = &log;
  auto webhooks = std::make_shared<FakeHook>();
  webhooks->log = &log;
  webhooks->name = "webhooks";
  auto discord = std::make_shared<FakeHook>();
  discord->log = &log;
  discord->name = "discord";
  Quit{recording, webhooks, discord}.run();
  EXPECT_EQ(log, "stop release webhooks discord ");
  log.clear();
  Quit{}.run();
  EXPECT_EQ(log, "release ");
  // The hook is process-wide and writes to a local string, so it must not outlive this test.
  set_release_capture(nullptr);
}

}  // namespace
}  // namespace zelmor::quit

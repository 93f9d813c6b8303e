#include "ovanti-zelmor/shell/panic_log/panic_log.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ovanti-base/thread_name.hpp"

namespace zelmor::panic_log {
namespace {

namespace fs = std::filesystem;

TEST(PanicLogHead, TimeVersionAndTheThreadsNameQuoted) {
  struct Case {
    long long seconds;
    std::string_view thread;
    std::string_view head;
  };
  const Case cases[] = {
      {0, "main", "\u2500\u2500 1970-01-01 00:00:00 UTC \u00b7 ovanti-zelmor 1.2.2 \u00b7 thread \"main\""},
      {-5, "hub", "\u2500\u2500 1970-01-01 00:00:00 UTC \u00b7 ovanti-zelmor 1.2.2 \u00b7 thread \"hub\""},
      {1709301909, "mix \"worker\"\n\\",
       "\u2500\u2500 2024-03-01 14:05:09 UTC \u00b7 ovanti-zelmor 1.2.2 \u00b7 thread \"mix \\\"worker\\\"\\n\\\\\""},
      {951782400, "a\x01", "\u2500\u2500 2000-02-29 00:00:00 UTC \u00b7 ovanti-zelmor 1.2.2 \u00b7 thread \"a\\u{1}\""},
  };
  for (const Case& c : cases) {
    char out[256];
    EXPECT_EQ(head(out, sizeof out, c.seconds, "1.2.2", c.thread), c.head) << c.seconds;
  }
  char small[8];
  EXPECT_EQ(head(small, sizeof small, 0, "1.2.2", "main").size(), sizeof small);
}

class PanicLog : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("panic-log-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Runs `fail` in a child that installed the hooks with `path`; returns the
  // child's wait status.
  template <typename F>
  int in_child(const fs::path& path, F fail) {
    const pid_t child = ::fork();
    if (child == 0) {
      install(path);
      fail();
      std::_Exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
  }

  static std::string read(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path folder_;
};

TEST_F(PanicLog, AnUncaughtExceptionOnANamedThreadIsReportedThenAbortsAsBefore) {
  const fs::path path = folder_ / "deep" / "panics.log";
  const int status = in_child(path, [] {
    std::thread([] {
      ovanti_base::threads::set_name("mesh-kelp-accept");
      throw std::runtime_error("the queue ran dry");
    }).join();
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  const std::string log = read(path);
  EXPECT_NE(log.find(" UTC \u00b7 ovanti-zelmor "), std::string::npos) << log;
  EXPECT_NE(log.find("\u00b7 thread \"mesh-kelp-accept\"\nuncaught exception std::runtime_error: the queue ran dry\n"),
            std::string::npos)
      << log;
  // One report, with a trace: the abort that follows writes none.
  EXPECT_EQ(log.find("\u2500\u2500", 1), std::string::npos) << log;
  EXPECT_GT(std::count(log.begin(), log.end(), '\n'), 3) << log;
}

TEST_F(PanicLog, AFatalSignalIsReportedAndTwoFailuresAppendTwoReports) {
  const fs::path path = folder_ / "panics.log";
  for (int i = 0; i < 2; ++i) {
    const int status = in_child(path, [] {
      ovanti_base::threads::set_name("audio capture");
      ::raise(SIGSEGV);
    });
    // Handed on as before: the default action, or the sanitizer's report.
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::string log = read(path);
  const auto first = log.find("\u00b7 thread \"audio capture\"\nsignal SIGSEGV (a bad memory access) at 0x");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_NE(log.find("\u00b7 thread \"audio capture\"\nsignal SIGSEGV", first + 1), std::string::npos) << log;
}

TEST_F(PanicLog, ATestProcessNeverWritesTheMachinesOwnLogsFolder) {
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  ::setenv("XDG_STATE_HOME", folder_.c_str(), 1);
  const auto path = default_path();
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, folder_ / "ovanti-zelmor" / "panics.log");
  in_child(*path, [] { std::terminate(); });
  EXPECT_FALSE(fs::exists(*path));
}

}  // namespace
}  // namespace zelmor::panic_log

// The connection against no server, and against a private PipeWire daemon
// (in a runtime folder of its own) that goes away under it.
#include "platform/pipewire/connection.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "ovanti-base/thread_name.hpp"
#include "tests/support/eventually.hpp"

extern char** environ;

namespace ovanti_platform::pipewire {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Globals final : Registry {
  std::atomic<int> seen{0};
  void on_global(std::uint32_t, const char*, const spa_dict*) override { ++seen; }
  void on_global_remove(std::uint32_t) override {}
};

class PipeWireConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_ = fs::temp_directory_path() / ("zelmor-pw-core-" + std::to_string(::getpid()));
    fs::remove_all(runtime_);
    fs::create_directories(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    unsetenv("PIPEWIRE_REMOTE");
    unsetenv("PIPEWIRE_RUNTIME_DIR");
  }
  void TearDown() override {
    stop_daemon();
    std::error_code ignored;
    fs::remove_all(runtime_, ignored);
  }
  bool start_daemon() {
    char sh[] = "sh", c[] = "-c", cmd[] = "exec pipewire 2>>\"$XDG_RUNTIME_DIR/daemon.log\"";
    char* argv[] = {sh, c, cmd, nullptr};
    if (posix_spawnp(&daemon_, "sh", nullptr, nullptr, argv, environ) != 0) return false;
    return zelmor_testing::eventually([&] { return fs::exists(runtime_ / "pipewire-0"); });
  }
  void stop_daemon() {
    if (daemon_ <= 0) return;
    kill(daemon_, SIGTERM);
    int status;
    waitpid(daemon_, &status, 0);
    daemon_ = -1;
  }

  fs::path runtime_;
  pid_t daemon_ = -1;
};

TEST_F(PipeWireConnection, NoServerIsRefusedInWordsAndAgainOnTheNextTry) {
  Connection pw("pipewire test");
  ASSERT_TRUE(pw.start());
  Globals globals;
  Locked locked(pw.loop());
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto connected = pw.connect_locked(globals);
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error().kind, Refusal::Kind::Missing);
    EXPECT_TRUE(connected.error().text.starts_with("no PipeWire to connect to: ")) << connected.error().text;
  }
}

// The kernel's names of this process's threads.
std::multiset<std::string> thread_names() {
  std::multiset<std::string> names;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) names.insert(name);
  }
  return names;
}

TEST_F(PipeWireConnection, ItsLoopAndItsDataLoopCarryNamesOfTheirOwn) {
  std::multiset<std::string> names;
  // Started from a thread of another name, which its own threads would
  // otherwise copy.
  ovanti_base::threads::spawn("ovanti-zelmor starter", [&](std::stop_token) {
    Connection pw("pw test");
    ASSERT_TRUE(pw.start());
    names = thread_names();
    EXPECT_EQ(ovanti_base::threads::name(), "ovanti-zelmor starter");
  }).join();
  EXPECT_EQ(names.count("pw test"), 1u);
  EXPECT_EQ(names.count("pw test data"), 1u);
  EXPECT_EQ(names.count("starter"), 1u)
      << "a thread of the connection took the starter's name, or it lost it";
}

TEST_F(PipeWireConnection, TellsTheGlobalsThenSaysTheServerWentAway) {
  if (!start_daemon()) GTEST_SKIP() << "the pipewire daemon does not start here";
  Connection pw("pipewire test");
  ASSERT_TRUE(pw.start());
  Globals globals;
  {
    Locked locked(pw.loop());
    ASSERT_TRUE(pw.connect_locked(globals)) << "the private daemon refused";
    // The round trip waited for the globals the server had.
    EXPECT_GT(globals.seen.load(), 0);
    EXPECT_TRUE(pw.connect_locked(globals));
  }
  stop_daemon();
  EXPECT_TRUE(zelmor_testing::eventually([&] {
    Locked locked(pw.loop());
    auto again = pw.connect_locked(globals);
    return !again && again.error().kind == Refusal::Kind::Broken &&
           again.error().text.starts_with("the PipeWire connection broke: ");
  }));
}

}  // namespace
}  // namespace ovanti_platform::pipewire

// A private PipeWire for tests: started in a runtime folder of its own with
// its session manager and a null sink "zelmor-test-sink", no hardware; the
// user's own sound server (if any) is never reached. A test that cannot
// have one is skipped, saying why.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/audio/pipewire.hpp"

extern char** environ;

namespace ovanti_platform::audio::test_support {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

inline bool on_path(const char* program) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string_view rest(path);
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    if (fs::exists(fs::path(rest.substr(0, colon)) / program)) return true;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}

// Starts a program in a new process group; its pid, or -1.
inline pid_t start(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, &attr, argv.data(), environ) != 0) pid = -1;
  posix_spawnattr_destroy(&attr);
  return pid;
}

inline int run(std::vector<std::string> args) {
  const pid_t pid = start(std::move(args));
  if (pid < 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class PrivatePipeWire : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* p : {"pipewire", "wireplumber", "dbus-run-session", "pw-cli", "pw-cat"}) {
      if (!on_path(p)) GTEST_SKIP() << p << " is not installed (scripts/setup installs it)";
    }
    runtime_ = fs::temp_directory_path() / ("zelmor-pw-" + std::to_string(::getpid()));
    fs::remove_all(runtime_);
    fs::create_directories(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
    // Everything below, and the client in this process, finds only this server.
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    unsetenv("PIPEWIRE_REMOTE");
    unsetenv("PIPEWIRE_RUNTIME_DIR");
    setenv("PIPEWIRE_LOG", (runtime_ / "pw.log").c_str(), 1);
    // WirePlumber needs a session bus, or it stops at once and nothing links.
    daemons_ = start({"dbus-run-session", "--", "sh", "-c",
                      "pipewire 2>>\"$XDG_RUNTIME_DIR/daemon.log\" & sleep 0.5; "
                      "wireplumber 2>>\"$XDG_RUNTIME_DIR/daemon.log\" & wait"});
    if (daemons_ < 0) GTEST_SKIP() << "cannot start dbus-run-session";
    for (int i = 0; i < 400 && !fs::exists(runtime_ / "pipewire-0"); ++i) std::this_thread::sleep_for(50ms);
    if (!fs::exists(runtime_ / "pipewire-0")) GTEST_SKIP() << "the private PipeWire daemon did not start";
    if (run({"pw-cli", "create-node", "adapter",
             "{ factory.name=support.null-audio-sink node.name=zelmor-test-sink node.description=\"Test "
             "Sink\" "
             "media.class=Audio/Sink object.linger=true audio.position=[FL FR] }"}) != 0) {
      GTEST_SKIP() << "pw-cli could not create the null sink";
    }
    auto sys = pipewire_system();
    if (!sys) GTEST_SKIP() << "no connection to the private daemon: " << sys.error().message;
    system_ = *sys;
    // The session manager links streams only once it has seen the sink.
    for (int i = 0; i < 400; ++i) {
      if (find(system_->devices(), "zelmor-test-sink")) break;
      std::this_thread::sleep_for(50ms);
    }
  }

  void TearDown() override {
    system_.reset();
    if (daemons_ > 0) {
      kill(-daemons_, SIGTERM);
      int status;
      waitpid(daemons_, &status, 0);
    }
    std::error_code ignored;
    if (!runtime_.empty()) fs::remove_all(runtime_, ignored);
  }

  fs::path runtime_;
  pid_t daemons_ = -1;
  std::shared_ptr<System> system_;
};

}  // namespace ovanti_platform::audio::test_support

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
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
    // WirePlumber needs a session bus, or it stops at once and nothing
    // links; it also stops when the daemon is not listening yet, so it
    // starts once the daemon's socket is there (at most 20 s).
    daemons_ = start({"dbus-run-session", "--", "sh", "-c",
                      "pipewire 2>>\"$XDG_RUNTIME_DIR/daemon.log\" & "
                      "i=0; while [ ! -S \"$XDG_RUNTIME_DIR/pipewire-0\" ] && [ $i -lt 400 ]; do sleep 0.05; "
                      "i=$((i+1)); done; "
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

// A tone of `amplitude` at 48 kHz, stereo, 16-bit.
inline void write_tone(const fs::path& wav, double hz, double amplitude, int seconds) {
  std::vector<std::int16_t> pcm;
  for (int i = 0; i < 48000 * seconds; ++i) {
    const auto v = static_cast<std::int16_t>(32767 * amplitude * std::sin(2 * M_PI * hz * i / 48000.0));
    pcm.push_back(v);
    pcm.push_back(v);
  }
  std::ofstream f(wav, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  f.write("RIFF", 4);
  u32(36 + static_cast<std::uint32_t>(pcm.size() * 2));
  f.write("WAVEfmt ", 8);
  u32(16), u16(1), u16(2), u32(48000), u32(48000 * 4), u16(4), u16(16);
  f.write("data", 4);
  u32(static_cast<std::uint32_t>(pcm.size() * 2));
  f.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size() * 2));
}

// Ten seconds by the clock, however long each try takes (a try may wait
// for a stream of its own).
template <typename F>
bool within_10s(F f) {
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return f();
}

// Two programs playing into the test sink for 30 s: "pw-cat" (440 Hz at
// 0.5) and the same player copied as "other-player" (660 Hz at 0.25).
// Stopped when released; `skipped` says why they could not start.
struct Players {
  pid_t loud = -1, soft = -1;
  std::string skipped;
  Players() = default;
  Players(const Players&) = delete;
  Players& operator=(const Players&) = delete;
  ~Players() {
    for (pid_t p : {loud, soft}) {
      if (p <= 0) continue;
      kill(p, SIGTERM);
      waitpid(p, nullptr, 0);
    }
  }
};

inline std::unique_ptr<Players> start_players(const fs::path& folder) {
  auto players = std::make_unique<Players>();
  write_tone(folder / "loud.wav", 440, 0.5, 30);
  write_tone(folder / "soft.wav", 660, 0.25, 30);
  const fs::path other = folder / "other-player";
  std::error_code copied;
  fs::copy_file("/usr/bin/pw-cat", other, copied);
  if (copied) {
    players->skipped = "cannot copy pw-cat: " + copied.message();
    return players;
  }
  fs::permissions(other, fs::perms::owner_all);
  players->loud =
      start({"pw-cat", "--playback", "--target", "zelmor-test-sink", (folder / "loud.wav").string()});
  players->soft =
      start({other.string(), "--playback", "--target", "zelmor-test-sink", (folder / "soft.wav").string()});
  if (players->loud <= 0 || players->soft <= 0) players->skipped = "cannot start the players";
  return players;
}

}  // namespace ovanti_platform::audio::test_support

// The PipeWire client against a private sound server that this test starts
// in a runtime folder of its own, with a null sink and no hardware: the
// user's own sound server (if any) is never reached.
#include "platform/audio/pipewire.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/simulated.hpp"

extern char** environ;

namespace ovanti_platform::audio {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool on_path(const char* program) {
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
pid_t start(std::vector<std::string> args) {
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

int run(std::vector<std::string> args) {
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
             "{ factory.name=support.null-audio-sink node.name=zelmor-test-sink node.description=\"Test Sink\" "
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

// What a hub capture heard: its peak after the first stamped block.
struct Heard {
  std::mutex mutex;
  float peak = 0;
  std::uint64_t blocks = 0, stamped = 0, last_stamp = 0;
  bool stamps_ordered = true;
  InputCallback callback() {
    return [this](std::span<const float> s, BlockTime t) {
      std::lock_guard lock(mutex);
      ++blocks;
      if (t.first_frame != 0) {
        ++stamped;
        stamps_ordered = stamps_ordered && t.first_frame > last_stamp;
        last_stamp = t.first_frame;
      }
      for (float v : s) peak = std::max(peak, std::abs(v));
    };
  }
};

// A tone of `amplitude` at 48 kHz, stereo, 16-bit.
void write_tone(const fs::path& wav, double hz, double amplitude, int seconds) {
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

template <typename F>
bool within_10s(F f) {
  for (int i = 0; i < 200; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return f();
}

TEST_F(PrivatePipeWire, ListsTheSinkPlaysIntoItAndRecordsItBackThroughItsMonitor) {
  auto sink = find(system_->devices(), "zelmor-test-sink");
  ASSERT_TRUE(sink) << "the null sink is not listed";
  EXPECT_EQ(sink->name, "Test Sink");
  EXPECT_EQ(sink->outputs, 2);
  EXPECT_EQ(sink->inputs, 0);
  EXPECT_EQ(sink->transport, Transport::Virtual);
  EXPECT_EQ(system_->permission(Direction::Input), Permission::Granted);

  Heard heard;
  auto rec = system_->open_input({.device = "zelmor-test-sink", .monitor = true, .channels = 2, .rate = 48000},
                                  heard.callback(), {});
  ASSERT_TRUE(rec) << rec.error().message;
  std::atomic<std::uint64_t> phase{0}, played{0};
  auto tone = system_->open_output(
      {.device = "zelmor-test-sink", .channels = 2, .rate = 48000},
      [&](std::span<float> s, BlockTime t) {
        for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
          const float v = 0.5f * static_cast<float>(std::sin(2 * M_PI * 1000.0 * phase++ / 48000.0));
          s[i] = s[i + 1] = v;
        }
        if (t.first_frame != 0) ++played;
      },
      {});
  ASSERT_TRUE(tone) << tone.error().message;
  for (int i = 0; i < 400; ++i) {
    {
      std::lock_guard lock(heard.mutex);
      if (heard.peak > 0.4f && heard.stamped > 10) break;
    }
    std::this_thread::sleep_for(50ms);
  }
  tone->reset();
  rec->reset();
  EXPECT_GT(played.load(), 0u) << "the output stream was never stamped";
  std::lock_guard lock(heard.mutex);
  EXPECT_NEAR(heard.peak, 0.5f, 0.05f) << "the tone did not come back through the monitor";
  EXPECT_TRUE(heard.stamps_ordered);
}

TEST_F(PrivatePipeWire, PwCatPlaysIntoAHubCaptureAndUnknownDevicesAreRefused) {
  const fs::path wav = runtime_ / "tone.wav";
  write_tone(wav, 440, 0.5, 1);
  Heard heard;
  auto rec = system_->open_input({.device = "zelmor-test-sink", .monitor = true, .channels = 2}, heard.callback(), {});
  ASSERT_TRUE(rec) << rec.error().message;
  EXPECT_EQ(run({"pw-cat", "--playback", "--target", "zelmor-test-sink", wav.string()}), 0);
  rec->reset();
  {
    std::lock_guard lock(heard.mutex);
    EXPECT_NEAR(heard.peak, 0.5f, 0.05f) << "pw-cat's tone did not reach the hub capture";
    EXPECT_GT(heard.stamped, 0u);
  }
  auto missing = system_->open_input({.device = "no-such-device"}, [](auto, auto) {}, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, Failure::Kind::NotFound);
  EXPECT_EQ(missing.error().message, "no audio device \"no-such-device\"");
}

TEST_F(PrivatePipeWire, TapsHearTheChosenProgramAndNotAnother) {
  write_tone(runtime_ / "loud.wav", 440, 0.5, 30);
  write_tone(runtime_ / "soft.wav", 660, 0.25, 30);
  const pid_t loud =
      start({"pw-cat", "--playback", "--target", "zelmor-test-sink", (runtime_ / "loud.wav").string()});
  const pid_t soft =
      start({"pw-cat", "--playback", "--target", "zelmor-test-sink", (runtime_ / "soft.wav").string()});
  ASSERT_GT(loud, 0);
  ASSERT_GT(soft, 0);
  struct Stop {
    pid_t a, b;
    ~Stop() {
      for (pid_t p : {a, b}) {
        kill(p, SIGTERM);
        waitpid(p, nullptr, 0);
      }
    }
  } stop{loud, soft};
  std::optional<std::uint32_t> a, b;
  ASSERT_TRUE(within_10s([&] {
    a = system_->process_of(loud);
    b = system_->process_of(soft);
    if (!a || !b) return false;
    auto p = system_->process(*a);
    return p && p->running && !p->devices.empty();
  })) << "the players never showed as playing programs";
  const auto p = system_->process(*a);
  EXPECT_EQ(p->pid, loud);
  ASSERT_TRUE(p->path);
  EXPECT_TRUE(p->path->ends_with("pw-cat")) << *p->path;
  EXPECT_EQ(p->devices, std::vector<std::string>{"zelmor-test-sink"});
  const auto devices_before = system_->devices().size();
  const auto programs_before = system_->process_objects().size();

  auto peak_of = [&](TapTarget target) {
    Heard heard;
    auto tap = system_->open_tap({.targets = {std::move(target)}, .clock = "zelmor-test-sink", .channels = 2},
                                 heard.callback(), {});
    EXPECT_TRUE(tap) << tap.error().message;
    if (!tap) return -1.0f;
    // The tap is the hub's own: neither a device nor a program.
    EXPECT_EQ(system_->devices().size(), devices_before);
    EXPECT_EQ(system_->process_objects().size(), programs_before);
    within_10s([&] {
      std::lock_guard lock(heard.mutex);
      return heard.blocks > 200;
    });
    std::lock_guard lock(heard.mutex);
    return heard.peak;
  };
  EXPECT_NEAR(peak_of({TapTarget::Kind::Mixdown, {*a}, {}}), 0.5f, 0.05f);
  EXPECT_NEAR(peak_of({TapTarget::Kind::AllExcept, {*a}, {}}), 0.25f, 0.05f);
  EXPECT_NEAR(peak_of({TapTarget::Kind::Device, {}, "zelmor-test-sink"}), 0.75f, 0.08f);
}

}  // namespace
}  // namespace ovanti_platform::audio

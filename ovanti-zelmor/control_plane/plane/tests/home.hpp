// A store started the way a user's `--config` starts it, in a temporary
// folder of its own: the configuration and this machine's files are read
// from there, and every folder a test adds (vibes, routings, mapping sets)
// lives beside them and goes with the folder.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ovanti-zelmor/setup/config/files.hpp"
#include "ovanti-rt/locked_queue.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "ovanti-zelmor/control_plane/plane/tests/mic_hub.hpp"

namespace zelmor::plane::testing {

inline std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A short mono 16-bit WAV file, a clip a channel can play.
inline void write_wav(const std::filesystem::path& path) {
  constexpr std::uint32_t samples = 800, rate = 8000;
  auto le = [](std::uint32_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return out;
  };
  std::string wav = "RIFF" + le(36 + samples * 2, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) +
                    le(rate, 4) + le(rate * 2, 4) + le(2, 2) + le(16, 2) + "data" + le(samples * 2, 4);
  for (std::uint32_t i = 0; i < samples; ++i) wav += le(i % 40 < 20 ? 0x2000 : 0xE000, 2);
  write(path, wav);
}

// The answer of a call that must succeed, or a failure naming its refusal.
template <class T>
T ok(std::expected<T, ApiError> r) {
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
  return r ? std::move(*r) : T{};
}

inline void ok(std::expected<void, ApiError> r) {
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
}

// The refusal of a call that must be refused.
template <class T>
ApiError refused(std::expected<T, ApiError> r) {
  EXPECT_FALSE(r.has_value());
  return r ? ApiError::failed("") : r.error();
}

// This machine's inputs file with the one channel given (its keys, one a
// line) on the local hub.
inline std::string local_inputs(std::string_view channel) {
  return "format = 1\n\n[[input]]\nname = \"local\"\n\n[[input.channel]]\n" + std::string(channel);
}

// ... with one audio channel, "mic".
inline const std::string kMicInputs =
    local_inputs("name = \"mic\"\nkind = \"audio\"\nsource = \"Built-in Microphone\"\n");

class TempHome {
 public:
  // The configuration starts as `config`; `prefix` names the folder.
  TempHome(std::string_view prefix, const std::string& config)
      : dir(std::filesystem::temp_directory_path() /
            (std::string(prefix) + "-" + std::to_string(::getpid()) + "-" +
             std::to_string(reinterpret_cast<std::uintptr_t>(this)))) {
    std::filesystem::create_directories(dir);
    write(config_path(), config);
  }
  ~TempHome() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  std::filesystem::path config_path() const { return dir / "zelmor.toml"; }

  // What the store starts from, as read from the configuration now; the
  // configuration read goes to `read_config` when one is given.
  StoreInit init(config::Config* read_config = nullptr) const { return user_init(config_path(), read_config); }
  // ... running vibe `vibe` and routing `routing_name`, read from the folders
  // vibes/ and routing/ here; the routing's video mixes are `video_mixes`
  // when any are given.
  StoreInit init_running(const std::string& vibe, const std::string& routing_name,
                         std::vector<routing::MixSlots> video_mixes = {}) const {
    StoreInit i = init();
    i.setup.folder_paths.vibes = dir / "vibes";
    i.setup.folder_paths.routing = dir / "routing";
    auto running = vibes::Library(dir / "vibes").read(vibe);
    EXPECT_TRUE(running) << running.error().to_string();
    if (running) i.setup.vibe = std::move(*running);
    auto opened = routing::read(dir / "routing", routing_name);
    EXPECT_TRUE(opened);
    if (opened) {
      if (!video_mixes.empty()) opened->routing.video_mixes = std::move(video_mixes);
      i.setup.routing = std::move(*opened);
    }
    return i;
  }

  const std::filesystem::path dir;
};

// A temporary home whose store runs on clocks the test steps, with the
// router's commands kept for the test to read.
class ClockedHome : public TempHome {
 public:
  using TempHome::TempHome;

  std::unique_ptr<Store> start(StoreInit init) {
    auto [tx, rx] = ovanti_rt::locked_queue<router::RouterCmd>(4096, nullptr);
    init.router_tx = std::move(tx);
    router_rx = std::move(rx);
    auto made = Store::make(std::move(init));
    made->context().set_clock([this] { return now; });
    made->context().set_hub_clock([this] { return now_us; });
    return made;
  }

  // Steps both clocks, without a tick.
  void pass(std::chrono::milliseconds by) {
    now += by;
    now_us += static_cast<std::uint64_t>(by.count()) * 1000;
  }
  // Steps both clocks and ticks the store.
  void step(Store& s, std::chrono::milliseconds by) {
    pass(by);
    s.tick(now);
  }

  Instant now = Clock::now();
  std::uint64_t now_us = 10'000'000;
  ovanti_rt::Receiver<router::RouterCmd> router_rx;
};

// The running vibe's looks changed by `change`, then installed as a look
// edit installs them (applied, the vibe's records following).
template <class Change>
void change_looks(Store& s, Change&& change) {
  std::vector<zelmor_api::shaders::VideoMix> looks = s.video_setup().looks();
  std::forward<Change>(change)(looks);
  s.video_edits().install_looks(std::move(looks));
}

// Until the worker's answers came back and were taken by the store that
// `exec` (an `Exec`) holds.
template <class E>
void settle(E& exec) {
  for (int i = 0; i < 2000; ++i) {
    auto held = exec.lock();
    held->realised();
    if (held->worker().jobs_out() == 0) return;
    held.lock.unlock();
    ::usleep(2000);
  }
}

}  // namespace zelmor::plane::testing

// The console as its clients feel it, over loopback: the round trip of a
// `call` on "/ws" (median and 99th percentile over 10,000 calls) for a cheap
// read and for a small edit, and how many state patches per second reach 8
// open pages while one client sweeps a fader. Target: a median round trip
// under 1 ms.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/console/page.hpp"
#include "ovanti-base/json.hpp"
#include "ovanti-zelmor/control_plane/plane/plane.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "ovanti-zelmor/setup/config/config.hpp"
#include "ovanti-zelmor/shell/web/websocket.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zelmor;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using bench::await_result;
using bench::open_page;

constexpr int kCalls = 10000;
constexpr int kPages = 8;
constexpr int kSweep = 5000;

struct Figures {
  double median_us;
  double p99_us;
};

Figures round_trips(web::WebSocket& ws, const std::function<std::string(int)>& call) {
  std::vector<double> us;
  us.reserve(kCalls);
  for (int i = 0; i < kCalls; ++i) {
    const std::string text = call(i);
    const auto start = Clock::now();
    if (!ws.send_text(text)) throw std::runtime_error("send failed");
    await_result(ws, i);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[us.size() * 99 / 100]};
}

}  // namespace

int run() {
  const fs::path dir = fs::temp_directory_path() / ("console-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "zelmor.toml") << "[console]\nport = 0\n";
  {
    // One input of eight audio channels, each at unity in `main`: the
    // edits below change a real channel's gain and reach the pages as patches.
    config::Config config;
    config::MixConfig main;
    main.name = "main";
    config::InputConfig local;
    local.name = "local";
    for (int c = 0; c < 8; ++c) {
      config::ChannelConfig channel;
      channel.name = "ch" + std::to_string(c);
      channel.kind = config::InputKind::audio;
      channel.source = "Built-in Microphone";
      local.channel.push_back(channel);
      main.gains[channel.name] = 1.0F;
    }
    config.mix.push_back(main);
    config.input.push_back(local);
    plane::StoreInit init;
    init.sync = plane::Sync::from_config(config);
    init.setup = plane::Setup::from_config(config);
    init.config = config::ConfigFile{dir / "zelmor.toml", std::nullopt, config::Source::CommandLine};
    auto exec = std::make_shared<plane::Exec>(plane::Store::make(std::move(init)));
    auto console = plane::start_plane({0, {}}, exec);
    if (!console) {
      std::fprintf(stderr, "console: %s\n", console.error().to_string().c_str());
      return 1;
    }
    const web::SockAddr at = (*console)->addr();

    web::WebSocket caller = open_page(at);
    auto read = round_trips(caller, [](int i) {
      return fmt::format(R"({{"t":"call","id":{},"method":"changes_since","params":{{"cursor":0}}}})", i);
    });
    std::printf("call round trip, cheap read (changes_since): median %.0f µs, p99 %.0f µs over %d calls\n",
                read.median_us, read.p99_us, kCalls);
    auto edit = round_trips(caller, [](int i) {
      return fmt::format(
          R"({{"t":"call","id":{},"method":"set_mix_gain","params":{{"mix":"main","input":"ch0","gain":{}}}}})",
          i, i % 2 ? 0.5 : 0.25);
    });
    std::printf("call round trip, small edit (set_mix_gain): median %.0f µs, p99 %.0f µs over %d calls\n",
                edit.median_us, edit.p99_us, kCalls);
    std::printf("target: median under 1000 µs: %s\n",
                read.median_us < 1000 && edit.median_us < 1000 ? "met" : "MISSED");

    // Eight pages count the patches they receive while a fader sweeps.
    std::atomic<bool> done{false};
    std::vector<std::atomic<long>> patches(kPages);
    std::vector<std::thread> readers;
    std::vector<web::WebSocket> pages;
    for (int p = 0; p < kPages; ++p) pages.push_back(open_page(at));
    for (int p = 0; p < kPages; ++p) {
      readers.emplace_back([&, p] {
        while (!done.load()) {
          auto got = pages[p].read(50ms);
          if (!got) return;
          if (*got && (*got)->data.find("\"t\":\"state_patch\"") != std::string::npos) ++patches[p];
        }
      });
    }
    std::this_thread::sleep_for(200ms);
    const auto start = Clock::now();
    for (int i = 0; i < kSweep; ++i) {
      const double gain = static_cast<double>(i % 1000) / 1000.0;
      const std::string text = fmt::format(
          R"({{"t":"call","id":{},"method":"set_mix_gain","params":{{"mix":"main","input":"ch1","gain":{}}}}})",
          i, gain);
      if (!caller.send_text(text)) throw std::runtime_error("send failed");
      await_result(caller, i);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::this_thread::sleep_for(300ms);
    done = true;
    for (auto& t : readers) t.join();
    long total = 0, least = patches[0];
    for (auto& p : patches) total += p, least = std::min<long>(least, p);
    std::printf(
        "fader sweep: %d edits in %.2f s; %.0f patches/s delivered to %d pages (%.0f per page), "
        "fewest on one page %ld of %d\n",
        kSweep, seconds, total / seconds, kPages, total / seconds / kPages, least, kSweep);
    for (auto& p : pages) p.close();
    caller.close();
  }
  fs::remove_all(dir);
  return 0;
}

int main() {
  try {
    return run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "console bench: %s\n", e.what());
    return 1;
  }
}

// The controller editor's calls as the console's clients feel them, over
// loopback on "/ws": `list_actions` and `list_controllers` on a hub with 32
// channels, 4 user mixes and 8 plug-in slots of 32 parameters (median of
// 1000 calls each; target under 5 ms), and a 48-row `set_controller_mapping`
// whose file is written before the answer (median of 200; target under
// 10 ms). Each mapping differs from the last, so every call writes its file.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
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

constexpr int kChannels = 32, kUserMixes = 4, kSlots = 8, kParams = 32, kRows = 48;

double median_ms(web::WebSocket& ws, int calls, int first_id, const std::function<std::string(int)>& call) {
  std::vector<double> ms;
  ms.reserve(calls);
  for (int i = 0; i < calls; ++i) {
    const int id = first_id + i;
    const std::string text = call(id);
    const auto start = Clock::now();
    if (!ws.send_text(text)) throw std::runtime_error("send failed");
    (void)await_result(ws, id);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

config::Config setup() {
  config::Config config;
  config::InputConfig local;
  local.name = "local";
  config::MixConfig main;
  main.name = "main";
  for (int c = 0; c < kChannels; ++c) {
    config::ChannelConfig channel;
    channel.name = "ch" + std::to_string(c);
    channel.kind = config::InputKind::audio;
    channel.source = "Interface in " + std::to_string(c + 1);
    local.channel.push_back(channel);
    main.gains[channel.name] = 1.0F;
  }
  config.input.push_back(local);
  config.mix.push_back(main);
  for (int m = 0; m < kUserMixes; ++m) {
    config::MixConfig mix;
    mix.name = "monitor" + std::to_string(m);
    std::vector<std::string> in;
    for (int c = m; c < kChannels; c += 2) in.push_back("local·ch" + std::to_string(c));
    mix.in = in;
    config.mix.push_back(mix);
  }
  return config;
}

std::vector<sync::PluginTarget> slots() {
  std::vector<sync::PluginTarget> out;
  for (int s = 0; s < kSlots; ++s) {
    sync::PluginTarget slot{"slot" + std::to_string(s), "Compressor", static_cast<std::uint64_t>(s + 1), {}};
    for (int p = 0; p < kParams; ++p) {
      zelmor_api::plugins::PluginParam param;
      param.id = static_cast<std::uint32_t>(p);
      param.label = "Param " + std::to_string(p);
      slot.params.push_back(param);
    }
    out.push_back(std::move(slot));
  }
  return out;
}

// 48 rows of the hub's own signals, each on a channel's gain; `turn` moves
// which channel each drives, so that no two calls in a row are the same.
std::string mapping_call(int id, int turn) {
  nlohmann::json rows = nlohmann::json::array();
  for (int r = 0; r < kRows; ++r)
    rows.push_back({{"control", fmt::format("/zelmor/local/knob/k{}", r)},
                    {"action", fmt::format("mix/main/channel/ch{}/gain", (r + turn) % kChannels)}});
  nlohmann::json call{{"t", "call"},
                      {"id", id},
                      {"method", "set_controller_mapping"},
                      {"params", {{"controller", "local"}, {"rows", rows}}}};
  return call.dump();
}

}  // namespace

int run() {
  const fs::path dir = fs::temp_directory_path() / ("controllers-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "zelmor.toml") << "[console]\nport = 0\n";
  {
    const config::Config config = setup();
    plane::StoreInit init;
    init.sync = plane::Sync::from_config(config);
    init.sync.router.plugins = slots();
    init.setup = plane::Setup::from_config(config);
    init.config = config::ConfigFile{dir / "zelmor.toml", std::nullopt, config::Source::CommandLine};
    auto exec = std::make_shared<plane::Exec>(plane::Store::make(std::move(init)));
    auto console = plane::start_plane({0, {}}, exec);
    if (!console) {
      std::fprintf(stderr, "console: %s\n", console.error().to_string().c_str());
      return 1;
    }
    web::WebSocket caller = open_page((*console)->addr());

    if (!caller.send_text(R"({"t":"call","id":0,"method":"list_actions","params":{}})"))
      throw std::runtime_error("send failed");
    const std::size_t actions = await_result(caller, 0)["ok"]["actions"].size();
    const double listed = median_ms(caller, 1000, 1, [](int id) {
      return fmt::format(R"({{"t":"call","id":{},"method":"list_actions","params":{{}}}})", id);
    });
    std::printf("list_actions over the console (%zu actions): median %.3f ms (target 5 ms)\n", actions,
                listed);
    const double controllers = median_ms(caller, 1000, 2000, [](int id) {
      return fmt::format(R"({{"t":"call","id":{},"method":"list_controllers","params":{{}}}})", id);
    });
    std::printf("list_controllers over the console: median %.3f ms (target 5 ms)\n", controllers);
    const double mapped = median_ms(caller, 200, 4000, [](int id) { return mapping_call(id, id); });
    std::printf("set_controller_mapping of %d rows with its file written: median %.3f ms (target 10 ms)\n",
                kRows, mapped);
    if (!fs::exists(dir / "mappings" / "default" / "local.toml"))
      throw std::runtime_error("no mapping file written");
    std::printf("targets: %s\n", listed < 5 && controllers < 5 && mapped < 10 ? "met" : "MISSED");
    caller.close();
  }
  fs::remove_all(dir);
  return 0;
}

int main() {
  try {
    return run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "controllers bench: %s\n", e.what());
    return 1;
  }
}

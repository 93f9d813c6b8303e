// Plug-in slots as a console client feels them, over loopback: the round
// trip of `plugin_set_param` (median over 2,000 calls; target under 5 ms),
// and `plugin_load` of a gain until its slot reads `ready` in the state
// (median over 100 loads, each unloaded after; target under 50 ms). The
// plug-in is an in-process gain on the real plug-ins' thread.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "halvo-host/replica.hpp"
#include "ovanti-base/json.hpp"
#include "ovanti-zelmor/control_plane/plane/plane.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "ovanti-zelmor/audio/plugins/halvo.hpp"
#include "ovanti-zelmor/audio/plugins/tests/fake_plugin.hpp"
#include "ovanti-zelmor/audio/plugins/worker.hpp"
#include "ovanti-zelmor/setup/config/config.hpp"
#include "bench/console/page.hpp"
#include "ovanti-zelmor/shell/web/websocket.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zelmor;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kSets = 2000;
constexpr int kLoads = 100;

using zelmor::bench::await_result;
using zelmor::bench::open_page;

nlohmann::json call(web::WebSocket& ws, int id, std::string_view method, const nlohmann::json& params) {
  const nlohmann::json text = {{"t", "call"}, {"id", id}, {"method", method}, {"params", params}};
  if (!ws.send_text(text.dump())) throw std::runtime_error("send failed");
  return await_result(ws, id);
}

double median(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  return us[us.size() / 2];
}

bool ready_in_state(web::WebSocket& ws, int id, const std::string& slot) {
  const nlohmann::json answer = call(ws, id, "get_state", nlohmann::json::object());
  for (const auto& p : answer["ok"].value("plugins", nlohmann::json::array()))
    if (p.value("name", "") == slot && p.value("status", "") == "ready") return true;
  return false;
}

}  // namespace

int run() {
  const fs::path dir = fs::temp_directory_path() / ("plugin-ops-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "zelmor.toml") << "[console]\nport = 0\n";
  {
    config::Config config;
    config::MixConfig main;
    main.name = "main";
    config.mix.push_back(main);
    plane::StoreInit init;
    init.sync = plane::Sync::from_config(config);
    init.setup = plane::Setup::from_config(config);
    init.config = config::ConfigFile{dir / "zelmor.toml", std::nullopt, config::Source::CommandLine};
    auto store = plane::Store::make(std::move(init));
    auto record = std::make_shared<fake::Record>();
    auto host = plugins::spawn_in(nullptr, false, fake::built_in(record));
    if (!host) throw std::runtime_error(host.error().to_string());
    store->host_plugins(plugins::Hosting{*host, nullptr, 2, 256, 48000});
    auto exec = std::make_shared<plane::Exec>(std::move(store));
    auto console = plane::start_plane({0, {}}, exec);
    if (!console) throw std::runtime_error(console.error().to_string());
    web::WebSocket ws = open_page((*console)->addr());
    int id = 0;

    // Loads: the answer, then the state until the slot reads ready.
    std::vector<double> loads;
    for (int i = 0; i < kLoads; ++i) {
      const auto start = Clock::now();
      const auto loaded = call(ws, ++id, "plugin_load", {{"mix", "main"}, {"path", fake::kPath}, {"slot", "fx"}});
      while (!ready_in_state(ws, ++id, "fx")) {
        if (Clock::now() - start > 10s) throw std::runtime_error("the slot never read ready: " + loaded.dump());
      }
      loads.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      (void)call(ws, ++id, "plugin_unload", {{"slot", "fx"}});
    }

    (void)call(ws, ++id, "plugin_load", {{"mix", "main"}, {"path", fake::kPath}, {"slot", "fx"}});
    std::vector<double> sets;
    for (int i = 0; i < kSets; ++i) {
      const auto start = Clock::now();
      (void)call(ws, ++id, "plugin_set_param", {{"slot", "fx"}, {"param", 1}, {"value", i % 2 ? 0.25 : 0.75}});
      sets.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    const double load_ms = median(loads), set_ms = median(sets);
    std::printf("plugin_load until ready in the state: median %.2f ms over %d loads (target under 50 ms: %s)\n",
                load_ms, kLoads, load_ms < 50 ? "met" : "MISSED");
    std::printf("plugin_set_param round trip: median %.3f ms over %d calls (target under 5 ms: %s)\n", set_ms,
                kSets, set_ms < 5 ? "met" : "MISSED");
    ws.close();
  }
  fs::remove_all(dir);
  return 0;
}

int main() {
  try {
    return run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "plugin ops bench: %s\n", e.what());
    return 1;
  }
}

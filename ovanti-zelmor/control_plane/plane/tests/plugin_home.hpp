// The store with a plug-in service of the test's own: a host that loads a
// gain, gives and takes states and can be held to stand for a plug-in slow
// to start or to save, and a home whose store hosts it.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "ovanti-mix/chain.hpp"
#include "ovanti-zelmor/audio/plugins/service.hpp"
#include "ovanti-zelmor/control_plane/plane/tests/setup_ops.hpp"

namespace zelmor::plane::plugins_test {

using namespace setup_ops;
namespace zp = zelmor_api::plugins;

struct TestHost final : plugins::PluginHost {
  plugins::Listener listener;
  int loads = 0;
  std::vector<plugins::TransportState> told;
  // A plug-in without state, and what the last load was handed.
  bool stateless = false;
  plugins::LoadRequest last;
  ovanti_base::Result<zp::PluginList> scan(bool) override {
    zp::PluginList list;
    list.plugins.push_back({zp::PluginFormat::clap, "org.test.gain", "Gain", {}, "/test/gain.clap"});
    return list;
  }
  // While held, a load and a state save wait, as a plug-in slow to start
  // or to save keeps its thread; `waiting` counts those that wait now.
  std::atomic<bool> hold = false;
  std::atomic<int> waiting = 0;
  void wait_while_held() {
    ++waiting;
    for (int n = 0; hold && n < 20'000; ++n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    --waiting;
  }
  ovanti_base::Result<plugins::Loaded> load(plugins::LoadRequest request) override {
    wait_while_held();
    ++loads;
    last = request;
    plugins::Loaded l;
    if (stateless) l.stateless = "plugin does not support state";
    l.info = request.plugin;
    l.info.name = "Gain";
    l.params = {zp::PluginParam{1, "Gain", 0, 2, 1, 0.5, "1.00", false}};
    l.insert = std::make_unique<ovanti_mix::FixtureInsert>(static_cast<std::uint64_t>(loads), 1.0f);
    l.inlet = [](std::uint32_t, double) { return true; };
    l.latency = 64;
    return l;
  }
  ovanti_base::Result<std::vector<zp::PluginParam>> params(std::string_view) override { return {}; }
  // While held, a printed value waits (as a slow plug-in keeps its thread);
  // the values asked for, in order.
  std::atomic<bool> hold_texts = false;
  std::mutex asked_mutex;
  std::vector<double> asked;
  std::optional<std::string> text(std::string_view, std::uint32_t, double value) override {
    {
      std::lock_guard lock(asked_mutex);
      asked.push_back(value);
    }
    for (int n = 0; hold_texts && n < 10'000; ++n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return std::to_string(value);
  }
  // The state it gives, how often it was asked, and whether it fails to.
  std::vector<std::uint8_t> bytes{1, 2, 3};
  std::atomic<int> saves = 0;
  std::atomic<bool> fail_save = false;
  ovanti_base::Result<std::vector<std::uint8_t>> save_state(std::string_view) override {
    wait_while_held();
    ++saves;
    if (stateless) return ovanti_base::fail("plugin does not support state");
    if (fail_save) return ovanti_base::fail("busy");
    return bytes;
  }
  // The states loaded into a running instance, and whether loading fails.
  std::vector<std::vector<std::uint8_t>> given;
  bool fail_load = false;
  ovanti_base::Result<void> load_state(std::string_view, std::vector<std::uint8_t> state) override {
    wait_while_held();
    if (fail_load) return ovanti_base::fail("the plugin refused it");
    given.push_back(std::move(state));
    return {};
  }
  std::vector<std::string> unloaded;
  void unload(std::string_view slot) override { unloaded.emplace_back(slot); }
  // Each rename asked, as (from, to).
  std::vector<std::pair<std::string, std::string>> renamed;
  void rename(std::string_view from, std::string_view to) override { renamed.emplace_back(from, to); }
  void transport(plugins::TransportState state) override { told.push_back(state); }
  ovanti_base::Result<void> editor(std::string_view, bool) override { return ovanti_base::fail("no window"); }
  void listen(plugins::Listener l) override { listener = std::move(l); }
};

struct PluginHome : Home {
  ovanti_rt::Receiver<router::RouterCmd> rx;
  std::unique_ptr<Exec> exec;
  Store* s = nullptr;
  std::shared_ptr<TestHost> host = std::make_shared<TestHost>();

  PluginHome() {
    auto [tx, r] = ovanti_rt::locked_queue<router::RouterCmd>(4096, nullptr);
    rx = std::move(r);
    exec = std::make_unique<Exec>(store_with_routing(std::move(tx)));
    s = &exec->lock().store;
    s->host_plugins(plugins::Hosting{host, nullptr, 2, 256, 48000});
  }
  void gain_on_main() {
    zelmor_api::ZelmorApiPluginLoadParams on_main;
    on_main.mix = "main";
    on_main.id = "org.test.gain";
    (void)load(on_main);
  }
  // The plane's turn over what the plug-ins said.
  void hear(std::vector<plugins::Heard> news, const std::string& slot = "main") {
    host->listener(slot, std::move(news));
    exec->plugin_heard();
  }
  zp::PluginSlot load(zelmor_api::ZelmorApiPluginLoadParams p) {
    auto slot = s->plugin_load(p);
    EXPECT_TRUE(slot) << slot.error().message;
    return slot ? *slot : zp::PluginSlot{};
  }
  std::vector<router::command::Param> params_sent() {
    std::vector<router::command::Param> out;
    while (auto cmd = rx.try_recv())
      if (auto* p = std::get_if<router::command::Param>(&*cmd)) out.push_back(*p);
    return out;
  }
  const zp::PluginSlot& slot(std::size_t i) { return s->state().plugins.at(i); }
};

}  // namespace zelmor::plane::plugins_test

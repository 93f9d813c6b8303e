// The home the store's setup operations are tested in: a configuration
// from `--config` in a folder of its own with this machine's inputs file
// beside it, and the builders of the calls' parameter records.
#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovanti-rt/locked_queue.hpp"
#include "ovanti-zelmor/control_plane/plane/exec.hpp"
#include "ovanti-zelmor/control_plane/plane/tests/home.hpp"
#include "ovanti-zelmor/control_plane/plane/tests/mic_hub.hpp"
#include "ovanti-zelmor/setup/routing/routing.hpp"

namespace zelmor::plane::setup_ops {

namespace fs = std::filesystem;
namespace st = zelmor_api::state;
using K = ovanti_api::ApiErrorKind;
using testing::ok;
using testing::read;
using testing::refused;
using testing::write;
using testing::write_wav;
using zelmor_api::ZelmorApiAddDestinationParams;
using zelmor_api::ZelmorApiAddInputParams;
using zelmor_api::ZelmorApiUpdateDestinationParams;
using zelmor_api::ZelmorApiUpdateInputParams;

inline constexpr const char* kInputs =
    "# this machine's inputs\n"
    "format = 1\n"
    "\n"
    "[[input]]\n"
    "name = \"local\"\n"
    "\n"
    "# the mic, by hand\n"
    "[[input.channel]]\n"
    "name = \"mic\"\n"
    "kind = \"audio\"\n"
    "source = \"Built-in Microphone\"   # the laptop's\n";

// A configuration from `--config` in a folder of its own, with this
// machine's inputs file beside it (the outputs file is still the shipped one).
struct Home : testing::TempHome {
  explicit Home(const std::string& inputs_extra = "") : TempHome("ops-setup", "# the hub\n[osc]\nlisten_port = 9000\n") {
    write(inputs_path(), std::string(kInputs) + inputs_extra);
  }
  fs::path inputs_path() const { return dir / "inputs" / "default.toml"; }
  fs::path outputs_path() const { return dir / "outputs" / "default.toml"; }

  // The running routing's file, in the routing folder beside the configuration.
  fs::path routing_path() const { return dir / "routing" / "default" / "routing.toml"; }

  std::unique_ptr<Store> store(ovanti_rt::Sender<router::RouterCmd> router_tx = {}) const {
    return started(this->init(), std::move(router_tx));
  }

  // The store with the routing folder beside the configuration, its routing
  // laid over the configuration as the hub starts it.
  std::unique_ptr<Store> store_with_routing(ovanti_rt::Sender<router::RouterCmd> router_tx = {}) const {
    config::Config config;
    StoreInit init = this->init(&config);
    auto routing = routing::start(config, dir / "routing", nullptr);
    auto parts = std::move(init.setup.parts);
    init.sync = Sync::from_config(config);
    init.setup = Setup::from_config(config);
    init.setup.parts = std::move(parts);
    init.setup.routing = std::move(routing);
    init.setup.folder_paths.routing = dir / "routing";
    return started(std::move(init), std::move(router_tx));
  }

 private:
  static std::unique_ptr<Store> started(StoreInit init, ovanti_rt::Sender<router::RouterCmd> router_tx) {
    init.router_tx = std::move(router_tx);
    auto made = Store::make(std::move(init));
    made->dests().set_names_this_machine(
        [](std::string_view host) { return host == "localhost" || host == "127.0.0.1"; });
    return made;
  }
};

inline st::Target osc_at(std::string host, std::uint16_t port) {
  st::Target t;
  t.host = std::move(host);
  t.port = port;
  return t;
}

// A record with the fields a test sets.
template <class T, class F>
T with(T value, F set) {
  set(value);
  return value;
}

inline ZelmorApiAddDestinationParams dest(std::string name, st::Target target) {
  return with(ZelmorApiAddDestinationParams{}, [&](auto& p) {
    p.name = std::move(name);
    p.target = std::move(target);
  });
}

template <class F>
ZelmorApiUpdateDestinationParams dest_change(std::string name, F set) {
  ZelmorApiUpdateDestinationParams c;
  c.name = std::move(name);
  return with(std::move(c), set);
}

inline ZelmorApiAddInputParams input(std::string name, st::InputKind kind) {
  return with(ZelmorApiAddInputParams{}, [&](auto& p) {
    p.name = std::move(name);
    p.kind = kind;
  });
}

template <class F>
ZelmorApiAddInputParams input_with(std::string name, st::InputKind kind, F set) {
  return with(input(std::move(name), kind), set);
}

template <class F>
ZelmorApiUpdateInputParams channel_change(std::string name, F set) {
  ZelmorApiUpdateInputParams c;
  c.input = std::move(name);
  return with(std::move(c), set);
}

inline dest_table::DeviceInfo phone(std::uint16_t rtp_port = 0) {
  dest_table::DeviceInfo d;
  d.name = "phone";
  d.rules = {"/zelmor/"};
  d.addr = dest_table::SockAddr{ovanti_platform::host::IpAddr::v4(10, 0, 0, 7), 9100};
  d.rtp_port = rtp_port;
  return d;
}

struct Refusal {
  ApiError error;
  K kind;
  std::string message;
};

inline void expect_all(const std::vector<Refusal>& rows) {
  for (const Refusal& row : rows) {
    EXPECT_EQ(row.error.message, row.message);
    EXPECT_EQ(row.error.kind, row.kind) << row.message;
  }
}

// The store's clock stepped by hand while it lives; the real clock again
// after (the store outlives it, and may read its clock at any call).
struct Stepped {
  Instant now = Clock::now();
  explicit Stepped(Store& store) : store_(store) {
    store.context().set_clock([this] { return now; });
  }
  ~Stepped() {
    store_.context().set_clock([] { return Clock::now(); });
  }
  Stepped(const Stepped&) = delete;
  Stepped& operator=(const Stepped&) = delete;
  void after(std::chrono::milliseconds ms) {
    now += ms;
    store_.tick(now);
  }
  Store& store_;
};

}  // namespace zelmor::plane::setup_ops

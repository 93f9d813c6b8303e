// A running router fed the way start-up feeds it: every generator's signals
// on one channel, which the router drains when it wakes. For benchmarks
// that time a signal from its generator to a destination.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ovanti-zelmor/live/router/loop/hub.hpp"
#include "ovanti-zelmor/osc/shared_io/generator.hpp"
#include "platform/host/host.hpp"

namespace zelmor_testing {

struct GeneratedHub {
  // The generators' end of the channel.
  zelmor::shared_io::Sender signals;
  // The router's options, on 127.0.0.1 with a simulated host; a caller adds
  // its own before spawning.
  zelmor::router::HubOptions options;
};

inline GeneratedHub generated_hub() {
  auto wake = std::make_shared<ovanti_rt::Parker>();
  auto [tx, rx] = zelmor::shared_io::signal_channel(wake);
  auto signals = std::make_shared<zelmor::shared_io::Receiver>(std::move(rx));
  GeneratedHub out{std::move(tx), {}};
  out.options.bind_host = "127.0.0.1";
  out.options.host = std::make_shared<ovanti_platform::host::SimulatedHost>();
  out.options.wake = wake;
  out.options.generated = [signals](std::vector<zelmor::router::Generated>& into) {
    while (auto g = signals->try_recv())
      into.push_back({g->host_ns.value_or(0), std::move(g->message), std::move(g->source)});
  };
  return out;
}

// A configuration whose OSC port is free and whose one destination `name`
// takes `subscribe` at 127.0.0.1:`port`.
inline zelmor::config::Config one_destination(std::string name, std::uint16_t port, std::string subscribe) {
  zelmor::config::Config config;
  config.osc.listen_port = 0;
  zelmor::config::DestConfig dest;
  dest.name = std::move(name);
  dest.host = "127.0.0.1";
  dest.port = port;
  dest.subscribe = {std::move(subscribe)};
  config.dest.push_back(std::move(dest));
  return config;
}

// The router spawned, or the program ended with its error.
inline zelmor::router::Hub spawn_or_exit(zelmor::config::Config config, zelmor::router::HubOptions options) {
  auto hub = zelmor::router::Hub::spawn(std::move(config), true, std::move(options));
  if (!hub) {
    std::fprintf(stderr, "hub: %s\n", hub.error().to_string().c_str());
    std::exit(1);
  }
  return std::move(*hub);
}

}  // namespace zelmor_testing

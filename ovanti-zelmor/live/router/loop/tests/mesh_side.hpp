// One hub's router turned by the caller's thread, with the hub's mesh: for
// the router's mesh tests and the benchmark of signals between two hubs.
#pragma once

#include <functional>
#include <memory>

#include "ovanti-zelmor/live/router/loop/hub.hpp"
#include "ovanti-zelmor/mesh/service/mesh.hpp"
#include "tests/support/udp.hpp"

namespace zelmor::router::testing {

struct MeshSide {
  std::shared_ptr<ovanti_rt::Parker> wake = std::make_shared<ovanti_rt::Parker>();
  std::pair<ovanti_rt::Sender<osc_in::Inbound>, ovanti_rt::Receiver<osc_in::Inbound>> inbound =
      ovanti_rt::locked_queue<osc_in::Inbound>(1024, wake);
  std::pair<ovanti_rt::Sender<osc_in::Tagged>, ovanti_rt::Receiver<osc_in::Tagged>> tagged =
      ovanti_rt::locked_queue<osc_in::Tagged>(1024, wake);
  // Stands for the hub's own bound port, never sent to.
  zelmor_testing::LoopbackUdp own_port;
  std::shared_ptr<mesh::Mesh> mesh = std::make_shared<mesh::Mesh>();
  std::unique_ptr<Loop> loop;
  // Fills what a caller adds to the setup.
  std::function<void(Setup&)> adjust;

  ovanti_base::Result<void> make(config::Config config) {
    Setup s;
    s.config = std::move(config);
    s.host = std::make_shared<ovanti_platform::host::SimulatedHost>();
    s.wake = wake;
    s.inbound = std::move(inbound.second);
    s.tagged = std::move(tagged.second);
    s.listen_port = own_port.port;
    s.send_host = "127.0.0.1";
    s.mesh = mesh;
    if (adjust) adjust(s);
    auto made = Loop::make(std::move(s));
    if (!made) return std::unexpected(made.error());
    loop = std::move(*made);
    return {};
  }
};

}  // namespace zelmor::router::testing

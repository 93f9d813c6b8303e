// Two hubs' signal wires linked on the in-memory transport, their sessions
// on a clock the caller steps, B wanting A's signals: for the wire's tests
// and the signals benchmark.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ovanti-time/host_time.hpp"
#include "ovanti-zelmor/mesh/service/signals.hpp"
#include "zelmor-mesh/memory.hpp"
#include "zelmor-mesh/session.hpp"

namespace zelmor::mesh::testing {

struct StepClock final : ovanti_time::Clock {
  std::atomic<std::uint64_t> t{10'000'000'000};
  ovanti_time::HostTime now() const override { return {t.load()}; }
};

struct WireEnd {
  zelmor_mesh::HubKey key = zelmor_mesh::HubKey::generate();
  std::shared_ptr<zelmor_mesh::memory::MemoryEndpoint> endpoint;
  std::unique_ptr<zelmor_mesh::session::Session> session;
  signals::Wire wire{"signals"};
  std::vector<zelmor_mesh::session::Peer> peers;
  zelmor_mesh::PeerId id() const { return key.id(); }
  // Reads the session's peers and follows them, as a tick does.
  void follow(const std::map<std::string, std::vector<std::uint8_t>, std::less<>>& latest) {
    session->peers(peers);
    wire.follow(*session, peers, latest, 0);
  }
  void poll() {
    session->poll([this](const zelmor_mesh::session::ReceivedUnit& unit) { (void)wire.take(unit); });
  }
};

struct WirePair {
  std::shared_ptr<zelmor_mesh::memory::Network> network = zelmor_mesh::memory::Network::make();
  std::shared_ptr<StepClock> clock = std::make_shared<StepClock>();
  WireEnd a, b;
  std::map<std::string, std::vector<std::uint8_t>, std::less<>> latest;

  // Polls both ends every millisecond (real time) until the condition
  // holds, for at most 5 s.
  template <typename Condition>
  bool settle(Condition condition) {
    for (int i = 0; i < 5000; ++i) {
      a.poll();
      b.poll();
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  // A dials B, B gives its wish; true once A's wire publishes its stream.
  bool link(std::vector<std::string> wants) {
    make(a, "Hub A");
    make(b, "Hub B");
    if (!b.endpoint->admit(*a.endpoint->invite("jam")) || !a.endpoint->admit(*b.endpoint->invite("jam")))
      return false;
    auto dialled = a.endpoint->connect(b.id());
    if (!dialled) return false;
    a.session->added(std::move(*dialled), false);
    b.session->set_wants(std::move(wants));
    return settle([&] {
      a.follow(latest);
      return a.wire.published().has_value();
    });
  }

 private:
  void make(WireEnd& end, const char* name) {
    end.endpoint = zelmor_mesh::memory::MemoryEndpoint::make(network, end.key, name);
    end.session =
        std::make_unique<zelmor_mesh::session::Session>(end.endpoint, clock, ovanti_time::timeline::Timeline());
    end.session->sign_with(end.key);
  }
};

}  // namespace zelmor::mesh::testing

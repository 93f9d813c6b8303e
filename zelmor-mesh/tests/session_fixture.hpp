// What the session tests share: a stepped clock, hubs on an in-memory
// network with the units their polls handed over, a bare raw end of a link
// to say anything to a session, and the mesh that makes them and settles
// them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "zelmor-mesh/memory.hpp"
#include "zelmor-mesh/session.hpp"
#include "zelmor-mesh/signals.hpp"

namespace zelmor_mesh::session::test_support {

using Bytes = std::vector<std::uint8_t>;
using memory::MemoryEndpoint;
using memory::Network;
constexpr std::uint64_t kMs = 1'000'000;

// A session's rows as a test reads them, filled by its in-place calls.
inline std::vector<Peer> peers_of(const Session& session) {
  std::vector<Peer> rows;
  session.peers(rows);
  return rows;
}
inline std::vector<Kept> kept_of(const Session& session) {
  std::vector<Kept> rows;
  session.kept(rows);
  return rows;
}
inline std::vector<Lost> lost_of(const Session& session) {
  std::vector<Lost> rows;
  session.lost(rows);
  return rows;
}
inline std::optional<band::BandStatus> band_of(const Session& session) {
  std::optional<band::BandStatus> status;
  session.band(status);
  return status;
}

struct StepClock final : ovanti_time::Clock {
  std::atomic<std::uint64_t> t{10'000 * kMs};
  ovanti_time::HostTime now() const override { return {t.load()}; }
  void step(std::uint64_t ns) { t += ns; }
};

// A unit as the poll handed it, kept past the call.
struct Got {
  PeerId peer;
  UnitHeader header;
  Bytes payload;
  std::optional<stream::StreamDesc> description;
  std::uint8_t medium = 0;
};

struct Hub {
  HubKey key = HubKey::generate();
  std::shared_ptr<MemoryEndpoint> endpoint;
  std::unique_ptr<Session> session;
  std::vector<Got> units;

  PeerId id() const { return key.id(); }
  void poll() {
    session->poll([this](const ReceivedUnit& unit) {
      units.push_back({unit.peer,
                       unit.header,
                       {unit.payload.begin(), unit.payload.end()},
                       unit.description ? std::optional(*unit.description) : std::nullopt,
                       unit.medium});
    });
  }
};

// A bare end of a link, to say to a session whatever a test wants.
struct Raw {
  HubKey key = HubKey::generate();
  std::shared_ptr<MemoryEndpoint> endpoint;
  std::unique_ptr<Link> link;

  PeerId id() const { return key.id(); }
  std::vector<Bytes> controls() {
    std::vector<Bytes> out;
    while (true) {
      auto got = link->try_recv_control();
      if (!got || !*got) return out;
      out.push_back(std::move(**got));
    }
  }
  bool closed() {
    while (true) {
      auto got = link->try_recv_control();
      if (!got) return true;
      if (!*got) return false;
    }
  }
  void send(const Bytes& bytes) { ASSERT_TRUE(link->send_control(bytes)); }
  void datagram(Medium medium, std::span<const std::uint8_t> bytes) {
    ASSERT_TRUE(link->send_datagram(medium, bytes));
  }
};

inline Bytes unit(std::uint16_t stream, std::uint32_t count, std::size_t payload = 4) {
  Bytes bytes(kHeaderBytes + payload, 0xAB);
  UnitHeader{1000, 2.0, count, stream, 1, 1, 0}.write(
      std::span<std::uint8_t, kHeaderBytes>(bytes.data(), 24));
  return bytes;
}

struct Mesh {
  std::shared_ptr<Network> network = Network::make();
  std::shared_ptr<StepClock> clock = std::make_shared<StepClock>();

  std::unique_ptr<Hub> hub(std::string name, std::optional<HubKey> key = std::nullopt) {
    auto hub = std::make_unique<Hub>();
    if (key) hub->key = *key;
    hub->endpoint = MemoryEndpoint::make(network, hub->key, std::move(name));
    hub->session = std::make_unique<Session>(hub->endpoint, clock, Timeline());
    hub->session->sign_with(hub->key);
    return hub;
  }
  // Each may dial the other.
  static void admit(Hub& a, Hub& b) {
    ASSERT_TRUE(b.endpoint->admit(*a.endpoint->invite("jam")));
    ASSERT_TRUE(a.endpoint->admit(*b.endpoint->invite("jam")));
  }
  // A raw peer linked into the hub's session.
  std::unique_ptr<Raw> raw(Hub& hub, std::optional<HubKey> key = std::nullopt) {
    auto raw = std::make_unique<Raw>();
    if (key) raw->key = *key;
    raw->endpoint = MemoryEndpoint::make(network, raw->key, "Raw");
    hub.endpoint->admit_peer(raw->id());
    auto link = raw->endpoint->connect(hub.id());
    EXPECT_TRUE(link) << link.error().debug();
    raw->link = std::move(*link);
    hub.poll();
    EXPECT_TRUE(hub.session->linked(raw->id()));
    return raw;
  }
  // Polls until the condition holds, for at most thirty seconds of real time
  // (dial threads answer in their own time).
  template <typename Condition>
  static bool settle(Condition condition, std::initializer_list<Hub*> hubs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      for (Hub* hub : hubs) hub->poll();
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
};

inline stream::StreamDesc audio(std::uint16_t id, const PeerId& origin) {
  return stream::StreamDesc::audio(id, 2, 48'000, 2, origin, "mix");
}

inline std::uint8_t kind_of(const Bytes& message) {
  return message.size() > 1 ? message[1] : 0;
}

}  // namespace zelmor_mesh::session::test_support

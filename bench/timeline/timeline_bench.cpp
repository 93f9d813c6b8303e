// The shared timeline's costs on the mesh thread: `place` of the followed
// hub's 16-segment map as it arrives again (the continuity test, laying the
// entries and the broadcast to one other peer), and one `LinkBridge::poll`
// of a following hub whose local session is already on the band.
#include <benchmark/benchmark.h>

#include "zelmor-mesh/link_bridge.hpp"
#include "zelmor-mesh/memory.hpp"
#include "zelmor-mesh/session.hpp"

namespace {

using namespace zelmor_mesh;
using namespace zelmor_mesh::session;

constexpr std::uint64_t kStart = 1'000'000'000'000;

struct StillClock final : ovanti_time::Clock {
  std::uint64_t t = kStart;
  ovanti_time::HostTime now() const override { return {t}; }
};

// A link that takes every send and brings nothing.
class QuietLink final : public Link {
 public:
  explicit QuietLink(PeerId peer) : peer_(peer) {}
  PeerId peer() const override { return peer_; }
  std::string name() const override { return "bench"; }
  Path path() const override { return Path::Memory; }
  std::size_t max_datagram() const override { return kQuicDatagram; }
  std::expected<void, MeshError> send_datagram(Medium, std::span<const std::uint8_t> bytes) override {
    benchmark::DoNotOptimize(bytes.data());
    return {};
  }
  std::expected<std::optional<std::pair<Medium, std::size_t>>, MeshError> try_recv_datagram(
      std::span<std::uint8_t>) override {
    return std::nullopt;
  }
  std::expected<void, MeshError> send_control(std::span<const std::uint8_t> bytes) override {
    benchmark::DoNotOptimize(bytes.data());
    return {};
  }
  std::expected<std::optional<std::vector<std::uint8_t>>, MeshError> try_recv_control() override {
    return std::nullopt;
  }

 private:
  PeerId peer_;
};

// A hub following a leader, with one more peer to pass the map on to.
struct Follower {
  std::shared_ptr<StillClock> clock = std::make_shared<StillClock>();
  Session session{memory::MemoryEndpoint::make(memory::Network::make(), HubKey::generate(), "bench"), clock,
                  Timeline({{kStart}, 0, 120, true}, 4)};
  PeerId leader = HubKey::generate().id();
  TempoMap map;

  Follower() {
    session.added(std::make_unique<QuietLink>(leader), false);
    session.added(std::make_unique<QuietLink>(HubKey::generate().id()), false);
    session.ask_join(leader);
    // Sixteen tempo steps a bar apart, from now on.
    double beat = 0;
    std::int64_t mesh = static_cast<std::int64_t>(kStart);
    for (int i = 0; i < 16; ++i) {
      const double tempo = 100 + 5 * i;
      map.segments.push_back({mesh, 0, beat, tempo, true});
      beat += 4;
      mesh += static_cast<std::int64_t>(4 * 60'000'000'000.0 / tempo);
    }
    session.place(map, false);
  }
};

void BM_PlaceSixteen(benchmark::State& state) {
  Follower f;
  for (auto _ : state) {
    f.session.place(f.map, false);
    benchmark::DoNotOptimize(f.session.timeline().revision);
  }
  state.counters["segments"] = static_cast<double>(f.session.timeline().segments.size());
}
BENCHMARK(BM_PlaceSixteen)->Unit(benchmark::kMicrosecond);

// The hub's own beat as the bridge sees it: on the band once committed.
struct OwnBeat final : bridge::LocalLink {
  bridge::LinkLine current = bridge::LinkLine::of(500'000, 0, 1, kStart, 4, 0, bridge::kPlaying);
  std::optional<bridge::LinkLine> line() const override { return current; }
  void commit(std::uint64_t host, double tempo, double beat, double) override {
    current = bridge::LinkLine::of(static_cast<std::int64_t>(60'000'000.0 / tempo), 0, current.origin + 1, host, 4,
                                   beat, current.playing);
    current.tempo = tempo;
  }
  void set_playing(bool playing, std::uint64_t) override {
    current.playing = playing ? bridge::kPlaying : bridge::kStopped;
  }
};

void BM_BridgePoll(benchmark::State& state) {
  Follower f;
  OwnBeat local;
  bridge::LinkBridge bridge;
  (void)bridge.poll(f.clock->t, f.session, local);
  for (auto _ : state) {
    f.clock->t += 1'000'000;
    benchmark::DoNotOptimize(bridge.poll(f.clock->t, f.session, local));
  }
  state.counters["commits"] = static_cast<double>(bridge.commits());
}
BENCHMARK(BM_BridgePoll);

}  // namespace

BENCHMARK_MAIN();

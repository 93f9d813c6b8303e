// Mesh audio between hubs. `BM_L16Encode` and `BM_L16Decode`: one stereo
// unit as large as the mesh sends (1100 bytes). `BM_Inbound44k1` is one
// stereo unit from a 44.1 kHz sender heard into a 48 kHz hub (decode, fade,
// rate conversion, the remote tape's writer): `rt_share` is its time as a
// share of the unit's own length. `BM_MeshThreadSevenPeers` is the mesh
// thread of a hub that hears seven peers sending stereo L16 and sends them
// its own program, on the in-memory transport, read from the system's own
// account of that thread: the share of one core it takes and its turns'
// run times at the median and the 99th percentile. Each counts the
// allocations made on the measured thread per unit (`allocs_per_unit`; the
// mesh thread's over its whole run, less what the in-memory transport
// allocates for each datagram, which a real transport does not) and per
// 100 ms tick (`allocs_per_tick`; `settled_allocs_per_tick` once the
// links, streams and statuses are made, from a second after the start).
// `BM_ClickLatency` runs two meshes over the overlay on the test network
// (it enters a private network namespace of its own) and times a click from
// one hub's feed to the other's remote tape, median and 95th percentile, on
// the clean veth (0) and through the vde wire (1); `BM_ClickLatencyKelp`
// does the same over kelp, the default transport, its links direct.
#include <benchmark/benchmark.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/test_net.hpp"
#include "ovanti-mix/remote.hpp"
#include "ovanti-rt/alloc_count.hpp"
#include "ovanti-zelmor/mesh/service/inbound.hpp"
#include "ovanti-zelmor/mesh/service/mesh.hpp"
#include "ovanti-zelmor/mesh/service/tests/kelp_config.hpp"
#include "ovanti-zelmor/mesh/service/tests/overlay_config.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "tests/support/thread_cpu.hpp"
#include "zelmor-mesh/audio.hpp"
#include "zelmor-mesh/memory.hpp"
#include "zelmor-mesh/session.hpp"

namespace {

namespace audio = zelmor_mesh::audio;
using ovanti_time::timeline::Segment;
using ovanti_time::timeline::Timeline;
using zelmor_mesh::HubKey;
using zelmor_mesh::PeerId;
using zelmor_mesh::memory::MemoryEndpoint;
using zelmor_mesh::memory::Network;
using zelmor_mesh::session::Session;
using zelmor_mesh::session::UnitHeader;

constexpr std::uint32_t kChannels = 2;
const std::size_t kUnitFrames = audio::l16_frames(audio::kL16Budget, kChannels);

Timeline beat() {
  return Timeline(Segment{{0}, 0.0, 120.0, true}, 4.0);
}

// A 440 Hz tone of `frames` stereo frames at `rate`.
std::vector<float> tone(std::size_t frames, std::uint32_t rate, std::size_t from = 0) {
  std::vector<float> out(frames * kChannels);
  for (std::size_t i = 0; i < frames; ++i)
    out[i * 2] = out[i * 2 + 1] =
        0.5f * static_cast<float>(std::sin(2 * M_PI * 440.0 * double(from + i) / rate));
  return out;
}

void BM_L16Encode(benchmark::State& state) {
  const std::vector<float> samples = tone(kUnitFrames, 48000);
  std::vector<std::uint8_t> unit(audio::kL16Budget);
  const std::uint64_t before = ovanti_rt::allocations();
  for (auto _ : state) benchmark::DoNotOptimize(audio::encode_l16(samples, kChannels, 48000, unit));
  const std::uint64_t allocs = ovanti_rt::allocations() - before;
  state.counters["unit_bytes"] = double(audio::encode_l16(samples, kChannels, 48000, unit).needed + 24);
  state.counters["allocs_per_unit"] = double(allocs) / double(state.iterations());
}
BENCHMARK(BM_L16Encode);

void BM_L16Decode(benchmark::State& state) {
  std::vector<std::uint8_t> unit(audio::kL16Budget);
  const auto encoded = audio::encode_l16(tone(kUnitFrames, 48000), kChannels, 48000, unit);
  const std::span<const std::uint8_t> bytes(unit.data(), encoded.needed);
  std::vector<float> out(zelmor::mesh::kDecodeFrames * kChannels);
  const std::uint64_t before = ovanti_rt::allocations();
  for (auto _ : state) benchmark::DoNotOptimize(audio::decode_l16(bytes, kChannels, out));
  state.counters["allocs_per_unit"] = double(ovanti_rt::allocations() - before) / double(state.iterations());
}
BENCHMARK(BM_L16Decode);

void BM_Inbound44k1(benchmark::State& state) {
  constexpr std::uint32_t kSender = 44100;
  auto [feed, remote] = ovanti_mix::remote(48000, kChannels, 48000, beat());
  zelmor::mesh::Inbound in(*PeerId::from_hex(std::string(64, 'a')), 0,
                           std::make_shared<ovanti_mix::RemoteFeed>(std::move(feed)), kChannels, 48000);
  std::vector<float> decoded(zelmor::mesh::kDecodeFrames * kChannels);
  std::vector<float> resampled(zelmor::mesh::kResampleFrames * kChannels);
  // A second of units, sent round and round with rising numbers.
  std::vector<std::vector<std::uint8_t>> units;
  for (std::size_t from = 0; from < kSender; from += kUnitFrames) {
    std::vector<std::uint8_t> unit(audio::kL16Budget);
    const auto encoded = audio::encode_l16(tone(kUnitFrames, kSender, from), kChannels, kSender, unit);
    unit.resize(encoded.needed);
    units.push_back(std::move(unit));
  }
  const double unit_seconds = double(kUnitFrames) / kSender;
  const double beats_per_unit = unit_seconds * 2.0;  // 120 bpm
  std::uint64_t undecodable = 0, allocs = 0;
  std::uint32_t count = 0;
  double seconds = 0;
  for (auto _ : state) {
    const UnitHeader header{0, count * beats_per_unit, count, 0, 1, audio::kL16, 0};
    const auto& unit = units[count % units.size()];
    const std::uint64_t before = ovanti_rt::allocations();
    const auto start = std::chrono::steady_clock::now();
    in.hear(header, unit, 1'000'000 + count, decoded, resampled, undecodable);
    const auto end = std::chrono::steady_clock::now();
    allocs += ovanti_rt::allocations() - before;
    const double took = std::chrono::duration<double>(end - start).count();
    seconds += took;
    state.SetIterationTime(took);
    // The mixer's side takes what was written.
    remote.pump();
    ++count;
  }
  if (undecodable != 0) state.SkipWithError("a unit did not decode");
  state.counters["rt_share"] = seconds / double(state.iterations()) / unit_seconds;
  state.counters["allocs_per_unit"] = double(allocs) / double(state.iterations());
}
BENCHMARK(BM_Inbound44k1)->UseManualTime()->Unit(benchmark::kMicrosecond);

// ---- seven peers and a hub's mesh thread ----

struct Peer {
  HubKey key = HubKey::generate();
  std::shared_ptr<MemoryEndpoint> endpoint;
  std::unique_ptr<Session> session;
};

std::unique_ptr<Session> session_of(const std::shared_ptr<MemoryEndpoint>& endpoint, const HubKey& key,
                                    const std::shared_ptr<const ovanti_time::Clock>& clock,
                                    const std::string& name) {
  auto session = std::make_unique<Session>(endpoint, clock, beat());
  session->sign_with(key);
  session->publish(
      zelmor_mesh::stream::StreamDesc::audio(0, audio::kL16, 48000, kChannels, session->id(), name));
  return session;
}

void BM_MeshThreadSevenPeers(benchmark::State& state) {
  constexpr std::size_t kPeers = 7;
  constexpr std::size_t kBlock = 256;  // the hub's block, as the shipped [audio] has it
  const auto clock = std::shared_ptr<const ovanti_time::Clock>(std::make_shared<ovanti_time::RealClock>());
  const auto network = Network::make();
  const HubKey hub_key = HubKey::generate();
  const auto hub_endpoint = MemoryEndpoint::make(network, hub_key, "hub");
  auto hub = session_of(hub_endpoint, hub_key, clock, "hub");
  std::vector<Peer> peers(kPeers);
  for (std::size_t i = 0; i < kPeers; ++i) {
    Peer& p = peers[i];
    p.endpoint = MemoryEndpoint::make(network, p.key, "peer " + std::to_string(i));
    if (!p.endpoint->admit(*hub_endpoint->invite("jam")) ||
        !hub_endpoint->admit(*p.endpoint->invite("jam"))) {
      state.SkipWithError("admission failed");
      return;
    }
    p.session = session_of(p.endpoint, p.key, clock, "peer " + std::to_string(i));
    p.session->keep(hub->id(), false);
  }
  const auto linked = [&] {
    return std::all_of(peers.begin(), peers.end(), [&](const Peer& p) {
      return hub->linked(p.key.id()) && p.session->linked(hub->id()) && hub->stream(p.key.id(), 0) != nullptr;
    });
  };
  for (int i = 0; i < 5000 && !linked(); ++i) {
    hub->poll([](const auto&) {});
    for (Peer& p : peers) p.session->poll([](const auto&) {});
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!linked()) {
    state.SkipWithError("the peers did not link");
    return;
  }

  zelmor::mesh::Worker worker;
  worker.clock = clock;
  worker.channels = kChannels;
  worker.rate = 48000;
  auto [feed_in, feed_out] = zelmor::mesh::feed(kChannels);
  worker.feed.emplace(std::move(feed_out));
  worker.make_room();
  zelmor::mesh::Slot slot;
  slot.session = std::move(hub);
  slot.name = "default";
  worker.slots.push_back(std::move(slot));
  zelmor::mesh::Commands commands;
  std::vector<ovanti_mix::Remote> remotes;
  for (const Peer& p : peers) {
    auto [feed, remote] = ovanti_mix::remote(48000, kChannels, 48000, beat());
    (void)commands.send(
        zelmor::mesh::cmd::Open{0, p.key.id(), 0, std::make_shared<ovanti_mix::RemoteFeed>(std::move(feed))});
    remotes.push_back(std::move(remote));
  }
  zelmor::mesh::StatusCell cell;
  std::atomic<bool> stop{false};
  std::atomic<long> tid{0};
  // The thread's allocations over its whole run, its start and the settling second included.
  std::uint64_t thread_allocs = 0;
  std::thread thread([&] {
    const std::uint64_t before = ovanti_rt::allocations();
    tid = ::syscall(SYS_gettid);
    worker.run(commands, cell, stop);
    thread_allocs = ovanti_rt::allocations() - before;
  });
  while (tid.load() == 0) std::this_thread::yield();
  const std::string schedstat = "/proc/self/task/" + std::to_string(tid.load()) + "/schedstat";

  const std::vector<float> program = tone(kBlock, 48000);
  std::vector<std::uint8_t> unit(audio::kL16Budget);
  const auto encoded = audio::encode_l16(program, kChannels, 48000, unit);
  const std::span<const std::uint8_t> bytes(unit.data(), encoded.needed);
  std::uint32_t count = 0;
  // What the in-memory transport allocates for the peers' datagrams: it
  // allocates as much for the hub's, which no real transport does.
  std::uint64_t transport_allocs = 0;
  const auto begun = std::chrono::steady_clock::now();
  // Every 256 frames of real time: each peer sends a unit and reads what it
  // was sent, and the hub's program gives the mesh a block.
  const auto blocks_due = [&] {
    return std::uint64_t(std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count() *
                         48000 / kBlock);
  };
  const auto drive = [&] {
    while (count < blocks_due()) {
      const std::uint64_t now = clock->now().nanos;
      for (Peer& p : peers) {
        const UnitHeader header{p.session->clock_sync()->to_mesh(now),
                                p.session->timeline().beat_at({now}),
                                count,
                                0,
                                1,
                                audio::kL16,
                                0};
        const std::uint64_t before = ovanti_rt::allocations();
        (void)p.session->send_to(zelmor_mesh::Medium::Audio, header, bytes,
                                 [](const PeerId&) { return true; });
        transport_allocs += ovanti_rt::allocations() - before;
        p.session->poll([](const auto&) {});
      }
      (void)feed_in->push(program, now);
      for (ovanti_mix::Remote& r : remotes) r.pump();
      ++count;
    }
  };
  // A second to settle.
  while (std::chrono::steady_clock::now() - begun < std::chrono::seconds(1)) {
    drive();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }

  // The mesh thread's own count, read there by the reply to a leave of no
  // mesh (which does nothing else), the peers sending meanwhile.
  const auto thread_count = [&] {
    std::atomic<bool> read{false};
    std::atomic<std::uint64_t> counted{0};
    (void)commands.send(zelmor::mesh::cmd::Leave{kPeers, [&](std::vector<PeerId>) {
                                                   counted = ovanti_rt::allocations();
                                                   read = true;
                                                 }});
    while (!read) {
      drive();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return counted.load();
  };
  const std::uint64_t settled = thread_count();
  const std::uint64_t settled_transport = transport_allocs;
  const auto settled_at = std::chrono::steady_clock::now();

  std::vector<double> turns;
  double share = 0;
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    const zelmor_testing::Schedstat first = zelmor_testing::schedstat(schedstat);
    zelmor_testing::Schedstat last = first;
    while (std::chrono::steady_clock::now() - begin < std::chrono::seconds(2)) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      const zelmor_testing::Schedstat now = zelmor_testing::schedstat(schedstat);
      if (now.slices == last.slices + 1) turns.push_back(double(now.ran - last.ran) / 1000.0);
      last = now;
      drive();
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    share += double(last.ran - first.ran) / 1e9 / wall;
  }
  const double steady = std::max(0.0, double(thread_count() - settled) -
                                         double(transport_allocs - settled_transport));
  const double steady_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - settled_at).count();
  stop = true;
  thread.join();
  std::uint64_t heard = 0;
  for (const auto& in : worker.slots[0].inbounds) heard += in.lost() + in.late() == 0 ? 1 : 0;
  std::sort(turns.begin(), turns.end());
  const auto at = [&](double q) {
    return turns.empty() ? 0.0 : turns[std::min(turns.size() - 1, std::size_t(q * double(turns.size())))];
  };
  state.counters["core_share"] = share / double(state.iterations());
  state.counters["turn_p50_us"] = at(0.5);
  state.counters["turn_p99_us"] = at(0.99);
  state.counters["turns_seen"] = double(turns.size());
  // The thread's own, beside the transport's for the hub's datagrams (one
  // unit to each peer per block): per unit heard or sent, and per 100 ms
  // tick (the statuses and the codecs) should they all be the tick's.
  const double run_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
  const double own = std::max(0.0, double(thread_allocs) - double(transport_allocs));
  const double units = double(count) * (kPeers + 1);
  state.counters["allocs_per_unit"] = units == 0 ? 0.0 : own / units;
  state.counters["allocs_per_tick"] = own / (run_seconds * 10);
  state.counters["settled_allocs_per_tick"] = steady / (steady_seconds * 10);
  state.counters["transport_allocs_per_datagram"] = double(transport_allocs) / (double(count) * kPeers);
  state.counters["streams_whole"] = double(heard);
}
BENCHMARK(BM_MeshThreadSevenPeers)->Iterations(3)->Unit(benchmark::kMillisecond);

// ---- a click from one hub's program into another's remote tape ----

// Hub 1 and hub 2 of the test network, each a mesh, hub 2 joined to hub 1
// and hearing its stream 0. Every 100 ms hub 1's program carries a click;
// the time from its block entering hub 1's feed to its frame being in hub
// 2's remote tape is what the mesh adds (sending, the wire, hearing), before
// any play-out delay either hub holds. On the clean veth, and with the vde
// wire between them (no delay, no loss). `on` is the meshes' `[mesh]` at a
// hub's address.
using MeshOn = zelmor::config::MeshConfig (*)(std::string, std::uint16_t);

void click_latency(benchmark::State& state, MeshOn on) {
  const bool wire = state.range(0) != 0;
  const std::string support = zelmor_bench::test_net::kSupport + "/test_net.sh ";
  const std::string dir = zelmor_bench::test_net::dir;
  if (wire && std::system(("sh " + support + "impair " + dir + " 0 0 0").c_str()) != 0) {
    state.SkipWithError("no wire");
    return;
  }
  zelmor::mesh::Mesh a, b;
  const HubKey a_key = HubKey::from_seed(zelmor_mesh::crypto::Seed{1});
  const auto start = [&](zelmor::mesh::Mesh& mesh, int hub, const HubKey& key) {
    return zelmor_bench::test_net::in_ns(zelmor_bench::test_net::hub_ns(hub), [&] {
      return mesh
          .start(on("10.77.0." + std::to_string(hub), 0), key,
                 "hub " + std::to_string(hub), beat(), kChannels, 48000, {})
          .has_value();
    });
  };
  if (!start(a, 1, a_key) || !start(b, 2, HubKey::from_seed(zelmor_mesh::crypto::Seed{2}))) {
    state.SkipWithError("a mesh did not start");
    return;
  }
  auto joined = b.join(std::nullopt, a.invite(std::nullopt, "jam")->ticket);
  std::shared_ptr<zelmor::mesh::Feed> feed;
  (void)a.take_feed(feed);
  auto opened = b.open("default/" + a_key.id().to_hex() + "/0", 48000);
  if (!joined || !feed || !opened) {
    state.SkipWithError("no stream between the hubs");
    return;
  }
  ovanti_mix::Remote& remote = opened->remote;
  constexpr std::size_t kBlock = 256;
  const std::vector<float> quiet(kBlock * kChannels, 0.0f);
  std::vector<float> click = quiet;
  click[0] = click[1] = 0.9f;
  std::vector<float> heard(48000 * kChannels);
  std::uint64_t read_to = 0;
  std::vector<double> latencies;
  using Clock = std::chrono::steady_clock;
  const auto begun = Clock::now();
  std::uint64_t blocks = 0;
  // When the click waiting to be heard went in.
  Clock::time_point clicked_at{};
  bool clicked = false;
  for (auto _ : state) {
    // Two seconds to settle, then ten seconds of clicks.
    while (Clock::now() - begun < std::chrono::seconds(12)) {
      const auto now = Clock::now();
      const std::uint64_t due =
          std::uint64_t(std::chrono::duration<double>(now - begun).count() * 48000 / kBlock);
      while (blocks < due) {
        const bool clicks = blocks % 19 == 0 && !clicked && now - begun > std::chrono::seconds(2);
        (void)feed->push(clicks ? click : quiet, ovanti_time::RealClock().now().nanos);
        if (clicks) {
          clicked_at = Clock::now();
          clicked = true;
        }
        ++blocks;
      }
      remote.pump();
      const std::uint64_t written = remote.tape().written();
      if (written > read_to) {
        const std::size_t frames = std::min<std::uint64_t>(written - read_to, 48000);
        const std::span<float> out(heard.data(), frames * kChannels);
        remote.tape().read(written - frames, out);
        if (clicked && std::any_of(out.begin(), out.end(), [](float v) { return v > 0.5f; })) {
          latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - clicked_at).count());
          clicked = false;
        }
        read_to = written;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
  opened->guard.reset();
  b.stop();
  a.stop();
  if (wire) (void)std::system(("sh " + support + "clean " + dir).c_str());
  std::sort(latencies.begin(), latencies.end());
  const auto at = [&](double q) {
    return latencies.empty()
               ? 0.0
               : latencies[std::min(latencies.size() - 1, std::size_t(q * double(latencies.size())))];
  };
  state.counters["median_ms"] = at(0.5);
  state.counters["p95_ms"] = at(0.95);
  state.counters["clicks"] = double(latencies.size());
}
void BM_ClickLatency(benchmark::State& state) { click_latency(state, zelmor::mesh::testing::overlay); }
BENCHMARK(BM_ClickLatency)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ClickLatencyKelp(benchmark::State& state) { click_latency(state, zelmor::mesh::testing::kelp); }
BENCHMARK(BM_ClickLatencyKelp)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (!zelmor_bench::test_net::in_private_net("bench-mesh_audio", argc, argv)) return 1;
  // Each mesh's start and link lines would drown the figures.
  if (auto quiet = zelmor::logger::Filter::parse("warn")) zelmor::logger::set_filter_for_tests(*quiet);
  return zelmor_bench::test_net::main("bench-mesh_audio", argc, argv);
}

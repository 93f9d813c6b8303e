// A mesh session's own costs, apart from any transport: links here hand out
// a ready unit when one is due and take every send at once.
// `poll_idle` and `poll_loaded` are one poll of a session with 7 links, as a
// share of one core at a thousand polls a second, idle and with every link
// bringing 200 units a second; `beyond_link_ns` is what `send_to` of an
// 1100-byte unit to 7 links costs per link above the link's own send;
// `allocs_per_unit` counts allocations once warm. `L16Encode` and
// `L16Decode` take a stereo 48 kHz unit of 20 ms (960 frames) and one of
// 1100 bytes (267 frames); `LagMeterLag` is a new sample and the selection
// it forces on a full meter, as every measured unit costs at most.
// `BandRosterTo` and `BandHeard` are a band of 8 (this hub and 7 others)
// writing one member's full roster and checking and merging one, proof
// included; `BandForms` is 8 sessions on the in-memory transport, each
// joining through the first, until every member is linked to every other
// (real time: the dials run on threads).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "bench/session/polls.hpp"
#include "ovanti-rt/alloc_count.hpp"
#include "zelmor-mesh/audio.hpp"
#include "zelmor-mesh/lag.hpp"
#include "zelmor-mesh/memory.hpp"
#include "zelmor-mesh/session.hpp"
#include "zelmor-mesh/signals.hpp"

namespace {

using namespace zelmor_mesh;
using namespace zelmor_mesh::session;

struct StillClock final : ovanti_time::Clock {
  std::uint64_t t = 5'000'000'000;
  ovanti_time::HostTime now() const override { return {t}; }
};

class BenchLink final : public Link {
 public:
  explicit BenchLink(PeerId peer) : peer_(peer) {
    UnitHeader{1, 1, 0, 1, 1, 2, 0}.write(std::span<std::uint8_t, kHeaderBytes>(unit_.data(), kHeaderBytes));
  }
  PeerId peer() const override { return peer_; }
  std::string name() const override { return "bench"; }
  Path path() const override { return Path::Memory; }
  std::size_t max_datagram() const override { return kQuicDatagram; }
  std::expected<void, MeshError> send_datagram(Medium, std::span<const std::uint8_t> bytes) override {
    benchmark::DoNotOptimize(bytes.data());
    return {};
  }
  std::expected<std::optional<std::pair<Medium, std::size_t>>, MeshError> try_recv_datagram(
      std::span<std::uint8_t> buffer) override {
    if (due_ == 0) return std::nullopt;
    --due_;
    std::copy(unit_.begin(), unit_.end(), buffer.begin());
    return std::pair{Medium::Audio, unit_.size()};
  }
  std::expected<void, MeshError> send_control(std::span<const std::uint8_t>) override { return {}; }
  std::expected<std::optional<std::vector<std::uint8_t>>, MeshError> try_recv_control() override {
    return std::nullopt;
  }
  void arrive() { ++due_; }

 private:
  PeerId peer_;
  std::array<std::uint8_t, 160> unit_{};
  std::size_t due_ = 0;
};

// An endpoint that accepts nothing; sessions here are given their links.
class StillEndpoint final : public MeshEndpoint {
 public:
  PeerId id() const override { return key_.id(); }
  std::optional<Ticketed> invite_by(std::string_view, bool) override { return std::nullopt; }
  std::optional<Admitted> admit_by(std::string_view, bool) override { return std::nullopt; }
  void admit_peer(const PeerId&) override {}
  std::shared_ptr<trust::SharedAdmission> admission() override { return admission_; }
  std::vector<PeerInfo> discover() override { return {}; }
  std::expected<std::unique_ptr<Link>, MeshError> connect(const PeerId& key) override {
    return std::unexpected(MeshError::unreachable(key.segment()));
  }
  std::optional<std::optional<Join>> joins_by(const PeerId&, bool) override { return std::nullopt; }
  std::unique_ptr<Link> accept() override { return nullptr; }

 private:
  HubKey key_ = HubKey::generate();
  std::shared_ptr<trust::SharedAdmission> admission_ = std::make_shared<trust::SharedAdmission>();
};

struct Seven {
  std::shared_ptr<StillClock> clock = std::make_shared<StillClock>();
  Session session{std::make_shared<StillEndpoint>(), clock, Timeline()};
  std::vector<BenchLink*> links;
  Seven() {
    for (int i = 0; i < 7; ++i) {
      auto link = std::make_unique<BenchLink>(HubKey::generate().id());
      links.push_back(link.get());
      session.added(std::move(link), false);
    }
  }
};

// A thousand polls, a second of traffic; each link's unit arrives every
// fifth poll, the links staggered.
void polls(benchmark::State& state, bool loaded) {
  Seven seven;
  std::uint64_t units = 0;
  const Session::OnUnit on_unit = zelmor_bench::counting(units);
  const auto second = [&] {
    return zelmor_bench::thousand_polls(seven.session, on_unit, [&](int turn) {
      if (!loaded) return;
      for (std::size_t i = 0; i < seven.links.size(); ++i) {
        if ((turn + static_cast<int>(i)) % 5 == 0) seven.links[i]->arrive();
      }
    });
  };
  second();
  const std::uint64_t warm = ovanti_rt::allocations();
  const std::uint64_t units_warm = units;
  double share = 0;
  for (auto _ : state) share += std::chrono::duration<double>(second()).count();
  state.counters["core_share"] = share / static_cast<double>(state.iterations());
  const std::uint64_t counted = units - units_warm;
  if (counted) {
    state.counters["allocs_per_unit"] =
        static_cast<double>(ovanti_rt::allocations() - warm) / static_cast<double>(counted);
  }
}

void BM_PollIdle(benchmark::State& state) {
  polls(state, false);
}
BENCHMARK(BM_PollIdle)->Unit(benchmark::kMillisecond);

void BM_PollLoaded(benchmark::State& state) {
  polls(state, true);
}
BENCHMARK(BM_PollLoaded)->Unit(benchmark::kMillisecond);

void BM_SendToSeven(benchmark::State& state) {
  Seven seven;
  seven.session.publish(stream::StreamDesc::audio(1, 2, 48'000, 2, seven.session.id(), "program"));
  const std::vector<std::uint8_t> payload(kQuicDatagram - kHeaderBytes, 3);
  const Session::Filter every = [](const PeerId&) { return true; };
  UnitHeader header{0, 0, 0, 1, 1, 2, 0};
  BenchLink alone(HubKey::generate().id());
  const auto own = [&] {
    constexpr int kRounds = 100'000;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i) benchmark::DoNotOptimize(alone.send_datagram(Medium::Audio, payload));
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
           kRounds;
  }();
  (void)seven.session.send_to(Medium::Audio, header, payload, every);
  const std::uint64_t warm = ovanti_rt::allocations();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    ++header.count;
    benchmark::DoNotOptimize(seven.session.send_to(Medium::Audio, header, payload, every));
  }
  const double each =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
      static_cast<double>(state.iterations());
  state.counters["beyond_link_ns"] = each / 7 - own;
  state.counters["allocs_per_unit"] =
      static_cast<double>(ovanti_rt::allocations() - warm) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SendToSeven);

std::vector<std::uint8_t> message_of(int kind, const PeerId& key) {
  switch (kind) {
    case 1: {
      TempoMap map;
      for (int i = 0; i < 8; ++i) map.segments.push_back({i * 1'000'000'000LL, 0, 4.0 * i, 120, true});
      return map.encode();
    }
    case 2:
      return propose_message({Change::Tempo, 16, 128});
    case 3:
      return stream::StreamDesc::audio(4, 2, 48'000, 2, key, "program").encode(1);
    case 4:
      return withdraw_message(4);
    case 5:
      return codec_ask_message(2);
    case 6:
      return feedback::report(1, 4, 200, 3, 1);
    case 7:
      return std::vector<std::uint8_t>(200, 7);
    case 8:
      return part_message(0);
    default: {
      const std::vector<std::string> rules{"/zelmor/mix/*", "/zelmor/beat", "/zelmor/pads/*/level"};
      return signals::wants(rules);
    }
  }
}

void BM_ReadControl(benchmark::State& state) {
  std::vector<std::uint8_t> message = message_of(static_cast<int>(state.range(0)), HubKey::generate().id());
  message[0] = 1;
  message[1] = static_cast<std::uint8_t>(state.range(0));
  if (!read_control(message)) std::abort();
  for (auto _ : state) benchmark::DoNotOptimize(read_control(message));
}
BENCHMARK(BM_ReadControl)->DenseRange(1, 9);

std::vector<float> tone(std::size_t frames) {
  std::vector<float> samples(2 * frames);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = 0.5F * std::sin(0.0575F * static_cast<float>(i / 2));
  return samples;
}

void BM_L16Encode(benchmark::State& state) {
  const std::vector<float> samples = tone(static_cast<std::size_t>(state.range(0)));
  std::vector<std::uint8_t> unit(2 * samples.size() + audio::kL16HeaderBytes);
  const std::uint64_t warm = ovanti_rt::allocations();
  for (auto _ : state) {
    benchmark::DoNotOptimize(audio::encode_l16(samples, 2, 48'000, unit));
    benchmark::ClobberMemory();
  }
  state.counters["allocs_per_unit"] =
      static_cast<double>(ovanti_rt::allocations() - warm) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_L16Encode)->Arg(960)->Arg(267);

void BM_L16Decode(benchmark::State& state) {
  const std::vector<float> samples = tone(static_cast<std::size_t>(state.range(0)));
  std::vector<std::uint8_t> unit(2 * samples.size() + audio::kL16HeaderBytes);
  if (!audio::encode_l16(samples, 2, 48'000, unit).done) std::abort();
  std::vector<float> out(samples.size());
  const std::uint64_t warm = ovanti_rt::allocations();
  for (auto _ : state) {
    benchmark::DoNotOptimize(audio::decode_l16(unit, 2, out));
    benchmark::ClobberMemory();
  }
  state.counters["allocs_per_unit"] =
      static_cast<double>(ovanti_rt::allocations() - warm) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_L16Decode)->Arg(960)->Arg(267);

void BM_LagMeterLag(benchmark::State& state) {
  lag::LagMeter meter;
  std::uint64_t x = 88172645463325252ULL;
  const auto next = [&] {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    return static_cast<std::int64_t>(x % 40'000'000) - 5'000'000;
  };
  for (std::size_t i = 0; i < lag::kLagSamples; ++i) meter.add(next());
  for (auto _ : state) {
    meter.add(next());
    benchmark::DoNotOptimize(meter.lag());
  }
}
BENCHMARK(BM_LagMeterLag);

band::Band full_band() {
  band::Band band;
  band.me = {"ticket", HubKey::generate().id(), 0, true};
  band.name = band.me.key.segment() + "/jam";
  for (std::int32_t seat = 1; seat < 8; ++seat) {
    const PeerId key = HubKey::generate().id();
    band.members.emplace(key, band::Member{"zelmor-overlay:3:a-ticket-of-some-eighty-bytes-as-the-overlay-makes-them",
                                           key, seat, false});
    band.heard_from.insert(key);
  }
  return band;
}

void BM_BandRosterTo(benchmark::State& state) {
  const band::Band band = full_band();
  const PeerId to = band.members.begin()->first;
  for (auto _ : state) benchmark::DoNotOptimize(band.roster_to(1, to));
}
BENCHMARK(BM_BandRosterTo);

void BM_BandHeard(benchmark::State& state) {
  band::Band sender = full_band();
  band::Band band = sender;
  // The same band seen from one of its members.
  const auto [key, member] = *sender.members.begin();
  band.members.erase(key);
  band.members.emplace(sender.me.key, sender.me);
  band.me = member;
  const auto bytes = sender.roster_to(1, band.me.key);
  const auto roster = *band::decode_roster(std::span(bytes).subspan(2));
  for (auto _ : state) benchmark::DoNotOptimize(band.heard(sender.me.key, roster));
}
BENCHMARK(BM_BandHeard);

struct RealClock final : ovanti_time::Clock {
  ovanti_time::HostTime now() const override {
    return {static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
  }
};

void BM_BandForms(benchmark::State& state) {
  for (auto _ : state) {
    const auto network = memory::Network::make();
    const auto clock = std::make_shared<RealClock>();
    std::vector<std::shared_ptr<memory::MemoryEndpoint>> endpoints;
    std::vector<std::unique_ptr<Session>> sessions;
    for (int i = 0; i < 8; ++i) {
      const HubKey key = HubKey::generate();
      endpoints.push_back(memory::MemoryEndpoint::make(network, key, "Hub " + std::to_string(i)));
      sessions.push_back(std::make_unique<Session>(endpoints.back(), clock, Timeline()));
    }
    const auto ticket = endpoints[0]->invite("jam");
    for (int i = 1; i < 8; ++i) {
      (void)endpoints[i]->admit(*ticket);
      sessions[i]->ask_join(endpoints[0]->id());
    }
    std::optional<band::BandStatus> status;
    const auto formed = [&] {
      for (const auto& session : sessions) {
        if (session->link_count() != 7) return false;
        session->band(status);
        if (!status || status->members.size() != 8) return false;
      }
      return true;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!formed() && std::chrono::steady_clock::now() < until) {
      for (const auto& session : sessions) session->poll([](const ReceivedUnit&) {});
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    if (!formed()) state.SkipWithError("the band did not form in 10 s");
  }
}
BENCHMARK(BM_BandForms)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// One whole handshake between two in-memory endpoints (hellos, two
// signatures, two checks, the token proof and admission) beside libsodium's
// own sign and check, and the provenance check of a three-hop chain.
// `sign_checks` is the handshake's time in units of one raw sign plus one
// raw check; the handshake does two of each.
//
// `BM_ThreeHubsOneTone` is what a mesh costs: three built hubs in one band
// on the default transport, each in a network namespace of its own, hub A
// playing one tone that B and C hear (three_hubs.py runs them). Its counters
// are each hub's share of one core in percent over a 10 s window, the aim
// under 5; where each hub's share goes, by thread name with each thread's
// wakes a second, is printed beside, with the datagrams the hub took and
// sent a second.
// ZELMOR_BIN names another hub to measure.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "bench/script_figures.hpp"
#include "zelmor-mesh/memory.hpp"
#include "zelmor-mesh/stream.hpp"

namespace {

using namespace zelmor_mesh;

std::vector<std::uint8_t> message(120, 7);

struct RawKey {
  unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
  unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
  unsigned char signature[crypto_sign_BYTES];
  RawKey() {
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(public_key, secret_key);
    crypto_sign_detached(signature, nullptr, message.data(), message.size(), secret_key);
  }
};

// One raw sign and one raw check, in nanoseconds, measured once.
double sign_check_ns() {
  static const double measured = [] {
    RawKey key;
    constexpr int kRounds = 2000;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i) {
      crypto_sign_detached(key.signature, nullptr, message.data(), message.size(), key.secret_key);
      benchmark::DoNotOptimize(
          crypto_sign_verify_detached(key.signature, message.data(), message.size(), key.public_key));
    }
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
           kRounds;
  }();
  return measured;
}

void BM_Handshake(benchmark::State& state) {
  const auto network = memory::Network::make();
  const auto a = memory::MemoryEndpoint::make(network, HubKey::generate(), "Hub A");
  const auto b = memory::MemoryEndpoint::make(network, HubKey::generate(), "Hub B");
  if (!b->admit(*a->invite("jam"))) std::abort();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto link = b->connect(a->id());
    if (!link) std::abort();
    benchmark::DoNotOptimize(a->accept());
  }
  const double each =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
      static_cast<double>(state.iterations());
  state.counters["sign_checks"] = each / sign_check_ns();
}
BENCHMARK(BM_Handshake)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

void BM_SodiumSign(benchmark::State& state) {
  RawKey key;
  for (auto _ : state)
    crypto_sign_detached(key.signature, nullptr, message.data(), message.size(), key.secret_key);
}
BENCHMARK(BM_SodiumSign)->Unit(benchmark::kMicrosecond);

void BM_SodiumCheck(benchmark::State& state) {
  RawKey key;
  for (auto _ : state)
    benchmark::DoNotOptimize(
        crypto_sign_verify_detached(key.signature, message.data(), message.size(), key.public_key));
}
BENCHMARK(BM_SodiumCheck)->Unit(benchmark::kMicrosecond);

void BM_ChainThreeHops(benchmark::State& state) {
  const HubKey hops[] = {HubKey::generate(), HubKey::generate(), HubKey::generate()};
  stream::StreamDesc description =
      stream::StreamDesc::audio(0, 2, 48000, 2, hops[0].id(), "program").signed_with(hops[0]);
  for (std::uint16_t i = 1; i < 3; ++i)
    description = description.relayed(hops[i].id(), i).signed_with(hops[i]);
  if (description.chain_verdict() != stream::Verdict::Complete) std::abort();
  for (auto _ : state) benchmark::DoNotOptimize(description.chain_verdict());
}
BENCHMARK(BM_ChainThreeHops)->Unit(benchmark::kMicrosecond);

// The three hubs' figures, as three_hubs.py prints them; null when it failed.
nlohmann::json three_hubs(const std::string& codec) {
  const char* set = std::getenv("ZELMOR_BIN");
  const std::string hub = set && *set ? set : ZELMOR_HUB;
  return zelmor_bench::script_figures("ZELMOR_BIN='" + hub + "' python3 '" + ZELMOR_THREE_HUBS +
                                      "' --window 10 --codec " + codec);
}

void BM_ThreeHubsOneTone(benchmark::State& state) {
  const std::string codec = state.range(0) == 0 ? "l16" : "opus";
  for (auto _ : state) {
    const nlohmann::json figures = three_hubs(codec);
    if (!figures.is_object() || !figures.contains("hubs")) {
      state.SkipWithError("the three hubs did not run (three_hubs.py says why)");
      return;
    }
    for (const auto& hub : figures["hubs"]) {
      const std::string name = hub["name"];
      state.counters["cpu_pct_" + name] = hub["cpu_pct"].get<double>();
      state.counters["datagrams_in_" + name] = hub["datagrams_in_per_s"].get<double>();
      state.counters["datagrams_out_" + name] = hub["datagrams_out_per_s"].get<double>();
      std::string threads;
      for (const auto& [thread, spent] : hub["threads"].items())
        if (spent["cpu_pct"].get<double>() >= 0.05)
          threads += fmt::format(" {}×{} {:.2f}% ({} wakes/s)", spent["count"].get<int>(), thread,
                                 spent["cpu_pct"].get<double>(), spent["wakes_per_s"].get<int>());
      std::fprintf(stderr, "%s (%s): %.2f%% of a core, datagrams %d in and %d out a second:%s\n", name.c_str(),
                   codec.c_str(), hub["cpu_pct"].get<double>(), hub["datagrams_in_per_s"].get<int>(),
                   hub["datagrams_out_per_s"].get<int>(), threads.c_str());
    }
  }
}
BENCHMARK(BM_ThreeHubsOneTone)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

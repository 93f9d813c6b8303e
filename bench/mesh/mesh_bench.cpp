// One whole handshake between two in-memory endpoints (hellos, two
// signatures, two checks, the token proof and admission) beside libsodium's
// own sign and check, and the provenance check of a three-hop chain.
// `sign_checks` is the handshake's time in units of one raw sign plus one
// raw check; the handshake does two of each.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <chrono>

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

}  // namespace

BENCHMARK_MAIN();

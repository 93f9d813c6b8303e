// A control-signal stream's own costs. `BM_OutboxFlush/N` is one flush of N
// addresses that all changed since the last one, into 1100-byte units (a
// second apart, so each flush also refreshes whatever the budget held
// back); `BM_InboxReceive` takes 1100-byte units of about 22 fresh states
// each, a fresh inbox for every 384 units, and reports signals delivered a
// second. `allocs_per_flush` and `allocs_per_unit` count allocations once
// warm (the inbox's are its first sight of each address).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "ovanti-rt/alloc_count.hpp"
#include "zelmor-mesh/signals.hpp"

namespace {

using namespace zelmor_mesh;
using namespace zelmor_mesh::signals;
using Bytes = std::vector<std::uint8_t>;
constexpr std::uint64_t kSecond = 1'000'000'000;
constexpr std::size_t kCapacity = 1100;

// "/zelmor/local/fader/<i>" with one 32-bit argument, padded as OSC pads.
std::vector<Bytes> faders(std::size_t count) {
  std::vector<Bytes> out;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string address = "/zelmor/local/fader/" + std::to_string(i);
    Bytes message(address.begin(), address.end());
    message.resize((address.size() / 4 + 1) * 4, 0);
    for (char c : std::string_view(",f\0\0", 4)) message.push_back(static_cast<std::uint8_t>(c));
    message.resize(message.size() + 4, 0);
    out.push_back(std::move(message));
  }
  return out;
}

void change(Outbox& outbox, std::vector<Bytes>& messages, std::uint8_t value) {
  for (Bytes& message : messages) {
    message.back() = value;
    outbox.state(message, value);
  }
}

void BM_OutboxFlush(benchmark::State& state) {
  std::vector<Bytes> messages = faders(static_cast<std::size_t>(state.range(0)));
  Outbox outbox(1);
  std::uint64_t now = 10 * kSecond;
  std::size_t units = 0;
  const UnitSink sink = [&](std::span<const std::uint8_t> unit) {
    benchmark::DoNotOptimize(unit.data());
    ++units;
  };
  for (int i = 0; i < 8; ++i) {
    change(outbox, messages, static_cast<std::uint8_t>(i));
    outbox.flush(now += kSecond, 0, kCapacity, sink, 1);
  }
  const std::uint64_t warm = ovanti_rt::allocations();
  const std::size_t units_warm = units;
  std::uint8_t value = 0;
  for (auto _ : state) {
    change(outbox, messages, ++value);
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(outbox.flush(now += kSecond, 0, kCapacity, sink, 1));
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  const double flushes = static_cast<double>(state.iterations());
  state.counters["units_per_flush"] = static_cast<double>(units - units_warm) / flushes;
  state.counters["allocs_per_flush"] = static_cast<double>(ovanti_rt::allocations() - warm) / flushes;
  state.counters["level"] = outbox.level();
}
BENCHMARK(BM_OutboxFlush)->Arg(256)->Arg(1000)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_InboxReceive(benchmark::State& state) {
  // Sixty-four flushes of 256 changing states, as the wire would bring them.
  std::vector<Bytes> messages = faders(256);
  Outbox outbox(1);
  std::vector<Bytes> units;
  const UnitSink keep = [&](std::span<const std::uint8_t> unit) {
    units.emplace_back(unit.begin(), unit.end());
  };
  std::uint64_t now = 10 * kSecond;
  for (int i = 0; i < 64; ++i) {
    change(outbox, messages, static_cast<std::uint8_t>(i));
    outbox.flush(now += kSecond, 0, kCapacity, keep, 1);
  }
  std::uint64_t delivered = 0;
  const SignalSink sink = [&](const Signal& signal) {
    benchmark::DoNotOptimize(signal.message.data());
    ++delivered;
  };
  const auto pass = [&] {
    Inbox inbox;
    for (const Bytes& unit : units) {
      inbox.receive(now += kSecond, *session::UnitHeader::read(unit),
                    std::span(unit).subspan(session::kHeaderBytes), sink);
    }
  };
  pass();
  const std::uint64_t warm = ovanti_rt::allocations();
  const std::uint64_t delivered_warm = delivered;
  for (auto _ : state) pass();
  const double received = static_cast<double>(state.iterations() * units.size());
  state.SetItemsProcessed(static_cast<std::int64_t>(delivered - delivered_warm));
  state.counters["signals_per_unit"] = static_cast<double>(delivered - delivered_warm) / received;
  state.counters["allocs_per_unit"] = static_cast<double>(ovanti_rt::allocations() - warm) / received;
}
BENCHMARK(BM_InboxReceive)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

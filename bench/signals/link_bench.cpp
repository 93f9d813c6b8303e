// Control signals across one link between two hubs' wires on the in-memory
// transport, on a clock the benchmark steps a millisecond at a time (two
// seconds of sending and 100 ms more to drain a run). `BM_LinkStates/R/L` offers R state changes a second over
// 64 addresses, `BM_LinkEvents/R/L` R fresh events a second, with L % of the
// datagrams lost each way. Counters: `delivered_per_s` the signals the
// receiving wire handed on a second, `over` what the sender sent past its
// 32 kb/s budget in the run (the rate where it first counts is the link's
// steady capacity), `missing` the events never delivered; the run's time is
// what its 2.1 simulated seconds cost both ends.
#include <benchmark/benchmark.h>

#include <set>
#include <string>

#include "ovanti-osc/types.hpp"
#include "ovanti-zelmor/mesh/service/tests/wire_pair.hpp"

namespace {

using namespace zelmor::mesh::signals;
constexpr std::uint64_t kMs = 1'000'000;

void run(benchmark::State& state, bool events) {
  const auto rate = static_cast<std::uint64_t>(state.range(0));
  zelmor::mesh::testing::WirePair link;
  zelmor_mesh::memory::Faults faults;
  faults.loss = static_cast<double>(state.range(1)) / 100.0;
  if (!link.link({"/zelmor/mesh/"})) {
    state.SkipWithError("the link did not come up");
    return;
  }
  link.network->set_faults(faults);
  const zelmor_mesh::PeerId me = link.a.id();
  std::vector<std::string> addresses;
  for (int i = 0; i < 64; ++i) addresses.push_back(*rewrite("/fader/" + std::to_string(i), me));
  HeardQueue heard(kChannelItems, nullptr);
  std::uint64_t delivered = 0, offered = 0, seconds = 0;
  std::set<std::string> got;
  for (auto _ : state) {
    for (int ms = 0; ms < 2100; ++ms) {
      link.clock->t += kMs;
      link.network->step(kMs);
      const std::uint64_t due =
          ms >= 2000 ? 0 : rate * (static_cast<std::uint64_t>(ms) + 1) / 1000 - rate * ms / 1000;
      for (std::uint64_t k = 0; k < due; ++k, ++offered) {
        if (events) {
          const std::string address = *rewrite("/pad/" + std::to_string(offered) + "/tap", me);
          const auto bytes = *ovanti_osc::types::Message(address).arg(1).encode();
          link.a.wire.offer(address, bytes, Class::event, 0);
        } else {
          const std::string& address = addresses[offered % addresses.size()];
          const auto bytes = *ovanti_osc::types::Message(address).arg(static_cast<float>(offered)).encode();
          link.a.wire.offer(address, bytes, Class::state, 0);
        }
      }
      link.a.wire.flush(*link.a.session, link.clock->t);
      link.a.poll();
      link.b.poll();
      link.b.wire.place("default", *link.b.session, {}, link.clock->t, heard);
      while (auto h = heard.try_pop()) {
        ++delivered;
        if (events) got.insert(std::get<ovanti_osc::types::Message>(h->packet).address);
      }
    }
    seconds += 2;
  }
  const Counts sent = link.a.wire.counts(link.b.id());
  state.counters["delivered_per_s"] = static_cast<double>(delivered) / static_cast<double>(seconds);
  state.counters["over"] = static_cast<double>(sent.over);
  if (events) state.counters["missing"] = static_cast<double>(offered - got.size());
}

void BM_LinkStates(benchmark::State& state) { run(state, false); }
void BM_LinkEvents(benchmark::State& state) { run(state, true); }

void rates(benchmark::internal::Benchmark* b) {
  for (int loss : {0, 5})
    for (int rate : {25, 50, 100, 200, 400, 1600}) b->Args({rate, loss});
}

BENCHMARK(BM_LinkStates)->Apply(rates)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinkEvents)->Apply(rates)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

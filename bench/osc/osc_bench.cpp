// Encoding and parsing of OSC messages, ours against liblo's, on the two
// shapes the hub sends most: one level (a 30-byte address and a float) and
// a message of eight mixed arguments. Prints messages per second for both
// and our speed as a multiple of liblo's. Parsing reads in place (the view);
// the owning parse, which copies what a kept packet holds, is shown beside.
#include <benchmark/benchmark.h>
#include <lo/lo.h>
#include <lo/lo_lowlevel.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "ovanti-osc/types.hpp"

namespace {

using ovanti_osc::types::Bytes;
using ovanti_osc::types::Message;
using ovanti_osc::types::Time;

const char* const typical_address = "/zelmor/local/audio/main/level";  // 30 bytes
const char* const mixed_address = "/zelmor/local/pad/0/state";
const std::uint8_t blob_bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

Message ours(bool mixed) {
  if (!mixed) return Message(typical_address).arg(0.75f);
  return Message(mixed_address)
      .arg(42)
      .arg(0.5f)
      .arg("hello, world")
      .arg(Bytes(std::begin(blob_bytes), std::end(blob_bytes)))
      .arg(std::int64_t{1} << 40)
      .arg(3.25)
      .arg(Time{1})
      .arg(true);
}

lo_message theirs(bool mixed) {
  lo_message m = lo_message_new();
  if (!mixed) {
    lo_message_add_float(m, 0.75f);
    return m;
  }
  lo_blob blob = lo_blob_new(sizeof blob_bytes, blob_bytes);
  lo_timetag immediately = {0, 1};
  lo_message_add_int32(m, 42);
  lo_message_add_float(m, 0.5f);
  lo_message_add_string(m, "hello, world");
  lo_message_add_blob(m, blob);
  lo_message_add_int64(m, std::int64_t{1} << 40);
  lo_message_add_double(m, 3.25);
  lo_message_add_timetag(m, immediately);
  lo_message_add_true(m);
  lo_blob_free(blob);
  return m;
}

const char* address_of(bool mixed) { return mixed ? mixed_address : typical_address; }

void ovanti_encode(benchmark::State& state, bool mixed) {
  Message m = ours(mixed);
  for (auto _ : state) {
    auto bytes = m.encode();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations());
}

void liblo_encode(benchmark::State& state, bool mixed) {
  lo_message m = theirs(mixed);
  for (auto _ : state) {
    std::size_t size = 0;
    void* bytes = lo_message_serialise(m, address_of(mixed), nullptr, &size);
    benchmark::DoNotOptimize(bytes);
    std::free(bytes);
  }
  lo_message_free(m);
  state.SetItemsProcessed(state.iterations());
}

// What a reader takes from each decoded argument: its number, or a text's
// or a blob's length.
std::uint64_t touch(const ovanti_osc::wire::ArgView& arg) {
  return std::visit(
      []<class A>(const A& v) -> std::uint64_t {
        if constexpr (std::is_same_v<A, std::string_view> || std::is_same_v<A, std::span<const std::uint8_t>>)
          return v.size();
        else if constexpr (std::is_same_v<A, Time>)
          return v.raw;
        else if constexpr (std::is_same_v<A, ovanti_osc::types::Nil>)
          return 1;
        else
          return static_cast<std::uint64_t>(v);
      },
      arg);
}

// Read in place, as the hub reads what it does not keep: every argument is
// checked, decoded and used, as liblo's deserialise checks and converts them.
void ovanti_parse(benchmark::State& state, bool mixed) {
  Bytes bytes = *ours(mixed).encode();
  for (auto _ : state) {
    auto packet = ovanti_osc::wire::parse_view(bytes);
    if (!packet) {
      state.SkipWithError("the view refused the datagram");
      break;
    }
    packet->for_each_message([](std::optional<std::uint64_t> time, const ovanti_osc::wire::MessageView& m) {
      benchmark::DoNotOptimize(time);
      benchmark::DoNotOptimize(m.address());
      std::uint64_t sum = 0;
      for (const ovanti_osc::wire::ArgView& arg : m) sum += touch(arg);
      benchmark::DoNotOptimize(sum);
    });
  }
  state.SetItemsProcessed(state.iterations());
}

// The owning parse, for a packet that is kept.
void ovanti_parse_owning(benchmark::State& state, bool mixed) {
  Bytes bytes = *ours(mixed).encode();
  for (auto _ : state) {
    auto packet = ovanti_osc::wire::parse(bytes);
    benchmark::DoNotOptimize(packet);
  }
  state.SetItemsProcessed(state.iterations());
}

void liblo_parse(benchmark::State& state, bool mixed) {
  // Both libraries read the same datagram.
  Bytes bytes = *ours(mixed).encode();
  for (auto _ : state) {
    int result = 0;
    lo_message m = lo_message_deserialise(bytes.data(), bytes.size(), &result);
    benchmark::DoNotOptimize(m);
    if (m == nullptr) {
      state.SkipWithError("liblo refused the datagram");
      break;
    }
    lo_message_free(m);
  }
  state.SetItemsProcessed(state.iterations());
}

// Keeps each run's rate, then prints the comparison after the usual table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // With repetitions, the median stands for the case.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      auto it = run.counters.find("items_per_second");
      if (it != run.counters.end()) rates_[run.run_name.function_name] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-22s %16s %16s %8s\n", "case", "ovanti msg/s", "liblo msg/s", "ratio");
    for (const char* work : {"encode", "parse", "parse_owning"}) {
      for (const char* shape : {"typical", "mixed8"}) {
        std::string suffix = std::string(work) + "/" + shape;
        auto ours = rates_.find("ovanti/" + suffix);
        // The owning parse is set against the same liblo parse.
        std::string their_work = std::string(work) == "parse_owning" ? "parse" : work;
        auto theirs = rates_.find("liblo/" + their_work + "/" + shape);
        if (ours == rates_.end() || theirs == rates_.end()) continue;
        std::printf("%-22s %16.0f %16.0f %8.2f\n", suffix.c_str(), ours->second, theirs->second,
                    ours->second / theirs->second);
      }
    }
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  for (bool mixed : {false, true}) {
    std::string shape = mixed ? "mixed8" : "typical";
    benchmark::RegisterBenchmark(("ovanti/encode/" + shape).c_str(), ovanti_encode, mixed);
    benchmark::RegisterBenchmark(("liblo/encode/" + shape).c_str(), liblo_encode, mixed);
    benchmark::RegisterBenchmark(("ovanti/parse/" + shape).c_str(), ovanti_parse, mixed);
    benchmark::RegisterBenchmark(("liblo/parse/" + shape).c_str(), liblo_parse, mixed);
    benchmark::RegisterBenchmark(("ovanti/parse_owning/" + shape).c_str(), ovanti_parse_owning, mixed);
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

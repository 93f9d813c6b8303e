// Reading and writing a state-like document of about 50 KB through the record
// mechanism, beside nlohmann's plain parse and dump of the same text. Text
// written straight from the record (`to_json_text`) is set against the dump,
// and text read straight into it (`from_json_text`) against the parse.
#include <chrono>
#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include "ovanti-serial/json.hpp"
#include "ovanti-serial/tests/samples.hpp"

namespace {

using namespace samples;
using ovanti_serial::json;

Mesh make_state() {
  Mesh m;
  m.source = Tempo{124.0};
  m.fps = Fps{60};
  m.at = SwitchAt::next_bar;
  for (int i = 0; i < 170; ++i) {
    Peer p;
    p.name = "peer-" + std::to_string(i);
    p.port = static_cast<std::uint16_t>(9000 + i);
    if (i % 3 == 0) p.take = "take-" + std::to_string(i);
    p.delay_ms = i * 0.25;
    p.tags = {"stage", "left", "wireless"};
    p.solo = i % 7 == 0;
    p.size_bytes = 1000000ull * i;
    p.clock = i % 2 ? ClockSource::mesh : ClockSource::link;
    p.gain = 0.1f * static_cast<float>(i % 10);
    p.range = {0.25f, 0.75f};
    p.labels = {{"room", "A"}, {"rack", std::to_string(i % 4)}};
    p.count = i;
    m.peers.push_back(std::move(p));
  }
  for (int i = 0; i < 170; ++i) {
    Row r;
    r.name = "row-" + std::to_string(i);
    r.offset_ms = i * 1.5;
    if (i % 4 == 0)
      r.kind = Hardware{static_cast<std::uint32_t>(i)};
    else if (i % 4 == 1)
      r.kind = Network{"host-" + std::to_string(i), static_cast<std::uint16_t>(5000 + i)};
    else if (i % 4 == 2)
      r.kind = Silence{};
    else
      r.kind = ovanti_serial::UnknownKind{"future", {{"depth", "2"}}};
    m.rows.push_back(std::move(r));
    m.specs.push_back(i % 2 ? Spec{static_cast<std::uint32_t>(i)}
                            : Spec{Named{"n", static_cast<std::uint32_t>(i)}});
  }
  return m;
}

const Mesh& state() {
  static const Mesh m = make_state();
  return m;
}

const std::string& text() {
  static const std::string t = ovanti_serial::dump(*ovanti_serial::to_json(state()));
  return t;
}

void BM_NlohmannParse(benchmark::State& s) {
  for (auto _ : s) benchmark::DoNotOptimize(json::parse(text()));
  s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations() * text().size()));
}
BENCHMARK(BM_NlohmannParse);

void BM_ParseAndRead(benchmark::State& s) {
  for (auto _ : s) benchmark::DoNotOptimize(ovanti_serial::from_json<Mesh>(json::parse(text())));
  s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations() * text().size()));
}
BENCHMARK(BM_ParseAndRead);

// Straight from the text where it can be, else strict parse and read.
void BM_StrictParseAndRead(benchmark::State& s) {
  for (auto _ : s) benchmark::DoNotOptimize(ovanti_serial::from_json_text<Mesh>(text()));
  s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations() * text().size()));
}
BENCHMARK(BM_StrictParseAndRead);

void BM_ReadParsed(benchmark::State& s) {
  const json parsed = json::parse(text());
  for (auto _ : s) benchmark::DoNotOptimize(ovanti_serial::from_json<Mesh>(parsed));
}
BENCHMARK(BM_ReadParsed);

void BM_NlohmannDump(benchmark::State& s) {
  const json parsed = json::parse(text());
  for (auto _ : s) benchmark::DoNotOptimize(parsed.dump());
  s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations() * text().size()));
}
BENCHMARK(BM_NlohmannDump);

void BM_WriteAndDump(benchmark::State& s) {
  for (auto _ : s) benchmark::DoNotOptimize(ovanti_serial::dump(*ovanti_serial::to_json(state())));
  s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations() * text().size()));
}
BENCHMARK(BM_WriteAndDump);

void BM_WriteText(benchmark::State& s) {
  for (auto _ : s) benchmark::DoNotOptimize(ovanti_serial::to_json_text(state()));
  s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations() * text().size()));
}
BENCHMARK(BM_WriteText);

void BM_WriteValue(benchmark::State& s) {
  for (auto _ : s) benchmark::DoNotOptimize(ovanti_serial::to_json(state()));
}
BENCHMARK(BM_WriteValue);

void BM_OurDump(benchmark::State& s) {
  const json parsed = json::parse(text());
  for (auto _ : s) benchmark::DoNotOptimize(ovanti_serial::dump(parsed));
}
BENCHMARK(BM_OurDump);

void BM_WriteOrderedAndDump(benchmark::State& s) {
  for (auto _ : s) benchmark::DoNotOptimize(ovanti_serial::dump(*ovanti_serial::to_ordered_json(state())));
}
BENCHMARK(BM_WriteOrderedAndDump);

void BM_Schema(benchmark::State& s) {
  for (auto _ : s) benchmark::DoNotOptimize(ovanti_serial::schema_of<Mesh>());
}
BENCHMARK(BM_Schema);

template <class F>
double seconds_per_call(F f) {
  const int n = 200;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / n;
}

}  // namespace

int main(int argc, char** argv) {
  std::printf("document: %zu bytes\n", text().size());
  double parse = seconds_per_call([] { benchmark::DoNotOptimize(json::parse(text())); });
  double read =
      seconds_per_call([] { benchmark::DoNotOptimize(ovanti_serial::from_json<Mesh>(json::parse(text()))); });
  double text_read = seconds_per_call([] { benchmark::DoNotOptimize(ovanti_serial::from_json_text<Mesh>(text())); });
  static const json parsed = json::parse(text());
  double dump = seconds_per_call([] { benchmark::DoNotOptimize(parsed.dump()); });
  double write = seconds_per_call(
      [] { benchmark::DoNotOptimize(ovanti_serial::dump(*ovanti_serial::to_json(state()))); });
  double direct = seconds_per_call([] { benchmark::DoNotOptimize(ovanti_serial::to_json_text(state())); });
  std::printf("parse+read / plain parse: %.2f\n", read / parse);
  std::printf("read text / plain parse:  %.2f\n", text_read / parse);
  std::printf("write+dump / plain dump:  %.2f\n", write / dump);
  std::printf("write text / plain dump:  %.2f\n", direct / dump);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// The control actions' costs against their budgets: one action text parsed
// and printed back, 2 µs each (a mapping set is parsed whole at every
// rebuild, an action message once per arrival); and reading a mapping set
// of 32 controller files of 48 rows each from disk, 10 ms (a set switch
// lands at once).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ovanti-zelmor/setup/control/action.hpp"
#include "ovanti-zelmor/setup/control/mapping.hpp"
#include "tests/support/budget.hpp"

namespace {

namespace fs = std::filesystem;
using zelmor::control::action::Action;
namespace mapping = zelmor::control::mapping;

// One text of each form, the long ones as mappings write them.
const std::vector<std::string>& texts() {
  static const std::vector<std::string> all = {
      "mix/main/channel/#1/gain",
      "mix/band/channel/local·voice/mute",
      "osc/#1/zelmor/local/surface/launch-control-xl/knob/1/1",
      "out/phones/mute",
      "plugin/eq/7",
      "video/screen/glow/size",
      "vibe/next",
      "knob/drop",
      "swap/video/screen/shader/glow/dim/warp/next/bar",
      "latch",
  };
  return all;
}

void BM_Parse(benchmark::State& state) {
  const std::string& text = texts()[static_cast<std::size_t>(state.range(0))];
  for (auto _ : state) {
    auto parsed = Action::parse(text);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetLabel(text);
}
BENCHMARK(BM_Parse)->DenseRange(0, 9);

void BM_Print(benchmark::State& state) {
  const std::string& text = texts()[static_cast<std::size_t>(state.range(0))];
  const Action action = *Action::parse(text);
  for (auto _ : state) {
    std::string printed = action.text();
    benchmark::DoNotOptimize(printed);
  }
  state.SetLabel(text);
}
BENCHMARK(BM_Print)->DenseRange(0, 9);

// 32 Launch Control XL files with their 48 default rows.
struct Set {
  fs::path dir;
  Set() {
    std::string pattern = (fs::temp_directory_path() / "zelmor-bench-actions-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir = pattern;
    for (int i = 0; i < 32; ++i) {
      const std::string name = "launch-control-xl-" + std::to_string(i + 1);
      const mapping::Saved saved{name, "launch-control-xl", mapping::default_rows("launch-control-xl", name)};
      if (saved.rows.size() != 48 || !mapping::save(dir, saved)) std::abort();
    }
  }
  ~Set() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

void BM_ReadSet(benchmark::State& state) {
  const Set set;
  std::size_t rows = 0;
  for (auto _ : state) {
    const mapping::Read read = mapping::read_all(set.dir);
    rows = 0;
    for (const mapping::Saved& s : read.saved) rows += s.rows.size();
    benchmark::DoNotOptimize(rows);
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.SetLabel("32 files x 48 rows");
}
BENCHMARK(BM_ReadSet);

}  // namespace

int main(int argc, char** argv) {
  return zelmor_bench::run_with_budgets(argc, argv,
                                        {{"BM_Parse", 2'000.0, "action"},
                                         {"BM_Print", 2'000.0, "action"},
                                         {"BM_ReadSet", 10'000'000.0, "set"}});
}

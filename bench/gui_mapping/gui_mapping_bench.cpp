// What the mapping editor's model costs the main thread each frame the
// Control tab shows a Twister (64 encoders, 64 pushes, 6 side buttons) with
// its whole bank mapped: the shown rows, their sections, the names table
// and the choices of one folded line.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "ovanti-zelmor/gui/control/mapping/ui.hpp"

namespace {

namespace mapping = zelmor::gui::mapping;
using zelmor_api::control::ActionInfo;
using zelmor_api::control::ActionKind;

// Builds 134 controls: 4 banks of 16 encoders and 16 pushes, and 6 side buttons. Only the encoders
// carry an action, which decides how many rows `saved` makes.
mapping::ControllerInfo twister() {
  mapping::ControllerInfo c;
  c.name = "twister";
  c.model = "midi-fighter-twister";
  c.connected = true;
  for (int b = 1; b <= 4; ++b)
    for (int i = 0; i < 16; ++i) {
      // Bank, row and column, counted from 1: bank 1 with i = 6 gives "1/2/3".
      const std::string at = fmt::format("{}/{}/{}", b, i / 4 + 1, i % 4 + 1);
      // Only channels 1 to 8 are used, so encoders i = 0 and i = 8 of a bank share one action, and
      // across the banks each action sits on 8 encoders.
      c.controls.push_back({"encoder/" + at, "encoder", 0.5F, {fmt::format("mix/main/channel/#{}/gain", i % 8 + 1)},
                            false, false, {}});
      c.controls.push_back({"push/" + at, "button", 0.0F, {}, false, false, {}});
    }
  for (const char* side : {"left", "right"})
    for (int n = 1; n <= 3; ++n) c.controls.push_back({fmt::format("button/{}/{}", side, n), "button", 0.0F, {}, false, false, {}});
  return c;
}

// Derives the mapping from the controls' own actions, one row per action, so the two can't
// disagree. Controls without an action add nothing: the Twister's 134 controls give 64 rows.
mapping::ControllerMapping saved(const mapping::ControllerInfo& c) {
  mapping::ControllerMapping m{c.name, c.model, false, {}};
  for (const auto& control : c.controls)
    for (const auto& action : control.actions)
      m.rows.push_back({control.control, action, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  return m;
}

// 97 actions: 16 channels of 4 parameters, one send and 32 plugin bands.
zelmor_api::control::ActionList actions() {
  zelmor_api::control::ActionList list;
  for (int ch = 0; ch < 16; ++ch)
    for (const char* p : {"gain", "pan", "mute", "solo"})
      list.actions.push_back({fmt::format("mix/main/channel/ch{}/{}", ch, p), ActionKind::continuous,
                              fmt::format("{} of ch{} in main", p, ch)});
  list.actions.push_back({"osc/td", ActionKind::send, "Send to td"});
  for (int p = 0; p < 32; ++p)
    list.actions.push_back({fmt::format("plugin/eq/{}", p), ActionKind::continuous, fmt::format("Band {} of EQ (eq)", p)});
  return list;
}

// The inputs are built once and stay constant. Each iteration then runs the whole chain, in which
// `sections` needs the rows and `choices` needs both a section's line and the names.
void BM_TwisterFrame(benchmark::State& state) {
  const auto c = twister();
  const std::optional<mapping::ControllerMapping> m = saved(c);
  const auto list = actions();
  const zelmor::gui::view::View view;
  mapping::MappingUi ui;
  for (auto _ : state) {
    const auto rows = ui.rows(c, m);
    const auto sections = mapping::sections(c, rows, ui.one_by_one);
    const auto names = mapping::Names::of(list, view);
    // Taking the first line relies on there being at least one section with a line in it.
    const auto choices = mapping::choices(c.name, sections.front().lines.front(), names, "");
    benchmark::DoNotOptimize(choices.data());
  }
}
BENCHMARK(BM_TwisterFrame);

}  // namespace
BENCHMARK_MAIN();

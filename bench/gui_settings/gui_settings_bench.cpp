// What the Settings card costs the window's main thread on each of its
// pages, drawn in a toolkit context without a screen over a large hub: the
// frame of the card as the window draws it, with eight output devices, the
// four permissions, the NDI runtime and the start's status lines. Reported,
// never asserted.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <imgui.h>

#include <array>
#include <string>
#include <vector>

#include "bench/gui_hub.hpp"
#include "ovanti-zelmor/gui/model/view/view.hpp"
#include "ovanti-zelmor/gui/onboarding/start/start.hpp"
#include "ovanti-zelmor/gui/settings_card/settings/settings.hpp"
#include "ovanti-zelmor/gui/widgets/kit/tests/headless.hpp"

namespace {

namespace gui = zelmor::gui;
namespace settings = gui::settings;
using gui::view::View;
using za_permission = zelmor_api::setup::PermissionKind;

settings::Settings opened(settings::Page page) {
  settings::Settings s;
  s.open = true;
  s.page = page;
  for (int i = 0; i < 8; ++i) {
    zelmor_api::monitor::OutputDevice d;
    d.name = fmt::format("Speakers {}", i);
    d.default_ = i == 0;
    s.output_devices.push_back(d);
  }
  for (auto kind : {za_permission::screen_recording, za_permission::system_audio_recording, za_permission::microphone,
                    za_permission::camera})
    s.permissions.permissions.push_back({.permission = kind,
                                         .name = std::string(zelmor_api::setup::name(kind)),
                                         .state = kind == za_permission::camera ? "denied" : "granted",
                                         .line = "open the device file to use it"});
  zelmor_api::video::NdiRuntime ndi;
  ndi.state = "missing";
  ndi.line = "the NDI runtime is not installed";
  s.ndi = ndi;
  return s;
}

void BM_SettingsCardFrame(benchmark::State& state) {
  const auto page = static_cast<settings::Page>(state.range(0));
  gui::kit::testing::Headless headless{ImVec2(1440, 900)};
  const View view = View::project(zelmor::bench::big_hub(8, 32), gui::view::Snapshots{});
  const auto lines = gui::start::lines(view);
  settings::Settings s = opened(page);
  const settings::Theme theme;
  // The opening requests go with the first frame; the rest are the card's own.
  headless.frame({-100, -100}, false, [&] { (void)settings::ui(s, {{0, 0}, {1440, 900}}, view, 0, theme, lines); });
  for (auto _ : state) {
    headless.frame({-100, -100}, false, [&] {
      benchmark::DoNotOptimize(settings::ui(s, {{0, 0}, {1440, 900}}, view, 1, theme, lines));
    });
  }
  constexpr std::array<const char*, 6> names{"General", "Hub", "Folders", "Setup", "Discord", "Webhooks"};
  state.SetLabel(names[state.range(0)]);
}
BENCHMARK(BM_SettingsCardFrame)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

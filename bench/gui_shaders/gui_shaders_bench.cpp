// What the video mix inspector's block of looks costs the window's main
// thread: one frame of the block over a chain of 8 looks of 12 parameters
// each (their drives mixed: fixed, controller, beat, OSC and level), with
// the first card open, and the same with a level drive's editor open
// beside it. Drawn in a toolkit context without a screen; reported, never
// asserted.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <imgui.h>

#include <vector>

#include "ovanti-zelmor/gui/side_panel/inspector/shaders.hpp"
#include "ovanti-zelmor/gui/widgets/kit/tests/headless.hpp"

namespace {

namespace gui = zelmor::gui;
namespace sh = zelmor_api::shaders;
namespace ps = sh::param_source;

// Sets the size of the chain: 8 looks of 12 parameters make 96 parameter rows of data for the
// block.
constexpr int kLooks = 8, kParams = 12;

// Picks a drive by the remainder of p over 6, so 12 parameters take each of the six cases twice; p
// = 3 and p = 9 get the OSC addresses /stage/p3 and /stage/p9. Other code relies on this order:
// chain_view gives a value where the remainder is 0 and a range where it is 4, and block_frames
// opens the editor on param_4 as a level drive.
sh::ParamSource drive_of(int p) {
  switch (p % 6) {
    case 0:
      return ps::Fixed{};
    case 1:
      return ps::Controller{};
    case 2:
      return ps::Beat{};
    case 3:
      return ps::Osc{fmt::format("/stage/p{}", p)};
    case 4:
      return ps::Level{"main"};
    default:
      return ps::AlignedBar{};
  }
}

// Builds the settings and the running status side by side. Both carry the mix name "stage", which
// block_frames passes to show, and each look and parameter has the same name and position in both.
gui::view::View chain_view() {
  gui::view::View view;
  sh::VideoMix mix;
  mix.name = "stage";
  sh::ShaderChainStatus running;
  running.mix = "stage";
  for (int l = 0; l < kLooks; ++l) {
    sh::ShaderSlot slot;
    slot.name = fmt::format("look{}", l);
    slot.file = fmt::format("shaders/look{}.wgsl", l);
    // Looks 0, 3 and 6 get half the amount, the other five the full one.
    slot.amount = l % 3 == 0 ? 0.5f : 1.0f;
    sh::ShaderStatus status;
    status.name = slot.name;
    status.file = slot.file;
    status.path = "/vibes/slow/" + slot.file;
    status.title = fmt::format("Look number {} with a long title", l);
    status.running = true;
    status.time = sh::PassTime{0.42f, true};
    for (int p = 0; p < kParams; ++p) {
      sh::ShaderParam setting;
      setting.name = fmt::format("param_{}", p);
      setting.source = drive_of(p);
      if (p % 6 == 4) setting.range = std::array<float, 2>{0.2f, 0.8f};
      if (p % 6 == 0) setting.value = 0.25f;
      slot.params.push_back(setting);
      sh::ShaderParamStatus declared;
      declared.name = setting.name;
      // Parameters 0, 4 and 8 are "long" with a top of 10; the others are "float" with a top of 1.
      declared.kind = p % 4 == 0 ? "long" : "float";
      declared.min = 0;
      declared.max = p % 4 == 0 ? 10.0f : 1.0f;
      declared.source = setting.source;
      declared.action = fmt::format("shader/stage/{}/{}", slot.name, setting.name);
      status.params.push_back(declared);
    }
    mix.shaders.push_back(slot);
    running.shaders.push_back(status);
  }
  view.video_mixes.push_back(mix);
  view.chain_status.push_back(running);
  return view;
}

void block_frames(benchmark::State& s, bool drive) {
  gui::kit::testing::Headless headless{ImVec2(1440, 900)};
  const gui::view::View view = chain_view();
  gui::shaders::Shaders state;
  std::vector<gui::op::Op> ops;
  gui::inspector::Outcome outcome;
  const gui::inspector::shaders::Context ctx{view, {}, 60'000'000, {}};
  const auto one = [&] {
    headless.frame({0, 0}, false, [&] {
      ImGui::SetCursorScreenPos(ImVec2(1080, 60));
      // The child spans x 1080 to 1420 and y 60 to 880, inside the 1440 by 900 display. ImGui
      // needs EndChild whatever BeginChild returns.
      ImGui::BeginChild("inspector-body", ImVec2(340, 820));
      gui::inspector::shaders::show("stage", ctx, state, gui::kit::Palette::installed(), ops, outcome);
      ImGui::EndChild();
    });
    // Keeps one frame's ops from piling up into the next.
    ops.clear();
  };
  // Draws one frame outside the timing, before any drive is chosen.
  one();
  // Both names must match chain_view's: look0 is its first look, and 4 % 6 = 4 makes param_4 a
  // level drive.
  if (drive) state.drive = std::pair{std::string("look0"), std::string("param_4")};
  for (auto _ : s) one();
  s.counters["ops"] = static_cast<double>(ops.size());
}

void BM_ShaderBlockFrame(benchmark::State& s) {
  block_frames(s, false);
}
BENCHMARK(BM_ShaderBlockFrame)->Unit(benchmark::kMicrosecond);

void BM_ShaderBlockFrameWithDriveEditor(benchmark::State& s) {
  block_frames(s, true);
}
BENCHMARK(BM_ShaderBlockFrameWithDriveEditor)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

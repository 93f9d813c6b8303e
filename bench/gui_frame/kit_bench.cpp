// What the widget kit costs a frame in the window's own renderer: 64 channel
// rows, each with its kind's icon, live dot, level bar and fader, at
// 1224 × 612 on Mesa's surfaceless EGL (llvmpipe on a machine without a GPU;
// run with LP_NUM_THREADS=2 for the figures the notes give): the frame built
// alone, and built, rasterised and presented; and 1,000 role texts laid out
// in one frame. Reported, never asserted.
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>
#include <fmt/format.h>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>

#include <string>
#include <vector>

#include "ovanti-zelmor/gui/desktop/shell/shell.hpp"
#include "ovanti-zelmor/gui/desktop/shell/toolkit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/icons.hpp"
#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/typeface.hpp"
#include "ovanti-zelmor/gui/widgets/kit/widgets.hpp"

namespace {

namespace kit = zelmor::gui::kit;
namespace shell = zelmor::gui::shell;
namespace window = ovanti_platform::window;

constexpr float kWidth = 1224, kHeight = 612;

// The window's renderer on an off-screen window of its own.
struct Screen {
  std::unique_ptr<window::Headless> display;
  std::unique_ptr<window::Window> win;
  ImGuiContext* context = nullptr;

  bool open(benchmark::State& state) {
    auto opened = window::open_headless();
    if (!opened) {
      state.SkipWithError(opened.error().to_string().c_str());
      return false;
    }
    display = std::move(*opened);
    auto spec = shell::main_spec();
    auto made = display->open(spec);
    if (!made) {
      state.SkipWithError(made.error().to_string().c_str());
      return false;
    }
    win = std::move(*made);
    win->make_current();
    context = shell::make_context(nullptr);
    return true;
  }
  ~Screen() {
    if (context != nullptr) shell::drop_context(context, false);
  }
  template <typename Draw>
  void build(Draw&& draw) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(kWidth, kHeight);
    io.DeltaTime = 1.0F / 60.0F;
    ImGui_ImplOpenGL3_NewFrame();
    ImGui::NewFrame();
    shell::begin_page(kWidth, kHeight);
    draw();
    shell::end_page();
  }
  // As the window draws: only what changed since the last frame, or
  // (`whole`) all of it each frame.
  void raster_and_present(bool whole) {
    const window::Size pixels = win->pixels();
    if (whole) damage.invalidate();
    if (!shell::draw_frame(win->framebuffer(), pixels.width, pixels.height, &damage).empty()) win->present();
    glFinish();
  }
  shell::Damage damage;
};

// 4 columns of 16 rows, 306 × 38 points each; the first `live` rows'
// dots and meters move each frame, the others stay.
void rows(std::vector<float>& gains, std::uint64_t frame, int live = 64) {
  ImDrawList* painter = ImGui::GetWindowDrawList();
  const kit::Palette palette = kit::Palette::installed();
  for (int i = 0; i < 64; ++i) {
    const std::uint64_t t = i < live ? frame : 0;
    const float x = static_cast<float>(i / 16) * 306, y = static_cast<float>(i % 16) * 38;
    const auto kind = static_cast<kit::kind::Kind>(i % 20);
    kit::kind::icon(painter, kind, palette.ink, {x + 16, y + 19}, 18);
    kit::live::dot(painter, static_cast<std::uint8_t>((i + t) % 4), std::nullopt, palette, {x + 34, y + 19}, 4);
    const float level = static_cast<float>((i * 7 + t) % 100) / 100;
    kit::level::paint(painter, {{x + 44, y + 15}, {x + 124, y + 23}}, level > 0.98F, true, palette, level,
                      std::min(1.0F, level + 0.1F));
    ImGui::SetCursorScreenPos(ImVec2(x + 130, y + 4));
    kit::fader::fader("gain" + std::to_string(i), gains[static_cast<std::size_t>(i)], std::nullopt, 120, 40);
  }
}

// Built alone (range 0), or built, rasterised and presented: what changed
// (range 1), as the window does, or the whole frame (range 2); and what
// changed with 8 of the 64 rows moving, as with a few channels playing
// (range 3).
void BM_SixtyFourRows(benchmark::State& state) {
  Screen screen;
  if (!screen.open(state)) return;
  const bool drawn = state.range(0) != 0;
  std::vector<float> gains(64, 0.5F);
  std::uint64_t frame = 0;
  for (auto _ : state) {
    screen.build([&] { rows(gains, ++frame, state.range(0) == 3 ? 8 : 64); });
    if (drawn) {
      screen.raster_and_present(state.range(0) == 2);
    } else {
      ImGui::Render();
      benchmark::DoNotOptimize(ImGui::GetDrawData());
    }
    kit::marks::end_frame(drawn);
  }
  constexpr const char* kLabels[] = {"built", "built, what changed rasterised and presented",
                                     "built, rasterised whole and presented",
                                     "8 rows moving: built, what changed rasterised and presented"};
  state.SetLabel(kLabels[state.range(0)]);
}
BENCHMARK(BM_SixtyFourRows)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);

void BM_ThousandRoleTexts(benchmark::State& state) {
  Screen screen;
  if (!screen.open(state)) return;
  std::vector<std::string> texts;
  for (int i = 0; i < 1000; ++i) texts.push_back(fmt::format("channel {} \u00b7 −12.0 dB · straße", i));
  const kit::Palette palette = kit::Palette::installed();
  for (auto _ : state) {
    screen.build([&] {
      ImDrawList* painter = ImGui::GetWindowDrawList();
      for (int i = 0; i < 1000; ++i) {
        const auto type = static_cast<kit::Type>(i % kit::kTypes);
        kit::typeface::text(painter, kit::anchor::left_mid, type, texts[static_cast<std::size_t>(i)],
                            {static_cast<float>(i / 40) * 48, static_cast<float>(i % 40) * 15}, palette.ink);
      }
    });
    ImGui::Render();
    benchmark::DoNotOptimize(ImGui::GetDrawData());
    kit::marks::end_frame(false);
  }
}
BENCHMARK(BM_ThousandRoleTexts)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

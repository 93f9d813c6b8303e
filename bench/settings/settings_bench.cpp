// What the Settings card's Advanced page costs a frame: the Hub section with
// a full device list, the Folders section with the shader packs block
// listing 50 packs, and the block alone, each drawn in a headless toolkit
// context without rendering.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <string>

#include "ovanti-zelmor/gui/settings_card/settings/settings.hpp"
#include "ovanti-zelmor/gui/widgets/kit/tests/headless.hpp"

namespace {

namespace settings = zelmor::gui::settings;
namespace packs = zelmor::gui::shader_packs;
namespace za = zelmor_api;

zelmor::gui::view::View hub_view() {
  zelmor::gui::view::View v;
  v.mcp_on = true;
  v.mcp.endpoint = "http://127.0.0.1:7411/mcp";
  v.oscquery = {true, "127.0.0.1:5678", std::nullopt};
  v.audio_rate = {48000, 44100};
  v.follow_sources = {{"main", "main"}, {"deck", "Deck A"}};
  for (const char* which : {"vibes", "routing", "shaders"}) {
    auto& f = std::string(which) == "vibes" ? v.folders.vibes : std::string(which) == "routing" ? v.folders.routing
                                                                                                 : v.folders.shaders;
    f.path = std::string("/home/ada/Music/zelmor/") + which;
    f.default_ = f.path;
  }
  return v;
}

za::shaders::ShaderPackList fifty() {
  za::shaders::ShaderPackList list;
  for (int i = 0; i < 50; ++i) {
    za::shaders::ShaderPack p;
    p.name = "pack" + std::to_string(i);
    p.title = "Pack " + std::to_string(i);
    p.description = "looks for the stage, number " + std::to_string(i);
    p.version = "1." + std::to_string(i % 7);
    if (i % 3 == 0) p.installed = "1.0";
    p.update = i % 6 == 0;
    list.packs.push_back(std::move(p));
  }
  return list;
}

void run_card(benchmark::State& state, settings::Page page) {
  zelmor::gui::kit::testing::Headless headless(ImVec2(1224, 612));
  settings::Settings s;
  s.open = true;
  s.page = page;
  s.packs.list = fifty();
  for (int i = 0; i < 6; ++i)
    s.rates.devices.push_back({"Device " + std::to_string(i), {"mic"}, true, false, 44100, std::nullopt});
  const auto view = hub_view();
  for (auto _ : state) {
    ImGui::NewFrame();
    auto ops = settings::ui(s, {{0, 0}, {1224, 612}}, view, 0, settings::Theme{}, {});
    benchmark::DoNotOptimize(ops);
    ImGui::EndFrame();
  }
}

void BM_HubSection(benchmark::State& state) { run_card(state, settings::Page::hub); }
BENCHMARK(BM_HubSection);

void BM_FoldersSectionWith50Packs(benchmark::State& state) { run_card(state, settings::Page::folders); }
BENCHMARK(BM_FoldersSectionWith50Packs);

void BM_PacksBlockWith50Packs(benchmark::State& state) {
  zelmor::gui::kit::testing::Headless headless(ImVec2(800, 600));
  packs::Block block;
  block.list = fifty();
  std::vector<zelmor::gui::op::Op> ops;
  for (auto _ : state) {
    ImGui::NewFrame();
    ImGui::Begin("bench");
    block.ui({{20, 20}, {780, 580}}, settings::Theme{}, ops);
    ImGui::End();
    ImGui::EndFrame();
    ops.clear();
  }
}
BENCHMARK(BM_PacksBlockWith50Packs);

}  // namespace

BENCHMARK_MAIN();

// What the main page's parts cost the window's main thread, drawn in a
// toolkit context without a screen: one frame of the Mix tab over a large
// hub and its routes alone, one frame of the audio channel inspector, the
// Outputs column's rows and the whole tab with 64 destinations and 16 video
// outputs, the Align tab with 32 audio lanes of 6 s waveforms and 16 control lanes, the
// Messages tab's store taking in a full drain, the header with five layer
// chips, eight Link peers and thirty problems, the shader editor on a
// 2,000-line shader, and the Vibes tab with 200 vibes. Reported, never
// asserted.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <optional>
#include <string>
#include <vector>

#include "bench/gui_hub.hpp"
#include "ovanti-zelmor/gui/align/align.hpp"
#include "ovanti-zelmor/gui/header/header.hpp"
#include "ovanti-zelmor/gui/inspector/inspector.hpp"
#include "ovanti-zelmor/gui/kit/tests/headless.hpp"
#include "ovanti-zelmor/gui/messages/messages.hpp"
#include "ovanti-zelmor/gui/mix/routes.hpp"
#include "ovanti-zelmor/gui/mix/tab.hpp"
#include "ovanti-zelmor/gui/outputs/rows.hpp"
#include "ovanti-zelmor/gui/reading/reading.hpp"
#include "ovanti-zelmor/gui/shaders_tab/source.hpp"
#include "ovanti-zelmor/gui/shaders_tab/tab.hpp"
#include "ovanti-zelmor/gui/tabs/vibes.hpp"
#include "ovanti-zelmor/gui/view/view.hpp"

namespace {

namespace gui = zelmor::gui;
using gui::view::View;
using zelmor_api::frames::AudioFrame;
using zelmor_api::frames::OscFrame;

constexpr std::uint64_t kNow = 60'000'000;

// 64 inputs, 8 mixes and 32 outputs, the beat at 120 BPM.
View big_view() {
  auto hub = zelmor::bench::big_hub(8, 32);
  View view = View::project(hub, gui::view::Snapshots{});
  view.link.bpm = 120;
  view.link.ts = kNow;
  view.link.beat = 120;
  view.link.quantum = 4;
  view.link.playing = true;
  return view;
}

// The last 6 s of every channel: a block every 5.333 ms, an onset each beat;
// the OSC channels a message every 20 ms.
gui::reading::Readings heard(const View& view) {
  gui::reading::Readings live;
  std::vector<AudioFrame> audio;
  std::vector<OscFrame> osc;
  for (const auto& row : view.channels) {
    if (row.kind == gui::view::RowKind::audio) {
      for (std::uint64_t t = kNow - 6'000'000; t < kNow; t += 5333) {
        AudioFrame f;
        f.key = row.key;
        f.t_us = t;
        f.peak = 0.3F;
        f.rms = 0.1F;
        for (auto& s : f.wave) s = {{-0.3F, 0.3F, 0.1F}, {-0.3F, 0.3F, 0.1F}};
        f.onset = (t / 5333) % 94 == 0;
        audio.push_back(f);
      }
    } else {
      for (std::uint64_t t = kNow - 6'000'000; t < kNow; t += 20'000)
        osc.push_back({"/zelmor/" + row.id + "/fader/1", t, row.key, 0.5F});
    }
  }
  live.ingest(audio, osc, kNow);
  return live;
}

struct Page {
  gui::kit::testing::Headless headless{ImVec2(1440, 900)};
  View view = big_view();
  gui::reading::Readings live = heard(view);
  std::vector<gui::reading::ChannelLive> rows = gui::reading::live(live, view, gui::reading::Grid::of(view.link), kNow);
  std::vector<gui::op::Op> pending;
  gui::kit::Tips tips;

  gui::frame::Frame frame(gui::kit::Rect rect) { return {rect, view, rows, live, kNow, pending, tips}; }
};

void BM_MixTabFrame(benchmark::State& s) {
  Page page;
  gui::mix::MixState state;
  std::vector<const gui::view::ChannelRow*> rows;
  for (const auto& row : page.view.channels) rows.push_back(&row);
  for (auto _ : s) {
    page.headless.frame({0, 0}, false, [&] {
      const gui::mix::Around around{rows, std::nullopt, false, std::nullopt, false, {}};
      benchmark::DoNotOptimize(gui::mix::tab(state, page.frame({{0, 48}, {1440, 900}}), around));
    });
    page.pending.clear();
  }
}
BENCHMARK(BM_MixTabFrame)->Unit(benchmark::kMicrosecond);

void BM_MixRoutes(benchmark::State& s) {
  const View view = big_view();
  for (auto _ : s) benchmark::DoNotOptimize(gui::mix::routes(view));
}
BENCHMARK(BM_MixRoutes)->Unit(benchmark::kMicrosecond);

// 64 destinations and 16 video outputs on the Outputs column.
View many_outputs() {
  View view = View::project(zelmor::bench::big_hub(8, 64), gui::view::Snapshots{});
  for (int i = 0; i < 16; ++i) {
    zelmor_api::shaders::VideoOutput o;
    o.name = "screen-" + std::to_string(i);
    o.window = true;
    view.video_outputs.push_back(o);
  }
  return view;
}

void BM_OutputsRows(benchmark::State& s) {
  const View view = many_outputs();
  for (auto _ : s) benchmark::DoNotOptimize(gui::outputs::rows(view));
}
BENCHMARK(BM_OutputsRows)->Unit(benchmark::kMicrosecond);

void BM_MixTabFrameWithEightyOutputs(benchmark::State& s) {
  Page page;
  page.view = many_outputs();
  gui::mix::MixState state;
  std::vector<const gui::view::ChannelRow*> rows;
  for (const auto& row : page.view.channels) rows.push_back(&row);
  for (auto _ : s) {
    page.headless.frame({0, 0}, false, [&] {
      const gui::mix::Around around{rows, std::nullopt, false, std::nullopt, false, {}};
      benchmark::DoNotOptimize(gui::mix::tab(state, page.frame({{0, 48}, {1440, 900}}), around));
    });
    page.pending.clear();
  }
}
BENCHMARK(BM_MixTabFrameWithEightyOutputs)->Unit(benchmark::kMicrosecond);

void BM_AudioChannelInspectorFrame(benchmark::State& s) {
  Page page;
  gui::inspector::Inspector inspector;
  std::optional<gui::rename::Renaming> renaming;
  const std::optional<std::string> error;
  const gui::inspector::Selection selection{gui::inspector::Selection::Kind::channel, page.view.channels.front().id};
  for (auto _ : s) {
    page.headless.frame({0, 0}, false, [&] {
      benchmark::DoNotOptimize(
          gui::inspector::show(page.frame({{1040, 48}, {1440, 900}}), selection, inspector, {renaming, error}));
    });
    page.pending.clear();
  }
}
BENCHMARK(BM_AudioChannelInspectorFrame)->Unit(benchmark::kMicrosecond);

// 32 audio lanes of 6 s waveforms and 16 control lanes.
void BM_AlignTabFrame(benchmark::State& s) {
  Page page;
  std::size_t audio = 0, control = 0;
  std::erase_if(page.view.channels, [&](const gui::view::ChannelRow& row) {
    return row.kind == gui::view::RowKind::audio ? audio++ >= 32 : control++ >= 16;
  });
  page.rows = gui::reading::live(page.live, page.view, gui::reading::Grid::of(page.view.link), kNow);
  gui::align::Tab tab;
  std::optional<gui::align::ChannelKey> selected;
  for (auto _ : s) {
    page.headless.frame({0, 0}, false, [&] {
      gui::align::align_tab(tab, page.frame({{0, 48}, {1440, 900}}), {selected, std::nullopt, {}});
    });
    page.pending.clear();
  }
}
BENCHMARK(BM_AlignTabFrame)->Unit(benchmark::kMicrosecond);

// 8,192 frames a drain: on 64 addresses heard before, or each new, past the
// store's bound of 2,048 addresses.
void BM_MessagesIngest(benchmark::State& s) {
  const bool fresh = s.range(0) != 0;
  std::vector<OscFrame> frames(8192);
  gui::messages::Messages store;
  std::uint64_t t = 1'000'000, n = 0;
  for (auto _ : s) {
    s.PauseTiming();
    for (auto& f : frames) {
      f.address = fresh ? "/td/fader/" + std::to_string(n++) : "/td/fader/" + std::to_string(n++ % 64);
      f.t_us = t++;
      f.value = 0.5F;
    }
    s.ResumeTiming();
    store.ingest(frames);
  }
  s.SetItemsProcessed(static_cast<std::int64_t>(s.iterations()) * 8192);
}
BENCHMARK(BM_MessagesIngest)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_HeaderFrame(benchmark::State& s) {
  Page page;
  for (int i = 0; i < 8; ++i) {
    zelmor_api::state::LinkPeer peer;
    peer.node = "peer" + std::to_string(i);
    peer.in_session = true;
    peer.hostname = "studio-" + std::to_string(i);
    peer.app = "Live";
    page.view.link.peer_list.push_back(peer);
  }
  page.view.link.peers = 8;
  page.view.link.mode = zelmor_api::state::LinkMode::joined;
  for (int i = 0; i < 30; ++i)
    page.view.ignored.push_back({.path = "/c/inputs/show" + std::to_string(i) + ".toml", .keys = {"gain"}});
  gui::header::HeaderState state;
  state.seen.link = true;
  state.seen.vibes = true;
  state.seen.layers.fill(true);
  gui::frame::Tab tab = gui::frame::Tab::mix;
  const std::vector<gui::frame::Tab> offered{gui::frame::Tab::mix, gui::frame::Tab::align, gui::frame::Tab::control,
                                             gui::frame::Tab::vibes, gui::frame::Tab::shaders};
  bool settings_asked = false;
  for (auto _ : s) {
    page.headless.frame({0, 0}, false, [&] {
      gui::header::bar(state, page.frame({{0, 0}, {1440, 900}}), tab, offered, settings_asked);
    });
    page.pending.clear();
  }
}
BENCHMARK(BM_HeaderFrame)->Unit(benchmark::kMicrosecond);

// A shader of 2,000 lines: 400 blocks of five lines with comments, numbers
// and keywords.
std::string long_shader() {
  std::string text;
  for (int i = 0; i < 400; ++i) {
    text += "// block " + std::to_string(i) + "\n";
    text += "fn f" + std::to_string(i) + "(uv: vec2f) -> vec4f {\n";
    text += "  let t = uniforms.time * 1.5e-1 + f32(" + std::to_string(i) + "u);\n";
    text += "  return vec4f(sin(uv.x + t), cos(uv.y - t), 0.5, 1.0); /* lit */\n";
    text += "}\n";
  }
  return text;
}

void BM_ShaderSpansOfAChangedText(benchmark::State& s) {
  const std::string text = long_shader();
  const gui::kit::Palette palette;
  for (auto _ : s) {
    const auto spans = gui::shaders_tab::spans(text);
    benchmark::DoNotOptimize(gui::shaders_tab::tinted(text, spans, 1200, palette));
  }
}
BENCHMARK(BM_ShaderSpansOfAChangedText)->Unit(benchmark::kMicrosecond);

void BM_ShaderEditorFrameOfAnUnchangedText(benchmark::State& s) {
  Page page;
  gui::shaders_tab::Buffer buffer;
  buffer.path = "/tmp/long.wgsl";
  buffer.text = buffer.disk = long_shader();
  const auto key = gui::shaders_tab::SlotKey::make("wall", "long");
  const gui::kit::Palette palette;
  for (auto _ : s) {
    page.headless.frame({0, 0}, false, [&] {
      benchmark::DoNotOptimize(gui::shaders_tab::editor(buffer, key, palette, {{0, 48}, {1440, 900}}));
    });
  }
}
BENCHMARK(BM_ShaderEditorFrameOfAnUnchangedText)->Unit(benchmark::kMicrosecond);

void BM_VibesTabWithTwoHundredVibes(benchmark::State& s) {
  Page page;
  for (int i = 0; i < 200; ++i) page.view.vibe_names.push_back("vibe-" + std::to_string(i));
  page.view.vibe.current = "vibe-0";
  page.view.vibe.set = {"vibe-3", "vibe-1", "vibe-7"};
  gui::tabs::VibesTab tab;
  for (auto _ : s) {
    page.headless.frame({0, 0}, false, [&] { gui::tabs::vibes(tab, page.frame({{0, 48}, {1440, 900}})); });
    page.pending.clear();
  }
}
BENCHMARK(BM_VibesTabWithTwoHundredVibes)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

// What the main page's tabs cost the window's main thread, drawn in a
// toolkit context without a screen: one frame of the Mix tab over a large
// hub and its routes alone, one frame of the audio channel inspector, the
// Align tab with 32 audio lanes of 6 s waveforms and 16 control lanes, and
// the Messages tab's store taking in a full drain. Reported, never asserted.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <optional>
#include <string>
#include <vector>

#include "bench/gui_hub.hpp"
#include "ovanti-zelmor/gui/align/align.hpp"
#include "ovanti-zelmor/gui/inspector/inspector.hpp"
#include "ovanti-zelmor/gui/kit/tests/headless.hpp"
#include "ovanti-zelmor/gui/messages/messages.hpp"
#include "ovanti-zelmor/gui/mix/routes.hpp"
#include "ovanti-zelmor/gui/mix/tab.hpp"
#include "ovanti-zelmor/gui/reading/reading.hpp"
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

}  // namespace

BENCHMARK_MAIN();

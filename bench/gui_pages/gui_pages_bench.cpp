// What the main page's parts cost the window's main thread, drawn in a
// toolkit context without a screen: one frame of the Mix tab over a large
// hub and its routes alone, one frame of the audio channel inspector, the
// Outputs column's rows and the whole tab with 64 destinations and 16 video
// outputs, the Align tab with 32 audio lanes of 6 s waveforms and 16 control lanes, the
// Messages tab's store taking in a full drain, the header with five layer
// chips, eight Link peers and thirty problems, the shader editor on a
// 2,000-line shader, the Vibes tab with 200 vibes, and the video mix and
// video input inspectors, the Routing sheet with 200 destinations, the
// output panel of a device output, and the add sheet's rows of 200
// candidates. Reported, never asserted.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>
#include <imgui.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench/gui_hub.hpp"
#include "ovanti-zelmor/gui/application/kept/kept.hpp"
#include "ovanti-zelmor/gui/control/control_tab/control_tab.hpp"
#include "ovanti-zelmor/gui/control/messages/messages.hpp"
#include "ovanti-zelmor/gui/control/roll/roll.hpp"
#include "ovanti-zelmor/gui/desktop/menu/menu.hpp"
#include "ovanti-zelmor/gui/main_page/header/header.hpp"
#include "ovanti-zelmor/gui/mix_tab/mix/routes.hpp"
#include "ovanti-zelmor/gui/mix_tab/mix/tab.hpp"
#include "ovanti-zelmor/gui/mix_tab/outputs/rows.hpp"
#include "ovanti-zelmor/gui/model/midi/history.hpp"
#include "ovanti-zelmor/gui/model/reading/reading.hpp"
#include "ovanti-zelmor/gui/model/view/view.hpp"
#include "ovanti-zelmor/gui/sheets/add/sheet.hpp"
#include "ovanti-zelmor/gui/sheets/routing/routing.hpp"
#include "ovanti-zelmor/gui/show/tabs/vibes.hpp"
#include "ovanti-zelmor/gui/side_panel/inspector/inspector.hpp"
#include "ovanti-zelmor/gui/timing/align/align.hpp"
#include "ovanti-zelmor/gui/video/shaders_tab/source.hpp"
#include "ovanti-zelmor/gui/video/shaders_tab/tab.hpp"
#include "ovanti-zelmor/gui/widgets/kit/tests/headless.hpp"

namespace {

namespace gui = zelmor::gui;
using gui::view::View;
using zelmor_api::frames::AudioFrame;
using zelmor_api::frames::OscFrame;

// The one instant at which the pages are drawn, 60 s in microseconds. It is fixed so that the
// heard history keeps its age however long a benchmark runs, and large enough that taking 6 s off
// it can't wrap below zero.
constexpr std::uint64_t kNow = 60'000'000;

// 64 inputs, 8 mixes and 32 outputs, the beat at 120 BPM.
View big_view() {
  auto hub = zelmor::bench::big_hub(8, 32);
  // The snapshots are empty, so the view holds only what the hub's state gives. Benchmarks that
  // need more, such as video rows or a device's status, write it into the view afterwards.
  View view = View::project(hub, gui::view::Snapshots{});
  view.link.bpm = 120;
  view.link.ts = kNow;
  // Agrees with the time: 60 s at 120 BPM is 120 beats.
  view.link.beat = 120;
  view.link.quantum = 4;
  view.link.playing = true;
  return view;
}

// The last 6 s of every channel: a block every 5.333 ms, an onset each beat;
// the OSC channels a message every 20 ms.
gui::reading::Readings heard(const View& view) {
  // Collects the frames of all channels first and takes them in with one `ingest`. The rows' keys
  // tie the frames to their channels, so `view` must be the one that will be drawn.
  gui::reading::Readings live;
  std::vector<AudioFrame> audio;
  std::vector<OscFrame> osc;
  for (const auto& row : view.channels) {
    if (row.kind == gui::view::RowKind::audio) {
      // Gives 1,126 blocks a channel, or 54,048 over the hub's 48 audio channels.
      for (std::uint64_t t = kNow - 6'000'000; t < kNow; t += 5333) {
        AudioFrame f;
        f.key = row.key;
        f.t_us = t;
        f.peak = 0.3F;
        f.rms = 0.1F;
        for (auto& s : f.wave) s = {{-0.3F, 0.3F, 0.1F}, {-0.3F, 0.3F, 0.1F}};
        // 94 blocks of 5,333 µs last about 501 ms, close to the 500 ms of a beat at 120 BPM.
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

// The toolkit context and the data that the tab benchmarks draw from. The order of the members
// matters: `live` is made from `view`, and `rows` from both. A benchmark that changes which
// channels the view holds must compute `rows` again, because rows and channels are paired by
// index.
struct Page {
  gui::kit::testing::Headless headless{ImVec2(1440, 900)};
  View view = big_view();
  gui::reading::Readings live = heard(view);
  std::vector<gui::reading::ChannelLive> rows = gui::reading::live(live, view, gui::reading::Grid::of(view.link), kNow);
  std::vector<gui::op::Op> pending;
  gui::kit::Tips tips;

  gui::frame::Frame frame(gui::kit::Rect rect) { return {rect, view, rows, live, kNow, pending, tips}; }
};

// Frames of the Mix tab over every channel row of the page's view.
void mix_tab_frames(benchmark::State& s, Page& page) {
  // Lives outside the loop, so the frames after the first run on a state that has already been
  // drawn, as in an open window.
  gui::mix::MixState state;
  std::vector<const gui::view::ChannelRow*> rows;
  // These point into the page's view, so a caller must put its own view in place before calling,
  // and the channels must not be added to or removed during the loop.
  for (const auto& row : page.view.channels) rows.push_back(&row);
  for (auto _ : s) {
    page.headless.frame({0, 0}, false, [&] {
      const gui::mix::Around around{rows, std::nullopt, false, std::nullopt, false, {}};
      benchmark::DoNotOptimize(gui::mix::tab(state, page.frame({{0, 48}, {1440, 900}}), around));
    });
    // Drops the edits a frame may have queued, so the vector doesn't grow from one iteration to
    // the next.
    page.pending.clear();
  }
}

void BM_MixTabFrame(benchmark::State& s) {
  Page page;
  mix_tab_frames(s, page);
}
BENCHMARK(BM_MixTabFrame)->Unit(benchmark::kMicrosecond);

// Measures the routes without any drawing, to show their part of the Mix tab's frame.
void BM_MixRoutes(benchmark::State& s) {
  const View view = big_view();
  for (auto _ : s) benchmark::DoNotOptimize(gui::mix::routes(view));
}
BENCHMARK(BM_MixRoutes)->Unit(benchmark::kMicrosecond);

// 64 destinations and 16 video outputs on the Outputs column.
View many_outputs() {
  // The channels are the same 64 as in `big_view`, so a page that takes this view can keep the
  // rows and readings it already has.
  View view = View::project(zelmor::bench::big_hub(8, 64), gui::view::Snapshots{});
  for (int i = 0; i < 16; ++i) {
    zelmor_api::shaders::VideoOutput o;
    o.name = "screen-" + std::to_string(i);
    o.window = true;
    view.video_outputs.push_back(o);
  }
  return view;
}

// Works out the column's rows for 80 outputs without drawing them.
void BM_OutputsRows(benchmark::State& s) {
  const View view = many_outputs();
  for (auto _ : s) benchmark::DoNotOptimize(gui::outputs::rows(view));
}
BENCHMARK(BM_OutputsRows)->Unit(benchmark::kMicrosecond);

void BM_MixTabFrameWithEightyOutputs(benchmark::State& s) {
  Page page;
  // Replaced before `mix_tab_frames` collects its pointers to the channel rows.
  page.view = many_outputs();
  mix_tab_frames(s, page);
}
BENCHMARK(BM_MixTabFrameWithEightyOutputs)->Unit(benchmark::kMicrosecond);

void BM_AudioChannelInspectorFrame(benchmark::State& s) {
  Page page;
  gui::inspector::Inspector inspector;
  std::optional<gui::rename::Renaming> renaming;
  const std::optional<std::string> error;
  // Selects by id, not by position, so the inspector finds the channel in the view it is handed.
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

// A video mix of 8 slots and 8 looks; a video input whose source list has
// 32 entries, open. Their pictures are stand-ins: no wall holds frames here.
void BM_VideoInspectorFrame(benchmark::State& s) {
  Page page;
  zelmor_api::shaders::VideoMix mix;
  mix.name = "wall";
  for (int i = 0; i < 8; ++i) {
    // Starts from a copy of the first channel and then overwrites only the id, the kind and the
    // video part. The reference taken next is good until the following push, which may move the
    // rows.
    page.view.channels.push_back(page.view.channels.front());
    auto& row = page.view.channels.back();
    row.id = fmt::format("local\u00b7cam{}", i);
    row.kind = gui::view::RowKind::video;
    row.video = gui::view::VideoRow{};
    row.video->short_ = fmt::format("camera:{}", i);
    row.video->state = zelmor_api::video::VideoState::live;
    row.video->format = zelmor_api::video::VideoFormat{1280, 720, 30};
    // The slot refers to the channel by the id set above, so the two must stay the same.
    mix.inputs.push_back({fmt::format("cam{}", i), row.id});
    zelmor_api::shaders::ShaderSlot look;
    look.name = fmt::format("look{}", i);
    mix.shaders.push_back(look);
  }
  page.view.video_mixes = {mix};
  // The view has grown from 64 to 72 channels, so the rows are computed again to match.
  page.rows = gui::reading::live(page.live, page.view, gui::reading::Grid::of(page.view.link), kNow);
  zelmor_api::video::VideoSources sources;
  for (int i = 0; i < 32; ++i)
    sources.sources.push_back({fmt::format("camera:{}", i), zelmor_api::video::VideoSourceKind::camera,
                               fmt::format("Camera {}", i), "", "USB", {{1280, 720, 30}, {1920, 1080, 30}}, {}, {}});
  gui::inspector::Inspector inspector;
  inspector.list_open = true;
  std::optional<gui::rename::Renaming> renaming;
  const std::optional<std::string> error;
  using K = gui::inspector::Selection::Kind;
  // Argument 0 shows the mix "wall", argument 1 the channel in its first slot, with the source
  // list.
  const gui::inspector::Selection selection = s.range(0) == 0 ? gui::inspector::Selection{K::video_mix, "wall"}
                                                              : gui::inspector::Selection{K::channel, mix.inputs[0].channel};
  for (auto _ : s) {
    page.headless.frame({0, 0}, false, [&] {
      benchmark::DoNotOptimize(gui::inspector::show(page.frame({{1040, 48}, {1440, 900}}), selection, inspector,
                                                    {.renaming = renaming, .error = error, .sources = &sources}));
    });
    // Opened again after each frame, so that a frame which closes the list can't make the
    // following ones cheaper.
    inspector.list_open = true;
    page.pending.clear();
  }
}
BENCHMARK(BM_VideoInspectorFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// 32 audio lanes of 6 s waveforms and 16 control lanes.
void BM_AlignTabFrame(benchmark::State& s) {
  Page page;
  std::size_t audio = 0, control = 0;
  // Keeps the first 32 of the 48 audio channels and all 16 OSC channels. The counters are captured
  // by reference, so they keep counting even if the algorithm copies the predicate.
  std::erase_if(page.view.channels, [&](const gui::view::ChannelRow& row) {
    return row.kind == gui::view::RowKind::audio ? audio++ >= 32 : control++ >= 16;
  });
  // Channels were removed, so the old rows no longer line up with them.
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
  // Argument 0 repeats 64 addresses, argument 1 never uses an address twice.
  const bool fresh = s.range(0) != 0;
  std::vector<OscFrame> frames(8192);
  gui::messages::Messages store;
  std::uint64_t t = 1'000'000, n = 0;
  for (auto _ : s) {
    // Building 8,192 address strings is kept out of the time, which leaves only `ingest`.
    s.PauseTiming();
    for (auto& f : frames) {
      // `n` is not reset between iterations, so in the fresh case the second drain starts at
      // "/td/fader/8192", while in the other it goes round 0 to 63.
      f.address = fresh ? "/td/fader/" + std::to_string(n++) : "/td/fader/" + std::to_string(n++ % 64);
      f.t_us = t++;
      f.value = 0.5F;
    }
    s.ResumeTiming();
    store.ingest(frames);
  }
  // Counts frames, not drains, so the reported rate is in messages a second.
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
  // Set by hand to the length of `peer_list`, since the peers were added to the view directly and
  // not through a projection.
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
  // The block's number goes into its comment, function name and literal, so no two blocks are the
  // same text.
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

// Runs both steps over the whole text in each iteration, with nothing kept from the last one: the
// cost of a frame in which the text has changed.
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
  // Text and disk copy are equal, so the buffer shows no unsaved change.
  buffer.text = buffer.disk = long_shader();
  const auto key = gui::shaders_tab::SlotKey::make("wall", "long");
  const gui::kit::Palette palette;
  // Buffer and key are the same in all frames, so whatever the editor keeps between frames can be
  // used again. That is the contrast with the benchmark above.
  for (auto _ : s) {
    page.headless.frame({0, 0}, false, [&] {
      benchmark::DoNotOptimize(gui::shaders_tab::editor(buffer, key, palette, {{0, 48}, {1440, 900}}));
    });
  }
}
BENCHMARK(BM_ShaderEditorFrameOfAnUnchangedText)->Unit(benchmark::kMicrosecond);

void BM_VibesTabWithTwoHundredVibes(benchmark::State& s) {
  Page page;
  // The names are written straight into the view, whose hub has no vibes of its own.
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


// The Routing sheet open over 200 destinations, the first selected: the
// list shows what fits, the editor shows the selected one.
void BM_RoutingSheetFrame(benchmark::State& s) {
  Page page;
  // Takes the place of the page's view with its 32 destinations; the sheet is given only the view,
  // so the rows and readings don't matter here.
  page.view = View::project(zelmor::bench::big_hub(8, 200), gui::view::Snapshots{});
  gui::routing::Routing sheet;
  sheet.show(std::nullopt);
  std::size_t listed = 0;
  for (auto _ : s) {
    page.headless.frame({0, 0}, false, [&] {
      benchmark::DoNotOptimize(sheet.ui({{0, 48}, {1440, 900}}, page.view));
    });
    // The marks of the last frame, reported beside the 200 destinations to show how few rows were
    // laid out.
    listed = sheet.row_marks.size();
  }
  s.counters["destinations"] = static_cast<double>(page.view.dests.size());
  s.counters["listed"] = static_cast<double>(listed);
}
BENCHMARK(BM_RoutingSheetFrame)->Unit(benchmark::kMicrosecond);

// The output panel of a device output playing channels 3 + 4 of an
// 8-channel interface, with 16 output devices listed and 8 mixes to pick.
void BM_DeviceOutputPanelFrame(benchmark::State& s) {
  Page page;
  auto hub = zelmor::bench::big_hub(8, 16);
  auto& device = hub.destinations.front();
  device.name = "speakers";
  // Clears the host and port that `big_hub` gave it, so that the device is the only target left.
  device.target = {};
  device.target.audio_out = "Interface 0";
  device.send = zelmor_api::state::Sends::audio;
  page.view = View::project(hub, gui::view::Snapshots{});
  // Looked up by name after the projection, so nothing here depends on where the view puts the
  // row.
  const auto found = std::find_if(page.view.dests.begin(), page.view.dests.end(),
                                  [](const gui::view::DestRow& d) { return d.name == "speakers"; });
  // The row is dereferenced below, and a row without its device would measure another panel, so
  // the benchmark stops with an error in both cases.
  if (found == page.view.dests.end() || !found->target.audio_out)
    return s.SkipWithError("the view has no device output");
  auto& row = *found;
  zelmor_api::monitor::MonitorOutput out;
  out.device = "Interface 0";
  out.on = "Interface 0";
  out.status = zelmor_api::monitor::OutputStatus::playing;
  out.rate = 48000;
  out.latency_ms = 12.0F;
  out.delay_ms = 3.5F;
  out.offset_ms = -20.0F;
  out.buffer_frames = 256;
  out.channels = std::vector<std::uint16_t>{3, 4};
  // The status is written into the projected row because the empty snapshots bring none.
  row.output = out;
  // The list includes "Interface 0", the device the output plays on.
  std::vector<zelmor_api::monitor::OutputDevice> devices(16);
  for (std::size_t i = 0; i < devices.size(); ++i) {
    devices[i].name = "Interface " + std::to_string(i);
    devices[i].channels = 8;
    devices[i].latency_ms = 12.0F;
  }
  const zelmor_api::state::MidiOutputs midi;
  std::optional<zelmor_api::state::FilterPreview> preview;
  const std::vector<zelmor_api::state::MixLevel> levels;
  gui::inspector::Inspector inspector;
  std::optional<gui::rename::Renaming> renaming;
  const std::optional<std::string> error;
  const gui::inspector::Selection selection{gui::inspector::Selection::Kind::output, "speakers"};
  for (auto _ : s) {
    page.headless.frame({0, 0}, false, [&] {
      // Made anew for each frame, but it only points at the data above, which therefore has to be
      // declared outside the loop.
      gui::inspector::Lent lent{renaming, error};
      lent.midi_outputs = &midi;
      lent.output_devices = &devices;
      lent.preview = &preview;
      lent.mix_levels = &levels;
      benchmark::DoNotOptimize(gui::inspector::show(page.frame({{1040, 48}, {1440, 900}}), selection, inspector, lent));
    });
    page.pending.clear();
  }
}
BENCHMARK(BM_DeviceOutputPanelFrame)->Unit(benchmark::kMicrosecond);

// The add sheet on audio devices with 200 candidates: nothing picked, and
// the 100th picked (grown with its option lines and meter).
void BM_AddSheetRowsOfTwoHundredCandidates(benchmark::State& s) {
  Page page;
  auto [sheet, asked] = gui::add::AddSheet::open(gui::add::Side::inputs, gui::add::AddKind::AudioDevice);
  for (int i = 0; i < 200; ++i) {
    zelmor_api::state::InputDevice d;
    d.name = "Interface " + std::to_string(i);
    d.inputs = true;
    // Runs from 2 to 8 channels, so the rows differ in what they say.
    d.channels = static_cast<std::uint16_t>(2 + i % 7);
    d.uid = "uid-" + std::to_string(i);
    sheet.lists.devices.push_back(d);
  }
  // Names count from 0, so "Interface 99" is the 100th. It is picked after the list is filled,
  // when a device of that name is there.
  if (s.range(0) != 0) sheet.pick("Interface 99");
  std::vector<gui::op::Op> pending;
  for (auto _ : s) {
    page.headless.frame({0, 0}, false, [&] {
      benchmark::DoNotOptimize(gui::add::sheet::ui(sheet, {{0, 0}, {1440, 900}}, page.view, kNow, pending));
    });
    pending.clear();
    // Both the caller's queue and the sheet's own are emptied, so neither grows over the
    // iterations.
    sheet.ops.clear();
  }
}
BENCHMARK(BM_AddSheetRowsOfTwoHundredCandidates)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

// The Messages tab's frame with its store full: the last 100 messages and
// 2,048 addresses seen, only the rows in view painted.
void BM_MessagesTabFrame(benchmark::State& s) {
  Page page;
  gui::messages::Messages store;
  std::vector<OscFrame> frames;
  // As many addresses as the store's bound, each seen once, with times rising by 1 µs up to just
  // before `kNow`.
  for (std::uint64_t i = 0; i < 2048; ++i)
    frames.push_back({"/td/fader/" + std::to_string(i), kNow - 2048 + i, static_cast<std::uint32_t>(i % 64), 0.5F});
  store.ingest(frames);
  for (auto _ : s) {
    page.headless.frame({0, 0}, false, [&] {
      const gui::kit::Rect body{{0, 48}, {1440, 900}};
      gui::messages::tab(store, page.frame(body), body);
    });
  }
  // Reports what the store really holds, so a change of its bounds shows beside the time.
  s.counters["seen"] = static_cast<double>(store.seen.size());
  s.counters["recent"] = static_cast<double>(store.recent.size());
}
BENCHMARK(BM_MessagesTabFrame)->Unit(benchmark::kMicrosecond);

// The Control tab with 8 controllers of 64 controls each, the first one's
// mapping shown, and 32 MIDI inputs.
void BM_ControlTabFrame(benchmark::State& s) {
  Page page;
  namespace control = zelmor_api::control;
  auto hub = zelmor::bench::big_hub(2, 2);
  // The channel ids are derived from the input's name, so this renaming must come before they are
  // computed again below. Eight inputs cut to 4 channels give the 32.
  for (std::size_t i = 0; i < hub.inputs.size(); ++i) hub.inputs[i].name = "midi" + std::to_string(i);
  for (auto& input : hub.inputs) input.channels.resize(4);
  for (auto& input : hub.inputs)
    for (auto& ch : input.channels) ch.id = zelmor_api::state::channel_id(input.name, ch.name);
  page.view = View::project(hub, gui::view::Snapshots{});
  // Computed for the new view's channels, without a beat grid.
  page.rows = gui::reading::live(page.live, page.view, std::nullopt, kNow);
  std::vector<control::ControllerInfo> controllers(8);
  control::ControllerMapping mapping;
  for (std::size_t c = 0; c < controllers.size(); ++c) {
    auto& info = controllers[c];
    info.name = "Launch Control XL " + std::to_string(c + 1);
    info.model = "lcxl";
    info.connected = true;
    for (int k = 0; k < 64; ++k) {
      control::ControlLive live;
      // The first 24 are knobs, the next 8 faders and the rest buttons: k = 23 gives "knob/24" and
      // k = 24 gives "fader/1".
      live.control = (k < 24 ? "knob/" : k < 32 ? "fader/" : "button/") + std::to_string(k % 24 + 1);
      live.kind = k < 32 ? "absolute" : "button";
      live.value = 0.5F;
      live.actions = {"mix/main/ch" + std::to_string(k % 8) + "/gain"};
      // Every fifth control counts as moving, 13 of the 64.
      live.moving = k % 5 == 0;
      info.controls.push_back(live);
      // Only the first controller's mapping is shown, so only its controls add rows, one each.
      if (c == 0) mapping.rows.push_back({live.control, live.actions[0], {}, {}, {}, {}});
    }
  }
  mapping.controller = controllers[0].name;
  mapping.model = "lcxl";
  const std::optional<control::ControllerMapping> shown = mapping;
  const zelmor_api::state::MidiInputs midi;
  const zelmor_api::state::PadList pads;
  const control::ActionList actions;
  const std::optional<std::string> none;
  // Gathers the same unchanged data for all frames, so the loop times the drawing and not the
  // setup.
  const gui::control_tab::Heard heard{controllers, shown, midi, pads, actions, none, none};
  gui::control_tab::Control tab;
  gui::frame::Tab which = gui::frame::Tab::control;
  for (auto _ : s) {
    page.headless.frame({0, 0}, false, [&] {
      benchmark::DoNotOptimize(gui::control_tab::body(tab, page.frame({{0, 48}, {1440, 900}}), heard, which));
    });
    page.pending.clear();
  }
}
BENCHMARK(BM_ControlTabFrame)->Unit(benchmark::kMicrosecond);

// The status item's menu for 64 channels with their live words and 8
// output devices, flattened and copied into its entries, as each opening
// of the menu builds it.
void BM_StatusMenu(benchmark::State& s) {
  Page page;
  std::vector<zelmor_api::monitor::OutputDevice> devices(8);
  for (std::size_t i = 0; i < devices.size(); ++i) devices[i].name = "Interface " + std::to_string(i);
  std::vector<gui::menu::Channel> channels;
  // Pairs a channel with its live row by index, which holds because the page computed its rows
  // from this same view.
  for (std::size_t i = 0; i < page.view.channels.size(); ++i)
    channels.push_back({&page.view.channels[i], page.rows[i]});
  std::size_t entries = 0;
  for (auto _ : s) {
    const auto menu = gui::menu::menu(page.view, devices, std::nullopt, channels, kNow);
    // Flattening and copying are timed together with building the menu, as all three happen at
    // each opening.
    const auto kept = gui::menu::menu_entries(menu.flat());
    entries = kept.size();
    benchmark::DoNotOptimize(kept.data());
  }
  s.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_StatusMenu)->Unit(benchmark::kMicrosecond);

// The window file written beside its place and moved in, as a resize or a
// panel drag keeps it.
void BM_KeptFileWrite(benchmark::State& s) {
  // The process id keeps two runs at the same time out of each other's folder.
  const auto folder = std::filesystem::temp_directory_path() / ("zelmor-bench-kept-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const auto path = folder / "window.toml";
  gui::kept::File file{1280.0F, 800.0F, true, 360.0F, "main"};
  for (auto _ : s) {
    // Switches between 1280 and 1281, so each write has content that differs from the file in
    // place.
    file.width = *file.width == 1280.0F ? 1281.0F : 1280.0F;
    if (!gui::kept::write(path, file)) s.SkipWithError("the window file was not written");
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_KeptFileWrite)->Unit(benchmark::kMicrosecond);

// The MIDI histories taking one drain of a 10,000-a-second stream (150
// frames every 15 ms) over eight channels: notes, controllers and bends.
void BM_MidiHistoriesIngest(benchmark::State& s) {
  // Kept over all iterations, so the later drains meet histories that already hold notes, as in a
  // long session.
  gui::midi::Histories histories;
  std::vector<OscFrame> frames(150);
  std::uint64_t t = 1'000'000, n = 0;
  for (auto _ : s) {
    s.PauseTiming();
    for (auto& f : frames) {
      const std::uint64_t i = n++;
      const auto channel = std::to_string(i % 16 + 1);
      // Goes round the three kinds: i = 0 is note 36 on channel 1, i = 1 controller 1 on channel
      // 2, i = 2 a bend on channel 3.
      f.address = i % 3 == 0   ? "/zelmor/local/midi/keys/" + channel + "/note/" + std::to_string(36 + i % 48)
                  : i % 3 == 1 ? "/zelmor/local/midi/keys/" + channel + "/cc/" + std::to_string(i % 8)
                               : "/zelmor/local/midi/keys/" + channel + "/bend";
      // Eight keys, which stand for the hub's eight channels; the MIDI channel in the address goes
      // up to 16 independently of them.
      f.key = {static_cast<std::uint32_t>(i % 8)};
      // 100 µs apart, so 150 frames cover the 15 ms of one drain, and time runs on into the next.
      f.t_us = t += 100;
      f.value = static_cast<float>(i % 128) / 127.0F;
    }
    s.ResumeTiming();
    histories.ingest(frames);
  }
  s.SetItemsProcessed(static_cast<std::int64_t>(s.iterations()) * 150);
}
BENCHMARK(BM_MidiHistoriesIngest)->Unit(benchmark::kMicrosecond);

// The full MIDI roll over a history holding 4,096 note spans and three
// controller lanes, on the beat.
void BM_MidiRollFull(benchmark::State& s) {
  gui::kit::testing::Headless headless{ImVec2(1440, 900)};
  gui::midi::History history;
  // 4,096 steps of 976 µs are 3,997,696 µs, so the notes fill the 4 s and end just before `kNow`.
  std::uint64_t t = kNow - 4'000'000;
  for (int i = 0; i < 4096; ++i) {
    const auto note = static_cast<std::uint8_t>(36 + i % 48);
    history.push({static_cast<std::uint8_t>(i % 4), gui::midi::Message::Kind::note_on, note, 0.8F}, t);
    // Off after 600 µs, before the next note begins at 976 µs, so each pair closes into a span of
    // its own.
    history.push({static_cast<std::uint8_t>(i % 4), gui::midi::Message::Kind::note_off, note, 0}, t + 600);
    history.push({0, gui::midi::Message::Kind::cc, static_cast<std::uint8_t>(i % 3), 0.5F}, t);
    t += 976;
  }
  const gui::roll::Device device{kNow, history, gui::roll::Clock{120, 0}};
  const auto p = gui::kit::Palette::installed();
  for (auto _ : s) {
    headless.frame({0, 0}, false, [&] {
      gui::roll::body(ImGui::GetWindowDrawList(), {{20, 60}, {700, 460}}, device, gui::roll::by_kind, p);
    });
  }
  // Shows how many spans the history kept, so the time can be read against the real number.
  s.counters["notes"] = static_cast<double>(history.notes.size());
}
BENCHMARK(BM_MidiRollFull)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();

// The hub's per-event paths, each driven on one thread so that every
// allocation is counted against the side that makes it:
//  - a gain edit from the control plane's call to the mix worker's ramp
//    start: the store's commit, the router taking what the commit sent it
//    and handing the worker its plans, and the worker's sync installing
//    them (the new gain's ramp starts there); once in `main`, once in a
//    mix of the user's own that an output plays (a monitor sum's send);
//  - a look's parameter value or amount edited as a request, from the
//    plane's call to the value handed to the video side, and the plane's
//    allocations and video applies per edit (a value applies none);
//  - a controller move bound to a video parameter, from the surface's signal
//    reaching the router to the value in the video side's cell.
// Allocations are reported per event for the plane, the router and the
// worker, and the worker's frees; the worker's install should make and free
// none, and a move allocate none on the router. A gain edit also reports its
// median from the plane's call to the worker's ramp start, and the whole
// copies of plans and settings each side made for it (the router and the
// worker should make none). Each gain edit runs twice: called on the store,
// and as the plane runs a request, with the history's record of the edit
// and the journal line around it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bench/mix_edits/channels.hpp"
#include "ovanti-mix/link.hpp"
#include "ovanti-mix/tests/rig.hpp"
#include "ovanti-rt/alloc_count.hpp"
#include "ovanti-rt/copy_count.hpp"
#include "ovanti-zelmor/control_plane/plane/exec.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "ovanti-zelmor/live/router/loop/hub.hpp"
#include "ovanti-zelmor/midi/surfaces/surfaces.hpp"
#include "ovanti-zelmor/setup/control/mapping.hpp"
#include "ovanti-zelmor/setup/routing/routing.hpp"
#include "ovanti-zelmor/setup/vibes/vibes.hpp"
#include "platform/host/host.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zelmor;
using ovanti_osc::types::Message;
using ovanti_osc::types::Value;

constexpr int kChannels = 8;

// The router's mix worker link in front of the real hand-over.
struct Link : router::MixWorkerLink {
  ovanti_mix::AudioLink link{ovanti_mix::testing::kRate, 2, [] { return ovanti_mix::testing::kBase; }};
  bool try_targets(const std::vector<router::RtpTarget>&) override { return true; }
  std::uint64_t packets() const override { return 0; }
  std::uint64_t overflows() const override { return 0; }
  bool try_mix(const ovanti_mix::MixPlan& plan) override { return link.try_mix(plan); }
  bool try_monitor(const ovanti_mix::MonitorPlan& plan) override { return link.try_monitor(plan); }
  bool try_value(const ovanti_mix::ValueEdit& edit) override { return link.try_value(edit); }
};

// A router loop as the hub makes one, on this thread.
struct LoopRig {
  std::shared_ptr<ovanti_rt::Parker> wake = std::make_shared<ovanti_rt::Parker>();
  std::pair<ovanti_rt::Sender<osc_in::Inbound>, ovanti_rt::Receiver<osc_in::Inbound>> inbound =
      ovanti_rt::locked_queue<osc_in::Inbound>(64, wake);
  std::pair<ovanti_rt::Sender<osc_in::Tagged>, ovanti_rt::Receiver<osc_in::Tagged>> tagged =
      ovanti_rt::locked_queue<osc_in::Tagged>(64, wake);
  std::unique_ptr<router::Loop> loop;

  LoopRig(const config::Config& config, std::shared_ptr<router::MixWorkerLink> audio,
          std::shared_ptr<surfaces::Surfaces> registry,
          std::shared_ptr<zelmor_video::live::hub::VideoLive> video) {
    router::Setup s;
    s.config = config;
    s.host = std::make_shared<ovanti_platform::host::SimulatedHost>();
    s.wake = wake;
    s.inbound = std::move(inbound.second);
    s.tagged = std::move(tagged.second);
    s.send_host = "127.0.0.1";
    s.audio = std::move(audio);
    router::ConsoleSide console;
    console.surfaces = std::move(registry);
    console.video_live = std::move(video);
    s.console = std::move(console);
    auto made = router::Loop::make(std::move(s));
    if (!made) {
      std::fprintf(stderr, "router: %s\n", made.error().to_string().c_str());
      std::exit(1);
    }
    loop = std::move(*made);
  }
};

// The channels, and `band`: a mix of the user's own holding every channel,
// which the headphones play.
config::Config with_band() {
  config::Config config = bench::audio_channels(kChannels);
  config::MixConfig band;
  band.name = "band";
  for (int i = 0; i < kChannels; ++i) band.gains["local\u00B7ch" + std::to_string(i)] = 0.8F;
  config.mix.push_back(std::move(band));
  config::DestConfig phones;
  phones.name = "phones";
  phones.audio_out = "Headphones";
  phones.mix = "band";
  config.dest.push_back(std::move(phones));
  return config;
}

// A gain of ch0 in `mix`, edited through the store, or as a request the
// plane runs (`request`).
void BM_GainEdit(benchmark::State& state, const std::string& mix, bool request) {
  ::setenv("ZELMOR_NO_REAL_IO", "1", 1);
  const fs::path dir = fs::temp_directory_path() / ("hot-paths-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "zelmor.toml") << "";
  const config::Config config = with_band();
  auto wake = std::make_shared<ovanti_rt::Parker>();
  auto [commands_tx, commands_rx] = ovanti_rt::locked_queue<router::RouterCmd>(1024, wake);
  plane::StoreInit init;
  init.sync = plane::Sync::from_config(config);
  init.setup = plane::Setup::from_config(config);
  init.router_tx = commands_tx;
  init.config = config::ConfigFile{dir / "zelmor.toml", std::nullopt, config::Source::CommandLine};
  auto exec = std::make_shared<plane::Exec>(plane::Store::make(std::move(init)));
  plane::Store* store = &exec->lock().store;
  const auto edit = [&](float gain) -> bool {
    if (!request) return store->set_mix_gain(mix, "ch0", gain).has_value();
    return exec
        ->execute(zelmor_api::ZelmorRequest(zelmor_api::ZelmorApiSetMixGainParams{mix, "ch0", gain}),
                  zelmor_api::history::Author::gui)
        .has_value();
  };

  auto link = std::make_shared<Link>();
  LoopRig router(config, link, nullptr, nullptr);
  ovanti_mix::testing::Rig worker(2);
  auto drain = [&] {
    while (auto cmd = commands_rx.try_recv()) router.loop->command(std::move(*cmd), router::Clock::now());
  };
  drain();
  router.loop->turn(std::chrono::milliseconds(0));
  link->link.sync(worker.mixer, worker.now());

  std::uint64_t plane_allocs = 0, router_allocs = 0, worker_allocs = 0, worker_frees = 0, edits = 0;
  std::uint64_t plane_copies = 0, router_copies = 0, worker_copies = 0, installs = 0;
  std::vector<double> took_us, handed_us;
  took_us.reserve(1 << 20);
  handed_us.reserve(1 << 20);
  float gain = 0.5F;
  bool ramped = true;
  for (auto _ : state) {
    gain = gain == 0.5F ? 0.25F : 0.5F;
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t copied = ovanti_rt::whole_copies();
    const std::uint64_t made = ovanti_rt::allocations();
    if (!edit(gain)) {
      state.SkipWithError("set_mix_gain refused");
      break;
    }
    plane_allocs += ovanti_rt::allocations() - made;
    plane_copies += ovanti_rt::whole_copies() - copied;
    const auto committed = std::chrono::steady_clock::now();
    // An install moves the channels into the mixer's other list.
    const ovanti_mix::Channel* installed = worker.mixer.channels().data();
    copied = ovanti_rt::whole_copies();
    std::uint64_t before = ovanti_rt::allocations();
    drain();
    router_allocs += ovanti_rt::allocations() - before;
    router_copies += ovanti_rt::whole_copies() - copied;
    copied = ovanti_rt::whole_copies();
    before = ovanti_rt::allocations();
    const std::uint64_t freed = ovanti_rt::frees();
    if (!link->link.sync(worker.mixer, worker.now())) {
      state.SkipWithError("the worker's sync found a lock busy");
      break;
    }
    const auto end = std::chrono::steady_clock::now();
    worker_copies += ovanti_rt::whole_copies() - copied;
    // A plan installed anew walks every channel again.
    installs += worker.mixer.channels().data() != installed ? 1 : 0;
    link->link.hand_back(worker.mixer);
    worker_allocs += ovanti_rt::allocations() - before;
    worker_frees += ovanti_rt::frees() - freed;
    if (took_us.size() < took_us.capacity()) {
      took_us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
      handed_us.push_back(std::chrono::duration<double, std::micro>(end - committed).count());
    }
    // The sync started channel 0's ramp to the new gain.
    const auto& channels = worker.mixer.channels();
    ramped = ramped && channels.size() > 1 &&
             (mix == "main" ? channels[1].gain == gain : std::ranges::count(channels[1].mix_gain, gain) == 1);
    ++edits;
    // Off the worker, as the mix side does between blocks.
    state.PauseTiming();
    link->link.collect();
    link->link.reserve_room(0, 64, 0);
    state.ResumeTiming();
  }
  const auto* ch0 = worker.mixer.channels().size() > 1 ? &worker.mixer.channels()[1] : nullptr;
  if (!ch0) state.SkipWithError("no channel installed");
  if (!ramped) state.SkipWithError("an edit's gain did not reach the worker's channel");
  const auto median = [](std::vector<double>& v) {
    if (v.empty()) return 0.0;
    auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
  };
  state.counters["median us call to ramp"] = median(took_us);
  state.counters["median us router to ramp"] = median(handed_us);
  const auto per_edit = [&](std::uint64_t n) { return static_cast<double>(n) / static_cast<double>(edits); };
  state.counters["plane copies/edit"] = per_edit(plane_copies);
  state.counters["router copies/edit"] = per_edit(router_copies);
  state.counters["worker copies/edit"] = per_edit(worker_copies);
  state.counters["worker installs/edit"] = per_edit(installs);
  state.counters["plane allocs/edit"] = per_edit(plane_allocs);
  state.counters["router allocs/edit"] = static_cast<double>(router_allocs) / static_cast<double>(edits);
  state.counters["worker allocs/edit"] = static_cast<double>(worker_allocs) / static_cast<double>(edits);
  state.counters["worker frees/edit"] = static_cast<double>(worker_frees) / static_cast<double>(edits);
  store = nullptr;
  exec.reset();
  fs::remove_all(dir);
}
BENCHMARK_CAPTURE(BM_GainEdit, main, std::string("main"), false)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_GainEdit, user_mix, std::string("band"), false)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_GainEdit, main_request, std::string("main"), true)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_GainEdit, user_mix_request, std::string("band"), true)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// A look's parameter value (or its amount, `amount`) on video mix wall of
// the running vibe, edited as the plane runs a request: the store's commit
// with the history's record and the journal line around it, and the value
// handed on to the video side (no engine runs here: nothing shows a
// picture, so the hand-off ends at the video-mix service).
void BM_LookEdit(benchmark::State& state, bool amount) {
  ::setenv("ZELMOR_NO_REAL_IO", "1", 1);
  const fs::path dir = fs::temp_directory_path() / ("hot-paths-looks-" + std::to_string(::getpid()));
  fs::create_directories(dir / "vibes" / "live");
  fs::create_directories(dir / "routing" / "live");
  std::ofstream(dir / "zelmor.toml") << "";
  std::ofstream(dir / "routing" / "live" / "routing.toml") << "format = 1\n";
  std::ofstream(dir / "vibes" / "live" / "glow.wgsl")
      << "/*{\"INPUTS\": [{\"NAME\": \"speed\", \"TYPE\": \"float\"}]}*/\n"
         "@fragment fn main(in: Frag) -> @location(0) vec4f { return vec4f(1.0); }\n";
  std::ofstream(dir / "vibes" / "live" / "vibe.toml")
      << "format = 3\n\n[[look]]\nmix = \"wall\"\nname = \"glow\"\nfile = \"glow.wgsl\"\n\n"
         "[[look.param]]\nname = \"speed\"\nvalue = 0.25\n";
  const config::Config config = bench::audio_channels(kChannels);
  auto wake = std::make_shared<ovanti_rt::Parker>();
  auto [commands_tx, commands_rx] = ovanti_rt::locked_queue<router::RouterCmd>(1 << 16, wake);
  plane::StoreInit init;
  init.sync = plane::Sync::from_config(config);
  init.setup = plane::Setup::from_config(config);
  init.setup.folder_paths.vibes = dir / "vibes";
  init.setup.folder_paths.routing = dir / "routing";
  auto vibe = vibes::Library(dir / "vibes").read("live");
  auto routing = routing::read(dir / "routing", "live");
  if (!vibe || !routing) {
    state.SkipWithError("the bench's vibe or routing does not read");
    return;
  }
  routing->routing.video_mixes = {routing::MixSlots{"wall", {{"cam", "local\u00B7ch0"}}, std::nullopt}};
  init.setup.vibe = std::move(*vibe);
  init.setup.routing = std::move(*routing);
  init.router_tx = commands_tx;
  init.config = config::ConfigFile{dir / "zelmor.toml", std::nullopt, config::Source::CommandLine};
  auto exec = std::make_shared<plane::Exec>(plane::Store::make(std::move(init)));
  const auto edit = [&](float value) -> bool {
    zelmor_api::ZelmorRequest request =
        amount ? zelmor_api::ZelmorRequest(zelmor_api::ZelmorApiSetShaderAmountParams{"wall", "glow", value})
               : zelmor_api::ZelmorRequest(
                     zelmor_api::ZelmorApiSetShaderParamParams{"wall", "glow", "speed", value});
    return exec->execute(std::move(request), zelmor_api::history::Author::gui).has_value();
  };

  std::uint64_t plane_allocs = 0, applied = 0, edits = 0;
  std::vector<double> took_us;
  took_us.reserve(1 << 20);
  const std::uint64_t applied_before = exec->lock()->video_setup().applied();
  float value = 0.5F;
  for (auto _ : state) {
    value = value == 0.5F ? 0.75F : 0.5F;
    const auto start = std::chrono::steady_clock::now();
    const std::uint64_t made = ovanti_rt::allocations();
    if (!edit(value)) {
      state.SkipWithError("the look's edit was refused");
      break;
    }
    plane_allocs += ovanti_rt::allocations() - made;
    if (took_us.size() < took_us.capacity())
      took_us.push_back(
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    ++edits;
    state.PauseTiming();
    while (commands_rx.try_recv()) {
    }
    state.ResumeTiming();
  }
  applied = exec->lock()->video_setup().applied() - applied_before;
  const auto& glow = exec->lock()->state().video_mixes.at(0).shaders.at(0);
  if ((amount ? glow.amount : glow.params.at(0).value.value_or(-1)) != value)
    state.SkipWithError("the state does not show the last value");
  const auto mid = took_us.begin() + static_cast<std::ptrdiff_t>(took_us.size() / 2);
  std::nth_element(took_us.begin(), mid, took_us.end());
  state.counters["median us call to hand-off"] = took_us.empty() ? 0.0 : *mid;
  state.counters["plane allocs/edit"] = static_cast<double>(plane_allocs) / static_cast<double>(edits);
  state.counters["video applies/edit"] = static_cast<double>(applied) / static_cast<double>(edits);
  exec.reset();
  fs::remove_all(dir);
}
BENCHMARK_CAPTURE(BM_LookEdit, shader_param_request, false)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_LookEdit, shader_amount_request, true)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_VideoMove(benchmark::State& state) {
  namespace live = zelmor_video::live;
  config::Config config;
  config.osc.listen_port = 0;
  auto registry = surfaces::Surfaces::make();
  auto video = zelmor_video::live::hub::VideoLive::make();
  const auto layout = control::mapping::layout_of("launch-control-xl");
  registry->add("xl", "launch-control-xl", {"port"}, *layout);
  LoopRig router(config, nullptr, registry, video);

  const std::string param = "video/screen/glow/gain";
  const std::vector<std::pair<live::Family, std::string>> entries{{live::Family::controller, param}};
  auto cells = video->live()->register_cells(entries);
  auto sync = std::make_shared<router::SyncState>(router::SyncState::from_config(config));
  sync->mappings = {{"xl", "launch-control-xl",
                     {{"fader/1", param, std::nullopt, std::nullopt, std::nullopt, std::nullopt}}}};
  router.loop->command(router::command::Sync{sync}, router::Clock::now());
  router.loop->turn(std::chrono::milliseconds(0));

  const std::string address = "/zelmor/local/surface/xl/fader/1";
  std::array<Message, 2> moves{Message(address, {Value(0.25F)}), Message(address, {Value(0.75F)})};
  std::uint64_t allocs = 0, count = 0;
  for (auto _ : state) {
    const Message& m = moves[count % 2];
    const std::uint64_t before = ovanti_rt::allocations();
    router.loop->generated(m, router::Clock::now());
    allocs += ovanti_rt::allocations() - before;
    ++count;
  }
  if (cells[0]->value.load() != (count % 2 == 1 ? 0.25F : 0.75F)) state.SkipWithError("the cell missed the move");
  state.counters["router allocs/move"] = static_cast<double>(allocs) / static_cast<double>(count);
}
BENCHMARK(BM_VideoMove)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();

#include "ovanti-zelmor/cmd/run.hpp"
#include "ovanti-zelmor/cmd/start.hpp"
#include "ovanti-zelmor/live/replay/host.hpp"
#include "ovanti-zelmor/live/replay/playback.hpp"
#include "ovanti-zelmor/takes/share/share.hpp"
#include "ovanti-zelmor/takes/record/derive.hpp"
#include "ovanti-zelmor/takes/record/grid.hpp"
#include "ovanti-zelmor/takes/record/plan.hpp"
#include "ovanti-zelmor/takes/record/timeline.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-base/thread_name.hpp"

#include "ovanti-rt/locked_queue.hpp"
#include "ovanti-time/host_time.hpp"
#include "ovanti-zelmor/control_plane/console/endpoint.hpp"
#include "ovanti-zelmor/control_plane/oscquery/dnssd.hpp"
#include "ovanti-zelmor/control_plane/plane/discord.hpp"
#include "ovanti-zelmor/control_plane/plane/model.hpp"
#include "ovanti-zelmor/control_plane/plane/ops_outputs.hpp"
#include "ovanti-zelmor/control_plane/webhooks/webhooks.hpp"
#include "ovanti-zelmor/control_plane/plane/plane.hpp"
#include "ovanti-zelmor/audio/audio_dev/devices.hpp"
#include "ovanti-zelmor/audio/audio_dev/outputs.hpp"
#include "ovanti-zelmor/audio/audio_dev/system.hpp"
#include "ovanti-zelmor/audio/monitor/outputs.hpp"
#include "ovanti-zelmor/audio/monitor/ping.hpp"
#include "ovanti-zelmor/audio/monitor/probe.hpp"
#include "ovanti-zelmor/audio/plugins/apart.hpp"
#include "ovanti-zelmor/audio/plugins/halvo.hpp"
#include "ovanti-zelmor/audio/plugins/worker.hpp"
#include "ovanti-zelmor/audio/sources/app_taps.hpp"
#include "ovanti-zelmor/audio/sources/clip_in.hpp"
#include "ovanti-zelmor/audio/sources/ndi_in.hpp"
#include "ovanti-zelmor/audio/sources/own_mix.hpp"
#include "ovanti-zelmor/audio/worker/worker.hpp"
#include "ovanti-zelmor/beat/tracker/features.hpp"
#include "ovanti-zelmor/beat/follow/follow.hpp"
#include "ovanti-zelmor/beat/link/hub.hpp"
#include "ovanti-zelmor/live/router/loop/hub.hpp"
#include "ovanti-zelmor/live/router/rtp_targets/rtp_targets.hpp"
#include "ovanti-zelmor/live/router/tap/tap.hpp"
#include "ovanti-zelmor/midi/devices/input.hpp"
#include "ovanti-zelmor/midi/pad/pad.hpp"
#include "ovanti-zelmor/midi/surface/host.hpp"
#include "ovanti-zelmor/midi/surfaces/surfaces.hpp"
#include "ovanti-zelmor/osc/shared_io/generator.hpp"
#include "ovanti-zelmor/setup/config/config.hpp"
#include "ovanti-zelmor/setup/config/files.hpp"
#include "ovanti-zelmor/setup/config/folders.hpp"
#include "ovanti-zelmor/setup/inputs/inputs.hpp"
#include "ovanti-zelmor/setup/mixes/mixes.hpp"
#include "ovanti-zelmor/setup/routing/aside.hpp"
#include "ovanti-zelmor/setup/shaders/packs.hpp"
#include "ovanti-zelmor/setup/shaders/standard.hpp"
#include "ovanti-zelmor/setup/vibes/vibes.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/shell/main_loop/main_loop.hpp"
#include "ovanti-zelmor/shell/permissions/permissions.hpp"
#include "ovanti-zelmor/shell/real_io/real_io.hpp"
#include "ovanti-zelmor/shell/steady/steady.hpp"
#include "ovanti-zelmor/takes/record/control.hpp"
#include "ovanti-zelmor/video/ndi_feed/feed.hpp"
#include "ovanti-zelmor/video/ndi/ndi.hpp"
#include "video-depth/onnx.hpp"
#include "video-depth/service.hpp"
#include "video/gpu.hpp"
#include "zelmor-api/local.hpp"

namespace zelmor::cmd::run {

using ovanti_base::Error;
using ovanti_base::Result;

constexpr std::string_view target = "ovanti_zelmor::cmd::run";

std::string labelled(std::string_view label, std::string_view value) { return fmt::format("{:<19}→ {}", label, value); }

std::string banner(const ConsoleState& console, const std::optional<std::string>& osc_host,
                   std::uint16_t osc_port, std::string_view config_text,
                   const std::vector<std::string>& extra_lines,
                   const std::optional<std::string>& osc_unbound) {
  std::string console_text;
  if (const auto* listening = std::get_if<ConsoleListening>(&console)) {
    console_text = fmt::format("http://127.0.0.1:{}", listening->port);
  } else if (std::holds_alternative<ConsoleDisabled>(console)) {
    console_text = "disabled ([console] enabled = false)";
  } else {
    console_text = "unavailable (see the warning above)";
  }
  std::string out = "\n";
  out += "  " + labelled("zelmor hub console", console_text) + "\n";
  const std::string osc_text =
      osc_unbound ? *osc_unbound
      : osc_host  ? fmt::format("{}:{} (local: 127.0.0.1:{})", *osc_host, osc_port, osc_port)
                  : fmt::format("127.0.0.1:{} (this machine only)", osc_port);
  out += "  " + labelled("hub OSC", osc_text) + "\n";
  out += "  " + labelled("config", config_text) + "\n";
  for (const std::string& line : extra_lines) out += "  " + line + "\n";
  out += "\n";
  return out;
}

std::string inactive_line(const config::DestConfig& dest, config::HubMode mode) {
  return fmt::format("dest {} → {} — {}, inactive in {}", dest.name, dest.target_shown(), dest.modes_shown(),
                     config::name_of(mode));
}

std::vector<std::string> set_aside_lines(const std::vector<zelmor_api::state::SetAside>& records,
                                         const std::optional<std::filesystem::path>& start_log) {
  std::vector<std::string> lines;
  for (const zelmor_api::state::SetAside& r : records) {
    // An entry left out of its file's reading: the file stays where it was.
    if (r.left_out()) {
      lines.push_back(labelled("left out", fmt::format("{}: {}. {}", r.path, r.why, r.fix)));
      continue;
    }
    if (!r.repaired) {
      lines.push_back(
          labelled("set aside", fmt::format("{} is now {}: {}. {}", r.path, r.moved_to, r.why, r.fix)));
      continue;
    }
    std::string dropped;
    for (const std::string& text : r.dropped) {
      std::string_view rest = text;
      while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        dropped += "\n" + std::string(21, ' ') + std::string(line);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      }
    }
    lines.push_back(labelled(
        "repaired", fmt::format("{} (as it was: {}): {}. {}{}", r.path, r.moved_to, r.why, r.fix, dropped)));
  }
  if (!records.empty() && start_log) lines.push_back(labelled("start log", start_log->string()));
  return lines;
}

std::optional<std::string> machine_address() {
  const console::protocol::OscEndpoint endpoint = console::osc_endpoint(0);
  if (!endpoint.ips.empty()) return endpoint.ips.front();
  return endpoint.hostname;
}

namespace {

Result<void> real_devices(Start&) {
  real_io::announce();
  return {};
}

Result<void> configuration_text(Start& s) {
  s.config_text = s.file.display();
  return {};
}

Result<void> set_aside_record(Start& s) {
  if (auto logs = real_io::logs_dir()) s.start_log = *logs / "start.log";
  s.aside.start_log = s.start_log;
  s.aside.warn = [](std::string_view line) { logger::warn("zelmor_hub::set_aside", "{}", line); };
  return {};
}

// The configuration with its inputs and outputs files, a file that cannot be
// read repaired or set aside; the keys it does not read are noted in the
// start log.
Result<void> configuration(Start& s) {
  auto loaded = config::load_setting_aside(s.file, s.aside);
  if (!loaded) return std::unexpected(loaded.error());
  s.config = std::move(loaded->config);
  s.parts = std::move(loaded->parts);
  s.config_read_text = std::move(loaded->machine_text);
  s.config_read = std::move(loaded->machine_document);
  return {};
}

// A first run plays the program at once: while the shipped outputs run and
// name no destination, a hub without a window plays main as "speakers" on
// this machine's output (the default one, or a built-in one when the default
// is one of the hub's own devices). The app's window asks instead, with its
// device list and Start jamming; without an output there is none.
Result<void> first_run_destination(Start& s) {
  if (s.app || !s.parts || !s.parts->outputs.shipped || !s.config.dest.empty()) return {};
  const std::optional<std::string> output = audio_dev::first_run_output(*audio_dev::process_system());
  if (!output) return {};
  zelmor_api::state::Target on_output;
  on_output.audio_out = *output;
  s.config.dest.push_back(
      plane::model::new_dest("speakers", on_output, zelmor_api::state::DestPreset::speakers, {}, {}, {}));
  return {};
}

Result<void> instance_locks(Start& s) {
  std::uint16_t console_port = s.config.console.enabled ? s.config.console.port : 0;
  instance::Locks locks = instance::Locks::for_user(s.file.user);
  auto claimed = locks.claim({instance::Config{s.file.path}, instance::Console{console_port}},
                             instance::Holder::me(s.mode_word, console_port, s.config_text));
  if (auto* holder = std::get_if<instance::Holder>(&claimed)) return ovanti_base::fail(holder->refusal());
  s.running.locks = std::move(std::get<std::vector<instance::Lock>>(claimed));
  return {};
}

// This hub cannot link to Discord, so it has no Discord hook; the webhooks
// start (or say why not) and tell that the hub started. A hub that a test
// program or a coding agent started sends none: it may run in the user's
// own home, whose receiver would hear of jams that never were.
Result<void> discord_and_webhooks(Start& s) {
  logger::info(target, "discord: not linkable: {}", plane::discord::kNotBuilt);
  if (const real_io::Mode& off = real_io::mode(); off && !std::holds_alternative<real_io::Asked>(*off)) {
    logger::info(target, "webhooks: not started: {}", real_io::text(*off));
    return {};
  }
  s.webhooks = hooks::Webhooks::start(s.file.user, hooks::world(ZELMOR_VERSION));
  s.running.webhooks = s.webhooks;
  return {};
}

// A replay's take, opened before anything runs; a take that recorded a
// routing this machine has starts the hub with that routing.
Result<void> replay_take(Start& s) {
  const auto* replay = std::get_if<Replay>(&s.sources);
  if (!replay) return {};
  auto path = share::resolve(s.takes_folder.value_or(Path()), replay->take);
  if (!path) return std::unexpected(path.error());
  auto take = takes::Take::open(*path);
  if (!take) return std::unexpected(take.error());
  std::optional<Path> folder;
  if (auto env = config::Env::from_process()) folder = config::routing_dir(*env, s.config.folders.absolute().routing);
  if (auto routing = takes::start_in(take->meta, s.config.layers, folder))
    logger::info(target, "replay: through the take's routing {}", ovanti_base::text::quoted(*routing));
  std::optional<Path> vibes;
  if (auto env = config::Env::from_process()) vibes = config::vibes_dir(*env, s.config.folders.absolute().vibes);
  if (auto vibe = takes::vibe_in(take->meta, s.config.layers, vibes))
    logger::info(target, "replay: in the take's vibe {}", ovanti_base::text::quoted(*vibe));
  std::string line = path->string();
  if (replay->loop_bars) line += fmt::format(", loop bars {}..{}", replay->loop_bars->first, replay->loop_bars->second);
  line += replay->no_link ? ", Link untouched" : ", leading Link";
  s.extra_lines.push_back(labelled("replaying", line));
  s.replay_take = std::move(*take);
  return {};
}

replay::Options replay_options(const Replay& source) {
  replay::Options options;
  options.loop_bars = source.loop_bars;
  options.from_bar = source.from_bar;
  options.offset_ms = source.offset_ms;
  options.no_link = source.no_link;
  return options;
}

// With a console the plane plays the take, as it would one started from a
// page, so the take shows as the replay hub it plays as; start-up waits until
// the plane has opened and prepared it, and a take that cannot play stops the
// start with the hub's own reason.
Result<void> replay_through_plane(Start& s, const Replay& source) {
  const replay::Options options = replay_options(source);
  // The plane names the bars as its parameters; a refusal here names the
  // flags the command line was given.
  if (auto why =
          takes::impossible_bars(takes::ReplayBars{options.loop_bars, options.from_bar}, takes::kFlagBars))
    return ovanti_base::fail(std::move(*why));
  zelmor_api::ZelmorApiReplayStartParams params;
  params.take = s.replay_take->dir.string();
  if (options.loop_bars)
    params.loop_bars = std::array<std::uint32_t, 2>{options.loop_bars->first, options.loop_bars->second};
  params.from_bar = options.from_bar;
  params.offset_ms = options.offset_ms;
  params.link = options.no_link ? zelmor_api::state::ReplayLink::off : zelmor_api::state::ReplayLink::lead;
  auto started = main_loop::block_on(s.api->replay_start(std::move(params)));
  if (!started) return ovanti_base::fail(started.error().message);
  s.console_plane->settle();
  auto state = main_loop::block_on(s.api->get_state({}));
  if (!state) return ovanti_base::fail(state.error().message);
  for (const zelmor_api::state::Input& input : state->inputs) {
    if (input.name != started->source) continue;
    const auto* replayed = std::get_if<zelmor_api::state::input_source::Replay>(&input.source);
    if (replayed && replayed->error) return ovanti_base::fail(*replayed->error);
  }
  logger::info(target, "replay: playing as {}", started->source);
  return {};
}

// Without a console the take plays from the router's first turn on: its
// signals go in on their own channel, and leave as a replay's to the
// destinations that run in replay.
Result<void> replay_start(Start& s) {
  const auto* source = std::get_if<Replay>(&s.sources);
  if (!source || !s.replay_take) return {};
  if (s.console_plane) return replay_through_plane(s, *source);
  const replay::Options options = replay_options(*source);
  std::optional<replay::Audio> audio;
  if (s.running.audio) {
    audio.emplace();
    audio->sample_rate = s.config.audio.sample_rate;
    audio->channels = s.config.audio.channels;
    auto engine = std::static_pointer_cast<worker::Worker>(s.running.audio);
    audio->link = std::shared_ptr<ovanti_mix::AudioLink>(engine, &engine->link());
  }
  auto started = replay::start_standalone(*s.replay_take, options, s.replay_tx, std::move(audio), s.replay_tap);
  if (!started) return std::unexpected(started.error());
  const takes::Grid grid =
      takes::Grid::make(s.replay_take->segments, s.replay_take->meta.duration_us + 1, options.quantum);
  logger::info(target, "replay: {} bar line(s) in the take", grid.lines.size());
  s.running.replay = std::make_shared<replay::Replay>(std::move(*started));
  return {};
}

// The routing in force, laid over the configuration, so the router starts
// with each destination's filter and subscriptions. Without an environment
// there is no routing folder and the shipped routing runs.
Result<void> routing_step(Start& s) {
  std::optional<Path> folder;
  if (auto env = config::Env::from_process()) {
    folder = config::routing_dir(*env, s.config.folders.absolute().routing);
  }
  std::vector<std::string> warnings;
  routing::OpenedRouting opened = routing::start_setting_aside(s.config, folder, s.aside, &warnings);
  for (const std::string& w : warnings) logger::warn(target, "{}", w);
  // No console shows the routing's own warnings yet; the log does.
  for (const std::string& w : opened.routing.warnings()) logger::warn(target, "routing {}: {}", opened.name, w);
  if (folder && !opened.shipped) {
    logger::info(target, "routing: {}", routing::path(*folder, opened.name).string());
  } else {
    logger::info(target, "routing: the shipped routing");
  }
  s.routing_folder = std::move(folder);
  s.routing = std::move(opened);
  return {};
}

// The vibe in force: its tempo and quantum are the beat the hub keeps until
// it joins a Link session. Without an environment there is no vibes library
// and the shipped default runs.
Result<void> vibe_step(Start& s) {
  std::optional<vibes::Library> library;
  if (auto env = config::Env::from_process()) {
    if (auto folder = config::vibes_dir(*env, s.config.folders.absolute().vibes)) library.emplace(*folder);
  }
  vibes::OpenedVibe opened = vibes::start_setting_aside(s.config, library, s.aside);
  // Its unread keys were noted with its file as it was read; the vibe's own
  // warnings (a newer format) are said here.
  for (const std::string& w : opened.vibe.warnings()) logger::warn(target, "vibe {}: {}", opened.name, w);
  const std::string where = opened.shipped ? std::string("the shipped default")
                            : library      ? library->path(opened.name).string()
                                           : std::string();
  logger::info(target, "vibe: {} ({})", opened.name, where);
  if (library) s.vibes_folder = library->dir();
  s.vibe = std::move(opened);
  return {};
}

std::string listed(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += ovanti_base::text::quoted(items[i]);
  }
  return out + "]";
}

config::HubMode dest_mode(const Sources& sources) {
  return std::holds_alternative<Replay>(sources) ? config::HubMode::replay : config::HubMode::run;
}

// Only the destinations that run in this mode are routed; the others are
// told in the log and the banner.
Result<void> destinations_by_mode(Start& s) {
  s.inactive = s.config.retain_active(dest_mode(s.sources));
  return {};
}

Result<void> osc_summary(Start& s) {
  logger::info(target, "ovanti-zelmor: OSC on :{}, {} static destination(s), max packet {} B", s.config.osc.listen_port,
               s.config.dest.size(), s.config.osc.max_packet);
  for (const config::DestConfig& d : s.config.dest) {
    if (!d.has_osc()) continue;
    const std::string to = d.midi ? d.target_shown() : fmt::format("{}:{}", d.host, d.port);
    logger::info(target, "  dest {} → {} subscribe={} exclude={}{}", d.name, to, listed(d.subscribe),
                 listed(d.exclude), d.filter.empty() ? std::string() : " filter=" + listed(d.filter));
  }
  for (const config::DestConfig& d : s.inactive)
    logger::info(target, "  {}", inactive_line(d, s.config.mode));
  return {};
}

// The depth model where [depth] says where its files come from and ONNX
// Runtime is found; otherwise a service that says why there is none.
std::shared_ptr<zelmor_video_depth::Service> depth_model(const config::DepthConfig& set) {
  namespace depth = zelmor_video_depth;
  if (!set.url) return depth::Service::unsupported("not set up on this hub");
  if (set.files.empty())
    return depth::Service::unsupported("[depth] url is set without its files (each a path, size and sha256)");
  const depth::onnx::Search runtime = depth::onnx::find_runtime(set.lib);
  if (!runtime.found) return depth::Service::unsupported(depth::onnx::missing_words(runtime));
  std::optional<std::filesystem::path> models;
  if (auto env = config::Env::from_process())
    if (auto data = config::data_dir(*env)) models = *data / "models";
  std::vector<zelmor_fetch::File> files;
  for (const config::DepthFileConfig& f : set.files) {
    // Digests are compared byte for byte: one copied in capitals still matches.
    files.push_back({f.path, f.size, ovanti_base::text::lower_ascii(f.sha256)});
  }
  // The first file is the model; the others lie beside it.
  const std::string model = files.front().path;
  return depth::Service::machine(
      depth::Config::machine(models, *set.url, std::move(files), depth::onnx::loader(*runtime.found, model)));
}

// The machine's capabilities the control plane reports: the permissions,
// the shader pack service (only when the configuration names its web
// service), the depth model and the NDI runtime.
Result<void> machine_capabilities(Start& s) {
  // The hub hears apps through the sound server it found at start: without
  // one, the app taps hear nothing until zelmor opens again with it running.
  s.permissions = permissions::Permissions::machine(audio_dev::no_sound_server, [] {
    return audio_dev::Real::process().access(false) == audio_dev::Consent::Granted ? permissions::State::Granted
                                                                                  : permissions::State::Denied;
  });
  // Before anything makes an NDI provider: each is made from these.
  video::set_ndi(s.config.ndi);
  // A hub without real devices does not look for the runtime: it answers
  // that it is not looked for, rather than that it is missing.
  s.ndi_runtime = real_io::mode() ? ndi::Runtime() : ndi::Runtime::machine();
  sources::ndi_in::use_provider(video::ndi_provider());
  std::optional<std::filesystem::path> packs_dir;
  if (auto env = config::Env::from_process()) packs_dir = config::shader_packs_dir(*env);
  s.shader_packs = shaders::packs::ShaderPacks::machine(s.config.downloads.shader_packs, packs_dir);
  s.depth = depth_model(s.config.depth);
  return {};
}

// The shaders the hub ships, put read-only where the library lists them;
// a test process leaves the machine's folder alone. Only a folder written
// whole is offered: one an install left half written is not.
Result<void> standard_shaders(Start& s) {
  std::optional<std::filesystem::path> folder;
  if (auto env = config::Env::from_process()) folder = shaders::standard::standard_dir(*env);
  s.standard_shaders = shaders::standard::install_at_start(folder, real_io::test_process());
  return {};
}

// Whether the setup at start has video: a video mix, a look or a video
// output. A hub without opens no GPU device until it gains one.
bool has_video(const Start& s) {
  const bool video_mix = std::ranges::any_of(s.config.mix, [](const config::MixConfig& m) {
    return m.kind == config::MixKind::video;
  });
  return video_mix || !s.config.video.empty() || (s.vibe && !s.vibe->vibe.look.empty()) ||
         (s.routing && !s.routing->routing.video_mixes.empty());
}

// The video engine's GPU: Vulkan's first adapter, opened for a setup with
// video, and always for the window: the window watches video mixes (the
// Video tab, an inspector's picture) only through the device it shares with
// the engine, so one opened later would leave a first run's stage black.
// Opening a driver takes a good part of a second (a software one more), so
// it runs beside the rest of the start; the device is the engine's, handed
// to the control plane's video-mix service.
Result<void> video_gpu_opening(Start& s) {
  if (!s.app && !has_video(s)) return {};
  s.gpu_opening = ovanti_base::threads::spawn("zelmor gpu open", [&s] {
    s.gpu_opened = zelmor_video::gpu::open_vulkan(
        [](std::string_view words) { logger::warn(target, "GPU: {}", words); }, real_io::test_process());
  });
  return {};
}

// The GPU opened. Without one the hub runs on without video and says why.
Result<void> video_gpu(Start& s) {
  if (!s.gpu_opening.joinable()) return {};
  s.gpu_opening.join();
  auto& opened = *s.gpu_opened;
  if (!opened) {
    logger::warn(target, "video: {}; the hub runs on without video", opened.error());
    s.extra_lines.push_back(labelled("video", "off: " + opened.error()));
    return {};
  }
  logger::info(target, "video: GPU {}", (*opened)->adapter);
  s.running.gpu = std::make_shared<const zelmor_video::gpu::Gpu>(*opened);
  s.extra_lines.push_back(labelled("video GPU", (*opened)->adapter));
  return {};
}

// Stops the take being recorded when the hub quits.
struct StopRecording final : quit::Recording {
  std::shared_ptr<takes::Control> control;
  std::string stop() override {
    auto folder = control->stop();
    return folder ? folder->string() : std::string();
  }
};

// The recording control: takes are made in the takes folder with the hub's
// audio format (as the mix worker runs it, so that its blocks fit the
// take's), their audio pushed by the mix worker. A replay records nothing.
Result<void> recording_control(Start& s) {
  const worker::Settings audio = worker::Settings::of(s.config.audio);
  takes::Meta templ;
  templ.sample_rate = audio.rate;
  templ.channels = static_cast<std::uint16_t>(std::min<std::uint32_t>(audio.channels, 0xffff));
  templ.packet_frames = audio.block;
  templ.quantum = s.config.link.quantum;
  templ.signal_delay_ms = 0;
  if (s.mode_word == "replay") {
    s.recorder = takes::Control::switched_off(s.takes_folder, templ, "recording is off during replay");
  } else {
    // The mix worker starts later; its recorder slot joins the feed then.
    s.record_feed = std::make_shared<takes::SlotFeed>();
    s.recorder = std::make_shared<takes::Control>(s.takes_folder, templ, s.record_feed);
  }
  s.recorder->with_tracks(s.config.record.tracks);
  s.recorder->with_remote_depth(std::chrono::milliseconds(s.config.record.remote_depth()));
  auto stopping = std::make_shared<StopRecording>();
  stopping->control = s.recorder;
  s.running.recording = std::move(stopping);
  return {};
}

// `--record [NAME]`: the take starts before the router, so it hears the
// first signal. With a control plane it starts as `record_start` does, with
// the documents in force, so that its replay knows the layers it ran and
// every switch made while it records.
Result<void> record_at_start(Start& s) {
  const auto* live = std::get_if<Live>(&s.sources);
  if (!live || std::holds_alternative<NoRecording>(live->record)) return {};
  std::optional<std::string> name;
  if (const auto* given = std::get_if<std::string>(&live->record)) name = *given;
  std::optional<std::string> folder;
  if (s.exec) {
    auto started = s.exec->lock()->record_start_with(name);
    if (!started) {
      logger::warn(target, "record: {}", started.error().message);
    } else if (started->take) {
      folder = *started->take;
    }
  } else if (auto started = s.recorder->start(name); !started) {
    logger::warn(target, "record: recording not started: {}", started.error().to_string());
  } else {
    folder = (*started)->folder().filename().string();
  }
  if (folder) s.extra_lines.push_back(labelled("recording", fmt::format("{} (console: Stop)", *folder)));
  return {};
}

// The control plane: the store is built from the configuration before the
// router starts, so that the router's first sync settings come from it.
Result<void> console_and_plane(Start& s) {
  constexpr std::size_t router_queue = 1024;
  s.router_wake = std::make_shared<ovanti_rt::Parker>();
  auto [commands_tx, commands_rx] = ovanti_rt::locked_queue<router::RouterCmd>(router_queue, s.router_wake);
  plane::StoreInit init;
  init.sync = plane::Sync::from_config(s.config);
  init.router_tx = commands_tx;
  init.setup = plane::Setup::from_config(s.config);
  init.setup.inactive = s.inactive;
  init.setup.vibe = std::move(s.vibe);
  init.setup.routing = std::move(s.routing);
  init.setup.parts = std::move(s.parts);
  init.setup.io = s.io;
  init.setup.surfaces = s.surfaces;
  init.setup.video_live = s.video_live;
  // The files the start set aside or repaired are the state's to report.
  init.setup.set_aside = s.aside.records;
  init.setup.folder_paths.vibes = s.vibes_folder;
  init.setup.folder_paths.routing = s.routing_folder;
  if (auto env = config::Env::from_process()) {
    const config::FolderDefaults found = config::folder_defaults(*env);
    plane::FolderDefaults& defaults = init.setup.folder_defaults;
    defaults.vibes = found.vibes;
    defaults.routing = found.routing;
    defaults.mappings = found.mappings;
    defaults.shaders = found.shaders;
    defaults.stack = found.clipboard;
    // The folders the environment forces: the state says they win over the settings.
    if (found.vibes_env) defaults.vibes_env = found.vibes_env->string();
    if (found.routing_env) defaults.routing_env = found.routing_env->string();
    defaults.takes = s.takes_folder ? s.takes_folder : config::takes_dir(*env);
  }
  init.setup.folder_defaults.standard_shaders = s.standard_shaders;
  init.config = s.file;
  init.config_read_text = std::move(s.config_read_text);
  init.config_read = std::move(s.config_read);
  init.recorder = s.recorder;
  init.mesh = s.mesh;
  s.running.mesh = s.mesh;
  init.permissions = s.permissions;
  init.ndi_runtime = s.ndi_runtime;
  init.shader_packs = s.shader_packs;
  init.depth = s.depth;
  init.gpu = std::move(s.gpu_opened);
  // A replay plays its take's clock; only a live hub runs the generator.
  if (s.mode_word != "replay") init.link_tx = link::plane_commands();
  auto exec = std::make_shared<plane::Exec>(plane::Store::make(std::move(init)));
  s.running.store = exec;
  s.exec = exec;

  plane::PlaneOptions options;
  options.sample_rate = s.config.audio.sample_rate;
  options.osc_port = s.config.osc.listen_port;
  options.router_tx = commands_tx;
  router::ConsoleSide side;
  side.opened = s.io;
  side.surfaces = s.surfaces;
  side.video_live = s.video_live;
  side.commands = std::move(commands_rx);
  if (s.config.console.enabled) {
    auto started = plane::start_plane({s.config.console.port, options}, exec);
    if (started) {
      side.tap = (*started)->tap();
      s.console = ConsoleListening{(*started)->addr().port};
      s.api = std::make_shared<zelmor_api::LocalZelmorApi>((*started)->caller(plane::Author::gui));
      if (auto agents = (*started)->host_mcp())
        s.extra_lines.insert(s.extra_lines.begin(), labelled("agents (MCP)", *agents));
      s.console_plane = std::shared_ptr<plane::Console>(std::move(*started));
      s.running.plane = s.console_plane;
      s.running.console = s.console_plane;
    } else {
      logger::warn(target, "console unavailable on 127.0.0.1:{}: {}", s.config.console.port,
                   started.error().to_string());
      s.console = ConsoleUnavailable{};
    }
  } else {
    s.console = ConsoleDisabled{};
  }
  if (!s.running.plane) {
    auto bare = std::make_shared<plane::Plane>(exec, std::move(options));
    side.tap = bare->tap();
    s.api = std::make_shared<zelmor_api::LocalZelmorApi>(bare->caller(plane::Author::gui));
    s.running.plane = std::move(bare);
  }
  s.console_side = std::move(side);
  // The console's NDI feed: a failure is a warning and the hub runs on.
  if (s.config.ndi.enabled) {
    const auto* listening = std::get_if<ConsoleListening>(&s.console);
    if (auto fed = ndi::start(s.config.ndi, listening ? listening->port : s.config.console.port); !fed)
      logger::warn(target, "ndi: {}", fed.error().to_string());
  }
  return {};
}

// The generators' one channel to the router, made in every mode.
Result<void> signal_channel(Start& s) {
  if (!s.router_wake) s.router_wake = std::make_shared<ovanti_rt::Parker>();
  std::tie(s.signals, s.generated) = shared_io::signal_channel(s.router_wake);
  return {};
}

// The generators, in order: the control surfaces when `[surface] enabled`
// and not --fake-midi (first, so that the MIDI input finds the ports they
// claim already taken), the MIDI input (its fake controller with
// --fake-midi), the game pads when `[pad] enabled` (the fake pad with
// --fake-pad), then the audio engine as the generator "audio". A hub that
// cannot start one says so and runs without it. A replay starts no
// generator, but its take's audio needs the mix worker, which it starts
// without inputs.
Result<void> generators(Start& s) {
  if (s.mode_word == "replay") {
    if (auto started = start_audio(s); !started)
      logger::warn(target, "replay: no audio engine, the take plays its signals alone: {}",
                   started.error().to_string());
    return {};
  }
  struct Audio final : shared_io::Generator {
    explicit Audio(Start& s) : s(s) {}
    Start& s;
    std::string_view name() const override { return "audio"; }
    Result<void> start(shared_io::Sender) override { return start_audio(s); }
  };
  const auto* live = std::get_if<Live>(&s.sources);
  const bool fake_midi = live && live->fake_midi;
  const bool fake_pad = live && live->fake_pad;
  std::vector<std::shared_ptr<shared_io::Generator>> list;
  if (s.config.surface.enabled && !fake_midi) {
    // The `[[controller]]` settings the surfaces are claimed with.
    std::vector<surfaces::ControllerSetting> settings;
    for (const config::ControllerSetting& c : s.config.controller)
      settings.push_back({c.name, c.encoders == config::Encoders::absolute ? zelmor_api::control::Encoders::absolute
                                                                           : zelmor_api::control::Encoders::relative});
    s.surfaces->set_settings(std::move(settings));
    auto host = std::make_shared<surface::SurfaceGenerator>(s.config.surface, s.io, s.surfaces);
    s.running.surfaces = host->stopping();
    list.push_back(std::move(host));
  }
  list.push_back(std::make_shared<midi::MidiGenerator>(s.config.midi, fake_midi, midi::kFakeSeed, s.io));
  if (s.config.pad.enabled)
    list.push_back(std::make_shared<pad::PadGenerator>(s.config.pad, fake_pad, midi::kFakeSeed, s.io));
  list.push_back(std::make_shared<Audio>(s));
  shared_io::start_all(list, s.signals);
  return {};
}

// The OSC router: its thread runs until the hub is released; `serve` waits
// for it on the "hub" thread.
Result<void> osc_router(Start& s) {
  // A replay with a console plays through the plane, like the plane's own.
  const bool plain_replay = s.replay_take && !s.console_plane;
  ovanti_rt::Receiver<ovanti_osc::types::Message> replayed;
  if (plain_replay) {
    if (!s.router_wake) s.router_wake = std::make_shared<ovanti_rt::Parker>();
    auto [tx, rx] = ovanti_rt::locked_queue<ovanti_osc::types::Message>(osc_in::queue_capacity, s.router_wake);
    s.replay_tx = std::move(tx);
    replayed = std::move(rx);
    if (s.console_side) s.replay_tap = s.console_side->tap;
  }
  // The plane's replays reach the router keyed by channel, on a queue of
  // their own; the command line's replay without a console has its plain
  // one above.
  ovanti_rt::Receiver<router::Replayed> keyed;
  if (s.exec && !plain_replay) {
    if (!s.router_wake) s.router_wake = std::make_shared<ovanti_rt::Parker>();
    auto [tx, rx] = ovanti_rt::locked_queue<router::Replayed>(osc_in::queue_capacity, s.router_wake);
    keyed = std::move(rx);
    auto host = std::make_shared<replay::ReplayHost>();
    host->signals = std::move(tx);
    host->midi = s.config.midi;
    host->takes_dir = s.takes_folder;
    if (!host->takes_dir && s.replay_take) host->takes_dir = s.replay_take->dir.parent_path();
    if (s.running.audio) {
      replay::Audio audio;
      audio.sample_rate = s.config.audio.sample_rate;
      audio.channels = s.config.audio.channels;
      auto engine = std::static_pointer_cast<worker::Worker>(s.running.audio);
      audio.link = std::shared_ptr<ovanti_mix::AudioLink>(engine, &engine->link());
      host->audio = std::move(audio);
    }
    if (s.console_side) host->tap = s.console_side->tap;
    s.exec->lock()->replays().set_host(std::move(host));
  }
  auto started = router::spawn(s.config, s.stats, s.running.audio, std::move(s.console_side), s.router_wake,
                            s.recorder ? s.recorder->cell() : nullptr, std::move(replayed), std::move(keyed), std::move(s.generated), s.mesh);
  if (!started) return std::unexpected(started.error());
  auto router = std::make_shared<router::Hub>(std::move(*started));
  s.running.hub =
      RouterHandle{router->addr().port, router->osc_unbound(), [router] { return router->join(); },
                   [router] { router->stop(); }};
  return {};
}

// OSCQuery, with a console: the store hosts its switch, on the router's
// bound OSC port; while it runs, its endpoint is a line of the banner.
Result<void> oscquery_step(Start& s) {
  if (!s.console_plane) return {};
  oscquery::OscQueryOptions options;
  options.name = oscquery::machine_name(console::hostname());
  options.port = s.config.oscquery.port;
  options.osc_port = s.running.hub ? s.running.hub->osc_port : s.config.osc.listen_port;
  const auto state = s.console_plane->host_oscquery(std::move(options), oscquery::system());
  if (state.endpoint) s.extra_lines.push_back(labelled("OSCQuery", *state.endpoint));
  return {};
}

Result<void> banner_step(Start& s) {
  std::uint16_t port = s.running.hub ? s.running.hub->osc_port : s.config.osc.listen_port;
  // The files set aside as the plane lists them; the start's own notes when
  // it does not answer, or lists none (it does not yet take them over).
  std::vector<zelmor_api::state::SetAside> aside = s.aside.records;
  if (s.api) {
    auto state = main_loop::block_on(s.api->get_state({}));
    if (state && !state->set_aside.empty()) aside = std::move(state->set_aside);
  }
  std::vector<std::string> lines = set_aside_lines(aside, s.start_log);
  lines.insert(lines.end(), s.extra_lines.begin(), s.extra_lines.end());
  lines.insert(lines.end(), s.output_lines.begin(), s.output_lines.end());
  for (const config::DestConfig& d : s.inactive) lines.push_back(inactive_line(d, s.config.mode));
  // Edits that will end with the hub are said where the user looks first.
  std::string config_line = s.config_text;
  if (auto live = config::live_only(s.file)) config_line += "\n" + std::string(23, ' ') + *live;
  s.running.banner = banner(s.console, machine_address(), port, config_line, lines,
                            s.running.hub ? s.running.hub->osc_unbound : std::nullopt);
  return {};
}

// The jams the mesh shows become webhook events, read through the plane.
Result<void> jam_watch(Start& s) {
  if (s.webhooks && s.api) s.webhooks->watch_jams(s.api);
  return {};
}

// The Link generator's reports, as live events for the plane (which keeps
// the last as `link_status`) and the open pages.
struct LinkStatusToPlane final : link::StatusTap {
  std::shared_ptr<router::Tap> tap;
  explicit LinkStatusToPlane(std::shared_ptr<router::Tap> t) : tap(std::move(t)) {}
  bool has_receivers() const override { return true; }
  Sent try_send(zelmor_api::state::LinkStatus status) override {
    tap->send(router::event::LinkState{std::move(status), std::nullopt});
    return Sent::Sent;
  }
};

Result<void> link_generator(Start& s) {
  if (s.mode_word == "replay") return {};
  std::shared_ptr<link::StatusTap> status;
  if (s.console_side && s.console_side->tap) status = std::make_shared<LinkStatusToPlane>(s.console_side->tap);
  auto push = [signals = s.signals](link::Stamped signal) {
    return signals.send(shared_io::Stamped{signal.time.nanos, std::move(signal.message), nullptr}) ==
           ovanti_rt::Sent::sent;
  };
  // The take being recorded gets the clock's timeline, its bar grid on replay.
  std::shared_ptr<link::TakeTimeline> timeline;
  if (s.recorder) timeline = std::make_shared<takes::ClockTimeline>(s.recorder->cell());
  // The clock follows the band's timeline while this hub follows another,
  // and hands the mesh its Link session to steer.
  return link::start_for_hub(s.config.link.tempo, s.config.link.quantum, std::move(push), std::move(status),
                             std::move(timeline), s.mesh);
}

using Step = Result<void> (*)(Start&);

// Start-up, in its fixed order. A later part adds its step here, at its place.
const std::vector<std::pair<std::string, Step>>& steps() {
  static const std::vector<std::pair<std::string, Step>> order{
      {"real devices", &real_devices},
      {"configuration text", &configuration_text},
      {"set-aside record", &set_aside_record},
      {"configuration", &configuration},
      {"instance locks", &instance_locks},
      {"discord hook and webhooks", &discord_and_webhooks},
      {"first-run destination", &first_run_destination},
      {"replay take", &replay_take},
      {"routing", &routing_step},
      {"vibe", &vibe_step},
      {"video GPU opening", &video_gpu_opening},
      {"destinations by mode", &destinations_by_mode},
      {"osc summary", &osc_summary},
      {"machine capabilities", &machine_capabilities},
      {"standard shaders", &standard_shaders},
      {"video GPU", &video_gpu},
      {"recording control", &recording_control},
      {"console and control plane", &console_and_plane},
      {"signal channel", &signal_channel},
      {"generators", &generators},
      {"link generator", &link_generator},
      {"record at start", &record_at_start},
      {"osc router", &osc_router},
      {"replay start", &replay_start},
      {"oscquery", &oscquery_step},
      {"banner", &banner_step},
      {"jam watch", &jam_watch},
  };
  return order;
}

}  // namespace

std::vector<std::string> step_names() {
  std::vector<std::string> names;
  for (const auto& [name, step] : steps()) names.push_back(name);
  return names;
}

Result<Running> start(const config::ConfigFile& config_file, Sources sources, bool stats,
                      std::optional<Path> takes_folder, bool app) {
  // Ctrl-C while the hub starts quits it once its clean-ups are registered
  // (`register_cleanups`), not halfway with none: surfaces claimed, a mesh
  // joined and webhooks told would be left as they stand.
  (void)quit::hold_signals();
  Start s(config_file, std::move(sources), stats, std::move(takes_folder), app);
  s.mode_word = app ? "app" : std::holds_alternative<Replay>(s.sources) ? "replay" : "run";
  for (const auto& [name, step] : steps()) {
    // A failed step returns; what the steps before made is released with `s`.
    if (auto done = step(s); !done) {
      (void)quit::release_signals();
      return std::unexpected(done.error());
    }
  }
  return std::move(s.running);
}

namespace {
// The mesh's goodbye: linked peers hear at once that this hub goes; the
// wait only lets the closing packets leave.
constexpr auto kMeshGoodbye = std::chrono::milliseconds(300);

void leave_mesh(const std::shared_ptr<void>& mesh) {
  if (mesh) std::static_pointer_cast<mesh::Mesh>(mesh)->leave(std::chrono::steady_clock::now() + kMeshGoodbye);
}
}  // namespace

void Running::shutdown(Running running) {
  link::stop_for_hub();
  leave_mesh(running.mesh);
  if (running.surfaces) (void)std::static_pointer_cast<surface::Stopping>(running.surfaces)->stop(std::chrono::seconds(3));
  {
    quit::Quit stop{running.recording, running.webhooks, running.discord};
    stop.run();
  }
  if (running.console) {
    auto console = std::static_pointer_cast<plane::Console>(running.console);
    if (auto unhosted = console->handle().with_store([](plane::Store& store) { store.unhost_oscquery(); });
        !unhosted)
      logger::warn(target, "shutdown: {}", unhosted.error());
    console->release();
  }
  running.console.reset();
  running.plane.reset();
  running.store.reset();
  if (running.hub && running.hub->stop) running.hub->stop();
  running.hub.reset();
  running.audio.reset();
  running.audio_outputs.reset();
  running.recording.reset();
  running.banner.clear();
  running.replay.reset();
  running.locks.clear();
  running.surfaces.reset();
  running.webhooks.reset();
  running.discord.reset();
}

void register_cleanups(const Running& running) {
  // Registered first so it runs last: an edit answered "ok" reaches its file
  // before the process ends.
  if (running.store) {
    (void)quit::on_signal([store = std::static_pointer_cast<plane::Exec>(running.store)] {
      plane::flush_before_exit(store, std::chrono::seconds(2));
    });
  }
  quit::Quit stop{running.recording, running.webhooks, running.discord};
  if (auto registered = quit::on_signal([stop] { stop.run(); }); !registered) {
    logger::warn(target, "Ctrl-C will not end the jams: {}", registered.error().to_string());
  }
  // Every claimed control surface gets its own mode back before the process ends.
  if (running.surfaces) {
    (void)quit::on_signal([stopping = std::static_pointer_cast<surface::Stopping>(running.surfaces)] {
      (void)stopping->stop(std::chrono::seconds(3));
    });
  }
  if (running.mesh) (void)quit::on_signal([mesh = running.mesh] { leave_mesh(mesh); });
  // Registered last so it runs first: the beat clock says goodbye to its Link
  // session while the rest shuts down.
  (void)quit::on_signal(&link::stop_for_hub);
  // A signal held while the hub started quits it now.
  (void)quit::release_signals();
}

Result<void> serve(const config::ConfigFile& config_file, Sources sources, bool stats, std::optional<Path> takes_folder) {
  auto started = start(config_file, std::move(sources), stats, std::move(takes_folder), false);
  if (!started) return std::unexpected(started.error());
  Running running = std::move(*started);

  std::fwrite(running.banner.data(), 1, running.banner.size(), stdout);
  std::fflush(stdout);
  register_cleanups(running);
  logger::debug(target, "serving until the router ends or a signal stops the hub");

  std::optional<RouterHandle> hub = std::move(running.hub);
  Result<void> ended = main_loop::serve([&hub]() -> Result<void> {
    if (hub && hub->join) return hub->join();
    for (;;) main_loop::current_thread()->park();  // no router yet: a signal ends the process
  });
  if (!ended) {
    // The router failed: the same clean-up a signal runs, then the error.
    quit::run_cleanups();
    return std::unexpected(Error("router: " + ended.error().to_string()));
  }
  return {};
}

}  // namespace zelmor::cmd::run

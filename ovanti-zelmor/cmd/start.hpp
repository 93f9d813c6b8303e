// What the start-up steps hand each other while the hub starts, and the
// steps that live in files of their own.
//
// The start-up order (`steps()` in `run.cpp`; what the steps hand each other,
// `Start`, in `start.hpp`, and the audio step in `start_audio.cpp`), the
// banner, `ctl`, the OSC clients `monitor`, `listen`, `fake-device`, `sdp`,
// `list` (which applies the configuration's `[ndi]` table as `run` does before
// it lists), and `takes`, `export`, `import`, `replay`. Tests that drive the
// whole program from its parts (the mix worker under a plane, for one) live
// here too.
#pragma once

#include "ovanti-zelmor/control_plane/webhooks/webhooks.hpp"
#include "ovanti-zelmor/cmd/run.hpp"
#include "ovanti-zelmor/live/replay/host.hpp"
#include "ovanti-zelmor/live/replay/playback.hpp"
#include "ovanti-zelmor/takes/share/share.hpp"
#include "ovanti-zelmor/takes/record/derive.hpp"
#include "ovanti-zelmor/takes/record/grid.hpp"
#include "ovanti-zelmor/takes/record/timeline.hpp"

#include <algorithm>
#include <array>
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
#include "ovanti-zelmor/control_plane/plane/ops_outputs.hpp"
#include "ovanti-zelmor/control_plane/plane/plane.hpp"
#include "ovanti-zelmor/audio/audio_dev/devices.hpp"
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
#include "video-depth/service.hpp"
#include "video/gpu.hpp"
#include "zelmor-api/local.hpp"

namespace zelmor::cmd::run {

// What the steps hand each other while the hub starts.
struct Start {
  Start(const config::ConfigFile& file, Sources sources, bool stats, std::optional<Path> takes_folder, bool app)
      : file(file), sources(std::move(sources)), stats(stats), takes_folder(std::move(takes_folder)), app(app) {}

  const config::ConfigFile& file;
  Sources sources;
  bool stats;
  std::optional<Path> takes_folder;
  bool app;

  std::string mode_word;
  std::string config_text;
  std::optional<Path> start_log;
  routing::Aside aside;
  config::Config config;
  // The configuration's text as read and its lossless reading, which the
  // store renders instead of parsing the file again.
  std::string config_read_text;
  std::shared_ptr<ovanti_toml::Document> config_read;
  // This machine's inputs and outputs files, which the store writes back.
  std::optional<config::files::Parts> parts;
  std::vector<config::DestConfig> inactive;
  ConsoleState console = ConsoleUnavailable{};
  std::vector<std::string> extra_lines;
  // One line per destination that plays on an output device, after the others.
  std::vector<std::string> output_lines;
  std::optional<permissions::Permissions> permissions;
  std::optional<ndi::Runtime> ndi_runtime;
  shaders::packs::ShaderPacks shader_packs;
  // The standard shaders' folder, when their install went through.
  std::optional<Path> standard_shaders;
  // The depth model service. This platform runs no depth model yet: the
  // service says so, and everything else runs.
  std::shared_ptr<zelmor_video_depth::Service> depth;
  // The GPU being opened beside the start, and what it gave.
  std::optional<std::expected<zelmor_video::gpu::Gpu, std::string>> gpu_opened;
  std::jthread gpu_opening;
  // The router's side of the plane, made with the store and handed to the
  // router when it starts.
  std::optional<router::ConsoleSide> console_side;
  std::shared_ptr<ovanti_rt::Parker> router_wake;
  // What the generators have open and what they are asked to open, shared
  // by the generators, the plane and the router.
  std::shared_ptr<shared_io::SharedIo> io = shared_io::SharedIo::make();
  // The surfaces the surface host claimed, their settings and looks, which
  // the plane lists and the router lights; and the live video cells the
  // router writes and the plane's video engine reads.
  std::shared_ptr<zelmor::surfaces::Surfaces> surfaces = zelmor::surfaces::Surfaces::make();
  std::shared_ptr<zelmor_video::live::hub::VideoLive> video_live = zelmor_video::live::hub::VideoLive::make();
  // The generators' one channel to the router.
  shared_io::Sender signals;
  shared_io::Receiver generated;
  // The running documents and their folders, which the store starts from.
  std::optional<routing::OpenedRouting> routing;
  std::optional<vibes::OpenedVibe> vibe;
  std::optional<Path> routing_folder;
  std::optional<Path> vibes_folder;
  std::shared_ptr<plane::Exec> exec;
  // The console, when it listens: start-up hands it the hosted services.
  std::shared_ptr<plane::Console> console_plane;
  // Start-up's own client of the plane: its calls carry the author `gui`.
  std::shared_ptr<zelmor_api::ZelmorApi> api;
  // The webhooks, when they started; `running` holds them too.
  std::shared_ptr<hooks::Webhooks> webhooks;
  // The recording control, and the slot of its current take that the
  // router follows.
  std::shared_ptr<takes::Control> recorder;
  std::shared_ptr<takes::SlotFeed> record_feed;
  // The hub's one mesh handle: the plane starts and stops the meshes, the
  // mix worker fills their feed.
  std::shared_ptr<mesh::Mesh> mesh = mesh::Mesh::make_default();
  // A replay: the take, and the channel its signals reach the router on.
  std::optional<takes::Take> replay_take;
  ovanti_rt::Sender<ovanti_osc::types::Message> replay_tx;
  std::shared_ptr<router::Tap> replay_tap;
  Running running;
};

// The mix worker and its clock, its listeners, meters and plug-in host.
ovanti_base::Result<void> start_audio(Start& s);

}  // namespace zelmor::cmd::run

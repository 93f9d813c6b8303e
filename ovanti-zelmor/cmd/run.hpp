// `run`: the hub's start-up in its fixed order, serving until a signal or
// the router's end, and the start-up banner.
//
// `Running::shutdown` (`run.cpp`) takes a hub down in order: what a signal's
// clean-up runs (the beat clock's goodbye, the surfaces given back,
// `quit::Quit`), OSCQuery unhosted and the console released (its documents
// written), the router stopped and joined, the rest released, the lock files
// closed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ovanti-base/error.hpp"
#include "ovanti-zelmor/cmd/cli.hpp"
#include "ovanti-zelmor/setup/config/config.hpp"
#include "ovanti-zelmor/setup/config/folders.hpp"
#include "ovanti-zelmor/shell/instance/instance.hpp"
#include "ovanti-zelmor/shell/quit/quit.hpp"
#include "zelmor-api/state/files.hpp"

namespace zelmor_video::gpu {
class Gpu;
}

namespace zelmor::router {
class MixWorkerLink;
}

namespace zelmor::cmd::run {

// No recording, a take without a name, or a take with this name.
struct NoRecording {
  bool operator==(const NoRecording&) const = default;
};
using RecordRequest = std::variant<NoRecording, std::monostate, std::string>;

// Where the hub's signals come from.
struct Live {
  RecordRequest record;
  bool fake_midi = false;
  bool fake_pad = false;
  bool operator==(const Live&) const = default;
};
// A recorded take fed in as if live, with how it is to play.
struct Replay {
  std::string take;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> loop_bars;
  std::optional<std::uint32_t> from_bar;
  std::optional<std::int32_t> offset_ms;
  bool no_link = false;
  bool operator==(const Replay&) const = default;
};
using Sources = std::variant<Live, Replay>;

// The router as start-up hands it to `serve`: its bound OSC port and the
// wait for its thread's end (an error when the router failed).
struct RouterHandle {
  std::uint16_t osc_port = 0;
  // Why the OSC port is not bound (retried meanwhile); none when it listens.
  std::optional<std::string> osc_unbound;
  std::function<ovanti_base::Result<void>()> join;
  // Sets the router's stop flag and joins its thread.
  std::function<void()> stop;
};

// What start-up returns and owns while the hub runs, released in this order.
struct Running {
  // The video engine's device start-up opened; none without video or an
  // adapter. The window shares it with the engine.
  std::shared_ptr<const zelmor_video::gpu::Gpu> gpu;
  std::optional<RouterHandle> hub;
  std::string banner;
  std::vector<instance::Lock> locks;
  std::shared_ptr<quit::Recording> recording;
  std::shared_ptr<quit::Hook> webhooks;
  std::shared_ptr<quit::Hook> discord;
  // The mix worker; none in a replay.
  std::shared_ptr<router::MixWorkerLink> audio;
  // The output devices playing its mixes, stopped before it.
  std::shared_ptr<void> audio_outputs;
  // The control plane's store, and its thread with the console; their
  // types stay out of this header.
  std::shared_ptr<void> store;
  std::shared_ptr<void> plane;
  // The console (a `plane::Console`) when it listens; none otherwise.
  std::shared_ptr<void> console;
  // The take playing in a replay; released first, which stops it.
  std::shared_ptr<void> replay;
  // How the clean-ups give the claimed control surfaces back (the surface
  // host's `Stopping`); none when the host does not run.
  std::shared_ptr<void> surfaces;
  // The hub's mesh handle (a `mesh::Mesh`): its peers are told first that
  // the hub goes.
  std::shared_ptr<void> mesh;

  // Takes the hub down in its fixed order, running first what a signal's
  // clean-up runs: the beat clock's and the mesh's goodbyes, the control surfaces given
  // back, the jams and recording ended; then the plane (its documents
  // written) and the router, each joined; the lock files closed last but the
  // webhooks.
  static void shutdown(Running running);
};

// The banner's console line.
struct ConsoleListening {
  std::uint16_t port = 0;
};
struct ConsoleDisabled {};
struct ConsoleUnavailable {};
using ConsoleState = std::variant<ConsoleListening, ConsoleDisabled, ConsoleUnavailable>;

// "{:<19}→ {}": a label padded to 19 characters, the arrow and the value.
std::string labelled(std::string_view label, std::string_view value);

// The start-up banner: an empty line, the console, hub OSC and config lines,
// the extra lines each indented by two spaces, and an empty line. With
// `osc_unbound` the OSC line says why the port is not bound ("cannot listen
// on :9000: …") instead of an address no device could reach.
std::string banner(const ConsoleState& console, const std::optional<std::string>& osc_host,
                   std::uint16_t osc_port, std::string_view config_text,
                   const std::vector<std::string>& extra_lines,
                   const std::optional<std::string>& osc_unbound = std::nullopt);

// "dest {} → {} — {}, inactive in {}": a destination that this mode leaves
// out, where it goes, the modes it runs in and this run's mode.
std::string inactive_line(const config::DestConfig& dest, config::HubMode mode);

// The banner's lines for the files set aside or repaired at start: "set
// aside → {file} is now {where}: {why}. {fix}", or "repaired → {file} (as it
// was: {copy}): {why}. {fix}" with every line of what the repair dropped
// below it, in the arrow's column; then, when there were any and the start
// log is written, "start log → {path}": where the whole story is.
std::vector<std::string> set_aside_lines(const std::vector<zelmor_api::state::SetAside>& records,
                                         const std::optional<std::filesystem::path>& start_log = std::nullopt);

// The host other machines send this hub OSC to, as the console page names
// it: the address this machine sends from towards the network, else its
// name ("studio.local").
std::optional<std::string> machine_address();

// The names of start-up's steps, in their order.
std::vector<std::string> step_names();

// Starts the hub (the steps in order); the error of the step that stopped it.
ovanti_base::Result<Running> start(const config::ConfigFile& config_file, Sources sources, bool stats,
                                   std::optional<Path> takes_folder, bool app);

// Registers what a signal (or the app's quit) runs before the process ends:
// the documents written, the jams and recording ended, the control surfaces
// given back, the beat clock's goodbye.
void register_cleanups(const Running& running);

// Starts, prints the banner, registers the signal clean-up and serves until
// the router ends. A router that fails ends `run` with "router: …" after the
// clean-ups.
ovanti_base::Result<void> serve(const config::ConfigFile& config_file, Sources sources, bool stats,
                                std::optional<Path> takes_folder);

}  // namespace zelmor::cmd::run

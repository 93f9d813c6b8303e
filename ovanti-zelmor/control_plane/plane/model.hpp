// The plane's two plain records beside its documents, and the projection of
// the store into the state every client sees. `Setup` is what the hub is
// configured to run, built once when the plane starts; `Present` is what the
// running parts report now; `project_with` and its helpers build `HubState`
// from the setup, the sync settings, the hubs and the present.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovanti-zelmor/live/router/commands/cmd.hpp"
#include "ovanti-zelmor/midi/surfaces/surfaces.hpp"
#include "ovanti-zelmor/osc/shared_io/shared_io.hpp"
#include "ovanti-zelmor/setup/channels/channels.hpp"
#include "ovanti-zelmor/setup/config/config.hpp"
#include "ovanti-zelmor/setup/config/files.hpp"
#include "ovanti-zelmor/setup/inputs/checks.hpp"
#include "ovanti-zelmor/setup/mixes/mixes.hpp"
#include "ovanti-zelmor/setup/routing/routing.hpp"
#include "ovanti-zelmor/setup/vibes/vibes.hpp"
#include "video-live/hub.hpp"
#include "zelmor-api/control/controllers.hpp"
#include "zelmor-api/state/hub.hpp"

namespace zelmor::plane {

// The run mode the configuration was narrowed to.
enum class RunMode : std::uint8_t { run, replay, mesh };

// The default folders and what start-up found about them.
struct FolderDefaults {
  std::optional<std::filesystem::path> vibes;
  std::optional<std::filesystem::path> routing;
  std::optional<std::filesystem::path> mappings;
  std::optional<std::filesystem::path> shaders;
  // The values of ZELMOR_VIBES_DIR and ZELMOR_ROUTING_DIR when set.
  std::optional<std::string> vibes_env;
  std::optional<std::string> routing_env;
  // Folders left from an older layout.
  std::optional<std::string> vibes_problem;
  std::optional<std::string> mappings_problem;
  // The folder whose `stack` subfolder keeps the copied shader stack.
  std::optional<std::filesystem::path> stack;
  // The folder takes are recorded under.
  std::optional<std::filesystem::path> takes;
  // The standard shaders' folder, once start-up wrote them there whole:
  // none after an install that failed, or that a test process left out.
  std::optional<std::filesystem::path> standard_shaders;
  bool operator==(const FolderDefaults&) const = default;
};

// The vibes and routing folders in use.
struct FolderPaths {
  std::optional<std::filesystem::path> vibes;
  std::optional<std::filesystem::path> routing;
  std::optional<std::string> note;
  bool operator==(const FolderPaths&) const = default;
};

// What the hub is configured to run.
struct Setup {
  std::vector<config::DestConfig> dests;
  // The destinations of this machine that the hub's mode leaves out, as the
  // files read: a routing that makes one active brings it back.
  std::vector<config::DestConfig> inactive;
  std::vector<std::string> midi_inputs;
  // The vibes of the configuration's `[set]`.
  std::vector<std::string> set_vibes;
  config::LinkConfig link;
  std::string mapping_set;
  config::MeshConfig mesh;
  std::vector<zelmor_api::state::SetAside> set_aside;
  std::optional<vibes::OpenedVibe> vibe;
  std::optional<routing::OpenedRouting> routing;
  // This machine's inputs and outputs files.
  std::optional<config::files::Parts> parts;
  FolderDefaults folder_defaults;
  FolderPaths folder_paths;
  // The hub's shared I/O state, shared with the generators and the router.
  std::shared_ptr<shared_io::SharedIo> io = shared_io::SharedIo::make();
  // The control surfaces' registry and the live video cells, shared with
  // the surface host and the router.
  std::shared_ptr<zelmor::surfaces::Surfaces> surfaces = zelmor::surfaces::Surfaces::make();
  std::shared_ptr<zelmor_video::live::hub::VideoLive> video_live = zelmor_video::live::hub::VideoLive::make();
  std::uint16_t mcp_port = 9097;
  bool mcp = true;
  std::uint16_t oscquery_port = 9099;
  bool oscquery = false;
  // Whether the configuration's `[oscquery] enabled` or a call set the
  // switch; and whether it is on only because OSC came into use, which is
  // never written to the file.
  bool oscquery_set = false;
  bool oscquery_auto = false;
  std::uint32_t sample_rate = 48000;
  std::uint32_t ndi_max_fps = 30;
  // This machine's video outputs as its files say.
  std::vector<config::MachineVideo> video;
  std::uint32_t buffer_frames = 512;
  // `[audio] sample_clock`: the output device whose clock paces the mix;
  // empty: the first open output that is not Bluetooth.
  std::string sample_clock;
  bool record_video = true;
  zelmor_api::state::VideoCap video_cap = zelmor_api::state::VideoCap::p1080;
  std::uint16_t osc_port = 9000;
  std::uint16_t channels = 2;
  bool from_file = false;
  bool pad_enabled = false;
  RunMode run_mode = RunMode::run;

  static Setup from_config(const config::Config& config);
  // A plane started without a configuration file: destination names only.
  static Setup from_statics(const std::vector<config::DestConfig>& dests, std::uint16_t osc_port,
                            std::uint32_t sample_rate);
  channels::Hubs hubs_with(const inputs::Inputs& inputs) const;
};

// The sync settings in force. The router's part travels to the router whole;
// the rest is the plane's view of the mixes, folders and controllers.
struct Sync {
  router::SyncState router;
  mixes::Crossings crossings;
  // The gains of `main` and of `replays`, by channel as configured.
  std::map<std::string, float, std::less<>> main_gains;
  std::map<std::string, float, std::less<>> replays_gains;
  // This machine's channels kept out of `main` by name.
  std::vector<std::string> kept_out_of_main;
  std::optional<std::uint32_t> saved_rate;
  // Never set: none. Off: a setting without a source.
  struct Follow {
    std::optional<std::string> source;
    bool proposes = false;
    bool operator==(const Follow&) const = default;
  };
  std::optional<Follow> beat_follow;
  config::FoldersConfig folders;
  std::vector<config::ControllerSetting> controllers;
  bool hide_announced = false;

  // A channel's gain in `main`: its own when one is kept (by id, or by name
  // for this machine's channels), else 1.
  float gain(std::string_view id) const;
  float replays_default(std::string_view id) const;
  std::optional<float> replays_gain(std::string_view id) const;

  static Sync from_config(const config::Config& config);
  bool operator==(const Sync&) const = default;
};

// A health note as the inputs' board keeps it: a sentence and a paused flag.
using Note = shared_io::Note;

// An open video source's liveness.
struct VideoLive {
  std::optional<std::string> label;
  zelmor_api::video::VideoState state = zelmor_api::video::VideoState::idle;
  std::optional<zelmor_api::video::VideoFormat> format;
  std::optional<std::string> status;
  std::optional<zelmor_api::video::VideoPermission> permission;
  std::optional<double> length_s;
  bool own = false;
  bool paused = false;
  bool unplugged = false;
  bool operator==(const VideoLive&) const = default;
};

// One app row of an app tap.
struct AppEntry {
  std::string name;
  zelmor_api::state::AppOf of;
  bool muted = false;
  std::uint32_t offset_ms = 0;
  bool operator==(const AppEntry&) const = default;
};

// A channel whose read moved lately: the frames it skipped and played again.
struct ReadMoved {
  zelmor_api::frames::ChannelKey key;
  std::uint64_t skipped = 0, again = 0;
  bool operator==(const ReadMoved&) const = default;
};

// What the running parts report now. Two are equal only when every list is
// equal element by element, in order.
struct Present {
  std::vector<std::string> midi_open;
  std::vector<std::string> pads;
  std::vector<std::pair<std::string, Note>> notes;
  std::vector<std::pair<std::string, VideoLive>> videos;
  std::vector<AppEntry> apps;
  std::vector<std::string> apart;
  std::vector<std::pair<std::string, bool>> one_mix;
  // MIDI outputs and their states.
  std::vector<std::pair<std::string, std::string>> midi_outs;
  std::vector<std::pair<std::string, zelmor_api::mesh::NetStats>> net;
  std::vector<std::pair<zelmor_api::frames::ChannelKey, std::uint64_t>> short_reads;
  std::vector<ReadMoved> read_moves;
  std::vector<zelmor_api::frames::ChannelKey> clipped;
  std::vector<std::string> clips_before_gain;
  std::vector<std::string> disabled;
  std::vector<std::string> unplugged;
  std::vector<std::string> heard_nothing;
  bool operator==(const Present&) const = default;

  // What the running parts report of this machine's configured channels.
  static Present now(const std::vector<inputs::InputChannel>& channels, const Setup& setup);
  // What the device list says over that: a channel whose device is not
  // listed is unplugged, whatever its note said; while the microphone is
  // refused, every channel recording a listed device's input says so.
  void with_devices(const std::vector<inputs::InputChannel>& channels,
                    const std::vector<inputs::checks::ListedDevice>& devices, bool microphone_refused);
};

namespace model {

// One audio mix's gains by the key of each channel the state knows, a
// muted channel at 0; gains of channels it does not know are left out.
std::vector<std::pair<zelmor_api::frames::ChannelKey, float>> gains_by_key(const zelmor_api::state::Mix& mix,
                                                                           const zelmor_api::state::HubState& state);

// The configured side of the state: inputs with their channels, mixes,
// destinations, delays and the setup's settings. The commit fills in the rest.
zelmor_api::state::HubState project_with(const Setup& setup, const Sync& sync, const channels::Hubs& hubs,
                                         std::uint64_t rev,
                                         const std::vector<zelmor_api::plugins::PluginSlot>& slots);
// Fills each channel's settings from its configured row.
void settle(std::vector<zelmor_api::state::Input>& inputs, const Sync& sync);
// One destination row from its configuration.
zelmor_api::state::Destination row_of(const config::DestConfig& dest, const Sync& sync);
// Whether a destination is sent no audio: it is sent OSC only, or, naming
// no send, it has neither an RTP port nor an output device.
bool sent_no_audio(const config::DestConfig& dest);
// A configuration's target: its port and RTP port absent when 0.
zelmor_api::state::Target target_of(const config::DestConfig& dest);
// The configuration with `target` put in: the host trimmed, the device's uid
// kept only while its output stays the same.
config::DestConfig endpoint(config::DestConfig dest, const zelmor_api::state::Target& target);
// A fresh destination, what the call left out filled from its preset or
// from what the target can take.
config::DestConfig new_dest(std::string name, const zelmor_api::state::Target& target,
                            std::optional<zelmor_api::state::DestPreset> preset,
                            std::optional<zelmor_api::state::Sends> send,
                            std::optional<std::vector<std::string>> filter,
                            std::optional<zelmor_api::state::Timing> timing);
// The first problem of a configuration, in words; none when it holds.
std::optional<std::string> check_dest(const config::DestConfig& dest);
// Writes what runs now into the channel rows.
void name_present(zelmor_api::state::HubState& state, const Present& present);
zelmor_api::folders::Folders folders(const Setup& setup, const config::FoldersConfig& set);
// The shader library folder in use, if any.
std::optional<std::filesystem::path> library(const Setup& setup, const config::FoldersConfig& set);
// The audio outputs a plug-in chain can end on.
std::vector<zelmor_api::plugins::AudioOutput> audio_outputs(const zelmor_api::state::HubState& state);

}  // namespace model
}  // namespace zelmor::plane

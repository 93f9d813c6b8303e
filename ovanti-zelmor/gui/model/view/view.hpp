// The window's view model: everything the pages draw about the hub, cut into
// the rows and words they need, projected from the window's copy of the hub
// state and the few reads the state does not carry. Free of any toolkit.
//
// The view model (`view`): `View::project` cuts a `HubState` and its
// `Snapshots` (link status, destination reach, the agent server) into channel,
// destination and mix rows with their words, in the state's order;
// `with_meshes`, `MeshGlance::of` and `name_apps` complete the rows;
// `changed_from` leaves out a link reading that only restates the same beat
// timeline (`restated`), and `words.hpp` holds the short texts (`short_take`,
// `shown`, `net_line`, `capital`, `fit_away` over the kit's text measure, the
// mesh rows' words).
//
// The pages' row lists cut from the view: the Outputs column's video rows
// (`outputs`, with the display a window opens on from
// `video_window::resolve`), the Takes rows (`takes`), the add sheet's take
// candidates (`add`, with the kit's icon `Kind` from `kind`), the status
// menu's rows and their depth-first copies (`menu`).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "zelmor-api/layers/documents.hpp"
#include "zelmor-api/layers/takes.hpp"
#include "zelmor-api/mesh/status.hpp"
#include "zelmor-api/shaders/library.hpp"
#include "zelmor-api/shaders/status.hpp"
#include "zelmor-api/state/hub.hpp"
#include "zelmor-api/state/levels.hpp"
#include "zelmor-api/state/pickers.hpp"

namespace zelmor::gui::view {

namespace state = zelmor_api::state;
namespace mesh = zelmor_api::mesh;
namespace monitor = zelmor_api::monitor;
namespace shaders = zelmor_api::shaders;
namespace layers = zelmor_api::layers;
namespace video = zelmor_api::video;

// What a channel row carries: sound, pictures, or signals (OSC and every
// kind the window does not know).
enum class RowKind : std::uint8_t { audio, signals, video };

// The settings of a video channel as its row shows them.
struct VideoRow {
  std::optional<double> length_s;
  std::optional<video::VideoClip> clip;
  // The source's last part after " · ", or the channel's name.
  std::string short_;
  std::optional<std::string> label;
  std::optional<video::VideoPermission> permission;
  video::VideoWant want;
  std::optional<video::VideoFormat> format;
  bool own = false;
  video::VideoSourceKind source_kind = video::VideoSourceKind::camera;
  std::optional<video::VideoState> state;
  bool operator==(const VideoRow&) const = default;
};

// How a mesh input's channel arrives: made with the peer and its edge,
// completed by `View::with_meshes`.
struct MeshRow {
  double delay_ms = 0;
  double program_delay_ms = 0;
  std::uint16_t stream_id = 0;
  std::uint64_t late = 0;
  std::uint64_t concealed = 0;
  std::string peer;
  bool edge = false;
  std::optional<std::string> peer_name;
  std::optional<double> lag_ms;
  std::optional<double> rtt_ms;
  std::string mesh_name;
  std::vector<std::string> hops;
  std::vector<std::string> mesh_names;
  std::vector<std::string> passed_on;
  std::optional<std::string> path;
  std::optional<std::string> codec;
  std::optional<std::string> sent;
  std::optional<std::uint32_t> sent_kbps;

  // "returns · lag 12 ms · round trip 30 ms", or the route and its edge.
  std::string words() const;
  // The hops joined by " via ".
  std::string route_words() const;
  // "none", "1 unit dropped", "{} units dropped".
  std::string late_words() const;
  // "comes in Opus · goes out L16", or none when neither is known.
  std::optional<std::string> codec_words() const;
  bool operator==(const MeshRow&) const = default;
};

// One channel of one input, in the state's order.
struct ChannelRow {
  std::string id;
  std::string source;
  zelmor_api::frames::ChannelKey key;
  std::uint32_t offset_ms = 0;
  RowKind kind = RowKind::signals;
  std::optional<std::string> replay;
  std::optional<state::TapMute> tap_mute;
  std::optional<std::string> status;
  std::optional<float> main_gain;
  std::vector<std::string> mixes;
  std::optional<VideoRow> video;
  std::optional<state::AudioRoute> route;
  std::optional<MeshRow> mesh;
  std::optional<state::AppOf> app;
  std::optional<bool> one_mix;
  std::optional<std::string> not_removable;
  std::optional<std::string> not_renamable;
  std::optional<mesh::NetStats> net;
  std::optional<std::uint64_t> read_short;
  std::optional<std::uint64_t> read_skipped;
  std::optional<std::uint64_t> read_again;
  bool muted = false;
  bool live_mute_set = false;
  bool not_mesh = true;
  bool local_device = false;
  bool missing = false;
  bool apart = false;
  bool resettable = false;
  bool paused = false;
  bool disabled = false;
  bool unplugged = false;
  bool heard_nothing = false;
  bool operator==(const ChannelRow&) const = default;
};

// One destination with its reach.
struct DestRow {
  std::string name;
  std::string words;
  state::Sends send = state::Sends::osc;
  std::string state;
  std::string detail;
  state::Target target;
  std::vector<std::string> filter;
  bool device_delay = false;
  state::TimingMode mode = state::TimingMode::raw;
  std::vector<std::string> modes;
  std::optional<monitor::MonitorOutput> output;
  std::optional<std::string> not_removable;
  std::optional<std::string> not_renamable;
  monitor::MonitorMix mix;
  std::vector<monitor::OutputMix> mixes;
  bool announced = false;
  bool paused = false;
  bool missing = false;
  bool disabled = false;
  bool unplugged = false;
  bool raw = true;
  bool live = false;
  bool operator==(const DestRow&) const = default;
};

// One channel's place in an audio mix.
struct MixEntry {
  std::string channel;
  float gain = 1.0f;
  bool mute = false;
  bool operator==(const MixEntry&) const = default;
};

// One audio mix that is not internal.
struct MixRow {
  std::string name;
  std::vector<MixEntry> gains;
  std::size_t gain_count = 0;
  monitor::MixTiming timing = monitor::MixTiming::room;
  bool operator==(const MixRow&) const = default;
};

// The header's summary of the meshes.
struct MeshGlance {
  std::string transport;
  std::optional<std::string> error;
  std::size_t peers = 0;
  bool enabled = false;
  // The summary of every mesh read, the first mesh first.
  static MeshGlance of(const std::vector<mesh::MeshPeers>& meshes);
  bool operator==(const MeshGlance&) const = default;
};

// An output's choice of audio mix: an existing mix by name, or a new one
// taking these channels.
struct OutMix {
  struct Existing {
    std::string name;
    bool operator==(const Existing&) const = default;
  };
  struct New {
    std::string name;
    std::vector<std::string> inputs;
    bool operator==(const New&) const = default;
  };
  std::variant<Existing, New> choice;
  bool operator==(const OutMix&) const = default;
};
// `Existing("main")`, `New { name: "x", inputs: ["a"] }`.
std::string debug(const OutMix& mix);

// Registering the program to open at login, as it last reported: an optional
// message and a state, one of which carries a text.
struct LoginStatus {
  enum class State : std::uint8_t { on, off, needs_approval, other };
  std::optional<std::string> message;
  State state = State::other;
  std::string other;
  bool operator==(const LoginStatus&) const = default;
};

// The loopback audio driver's installation, as last checked.
struct AudioDriverStatus {
  enum class State : std::uint8_t { unknown, missing, installed, outdated, failed };
  State state = State::unknown;
  std::string failed;
  bool checking = false;
  bool busy = false;
  bool operator==(const AudioDriverStatus&) const = default;
};

// The reads besides the state that a view is projected from.
struct Snapshots {
  state::LinkStatus link;
  std::vector<state::DestinationStatus> dests;
  state::McpStatus mcp;
  bool operator==(const Snapshots&) const = default;
};

// A screen's frame in points: left, top, right, bottom.
using Frame = std::array<float, 4>;

struct View {
  std::vector<ChannelRow> channels;
  std::vector<DestRow> dests;
  state::LinkStatus link;
  state::Recording recording;
  std::vector<state::TakeInfo> take_list;
  // (input name, take name) for each input playing a take.
  std::vector<std::pair<std::string, std::string>> replays;
  LoginStatus login;
  AudioDriverStatus virtual_audio;
  state::VideoCap video_cap = state::VideoCap::p1080;
  std::uint32_t ndi_max_fps = 0;
  std::uint32_t buffer_frames = 0;
  state::McpStatus mcp;
  state::McpStatus oscquery;
  MeshGlance mesh_glance;
  std::vector<zelmor_api::plugins::PluginSlot> plugins;
  std::vector<zelmor_api::plugins::OutputDelay> compensation;
  std::vector<std::pair<std::string, state::MixLimiter>> limiters;
  std::vector<MixRow> mix_rows;
  zelmor_api::rates::AudioRate audio_rate;
  zelmor_api::folders::Folders folders;
  bool follow_proposes = false;
  std::optional<std::string> follow_source;
  // (source id, label); always starts with ("main", "main").
  std::vector<std::pair<std::string, std::string>> follow_sources;
  std::vector<state::DiskChange> changed_on_disk;
  std::vector<std::string> soloed;
  std::vector<state::SetAside> set_aside;
  std::vector<state::Ignored> ignored;
  layers::LayerState vibe;
  layers::LayerState mappings;
  std::vector<std::string> vibe_names;
  layers::Layers layers;
  layers::LayerLists layer_lists;
  std::vector<std::tuple<layers::Layer, std::string, std::vector<layers::LayerChange>>> loads;
  std::vector<shaders::VideoMix> video_mixes;
  std::optional<shaders::Clipboard> clipboard;
  std::vector<shaders::VideoOutput> video_outputs;
  std::vector<std::pair<std::string, shaders::VideoOutputStatus>> output_status;
  std::vector<std::string> display_names;
  std::vector<Frame> display_frames;
  std::vector<shaders::ShaderChainStatus> chain_status;
  std::vector<std::string> read_only_shaders;
  std::optional<shaders::DepthModelStatus> depth;
  mesh::MeshPeers mesh;
  std::vector<mesh::MeshPeers> meshes;
  bool messages_tab = false;
  bool replay_video = true;
  // Why nothing is heard: no sound server answered this hub at its start
  // ("no sound server: start PipeWire, then reopen zelmor").
  std::optional<std::string> no_sound_server;
  // The size of the take recorded so far, read while recording.
  std::uint64_t record_bytes = 0;
  bool mcp_on = false;
  bool record_video = false;
  bool mesh_enabled = false;
  bool all_but_this = false;
  std::uint32_t alignment_ms = 0;

  // The view of a state and its snapshots. Never fails; reads only its
  // arguments.
  static View project(const state::HubState& state, const Snapshots& snapshots);

  // Completes the mesh rows from every mesh's peers, the first mesh first.
  void with_meshes(std::vector<mesh::MeshPeers> meshes);
  // Names the apps behind app-audio rows from the running apps.
  void name_apps(const std::vector<state::AppInfo>& apps);

  // Whether this view must be drawn again after `previous`: a link status
  // that only restates the same beat timeline does not count.
  bool changed_from(const View& previous) const;
  // The layer's document, with its pending switch.
  std::string layer_words(layers::Layer layer) const;

  bool operator==(const View&) const = default;
};

}  // namespace zelmor::gui::view

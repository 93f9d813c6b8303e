// The machine configuration: `zelmor.toml` joined with this machine's inputs
// and outputs files, read into one `Config` with every table's defaults and
// checks.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ovanti-base/json.hpp"

#include "ovanti-base/error.hpp"
#include "ovanti-serial/declare.hpp"
#include "ovanti-zelmor/beat/link/link_config.hpp"
#include "ovanti-zelmor/setup/inputs/tables.hpp"
#include "zelmor-api/monitor/outputs.hpp"

namespace zelmor::config::doc {
struct Document;
}

// The tables are only ever read (OVANTI_READ_ONLY), but for the destination
// parts that routing files also hold and write (and the input rows, which
// are the inputs module's).
namespace zelmor::config {

using ovanti_base::Error;
using ovanti_base::Result;
using zelmor_api::monitor::MixTiming;

// ---- shared small types -------------------------------------------------

enum class TimingMode { raw, aligned };
OVANTI_READ_ONLY(TimingMode)
enum class Sends { osc, audio, both };
OVANTI_DESCRIBED(Sends)
enum class MidiClock { link, thru, off };
OVANTI_READ_ONLY(MidiClock)
enum class MidiProtocol { midi1, midi2 };
OVANTI_READ_ONLY(MidiProtocol)
enum class DestKind { engine, td, monitor, device };
OVANTI_READ_ONLY(DestKind)
enum class HubMode { run, replay, mesh };
enum class VideoCap { p1080, p1440, off };
OVANTI_READ_ONLY(VideoCap)
enum class Encoders { relative, absolute };
OVANTI_READ_ONLY(Encoders)
enum class MeshTransport { overlay, kelp };
OVANTI_READ_ONLY(MeshTransport)
enum class MeshCodec { l16, opus };
OVANTI_READ_ONLY(MeshCodec)
enum class RelativeMode { twos, offset, sign, sign_inverted };
OVANTI_READ_ONLY(RelativeMode)
enum class DeviceFollow { td, music };
OVANTI_READ_ONLY(DeviceFollow)

std::string_view name_of(DestKind kind);
std::string_view name_of(HubMode mode);

// The tempo a configuration gives, when it is a finite number; else the
// message "[link] tempo must be a finite number of beats per minute, not
// {value}; keeping 120 BPM". One outside the beat clock's 20..999 BPM:
// "[link] tempo must be 20..999 beats per minute, not {value}; keeping 120 BPM".
Result<double> checked_tempo(double tempo);

// The quantum (beats to a bar), when it is a finite number above 0 and at
// most 64; else "[link] quantum must be a number of beats above 0 and at most
// 64, not {value}; keeping 4".
Result<double> checked_quantum(double quantum);

// "a buffer is 32..1024 frames (128, 256, 512 or 1024), got {}" when outside.
Result<std::uint32_t> check_buffer_frames(std::uint32_t frames);

// The input tables and the rewrite rule are the inputs module's, beneath
// this one: the strict reader checks the input tables with that module's check.
using inputs::tables::ChannelConfig;
using inputs::tables::InputConfig;
using inputs::tables::InputKind;
using inputs::tables::Rewrite;
using inputs::tables::TapMute;

// The rewrite check: a subtree rewrites to a subtree and an address to an
// address, the target is a plain OSC address, no excludes, a finite range.
Result<void> check_rewrite(const Rewrite& rewrite);
// The filter rule check: the first bad line's text, as the filter parser
// words it.
Result<void> check_filter(const std::vector<std::string>& lines);

// ---- [[dest]] -----------------------------------------------------------

struct MidiPort {
  std::string port;
  bool is_virtual = false;  // the key `virtual`
  MidiClock clock = MidiClock::link;
  MidiProtocol protocol = MidiProtocol::midi1;
  bool operator==(const MidiPort&) const = default;
};
OVANTI_READ_ONLY(MidiPort)

struct DestTiming {
  std::optional<TimingMode> mode;
  std::optional<bool> device_delay;
  bool operator==(const DestTiming&) const = default;
};
OVANTI_READ_ONLY(DestTiming)

struct OutputMix {
  std::string mix;
  float gain_db = 0;
  bool operator==(const OutputMix&) const = default;
};
OVANTI_DESCRIBED(OutputMix)

struct DestConfig {
  std::string name;
  std::string host;
  std::uint16_t port = 0;
  std::vector<std::string> filter;
  std::vector<std::string> subscribe;
  std::vector<std::string> exclude;
  std::optional<DestKind> kind;
  std::optional<std::uint16_t> rtp_port;
  std::optional<std::string> audio_out;
  std::optional<std::string> device_uid;
  float offset_ms = 0;
  std::optional<std::vector<std::uint16_t>> channels;
  bool mute = false;
  std::optional<std::uint32_t> buffer_frames;
  std::optional<MidiPort> midi;
  std::optional<std::vector<std::string>> modes;
  std::optional<DestTiming> timing;
  std::optional<Sends> send;
  std::vector<Rewrite> rewrite;
  std::optional<std::string> mix;
  std::vector<OutputMix> mixes;
  bool enabled = true;

  bool operator==(const DestConfig&) const = default;

  Result<void> check_rules() const;
  std::optional<std::string> check_modes() const;
  DestKind kind_of() const;  // the operation `kind`
  Sends send_of() const;
  bool has_osc() const;
  bool active_in(HubMode mode) const;
  std::vector<OutputMix> mixes_of() const;  // the operation `mixes`
  void set_mixes(const std::vector<OutputMix>& list);
  std::string target_shown() const;
  std::string modes_shown() const;
};
OVANTI_READ_ONLY(DestConfig)


// One audio output made from an enabled row with `audio_out`.
struct DestOut {
  std::string name;
  std::string device;
  std::vector<std::pair<std::string, float>> mixes;  // mix name, linear gain
  std::optional<std::vector<std::uint16_t>> channels;
  float offset_ms = 0;
  std::uint32_t buffer_frames = 0;
  bool mute = false;
  bool live = false;
  DestKind kind = DestKind::engine;
  bool operator==(const DestOut&) const = default;
};

// ---- tables ---------------------------------------------------------------

struct OscConfig {
  std::uint16_t listen_port = 9000;
  std::size_t max_packet = 1200;
  std::uint64_t device_timeout_ms = 3000;
  bool operator==(const OscConfig&) const = default;
};
OVANTI_READ_ONLY(OscConfig)

struct RelativeEncoders {
  std::vector<std::uint8_t> cc;
  RelativeMode mode = RelativeMode::twos;
  bool operator==(const RelativeEncoders&) const = default;
};
OVANTI_READ_ONLY(RelativeEncoders)

struct DeviceOptions {
  std::string port;
  std::optional<std::string> name;
  bool nrpn = false;
  std::uint8_t nrpn_bits = 14;
  std::optional<RelativeEncoders> relative;
  bool ump = false;
  bool operator==(const DeviceOptions&) const = default;
};
OVANTI_READ_ONLY(DeviceOptions)

struct MidiConfig {
  std::vector<std::string> inputs;
  std::uint64_t refresh_ms = 500;
  std::vector<DeviceOptions> device;
  bool operator==(const MidiConfig&) const = default;
};
OVANTI_READ_ONLY(MidiConfig)

struct PadConfig {
  bool enabled = true;
  std::vector<std::string> controllers;
  std::uint64_t refresh_ms = 500;
  float press_on = 0.6f;
  float press_off = 0.4f;
  bool operator==(const PadConfig&) const = default;
};
OVANTI_READ_ONLY(PadConfig)

struct AudioConfig {
  std::uint32_t sample_rate = 48000;
  std::uint16_t channels = 2;
  std::uint64_t packet_frames = 256;
  std::string sample_clock;
  std::uint32_t buffer_frames = 512;
  bool operator==(const AudioConfig&) const = default;
};
OVANTI_READ_ONLY(AudioConfig)

struct SyncDevice {
  DeviceFollow follow = DeviceFollow::td;
  bool operator==(const SyncDevice&) const = default;
};
OVANTI_READ_ONLY(SyncDevice)

struct SyncConfig {
  std::uint32_t signal_delay_ms = 0;
  std::uint32_t td_round_trip_ms = 0;
  std::map<std::string, SyncDevice> device;
  bool operator==(const SyncConfig&) const = default;
};
OVANTI_READ_ONLY(SyncConfig)

// ---- the routing's [[mix]] table --------------------------------------------
// Read by the routing, whose audio mixes the configuration then carries; never
// read from the machine's own files (taken out first).

enum class MixKind : std::uint8_t { audio, video, control };
OVANTI_DESCRIBED(MixKind)

struct LimiterConfig {
  std::optional<bool> on;
  std::optional<float> ceiling_db;
  bool operator==(const LimiterConfig&) const = default;
};
OVANTI_DESCRIBED(LimiterConfig)

// A video-mix input slot written as a table: the slot's name and its channel.
struct NamedSlot {
  std::string name;
  std::string channel;
  bool operator==(const NamedSlot&) const = default;
};
OVANTI_DESCRIBED(NamedSlot)

// One entry of a video mix's `inputs`: a channel id, or a named slot.
struct FileSlot : std::variant<std::string, NamedSlot> {
  using variant::variant;
};
OVANTI_DESCRIBED(FileSlot)

struct MixConfig {
  std::string name;
  std::map<std::string, float> gains;
  // Absent is not the same as empty: an empty `in` pins `main` to nothing.
  std::optional<std::vector<std::string>> in;
  std::vector<std::string> out;
  std::vector<std::string> mute;
  std::optional<LimiterConfig> limiter;
  std::optional<MixKind> kind;
  std::optional<std::vector<FileSlot>> inputs;
  // Any value: the routing reader refuses what is not a string.
  std::optional<nlohmann::json> audio;
  std::optional<MixTiming> timing;
  bool operator==(const MixConfig&) const = default;
};
OVANTI_DESCRIBED(MixConfig)

struct MachineVideo {
  std::string name;
  std::optional<std::string> ndi;
  bool window = false;
  std::optional<std::string> display;
  std::optional<bool> enabled;
  std::optional<bool> record;
  std::optional<std::array<std::uint32_t, 2>> size;
  std::optional<std::uint32_t> max_fps;
  bool operator==(const MachineVideo&) const = default;
  // A size of 1..=8192 on each side and a max_fps of 1 or more.
  Result<void> check() const;
};
OVANTI_READ_ONLY(MachineVideo)

struct ConsoleConfig {
  bool enabled = true;
  std::uint16_t port = 9098;
  bool operator==(const ConsoleConfig&) const = default;
};
OVANTI_READ_ONLY(ConsoleConfig)

using zelmor::link::LinkConfig;

// A tempo or quantum the beat clock cannot keep put back to its default, each
// with the warning of its check after `label` ("{label}: [link] …"; the bare
// message when `label` is empty), so that the log shows the value in force.
void keep_beat_sane(LinkConfig& link, std::string_view label);

struct NdiConfig {
  bool enabled = false;
  std::string source;
  std::string extra_ips;
  std::string bandwidth = "highest";
  std::string lib;
  std::uint32_t max_fps = 30;
  bool operator==(const NdiConfig&) const = default;
};
OVANTI_READ_ONLY(NdiConfig)

struct ApiConfig {
  bool mcp = true;
  std::uint16_t mcp_port = 9097;
  bool operator==(const ApiConfig&) const = default;
};
OVANTI_READ_ONLY(ApiConfig)

struct OscQueryConfig {
  bool enabled = false;
  std::uint16_t port = 9099;
  bool operator==(const OscQueryConfig&) const = default;
};
OVANTI_READ_ONLY(OscQueryConfig)

// One configured mesh, as the mesh start binds it.
struct MeshAt {
  std::string id;
  std::string listen;  // as written: the start trims it
  std::string relay;   // trimmed
  std::uint16_t port = 0;
  MeshTransport transport = MeshTransport::kelp;
  bool operator==(const MeshAt&) const = default;
};

struct MoreMesh {
  std::string id;
  MeshTransport transport = MeshTransport::kelp;
  std::string listen;
  std::uint16_t port = 0;
  std::string relay;
  bool operator==(const MoreMesh&) const = default;
};
OVANTI_READ_ONLY(MoreMesh)

struct MeshConfig {
  bool enabled = false;
  std::string name;
  // The hub key's private seed: never logged or shown.
  std::optional<std::string> key;
  MeshTransport transport = MeshTransport::kelp;
  std::string listen;
  std::uint16_t port = 0;
  MeshCodec codec = MeshCodec::l16;
  std::string relay;
  std::optional<std::vector<std::string>> share;
  std::vector<MoreMesh> more;
  bool operator==(const MeshConfig&) const = default;

  // Every configured mesh: "default" from `[mesh]`, then each `[[mesh.more]]`
  // in file order, its blank `listen` and `relay` taken from `[mesh]` (never
  // its port or transport). An id that is not letters, digits, "-" and "_"
  // once trimmed, or that a mesh before it has, fails the whole list with
  // its sentence.
  std::expected<std::vector<MeshAt>, std::string> meshes() const;
};

// A wire codec number as the status shows it: "l16" for 1, "opus" for 2,
// any other in decimal digits.
std::string codec_name(std::uint8_t codec);
OVANTI_READ_ONLY(MeshConfig)

struct LayersConfig {
  std::optional<std::string> vibe;
  std::optional<std::string> routing;
  std::optional<std::string> mappings;
  std::optional<std::string> inputs;
  std::optional<std::string> outputs;
  bool operator==(const LayersConfig&) const = default;
};
OVANTI_READ_ONLY(LayersConfig)

struct SetConfig {
  std::vector<std::string> vibes;
  bool operator==(const SetConfig&) const = default;
};
OVANTI_READ_ONLY(SetConfig)

struct FoldersConfig {
  std::optional<std::filesystem::path> vibes;
  std::optional<std::filesystem::path> routing;
  std::optional<std::filesystem::path> mappings;
  std::optional<std::filesystem::path> shaders;
  std::optional<std::filesystem::path> inputs;
  std::optional<std::filesystem::path> outputs;
  // Paths compare component by component: "/a//b/" equals "/a/b".
  bool operator==(const FoldersConfig&) const;
  // Only the absolute entries; each other one is dropped with a warning.
  FoldersConfig absolute() const;
  // The same entries without a word, for those that use a folder while the
  // hub runs (the start already said why the others are not read).
  FoldersConfig usable() const;
};
OVANTI_READ_ONLY(FoldersConfig)

// Where the hub fetches from: none unless told, so a hub reaches no web
// service of its own accord.
struct DownloadsConfig {
  // The scheme and host of the shader packs' web service ("https://…"),
  // whose offer is under /zelmor/packs/.
  std::optional<std::string> shader_packs;
  bool operator==(const DownloadsConfig&) const = default;
};
OVANTI_READ_ONLY(DownloadsConfig)

// One file of the depth model: its path below the model's folder (and
// after its base URL), its exact size and its SHA-256 digest.
struct DepthFileConfig {
  std::string path;
  std::uint64_t size = 0;
  std::string sha256;
  bool operator==(const DepthFileConfig&) const = default;
};
OVANTI_READ_ONLY(DepthFileConfig)

struct DepthConfig {
  // The ONNX Runtime library (libonnxruntime.so.1); empty: the usual places.
  std::string lib;
  // Where the model's files are fetched from: there is no default host.
  std::optional<std::string> url;
  // The model first, then any files beside it.
  std::vector<DepthFileConfig> files;
  bool operator==(const DepthConfig&) const = default;
};
OVANTI_READ_ONLY(DepthConfig)

struct SurfaceConfig {
  bool enabled = true;
  bool also_midi = false;
  bool operator==(const SurfaceConfig&) const = default;
};
OVANTI_READ_ONLY(SurfaceConfig)

struct ControllerSetting {
  std::string name;
  Encoders encoders = Encoders::relative;
  bool operator==(const ControllerSetting&) const = default;
};
OVANTI_READ_ONLY(ControllerSetting)

struct RecordConfig {
  bool tracks = true;
  std::uint32_t remote_depth_ms = 250;
  bool video = true;
  VideoCap video_cap = VideoCap::p1080;
  bool operator==(const RecordConfig&) const = default;
  // remote_depth_ms, at most 1000 ms, in milliseconds.
  std::uint32_t remote_depth() const;
};
OVANTI_READ_ONLY(RecordConfig)

// The video outputs and mix slots that the running routing lays over the
// configuration; empty after reading.
struct RoutingVideo {
  std::string name;
  std::string mix;
  bool operator==(const RoutingVideo&) const = default;
};

}  // namespace zelmor::config

namespace zelmor::inputs {
class Inputs;
}

namespace zelmor::config {

struct Config {
  OscConfig osc;
  std::vector<DestConfig> dest;
  MidiConfig midi;
  PadConfig pad;
  AudioConfig audio;
  SyncConfig sync;
  std::vector<InputConfig> input;
  std::vector<MixConfig> mix;
  std::vector<MachineVideo> video;
  ConsoleConfig console;
  LinkConfig link;
  NdiConfig ndi;
  ApiConfig api;
  OscQueryConfig oscquery;
  MeshConfig mesh;
  LayersConfig layers;
  SetConfig set;
  FoldersConfig folders;
  DownloadsConfig downloads;
  DepthConfig depth;
  SurfaceConfig surface;
  std::vector<ControllerSetting> controller;
  RecordConfig record;
  bool hide_announced = false;

  HubMode mode = HubMode::run;
  std::vector<RoutingVideo> routing_video;
  std::vector<std::string> mix_slots;

  bool operator==(const Config&) const = default;

  // The strict reader of the joined text; `label` names the file to blame.
  static Result<Config> parse(std::string_view text, std::string_view label);
  // The same reader and checks over a document joined from the three files
  // (their moved keys already out).
  static Result<Config> parse_document(const doc::Document& joined, std::string_view label);

  // Keeps the rows active in `mode` and gives back the others, in order.
  std::vector<DestConfig> retain_active(HubMode mode);
  // The input tables of the [[input]] rows (this machine's alone).
  inputs::Inputs input_settings() const;

  // The audio outputs of the enabled `audio_out` rows; `live_mixes` names
  // the routing's mixes set live.
  std::vector<DestOut> audio_outputs(const std::vector<std::string>& live_mixes) const;
};
OVANTI_READ_ONLY(Config)

// Lenient reading: the record and the keys it did not read, as dotted paths
// in document order (repeats folded into "path ×n"). `parse` lists only
// undeclared keys; the caller strips moved keys first.
struct Loose {
  Config config;
  std::vector<std::string> unread;
};
Result<Loose> loose_parse(std::string_view text, std::string_view label);
// The same of a text already read.
Result<Loose> loose_parse(const doc::Document& document, std::string_view label);
// Folds dotted paths in the order met: a path met n > 1 times reads "path ×n".
std::vector<std::string> counted(const std::vector<std::string>& dotted_in_order);

// An entry of a routing or vibe file left out of its reading because a value
// in it does not read: the rest of the file runs, and the file stays as it is.
struct LeftOut {
  // `[[dest]] "td"`, `[[look]] at line 12`, `link.tempo`.
  std::string entry;
  // The refusal, placed by line and column.
  std::string why;
  bool operator==(const LeftOut&) const = default;
};

}  // namespace zelmor::config

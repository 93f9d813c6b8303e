// The sync settings in force: the one value the control plane edits and hands
// to the router, from which every mix plan and every delay is computed. The
// routing writer reads it too, so it lives below both.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-base/error.hpp"
#include "ovanti-rt/copy_count.hpp"
#include "ovanti-tape/read.hpp"
#include "ovanti-zelmor/setup/config/config.hpp"
#include "ovanti-zelmor/setup/control/mapping.hpp"
#include "ovanti-zelmor/setup/control/offers.hpp"
#include "ovanti-zelmor/setup/control/swap.hpp"
#include "ovanti-zelmor/setup/inputs/inputs.hpp"
#include "ovanti-zelmor/setup/mixes/mixes.hpp"
#include "zelmor-api/plugins/plugins.hpp"

namespace zelmor::sync {

using zelmor::inputs::ApplyingFrom;
using InputTable = zelmor::inputs::Inputs;

// One replay that plays now: its hub name (`replay`, `replay-2`, …), its
// channels, the live channels whose replayed twin plays in their place, and
// its own gains by channel id.
struct Playing {
  std::string hub;
  std::vector<zelmor::inputs::InputChannel> channels;
  std::vector<std::string> swaps;
  std::map<std::string, float, std::less<>> gains;
  // The take folder's name; the tag a replay beside live puts on its
  // addresses (none: swapped in); the number its hub name was made from.
  std::string take;
  std::optional<std::string> beside;
  std::uint32_t number = 1;
  bool operator==(const Playing&) const = default;
};


// One audio stream of another hub heard over the mesh: the hub, the
// stream's identity (two texts and a number), its ring key and its mute.
struct MeshInput {
  std::string hub;
  std::string first;
  std::string second;
  std::uint16_t number = 0;
  std::uint32_t ring = 0;
  bool mute = false;
  bool operator==(const MeshInput&) const = default;
};

// One plug-in slot a `plugin/…` action can drive: the slot's name, its
// plug-in's name, the key parameter writes are addressed by, and its
// parameters with their values now.
struct PluginTarget {
  std::string slot;
  std::string plugin;
  std::uint64_t key = 0;
  std::vector<zelmor_api::plugins::PluginParam> params;
  bool operator==(const PluginTarget&) const = default;
};

// The sync settings in force, one value: delays, which devices follow the
// music, this machine's inputs with the keyed rows of its MIDI devices, game
// pads and announced devices, app routes and split taps, plug-in latencies,
// the gains and crossings of the mixes, the replays playing, other hubs'
// streams and the mixes the destinations play. The plane edits its copy and
// hands a whole one on after every change; every plan and every delay is
// computed from one such value.
struct SyncState {
  std::uint32_t signal_delay_ms = 0;
  std::uint32_t device_delay_ms = 0;
  // The devices whose follow switch is on: only `music` entries are kept.
  std::map<std::string, config::DeviceFollow, std::less<>> follow;
  std::optional<std::string> armed_name;
  InputTable inputs;
  std::vector<ApplyingFrom::KeyedRow> midi;
  std::vector<ApplyingFrom::KeyedRow> pads;
  std::vector<ApplyingFrom::DeviceRow> devices;
  // The plug-in latency of the mix and output path, and of each channel's
  // chain by channel id, in whole ms.
  std::uint32_t path_latency_ms = 0;
  std::map<std::string, std::uint32_t, std::less<>> path_latency;
  // Per-app channels of a split tap and the channel each takes its offset from.
  struct AppRoute {
    std::string name;
    std::string channel;
    // The app's identity within the capture key, the per-app channel's ring
    // key, and whether it or its tap is muted.
    std::string app;
    std::uint32_t ring = 0;
    bool mute = false;
    bool operator==(const AppRoute&) const = default;
  };
  std::vector<AppRoute> app_routes;
  // Tap channels split into one channel per app now: not heard in `main` themselves.
  std::vector<std::string> split_taps;
  std::vector<Playing> replays;
  std::vector<MeshInput> mesh_inputs;
  // The gains of `main` and of `replays` by channel id, which channel
  // crosses into which mix, and the mixes the audio destinations play.
  std::map<std::string, float, std::less<>> main_gains;
  std::map<std::string, float, std::less<>> replays_gains;
  mixes::Crossings crossings;
  std::vector<std::string> dest_mixes;
  // Mixes the monitor always sums, ahead of those the destinations play.
  // A vibe trial's copy sets it to `replays` alone; the running hub's own
  // settings leave it empty.
  std::vector<std::string> monitor_mixes;
  // What the running vibe offers to controller mappings, and the video mixes
  // as the live engine's swaps see them; both planned on the vibe in force.
  control::offers::Offered offered;
  control::swap::VideoSetup video;
  // The running mapping set's mappings, and the plug-in slots actions drive.
  std::vector<control::mapping::Saved> mappings;
  std::vector<PluginTarget> plugins;

  // Both delays capped at 5000 ms; devices that follow `td` are left out.
  static SyncState make(const std::map<std::string, config::DeviceFollow, std::less<>>& devices,
                        std::uint32_t signal_delay_ms, std::uint32_t td_round_trip_ms);
  static SyncState from_config(const config::Config& config);
  // The replay of that hub name, for editing.
  Playing* replay(std::string_view hub);
  // The largest offset over the channels that count, local and replayed.
  std::uint32_t slowest_offset() const;
  // The offset of `name` (through its app routes) plus that of `second`, at most 5000.
  std::uint32_t app_offset(std::string_view name, std::string_view second) const;
  // A local channel's offset with its chain's plug-in latency (not capped).
  std::uint32_t local_offset(std::string_view name) const;
  // The same with the channel's own offset already looked up.
  std::uint32_t local_offset(std::string_view name, std::uint32_t own) const;
  // min(5000, path latency + max(min(slowest offset, 5000), signal delay)).
  std::uint32_t aligned_ms() const;
  // The readers of control signals: 0 raw, 1 aligned, 2 aligned with the
  // device delay; the aligned ones never hold an item more than 5 s.
  ovanti_tape::Read read(int kind) const;
  // What the router's view of the inputs is made from; it points into this
  // record, which must outlive it.
  ApplyingFrom applying_from() const;
  // Whether a channel crosses into `main` (see the free `in_main` below).
  bool in_main(std::string_view id) const;
  // A channel's gain into `main`, made sane; 1.0 when none is set.
  float gain(std::string_view id) const;
  // What a channel sounds at in `replays` when no gain is set: network
  // players, replays and other hubs at 1.0, this machine's own instruments at 0.
  float replays_default(std::string_view id) const;
  // A channel's gain into `replays` as `gains` sets it, else its default.
  float replays_gain(std::string_view id, const std::map<std::string, float, std::less<>>& gains) const;

  // Counts the whole copies made (a gain edit makes none).
  [[no_unique_address]] ovanti_rt::CopyCount copies;
  bool operator==(const SyncState&) const = default;
};

// Whether a channel crosses into `main`: as the crossings say, and an app's
// own channel of a split tap also while `main` is pinned and its tap is in
// it. Putting the tap in `main` asked for what it hears there: the apps it
// splits into after that are not pinned one by one, and would be silent
// while their tap mutes them on their own device.
bool in_main(const mixes::Crossings& crossings, const std::vector<SyncState::AppRoute>& routes,
             std::string_view id);
// The tap an app's own channel was split from, as a channel id, while it plays.
std::optional<std::string> app_tap(const std::vector<SyncState::AppRoute>& routes, std::string_view id);

// The mixes that audio destinations play, trimmed, each once in the order
// first met; `main` (always summed) and empty names left out.
std::vector<std::string> dest_mixes(const std::vector<config::DestConfig>& dests);

}  // namespace zelmor::sync

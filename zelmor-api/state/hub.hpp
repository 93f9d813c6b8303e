// The whole observable state of the hub as every client sees it: the setup in
// force, what is derived from it, and what the hub has seen while it runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovanti-serial/declare.hpp"
#include "zelmor-api/control/controllers.hpp"
#include "zelmor-api/folders/folders.hpp"
#include "zelmor-api/history/history.hpp"
#include "zelmor-api/layers/documents.hpp"
#include "zelmor-api/plugins/plugins.hpp"
#include "zelmor-api/rates/rates.hpp"
#include "zelmor-api/shaders/mixes.hpp"
#include "zelmor-api/shaders/outputs.hpp"
#include "zelmor-api/state/destinations.hpp"
#include "zelmor-api/state/files.hpp"
#include "zelmor-api/state/inputs.hpp"
#include "zelmor-api/state/link.hpp"
#include "zelmor-api/state/mixes.hpp"
#include "zelmor-api/state/patch.hpp"
#include "zelmor-api/state/pickers.hpp"
#include "zelmor-api/state/recorder.hpp"
#include "zelmor-api/state/settings.hpp"

namespace zelmor_api::state {

// The most `alignment_ms` and a destination's OSC delay can be.
inline constexpr std::uint32_t MAX_ALIGNMENT_MS = 5000;
// The rate derived figures use when the state has no audio channel.
inline constexpr std::uint32_t DEFAULT_RATE = 48000;

// The whole control-plane state. Every field always holds a value; `rev`
// rises with every committed change.
struct HubState {
  std::uint64_t rev = 0;
  std::vector<Input> inputs;
  std::vector<Mix> mixes;
  std::vector<Destination> destinations;
  std::uint32_t device_delay_ms = 0;
  std::uint32_t signal_delay_ms = 0;
  std::uint32_t alignment_ms = 0;
  Recording recording;
  RecordSettings record;
  NdiFps ndi_max_fps;
  BufferFrames buffer_frames;
  ApiSettings api;
  bool mesh_enabled = false;
  OscQueryState oscquery;
  rates::AudioRate audio_rate;
  folders::Folders folders;
  BeatFollow beat_follow;
  layers::Layers layers;
  std::vector<plugins::PluginSlot> plugins;
  std::vector<plugins::PluginChain> chains;
  std::vector<shaders::VideoMix> video_mixes;
  std::vector<shaders::VideoOutput> video;
  std::vector<plugins::OutputDelay> compensation;
  history::HistoryState history;
  std::vector<DiskChange> changed_on_disk;
  std::vector<InputDevice> input_devices;
  std::vector<TakeInfo> take_list;
  std::vector<std::string> soloed;
  std::vector<SetAside> set_aside;
  std::vector<Ignored> ignored;
  std::vector<control::ControllerSetting> controllers;
  shaders::Clipboard clipboard;

  // The channel an id names: the hub before its first "·", the channel after
  // it; an id without "·" names a channel of "local". Null pointers when
  // either is missing.
  std::pair<const Input*, const Channel*> channel(std::string_view id) const;
  // The first destination of that exact name, or nullptr.
  const Destination* destination(std::string_view name) const;

  // Makes every figure finite and recomputes what is derived from the rest:
  // `chains`, `compensation`, `alignment_ms` and each destination's `delay`.
  // Never fails.
  void derive();

  bool operator==(const HubState&) const = default;
};
OVANTI_DESCRIBED(HubState)

// The changes that turn `old_state` into `new_state`, `rev` aside: each
// changed path with its new value, in the state's fixed field order, the
// fields that became empty (left out of the JSON) last as null.
std::vector<PathValue> diff(const HubState& old_state, const HubState& new_state);

// Adds a row marked `missing` for each destination and channel the running
// routing names but this state lacks, so that every client lists them.
void placeholders(HubState& state);
// The same for one missing name of a kind ("dest", "channel"; any other kind
// gets no row).
void add_placeholder(HubState& state, std::string_view kind, std::string_view name);

}  // namespace zelmor_api::state

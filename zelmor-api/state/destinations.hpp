// Destinations: where the hub sends, when, with which rewrites, the presets a
// new one starts from and what `add_destination` fills in.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-serial/declare.hpp"
#include "zelmor-api/monitor/outputs.hpp"
#include "zelmor-api/state/midi.hpp"
#include "zelmor-api/state/mixes.hpp"

namespace zelmor_api::state {

// One address rewrite, on an input's way in or a destination's way out.
struct Rewrite {
  std::string from;
  std::string to;
  std::optional<std::array<float, 2>> range;
  bool keep = false;
  bool operator==(const Rewrite&) const = default;
};
OVANTI_DESCRIBED(Rewrite)

enum class TimingMode : std::uint8_t { raw, aligned };
OVANTI_DESCRIBED(TimingMode)

// When a destination gets what it is sent.
struct Timing {
  TimingMode mode = TimingMode::raw;
  bool device_delay = false;
  bool operator==(const Timing&) const = default;
};
OVANTI_DESCRIBED(Timing)

// Where a destination's OSC and audio go.
struct Target {
  std::string host;
  std::optional<std::uint16_t> port;
  std::optional<std::uint16_t> rtp_port;
  std::optional<std::string> audio_out;
  std::optional<MidiPort> midi;

  // A non-zero OSC port or a MIDI output.
  bool has_osc_way() const;
  // A non-zero RTP port or an output device.
  bool has_audio_way() const;
  // Whether the target can take what its destination `name` is sent: the
  // refusal naming the destination, else nothing.
  std::optional<std::string> check(std::string_view name, Sends send) const;
  bool operator==(const Target&) const = default;
};
OVANTI_DESCRIBED(Target)

// The older destination kinds, kept as presets.
enum class Preset : std::uint8_t { engine, td, monitor, device };
OVANTI_DESCRIBED(Preset)

// One destination.
struct Destination {
  std::string name;
  Target target;
  Sends send = Sends::osc;
  std::vector<std::string> filter;
  Timing timing;
  Delays delay;
  Preset preset = Preset::engine;
  bool announced = false;
  std::vector<std::string> modes;
  std::vector<Rewrite> rewrites;
  std::optional<std::string> mix;
  std::vector<monitor::OutputMix> mixes;
  std::optional<monitor::MonitorOutput> output;
  bool missing = false;
  std::optional<std::string> not_removable;
  std::optional<std::string> not_renamable;
  bool paused = false;
  bool disabled = false;
  bool unplugged = false;
  bool operator==(const Destination&) const = default;
};
OVANTI_DESCRIBED(Destination)

// The routing page's three starting points for a new destination.
enum class DestPreset : std::uint8_t { visuals, music, speakers };
OVANTI_DESCRIBED(DestPreset)

// The preset's OSC filter lines, in order.
std::vector<std::string> filter(DestPreset preset);

// The completed parts of a new destination.
struct NewDest {
  Sends send = Sends::osc;
  std::vector<std::string> filter;
  Timing timing;
  Preset preset = Preset::engine;

  // Fills what an `add_destination` call left out from its preset, else from
  // what the target can take. Never fails: `Target::check` judges the result.
  static NewDest fill(const Target& target, std::optional<DestPreset> preset, std::optional<Sends> send,
                      std::optional<std::vector<std::string>> filter, std::optional<Timing> timing);
  bool operator==(const NewDest&) const = default;
};

// What `reorder` moves.
enum class RowKind : std::uint8_t { input, output, audio_mix, video_mix };
OVANTI_DESCRIBED(RowKind)

// Which kind of row `retry` names.
enum class RetryKind : std::uint8_t { input, destination, video_output };
OVANTI_DESCRIBED(RetryKind)

}  // namespace zelmor_api::state

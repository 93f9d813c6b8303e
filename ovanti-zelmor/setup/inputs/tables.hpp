// The [[input]] and [[input.channel]] tables as they read and write (in the
// configuration, the inputs file and routing files alike), with the address
// rewrite rule that these and the [[dest]] rows write. They lie beneath the
// configuration, which checks its input tables with this module's check.
//
// `inputs` lies beneath `config`, and `mixes` above it: the input tables' rows
// (`inputs/tables`: `ChannelConfig`, `InputConfig`, `InputKind`, `TapMute` and
// the address `Rewrite` the destinations write too) are the inputs module's,
// which `config` names as its own, so the strict configuration reader checks
// them with the inputs module's check; the mixes read the configuration's
// `[[mix]]` rows. The layering check lets no cycle through.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ovanti-serial/declare.hpp"
#include "ovanti-zelmor/osc/filter/filter.hpp"

namespace zelmor::filter {
OVANTI_DESCRIBED(Rewrite)
}

namespace zelmor::inputs::tables {

enum class InputKind { osc, audio, video, midi, device, pad };
OVANTI_DESCRIBED(InputKind)
enum class TapMute { unmuted, muted, muted_when_tapped };
OVANTI_DESCRIBED(TapMute)

using filter::Rewrite;

struct ChannelConfig {
  std::string name;
  std::optional<InputKind> kind;
  std::optional<std::uint16_t> port;
  std::optional<std::string> source;
  std::optional<TapMute> tap_mute;
  std::optional<bool> one_mix;
  std::optional<std::string> of;
  std::optional<std::vector<std::uint16_t>> device_channels;
  std::optional<std::uint32_t> buffer_frames;
  std::optional<std::string> device_uid;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<double> fps;
  std::optional<double> bpm;
  std::optional<std::uint32_t> bars;
  std::optional<double> start_beat;
  std::optional<std::uint32_t> offset_ms;
  std::optional<bool> mute;
  std::optional<std::vector<std::string>> filter;
  std::optional<std::string> prefix;
  std::optional<std::vector<Rewrite>> rewrite;
  std::optional<bool> enabled;
  bool operator==(const ChannelConfig&) const = default;
};
OVANTI_DESCRIBED(ChannelConfig)

struct InputConfig {
  std::string name;
  std::optional<std::vector<std::string>> filter;
  std::optional<std::vector<Rewrite>> rewrite;
  std::vector<ChannelConfig> channel;
  bool operator==(const InputConfig&) const = default;
};
OVANTI_DESCRIBED(InputConfig)

}  // namespace zelmor::inputs::tables

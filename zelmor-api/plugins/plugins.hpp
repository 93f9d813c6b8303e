// How clients see the hub's plug-ins: what can be loaded, the slots on
// channels, mixes and outputs with their parameters, the chains they form and
// each audio output's delay compensation; and the small rules the control
// plane, the live control engine and the window share about them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovanti-serial/declare.hpp"

namespace zelmor_api::state {
struct Destination;
}

namespace zelmor_api::plugins {

enum class PluginFormat : std::uint8_t { clap, vst3 };
OVANTI_DESCRIBED(PluginFormat)

// `vst3` when the path, trailing "/" dropped, ends in ".vst3" (case counts).
PluginFormat format_of_path(std::string_view path);

// A plug-in a slot can load; its identity across machines is format and id.
struct PluginInfo {
  PluginFormat format = PluginFormat::clap;
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> vendor;
  std::string path;
  bool operator==(const PluginInfo&) const = default;
};
OVANTI_DESCRIBED(PluginInfo)

// The answer to `plugin_scan`.
struct PluginList {
  std::vector<PluginInfo> plugins;
  std::vector<std::string> failures;

  // Puts `plugins` in the order the answer lists them: by the lower-cased
  // name (letters of every script; the id for one without a name), plug-ins
  // with equal keys in the order they were found.
  void sort_by_name();
  bool operator==(const PluginList&) const = default;
};
OVANTI_DESCRIBED(PluginList)

enum class PluginStatus : std::uint8_t { ready, missing, failed, loading };
OVANTI_DESCRIBED(PluginStatus)

// The parameter last touched in a plug-in's own editor; `n` rises with every
// touch, so a client tells a new touch of the same parameter.
struct Touched {
  std::uint32_t param = 0;
  std::uint64_t n = 0;
  bool operator==(const Touched&) const = default;
};
OVANTI_DESCRIBED(Touched)

// One parameter as a slider from 0 to 1 over its plain range.
struct PluginParam {
  std::uint32_t id = 0;
  std::string label;
  double min = 0;
  double max = 0;
  double default_ = 0;
  double value = 0;
  std::optional<std::string> text;
  bool stepped = false;

  // The plain value at slider position x (clamped to 0..1); a stepped one is
  // rounded to a whole number, halves away from zero.
  double plain(double x) const;
  // The slider position of a plain value, 0..1; 0 for an empty range.
  double normal(double v) const;
  // The same parameter with every figure finite, as the hub takes a
  // plug-in's report: a range end or the default that is not finite becomes
  // 0, a position that is not finite 0, a finite one clamped to 0..1.
  PluginParam finite() const;
  bool operator==(const PluginParam&) const = default;
};
OVANTI_DESCRIBED(PluginParam)

// The answer to `plugin_params`.
struct PluginParams {
  std::string slot;
  std::vector<PluginParam> params;
  bool operator==(const PluginParams&) const = default;
};
OVANTI_DESCRIBED(PluginParams)

// Where a chain sits: exactly one of the three in a point that is somewhere.
// Never written alone: a chain carries its keys inline.
struct ChainPoint {
  std::optional<std::string> channel;
  std::optional<std::string> mix;
  std::optional<std::string> output;

  bool is_one() const;
  // "channel {}", "mix {}", "output {}" (the first set wins), or "nowhere".
  std::string label() const;
  // A new slot's name at this point, before the control plane makes it unique.
  std::string default_name() const;
  bool operator==(const ChainPoint&) const = default;
};
OVANTI_DESCRIBED(ChainPoint)

// One plug-in slot: where it sits, what it holds, how it does.
struct PluginSlot {
  std::string name;
  std::optional<std::string> channel;
  std::optional<std::string> mix;
  std::optional<std::string> output;
  bool bypass = false;
  PluginInfo plugin;
  PluginStatus status = PluginStatus::ready;
  std::optional<std::string> error;
  bool params_waiting = false;
  bool kept_as_params = false;
  std::uint32_t latency_samples = 0;
  std::uint32_t latency_ms = 0;
  std::vector<PluginParam> params;
  bool editor = false;
  std::optional<Touched> touched;

  ChainPoint point() const { return ChainPoint{channel, mix, output}; }
  // The first parameter with this id.
  std::optional<PluginParam> param(std::uint32_t id) const;
  // Ready and not bypassed: only such a slot adds latency.
  bool running() const { return status == PluginStatus::ready && !bypass; }
  bool operator==(const PluginSlot&) const = default;
};
OVANTI_DESCRIBED(PluginSlot)

// One chain summed up: its slots in processing order and the latency of the
// running ones.
struct PluginChain {
  ChainPoint point;
  std::vector<std::string> slots;
  std::uint32_t latency_samples = 0;
  std::uint32_t latency_ms = 0;
  bool operator==(const PluginChain&) const = default;
};
OVANTI_DESCRIBED(PluginChain)

// The most delay compensation adds to an output.
inline constexpr std::uint32_t MAX_COMPENSATION_MS = 1000;

// One audio output's plug-in delay compensation.
struct OutputDelay {
  std::string output;
  std::string mix;
  std::uint32_t latency_samples = 0;
  std::uint32_t latency_ms = 0;
  std::uint32_t delay_samples = 0;
  std::uint32_t delay_ms = 0;
  std::optional<std::string> status;
  bool operator==(const OutputDelay&) const = default;
};
OVANTI_DESCRIBED(OutputDelay)

// Samples in whole milliseconds at `rate` (0 taken as 1), rounded half away
// from zero, clamped to 32 bits.
std::uint32_t latency_ms(std::uint32_t samples, std::uint32_t rate);

// (output name, the mix it hears) for every destination sent audio, in order.
using AudioOutput = std::pair<std::string, std::string>;
std::vector<AudioOutput> audio_outputs(const std::vector<state::Destination>& destinations);

// The plug-in latency of the slowest path, in whole ms: `main`'s chain, or an
// output's chain together with the chain of the mix it hears. Sums stick at
// the top instead of wrapping.
std::uint32_t path_latency_ms(const std::vector<PluginSlot>& slots, const std::vector<AudioOutput>& outputs);

// One chain per distinct point, in order of first appearance.
std::vector<PluginChain> chains_of(const std::vector<PluginSlot>& slots);

}  // namespace zelmor_api::plugins

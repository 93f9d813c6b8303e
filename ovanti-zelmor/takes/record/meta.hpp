// A take's record, `take.toml`: what one recording captured, written by the
// recorder at every flush and read when a take is opened.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-base/error.hpp"
#include "ovanti-serial/declare.hpp"
#include "zelmor-api/layers/takes.hpp"
#include "zelmor-api/state/recorder.hpp"

namespace zelmor::takes {

using zelmor_api::layers::Layer;
using zelmor_api::layers::TakeLayers;
using zelmor_api::layers::TakeSwitch;
using zelmor_api::state::TakeVideo;

// One extra track of a take (`[[track]]`).
struct TrackMeta {
  std::string file;
  std::string channel;
  std::optional<std::string> peer;
  std::uint64_t first_frame = 0;
  std::uint64_t start_us = 0;
  bool operator==(const TrackMeta&) const = default;
};
OVANTI_DESCRIBED(TrackMeta)

// Every key may be missing: it reads as 0, empty or absent.
struct Meta {
  std::uint16_t version = 0;
  std::string name;
  std::uint64_t started_unix_ms = 0;
  std::uint64_t hub_us_at_start = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::uint64_t packet_frames = 0;
  double quantum = 0;
  std::uint32_t signal_delay_ms = 0;
  std::uint64_t duration_us = 0;
  std::uint64_t frames = 0;
  std::uint64_t events = 0;
  std::string vibe;
  std::optional<std::string> custom_name;
  std::vector<TrackMeta> track;
  std::vector<TakeVideo> video;
  std::optional<TakeLayers> layers;
  std::vector<TakeSwitch> switches;  // `[[switch]]`

  // The document `layer` ran at take time `t_us`: the last switch of that
  // layer at or before it, else the `[layers]` entry (the `vibe` key for an
  // empty vibe entry). May be empty.
  std::string layer_at(Layer layer, std::uint64_t t_us) const;
  bool operator==(const Meta&) const = default;
};
OVANTI_DESCRIBED(Meta)

// The record as `take.toml` text: the plain keys in their order, then the
// tables and arrays of tables; `[layers]` always with its five entries.
std::string meta_text(const Meta& meta);

// `take.toml` read leniently: unknown keys are noted once in the log and
// left out; a TOML or type error fails with "parsing {label}".
ovanti_base::Result<Meta> read_meta(std::string_view text, std::string_view label);
// The same without a word in the log, for readers that only look (listings,
// checks): the unknown keys stay in the file all the same.
ovanti_base::Result<Meta> read_meta_quietly(std::string_view text, std::string_view label);

}  // namespace zelmor::takes

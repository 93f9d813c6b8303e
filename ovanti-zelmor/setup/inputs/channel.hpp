// One row of this machine's input table: an OSC port, an audio source, a
// video source, a MIDI device, an announced device or a game pad.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-zelmor/setup/inputs/source.hpp"
#include "zelmor-api/state/destinations.hpp"
#include "zelmor-api/state/inputs.hpp"
#include "zelmor-api-sources/sources.hpp"

namespace zelmor::inputs {

using zelmor_api::state::InputKind;
using zelmor_api::state::Rewrite;
using zelmor_api::video::VideoClip;
using zelmor_api::video::VideoWant;

inline constexpr std::uint32_t MAX_OFFSET_MS = 5000;

struct InputChannel {
  std::string name;
  InputKind kind = InputKind::osc;
  std::optional<std::uint16_t> port;
  std::optional<std::string> device;  // the source text (key `source`)
  std::optional<TapMute> tap_mute;
  bool one_mix = false;
  std::optional<std::string> of;
  std::optional<std::vector<std::uint16_t>> device_channels;
  std::optional<std::uint32_t> buffer_frames;
  std::optional<std::string> device_uid;
  VideoWant video;
  std::optional<VideoClip> clip;
  std::uint32_t offset_ms = 0;
  bool mute = false;
  std::optional<std::vector<std::string>> filter;
  std::string prefix;
  std::optional<std::vector<Rewrite>> rewrites;
  std::optional<std::uint32_t> key;
  bool enabled = true;

  bool operator==(const InputChannel&) const = default;

  static InputChannel make(std::string name, InputKind kind);

  // Changes the source; a different text forgets the device's id, and only a
  // device source keeps its buffer size.
  void set_source(std::optional<std::string> text);

  std::optional<AudioSource> source() const;
  std::optional<Tap> tap() const;  // with its mute applied by the caller's key
  std::optional<std::uint16_t> rtp_port() const;
  std::optional<std::string> capture_key() const;
  std::optional<std::string> clip_source() const;
  std::optional<VideoClip> video_clip() const;

  // Whether a reorder moves this row among the others: an OSC, audio or
  // video row of its own. The rows of MIDI devices, announced devices and
  // pads, and an app's own channel beside its tap, keep their places.
  bool moves() const;
};

// The pick a valid `device_channels` list makes: one channel, or two
// different ones, each 1..=64.
std::optional<Pick> pick_of(const std::vector<std::uint16_t>& channels);

}  // namespace zelmor::inputs

// A channel of a hub, and the settings only its kind has.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ovanti-serial/declare.hpp"
#include "zelmor-api-rings/channel_key.hpp"
#include "zelmor-api/mesh/net.hpp"
#include "zelmor-api/state/names.hpp"
#include "zelmor-api/state/destinations.hpp"
#include "zelmor-api-sources/sources.hpp"

namespace zelmor_api::state {

// What an app tap does to the tapped apps' own output.
enum class TapMute : std::uint8_t { unmuted, muted, muted_when_tapped };
OVANTI_DESCRIBED(TapMute)

// How a replayed audio channel meets the live channel of its name.
enum class AudioRoute : std::uint8_t { mix, swap };
OVANTI_DESCRIBED(AudioRoute)

// An app's own channel of an app tap of several apps.
struct AppOf {
  std::string of;
  std::int32_t pid = 0;
  bool gone = false;
  bool operator==(const AppOf&) const = default;
};
OVANTI_DESCRIBED(AppOf)

// The settings of an audio channel.
struct AudioKind {
  bool mute = false;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::optional<TapMute> tap_mute;
  std::optional<std::string> status;
  std::optional<AudioRoute> route;
  std::optional<std::vector<std::uint16_t>> device_channels;
  std::optional<std::uint32_t> buffer_frames;
  std::optional<video::VideoClip> clip;
  std::optional<AppOf> app;
  bool apart = false;
  std::optional<bool> one_mix;
  std::optional<mesh::NetStats> net;
  std::optional<std::uint64_t> read_short;
  std::optional<std::uint64_t> read_skipped;
  std::optional<std::uint64_t> read_again;
  bool clipped = false;
  bool clips_before_gain = false;
  std::optional<float> main_gain;
  bool heard_nothing = false;
  bool operator==(const AudioKind&) const = default;
};
OVANTI_DESCRIBED(AudioKind)

// The settings of an OSC channel (MIDI, pad and Link channels among them).
struct OscKind {
  std::vector<std::string> filter;
  std::string prefix;
  std::optional<std::uint16_t> port;
  std::vector<Rewrite> rewrites;
  std::optional<std::string> status;
  bool operator==(const OscKind&) const = default;
};
OVANTI_DESCRIBED(OscKind)

// The settings of a video channel.
struct VideoKind {
  video::VideoSourceKind source_kind = video::VideoSourceKind::camera;
  video::VideoWant want;
  std::optional<std::string> label;
  std::optional<video::VideoState> state;
  std::optional<video::VideoFormat> format;
  std::optional<std::string> status;
  std::optional<video::VideoPermission> permission;
  std::optional<video::VideoClip> clip;
  std::optional<double> length_s;
  bool own = false;
  bool operator==(const VideoKind&) const = default;
};
OVANTI_DESCRIBED(VideoKind)

// A channel's kind with its settings, tagged by `kind` inside the channel's
// own object. Any other kind keeps its name and its settings as they came;
// those settings never hold `kind` nor a key of `Channel` itself.
struct ChannelKind : std::variant<AudioKind, OscKind, VideoKind, ovanti_serial::UnknownKind> {
  using variant::variant;
};
OVANTI_DESCRIBED(ChannelKind)

// One channel of a hub: a timestamped flow of one kind.
struct Channel {
  std::string name;
  std::string id;
  frames::ChannelKey key;
  std::string source;
  std::uint32_t offset_ms = 0;
  bool absent = false;
  std::optional<std::string> replaced_by;
  bool missing = false;
  std::optional<std::string> not_removable;
  std::optional<std::string> not_renamable;
  bool resettable = false;
  bool paused = false;
  bool disabled = false;
  bool unplugged = false;
  std::optional<bool> live_mute;
  ChannelKind kind;
  bool operator==(const Channel&) const = default;
};
OVANTI_DESCRIBED(Channel)

}  // namespace zelmor_api::state

// What a video channel's row says of its source: what the source is, what the
// channel asks of it, what it does and delivers, the permission it waits for,
// and a clip's place on the beat.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovanti-serial/declare.hpp"

namespace zelmor_api::video {

enum class VideoSourceKind : std::uint8_t { camera, screen, window, app, ndi, syphon, clip };
OVANTI_DESCRIBED(VideoSourceKind)

enum class VideoState : std::uint8_t { opening, waiting, live, idle, needs_permission, gone, failed };
OVANTI_DESCRIBED(VideoState)

// A size and rate.
struct VideoFormat {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float fps = 0;
  bool operator==(const VideoFormat&) const = default;
};
OVANTI_DESCRIBED(VideoFormat)

// What a channel asks of its source; parts not set are the source's choice.
struct VideoWant {
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<float> fps;

  // Asks for nothing: a channel row leaves such a want out.
  bool is_default() const { return !width && !height && !fps; }
  bool operator==(const VideoWant&) const = default;
};
OVANTI_DESCRIBED(VideoWant)

// A clip's place on the beat.
struct VideoClip {
  double bpm = 120;
  std::optional<std::uint32_t> bars;
  std::optional<double> start_beat;

  // Whether the clip can be taken; the first fault in words, else nothing.
  std::optional<std::string> check() const;
  bool operator==(const VideoClip&) const = default;
};
OVANTI_DESCRIBED(VideoClip)

// A permission a video source needs and where it is granted.
struct VideoPermission {
  std::string name;
  std::string pane;
  std::string url;
  bool operator==(const VideoPermission&) const = default;
};
OVANTI_DESCRIBED(VideoPermission)

// One of the four privacy permissions a picture source or a probe can need,
// in the video side's order.
enum class Permission : std::uint8_t { camera, screen_recording, microphone, system_audio_recording };

// Its record: name, settings pane and the pane's address.
VideoPermission permission(Permission p);
// What the user does when the sound server refuses this program a capture
// (the microphone's or an app's sound): every refusal of it says this.
inline constexpr std::string_view kSoundServerRemedy =
    "grant it in PipeWire's access rules (the desktop portal's or WirePlumber's) to the program running "
    "the hub (the terminal, or whatever launched it), then restart that program";
// "needs <name> permission (<pane>)": what a source's health line carries
// while the permission is missing.
std::string needed(Permission p);
// The first permission, in the order above, whose whole sentence the text
// holds.
std::optional<Permission> in_words(std::string_view text);
// Its record.
std::optional<VideoPermission> permission_in(std::string_view text);
// What a source of this kind asks for when it opens, if anything.
std::optional<Permission> permission_of(VideoSourceKind kind);

// The name of a kind in a source's text form ("camera", "ndi", …).
std::string_view kind_word(VideoSourceKind kind);

// The kind of a source's text form (`camera:<id>`, …), none when the text is
// no source reference.
std::optional<VideoSourceKind> kind_of(std::string_view source);

// One source as its provider lists it.
struct ListedSource {
  std::string source;
  VideoSourceKind kind = VideoSourceKind::camera;
  std::string name;
  std::string provider;
  std::optional<std::string> detail;
  std::vector<VideoFormat> formats;
};

// One source `list_video_sources` offers.
struct VideoSourceInfo {
  std::string source;
  VideoSourceKind kind = VideoSourceKind::camera;
  std::string name;
  std::string provider;
  std::optional<std::string> detail;
  std::vector<VideoFormat> formats;
  std::optional<VideoPermission> permission;
  std::optional<std::string> used_by;
  bool operator==(const VideoSourceInfo&) const = default;
};
OVANTI_DESCRIBED(VideoSourceInfo)

// A listed source's row: the permission its kind asks for, and the first
// channel (of the pairs of source text and channel id) already showing it.
VideoSourceInfo info(const ListedSource& listed,
                     const std::vector<std::pair<std::string, std::string>>& watched);

struct VideoSources {
  std::vector<VideoSourceInfo> sources;
  std::vector<std::string> notes;
  std::vector<std::string> clips;
  bool operator==(const VideoSources&) const = default;
};
OVANTI_DESCRIBED(VideoSources)

// One video channel's health.
struct VideoStatus {
  std::string channel;
  std::string source;
  VideoState state = VideoState::opening;
  std::string status;
  std::uint64_t frames = 0;
  std::uint64_t dropped = 0;
  float fps = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<std::uint64_t> age_ms;
  std::optional<std::uint64_t> last_ts;
  std::uint32_t upstream_ms = 0;
  bool operator==(const VideoStatus&) const = default;
};
OVANTI_DESCRIBED(VideoStatus)

struct VideoStatuses {
  std::vector<VideoStatus> list;
  bool operator==(const VideoStatuses&) const = default;
};
OVANTI_DESCRIBED(VideoStatuses)

// The NDI runtime on this machine; `state` is `installed`, `missing` or
// `unknown`, read as any text.
struct NdiRuntime {
  std::string state;
  std::string line;
  std::optional<std::string> path;
  std::optional<std::string> download;
  bool operator==(const NdiRuntime&) const = default;
};
OVANTI_DESCRIBED(NdiRuntime)

}  // namespace zelmor_api::video

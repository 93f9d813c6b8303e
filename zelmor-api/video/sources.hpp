// What a video channel's row says of its source: what the source is, what the
// channel asks of it, what it does and delivers, the permission it waits for,
// and a clip's place on the beat.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ovanti-record/declare.hpp"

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

}  // namespace zelmor_api::video

// The take recorder and the recorded takes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ovanti-serial/declare.hpp"
#include "zelmor-api/layers/takes.hpp"

namespace zelmor_api::state {

// The largest picture a take's video file is written at; `1080p` by default.
enum class VideoCap : std::uint8_t { p1080, p1440, off };
OVANTI_DESCRIBED(VideoCap)

// One video output's picture in a take. Every key has a default.
struct TakeVideo {
  std::string output;
  std::string file;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
  std::uint64_t frames = 0;
  std::uint64_t dropped = 0;
  std::optional<std::string> audio;
  std::uint64_t size_bytes = 0;
  std::optional<std::string> error;
  bool operator==(const TakeVideo&) const = default;
};
OVANTI_DESCRIBED(TakeVideo)

// The recorder as state: on or off, and the take.
struct Recording {
  bool on = false;
  std::optional<std::string> take;
  std::optional<std::uint64_t> started_us;
  std::optional<std::string> off;
  bool operator==(const Recording&) const = default;
};
OVANTI_DESCRIBED(Recording)

// The recorder's session status with its running figures.
struct RecordStatus {
  bool on = false;
  std::optional<std::string> take;
  std::optional<std::string> path;
  std::uint64_t elapsed_ms = 0;
  std::optional<std::uint64_t> started_us;
  std::optional<std::string> error;
  std::optional<std::string> off;
  std::uint64_t size_bytes = 0;
  std::vector<TakeVideo> video;
  std::uint64_t origins_overflow = 0;

  // The state's view of this status: `on`, `take`, `started_us` and `off`.
  Recording recording() const;
  bool operator==(const RecordStatus&) const = default;
};
OVANTI_DESCRIBED(RecordStatus)

// What a take records besides the mix and its signals (`[record]`).
struct RecordSettings {
  bool video = true;
  VideoCap video_cap = VideoCap::p1080;
  bool operator==(const RecordSettings&) const = default;
};
OVANTI_DESCRIBED(RecordSettings)

// One recorded take.
struct TakeInfo {
  std::string name;
  std::string path;
  std::string date;
  std::uint64_t started_unix_ms = 0;
  std::uint64_t duration_ms = 0;
  std::uint64_t size_bytes = 0;
  std::uint64_t events = 0;
  bool signals_only = false;
  std::optional<std::string> custom_name;
  std::vector<TakeVideo> videos;
  std::optional<layers::TakeLayers> layers;
  std::vector<layers::TakeSwitch> switches;
  bool operator==(const TakeInfo&) const = default;
};
OVANTI_DESCRIBED(TakeInfo)

// The answer to `list_takes`.
struct TakeList {
  std::string dir;
  std::vector<TakeInfo> takes;
  bool operator==(const TakeList&) const = default;
};
OVANTI_DESCRIBED(TakeList)

}  // namespace zelmor_api::state

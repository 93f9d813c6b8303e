// Reading the sound of a clip file: audio files through libsndfile, the
// audio track of a video file through FFmpeg's libraries. Both decode into
// interleaved 32-bit floats at the file's own rate and channel count.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "ovanti-base/error.hpp"

namespace zelmor::sources::clip {

struct Format {
  std::uint64_t frames = 0;  // 0 when the file does not say
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  bool operator==(const Format&) const = default;
};

class AudioDecoder {
 public:
  virtual ~AudioDecoder() = default;
  virtual Format format() const = 0;
  // The next frames into `out` (whole frames); 0 at the end or on an error.
  virtual std::size_t read(std::span<float> out) = 0;
};

// The file's decoder; none when it has no audio track.
ovanti_base::Result<std::unique_ptr<AudioDecoder>> open_clip_audio(const std::string& path);

}  // namespace zelmor::sources::clip

// Where the engine hears an audio mix: an input that gives the newest 512
// stereo frames, and how a setup names the audio mix and opens its input.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>

namespace zelmor_video::audio {

// Frames the engine reads from an input each turn.
inline constexpr std::size_t kFrames = 512;

class AudioIn {
 public:
  virtual ~AudioIn() = default;
  // Fills `out` (2 × kFrames floats) with the newest frames interleaved,
  // channel 0 first, and answers true; false when there is no sound to show
  // (the buffer then does not count).
  virtual bool newest(std::span<float> out) = 0;
};

struct AudioSetup {
  std::string name;
  std::function<std::shared_ptr<AudioIn>()> open;
};

}  // namespace zelmor_video::audio

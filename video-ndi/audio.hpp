// Receiving one NDI sender's sound on a thread of its own: every frame
// handed to the input's callback as planar floats with the sender's rate
// and a capture time, and a one-line problem while nothing comes.
//
// `Ndi::audio`, the thread "zelmor ndi audio <sender>" and its planar
// `AudioFrame`s.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "ovanti-base/error.hpp"
#include "video-ndi/ndi.hpp"

namespace zelmor_video_ndi::audio {

// One received frame, valid only during the callback.
struct AudioFrame {
  const float* data = nullptr;
  std::uint32_t channels = 0;
  std::uint32_t samples = 0;
  std::uint32_t stride = 0;  // in samples, between two channels' starts
  std::uint32_t rate = 0;
  std::uint64_t time = 0;  // host nanoseconds
  std::int64_t timecode = 0;

  // The `samples` floats of one channel; empty past the last channel.
  std::span<const float> channel(std::uint32_t index) const;
};

struct Problem {
  std::mutex mutex;
  std::optional<std::string> text;
};
void set(Problem& problem, std::optional<std::string> text);

// A running receiver; releasing it stops its thread without waiting.
class AudioReceiver {
 public:
  AudioReceiver(std::string name, std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<Problem> problem)
      : name_(std::move(name)), stop_(std::move(stop)), problem_(std::move(problem)) {}
  AudioReceiver(AudioReceiver&&) = default;
  AudioReceiver& operator=(AudioReceiver&&) = default;
  ~AudioReceiver() {
    if (stop_) stop_->store(true, std::memory_order_release);
  }

  const std::string& name() const { return name_; }
  std::optional<std::string> problem() const;

 private:
  std::string name_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::shared_ptr<Problem> problem_;
};

// The loop of "zelmor ndi audio <sender>".
ovanti_base::Result<void> receive(std::shared_ptr<const Lib> lib, const std::string& name,
                                  const std::string& url, const Deliver& deliver,
                                  const std::atomic<bool>& stop, Problem& problem);

}  // namespace zelmor_video_ndi::audio

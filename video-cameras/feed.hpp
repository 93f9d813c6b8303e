// A camera's pictures into its source's frame writer. The feed writes the
// session's own buffers while it can; once the session has run out of them
// because frames are held downstream, it copies every later picture into a
// pool of its own, so that the session's buffers return at once.
#pragma once

#include <mutex>
#include <optional>

#include "platform/video/cameras.hpp"
#include "video-in/health.hpp"

namespace zelmor_video_cameras {

using ovanti_platform::video::Sample;

// The copying state of one source: a pool of at least 6 buffers, made again
// when the pictures' size or layout changes.
class Copier {
 public:
  std::optional<Sample> copy(const Sample& source);

 private:
  std::optional<ovanti_platform::video::Buffers> pool_;
  std::size_t stride_ = 0;
  std::uint32_t height_ = 0;
  ovanti_platform::video::Layout layout_{};
};

// Writes a sample as a frame (copied when a copier is given); false when no
// frame was written.
bool push_via(zelmor_video_in::health::FrameWriter& writer, const Sample& sample, Copier* copier);

class Feed {
 public:
  explicit Feed(zelmor_video_in::health::FrameWriter writer) : writer_(std::move(writer)) {}
  // True when a frame was written.
  bool push(const Sample& sample);
  // True when this drop switched the feed to copying (once in its life).
  bool dropped(ovanti_platform::video::Drop why);

 private:
  zelmor_video_in::health::FrameWriter writer_;
  mutable std::mutex mutex_;
  std::optional<Copier> copier_;
};

}  // namespace zelmor_video_cameras

/*
 * Moves a camera picture into a frame writer, either sharing the sample's own buffer or through a
 * private copy. `Feed::push` and `Feed::dropped` take the same mutex, so a switch to copying never
 * falls in the middle of a push. `dropped` creates the copier and every later push goes through
 * it; nothing here turns copying off again.
 */
#include "video-cameras/feed.hpp"

#include <cstring>

#include "ovanti-time/host_time.hpp"

namespace zelmor_video_cameras {

namespace ring = zelmor_video_in::ring;
using ovanti_platform::video::Layout;

std::optional<Sample> Copier::copy(const Sample& source) {
  if (!source.bytes) return std::nullopt;
  // A change of width alone, within the same stride, height and layout, keeps the pool.
  if (!pool_ || stride_ != source.stride || height_ != source.height || layout_ != source.layout) {
    pool_.emplace(6, true);
    stride_ = source.stride;
    height_ = source.height;
    layout_ = source.layout;
  }
  auto buffer = pool_->take(source.bytes->size());
  if (!buffer) return std::nullopt;
  std::memcpy(buffer->data(), source.bytes->data(), source.bytes->size());
  Sample out = source;
  out.bytes = std::move(buffer);
  return out;
}

bool push_via(zelmor_video_in::health::FrameWriter& writer, const Sample& sample, Copier* copier) {
  std::optional<Sample> copied;
  const Sample* use = &sample;
  if (copier) {
    copied = copier->copy(sample);
    if (!copied) return false;
    use = &*copied;
  }
  if (!use->bytes || use->width == 0 || use->height == 0) return false;
  // Time 0 counts as unstamped: 50 is passed on as 50, 0 becomes the host clock's present time.
  const std::uint64_t time = use->time > 0 ? use->time : ovanti_time::HostTime::now().nanos;
  ring::Memory memory{use->bytes, use->stride,
                      use->layout == Layout::bgra ? ring::Layout::bgra : ring::Layout::uyvy};
  writer.push(time, use->width, use->height, use->color, std::move(memory));
  return true;
}

bool Feed::push(const Sample& sample) {
  std::lock_guard lock(mutex_);
  return push_via(writer_, sample, copier_ ? &*copier_ : nullptr);
}

bool Feed::dropped(ovanti_platform::video::Drop why) {
  if (why != ovanti_platform::video::Drop::out_of_buffers) return false;
  std::lock_guard lock(mutex_);
  if (copier_) return false;
  copier_.emplace();
  writer_.note("copying frames (the capture ran out of buffers)");
  return true;
}

}  // namespace zelmor_video_cameras

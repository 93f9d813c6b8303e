/*
 * Adapts the hub's clip clock to the clip module, turning each raw host time into an instant
 * first.
 */
#include "ovanti-zelmor/video/video/clip_provider.hpp"

#include "ovanti-time/host_time.hpp"
#include "ovanti-zelmor/setup/clips/clips.hpp"
#include "video-avf/clip.hpp"

namespace zelmor::video {

Provider clip_provider() {
  return zelmor_video_avf::clips([clock = clips::clock()](std::uint64_t host) {
    return clock(ovanti_time::HostTime{host}.instant());
  });
}

}  // namespace zelmor::video

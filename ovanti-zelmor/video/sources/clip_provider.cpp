/*
 * Joins the clip decoder to the hub's clip clock, and finds out whether a file would be refused by
 * opening it.
 */
#include "ovanti-zelmor/video/sources/clip_provider.hpp"

#include "ovanti-time/host_time.hpp"
#include "ovanti-zelmor/setup/clips/clips.hpp"
#include "video-cameras/clip.hpp"

namespace zelmor::video {

Provider clip_provider() {
  // The clock is fetched once and kept in the closure, which turns each raw host time into an
  // instant.
  return zelmor_video_cameras::clips(
      [clock = clips::clock()](std::uint64_t host) { return clock(ovanti_time::HostTime{host}.instant()); });
}

std::optional<std::string> clip_refusal(const std::string& path) {
  auto opened = zelmor_video_cameras::clip::open_clip(path);
  if (const auto* refused = std::get_if<zelmor_video_cameras::clip::OpenError>(&opened))
    return refused->to_string();
  return std::nullopt;
}

}  // namespace zelmor::video

// The store's video sources: the manager that keeps the video channels'
// sources open (applied from the inputs at every commit, polled at every
// turn, its openings run on one-off workers whose answers land at the next
// turn), their live rows in the present, and the NDI runtime's handle the
// listing of sources looks at. Defined in store_video.cpp.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ovanti-zelmor/control_plane/plane/model.hpp"
#include "ovanti-zelmor/setup/routing/routing.hpp"
#include "ovanti-zelmor/shell/retry/retry.hpp"
#include "ovanti-zelmor/video/mixes/shaders.hpp"
#include "ovanti-zelmor/video/ndi/ndi.hpp"
#include "ovanti-zelmor/video/sources/videos.hpp"
#include "zelmor-api-sources/sources.hpp"
#include "zelmor-api-rings/wall.hpp"

namespace zelmor::plane {
struct VideoAnswers;
}  // namespace zelmor::plane

namespace zelmor::plane::parts {

class Videos {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  // On the sources the machine offers (none: none looked for), with the
  // NDI runtime's handle (none: not looked for).
  explicit Videos(std::optional<video::Providers> providers = std::nullopt,
                  std::optional<ndi::Runtime> ndi_runtime = std::nullopt);
  // Letting the part go waits at most this long for the openings still at
  // work, then closes every source they opened.
  static constexpr std::chrono::seconds kWorkersAtClose{2};
  // The inputs' video channels the store starts with; their openings start
  // at the first turn.
  void start(const std::vector<inputs::InputChannel>& channels, Instant now) { videos_.apply(channels, now); }
  // Follows the inputs' video channels; openings start on their workers.
  void apply(const std::vector<inputs::InputChannel>& channels, Instant now);
  // Takes the openings' answers, opens again after a sleep noted since the
  // last turn, polls with `asks` (null: no answers to retry prompts), and
  // starts what the poll opened.
  void turn(Instant now, const retry::Asks* asks);
  // The machine slept: every quiet capture opens again at the next turn.
  void note_slept() { slept_ = true; }
  // Tells the sources who reads them: the engine's readers, and besides
  // them every clip channel in a video mix a routed video output shows.
  void hand_readers(const routing::Routing& routing, const std::vector<inputs::InputChannel>& channels,
                    const video_mixes::Readers& readers, Instant now);
  // The live rows of the open sources, added to `p.videos`.
  void present(Present& p) const;
  zelmor_api::video::VideoStatuses status() const;
  // The open sources as the engine takes them.
  std::vector<video_mixes::Channel> channels() const;
  // The previews the engine answered shown on the sources and the wall.
  void show(const std::vector<video_mixes::Preview>& previews);
  // The wall's pictures of the mixes and outputs.
  void wall_rings(std::map<std::string, zelmor_api::video::FrameRing, std::less<>> outputs,
                  std::map<std::string, zelmor_api::video::FrameRing, std::less<>> mixes);
  // What the listing of sources reads: the providers and the channels'
  // sources in use.
  const std::optional<video::Providers>& providers() const { return videos_.providers(); }
  std::vector<std::pair<std::string, std::string>> in_use() const { return videos_.in_use(); }
  // The NDI runtime's handle; none: not looked for.
  const std::optional<ndi::Runtime>& ndi_runtime() const { return ndi_runtime_; }
  // The wall shared with the window: a handle on the same pictures and
  // watchers, through which the window reads the pictures and says what it
  // watches.
  zelmor_api::video::Wall wall() const { return videos_.wall(); }
  // The manager as it stands, to read.
  const video::Videos& manager() const { return videos_; }

 private:
  void start_openings();

  // Where the openings' workers leave their answers, made at the first
  // opening. Letting it go (or replacing it) waits for the workers and
  // closes what they opened, before the manager goes.
  class Workers {
   public:
    Workers() = default;
    Workers(Workers&& other) noexcept : box_(std::move(other.box_)) {}
    Workers& operator=(Workers&& other) noexcept;
    ~Workers();
    const std::shared_ptr<VideoAnswers>& box();
    explicit operator bool() const { return box_ != nullptr; }
    VideoAnswers* operator->() const { return box_.get(); }

   private:
    void close() noexcept;
    std::shared_ptr<VideoAnswers> box_;
  };

  video::Videos videos_;
  Workers answers_;
  bool slept_ = false;
  std::optional<ndi::Runtime> ndi_runtime_;
};

}  // namespace zelmor::plane::parts

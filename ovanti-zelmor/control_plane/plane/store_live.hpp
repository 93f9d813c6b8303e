// What the hub observes live: the store's part that keeps what the live
// engine plays over the video mixes and which videos are live, as the
// router last said, reads the meters for `levels`, and holds the window's
// hooks. It owns no file; what it notes reaches the state at the next look
// or commit. Defined in observe.cpp.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ovanti-api/error.hpp"
#include "ovanti-zelmor/control_plane/plane/store_parts.hpp"
#include "ovanti-zelmor/setup/control/swap.hpp"
#include "zelmor-api/screenshot/screenshot.hpp"
#include "zelmor-api/shaders/mixes.hpp"
#include "zelmor-api/state/levels.hpp"

namespace zelmor_api {
class ZelmorApi;
}

namespace zelmor::plane::parts {

// Draws the window's page off screen: called with the hub's own API (its
// operations take the store's lock, which the caller does not hold).
using ScreenshotHook =
    std::function<std::expected<zelmor_api::screenshot::Screenshot, ovanti_api::ApiError>(zelmor_api::ZelmorApi&)>;

class Live {
 public:
  // What the live engine plays over the video mixes; true when it differs
  // from what was kept, which it replaces.
  bool swaps_seen(const control::swap::VideoLive& snapshot);
  // The swaps as kept, put onto the running video mixes.
  void swaps_onto(std::vector<zelmor_api::shaders::VideoMix>& mixes) const { swaps_.onto(mixes); }

  // ---- levels ----
  void set_meters(MeterSource meters) { meters_ = std::move(meters); }
  // The levels at `ts` of those channels and mixes, read from the meters.
  zelmor_api::state::Levels levels(std::uint64_t ts, const std::vector<MeteredChannel>& channels,
                                   const std::vector<MeteredMix>& mixes) const;
  // The keys among those whose meter shows a clip at `ts`.
  std::vector<zelmor_api::frames::ChannelKey> clipped(std::uint64_t ts,
                                                      const std::vector<zelmor_api::frames::ChannelKey>& keys) const;

  // ---- the window's hooks ----
  // Each replaces the hook held before.
  void set_show_window(std::function<void(std::string)> hook) { show_window_ = std::move(hook); }
  void set_open_link(std::function<void(std::string)> hook) { open_link_ = std::move(hook); }
  // Asks the window to open the link; a headless hub has no window to ask.
  std::expected<void, ovanti_api::ApiError> open_link(std::string link) const;
  // Brings the window to the front; a headless hub has none.
  std::expected<void, ovanti_api::ApiError> show_window() const;
  void set_screenshot(std::shared_ptr<const ScreenshotHook> hook) { screenshot_ = std::move(hook); }
  // Shared, so a screenshot runs on after the lock is let go.
  const std::shared_ptr<const ScreenshotHook>& screenshot_hook() const { return screenshot_; }

 private:
  control::swap::VideoLive swaps_;
  MeterSource meters_;
  std::function<void(std::string)> show_window_;
  std::function<void(std::string)> open_link_;
  std::shared_ptr<const ScreenshotHook> screenshot_;
};

}  // namespace zelmor::plane::parts

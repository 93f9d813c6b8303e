#include "video-live/hub.hpp"

#include <type_traits>
#include <utility>

namespace zelmor_video::live::hub {

namespace {

live::Write live_write(const Write& given) {
  return std::visit(
      [](const auto& w) -> live::Write {
        using W = std::decay_t<decltype(w)>;
        if constexpr (std::is_same_v<W, Cut>) {
          return write::RouteWrite{w.cell, route::Cut{0, w.channel}};
        } else if constexpr (std::is_same_v<W, Fade>) {
          return write::RouteWrite{w.cell, route::Fade{w.beats, w.channel}};
        } else if constexpr (std::is_same_v<W, Home>) {
          return write::RouteWrite{w.cell, route::Reset{}};
        } else {
          return write::ParamWrite{Family::controller, w.path, w.value};
        }
      },
      given);
}

}  // namespace

bool VideoLive::try_write(const VideoWrite& given) {
  std::string path = "video/" + given.mix + "/" + given.param;
  return live_->try_apply(write::ParamWrite{Family::controller, std::move(path), given.value}).has_value();
}

bool VideoLive::try_apply(const Write& given) {
  return live_->try_apply(live_write(given)).has_value();
}

void VideoLive::set_aligned(std::uint32_t ms) {
  aligned_ms_.store(ms, std::memory_order_relaxed);
  live_->set_aligned(Duration{ms / 1000, (ms % 1000) * 1'000'000});
}

}  // namespace zelmor_video::live::hub

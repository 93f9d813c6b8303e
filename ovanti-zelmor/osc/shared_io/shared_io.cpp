#include "ovanti-zelmor/osc/shared_io/shared_io.hpp"

#include <algorithm>
#include <type_traits>
#include <variant>

namespace zelmor::shared_io {

void Wanted::set(std::vector<std::string> names) {
  std::ranges::stable_sort(names);
  auto repeats = std::ranges::unique(names);
  names.erase(repeats.begin(), repeats.end());
  {
    auto guard = names_.lock();
    if (*guard == names) return;
    *guard = std::move(names);
    generation_.fetch_add(1, std::memory_order_acq_rel);
  }
  news_.tell();
}

std::vector<std::string> Wanted::get() {
  return *names_.lock();
}

void Present::set(List list) {
  auto guard = list_.lock();
  *guard = std::move(list);
  // Raised under the lock, so a reader that sees the new generation and
  // then takes the lock reads this list or a later one.
  generation_.fetch_add(1, std::memory_order_acq_rel);
}

Present::List Present::get() {
  return *list_.lock();
}

std::optional<std::pair<std::uint64_t, Present::List>> Present::try_get() {
  auto guard = list_.try_lock();
  if (!guard) return std::nullopt;
  return std::pair{generation_.load(std::memory_order_acquire), **guard};
}

namespace {
namespace live = zelmor_video::live;

live::Write live_write(const video::Write& write) {
  return std::visit(
      [](const auto& w) -> live::Write {
        using W = std::decay_t<decltype(w)>;
        if constexpr (std::is_same_v<W, video::Cut>) {
          return live::write::RouteWrite{w.cell, live::route::Cut{0, w.channel}};
        } else if constexpr (std::is_same_v<W, video::Fade>) {
          return live::write::RouteWrite{w.cell, live::route::Fade{w.beats, w.channel}};
        } else if constexpr (std::is_same_v<W, video::Home>) {
          return live::write::RouteWrite{w.cell, live::route::Reset{}};
        } else {
          return live::write::ParamWrite{live::Family::controller, w.path, w.value};
        }
      },
      write);
}
}  // namespace

bool VideoLive::try_write(const VideoWrite& write) {
  std::string path = "video/" + write.mix + "/" + write.param;
  return live_->try_apply(live::write::ParamWrite{live::Family::controller, std::move(path), write.value})
      .has_value();
}

bool VideoLive::try_apply(const video::Write& write) {
  return live_->try_apply(live_write(write)).has_value();
}

void VideoLive::set_aligned(std::uint32_t ms) {
  aligned_ms_.store(ms, std::memory_order_relaxed);
  live_->set_aligned(live::Duration{ms / 1000, (ms % 1000) * 1'000'000});
}

}  // namespace zelmor::shared_io

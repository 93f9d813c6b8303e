/*
 * Passes the newest depth map from a producer to the render thread through a versioned slot, and
 * keeps the shared list of such slots. `put` numbers a map and stores it; `with_newer` compares
 * that number with the caller's, makes a view, raises the taken count and calls the listener. The
 * render side uses only atomics and try-locks, so a busy slot simply yields nothing that turn.
 */
#include "video/depth.hpp"

#include <algorithm>
#include <span>

namespace zelmor_video::depth {

void DepthSlot::put(DepthMap map) {
  // The count rises before the map is stored, so a reader in between can find an older version
  // under the lock; `with_newer` checks again there.
  const std::uint64_t version = puts_.fetch_add(1, std::memory_order_acq_rel) + 1;
  std::optional<DepthMap> old;
  {
    auto held = map_.lock();
    held->first = version;
    old = std::exchange(held->second, std::move(map));
  }
  // `old` is freed here, after the render thread may have the lock again.
}

void DepthSlot::on_take(Listener listener) {
  auto held = listener_.lock();
  // The swap leaves the old listener in the parameter, which is destroyed after the lock is
  // released.
  std::swap(*held, listener);
}

std::optional<Taken> DepthSlot::with_newer(std::uint64_t have, const gpu::Gpu& gpu,
                                           std::optional<gpu::Target>& texture, import::Wrappers& wrappers) {
  // Spares the lock when nothing newer has been put.
  if (have >= puts_.load(std::memory_order_acquire)) return std::nullopt;
  Taken out;
  {
    auto held = map_.try_lock();
    if (!held || held->failed()) return std::nullopt;
    auto& [version, map] = **held;
    if (!map || version <= have) return std::nullopt;
    out.version = version;
    out.width = map->width;
    out.height = map->height;
    if (const auto* values = std::get_if<std::vector<std::uint16_t>>(&map->data)) {
      const std::size_t expected = std::size_t{map->width} * map->height;
      // A map whose values do not cover its size is not shown.
      if (values->size() >= expected && expected > 0) {
        if (!texture || texture->width != map->width || texture->height != map->height)
          texture = gpu.target(map->width, map->height, gpu::Format::R16Float, false);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(values->data());
        // Two bytes a value: a 4 × 3 map sends 24 bytes in rows of 8.
        gpu->device->write_texture(texture->texture, std::span(bytes, expected * 2), 2 * map->width);
        gpu->counts.writes.fetch_add(1, std::memory_order_relaxed);
        out.view = texture->view;
      }
    } else {
      const auto& platform = std::get<DepthMap::Platform>(map->data);
      if (const import::Surface* surface = import::surface_of(platform.native)) {
        auto target = import::wrapped(gpu, wrappers, kDepthWrappers, *surface,
                                      {surface->id, map->width, map->height}, gpu::Format::R16Float, false);
        if (target) out.view = target->view;
      }
    }
  }
  std::uint64_t seen = taken_.load(std::memory_order_acquire);
  // Raises `taken_` but never lowers it: taking version 5 after 7 leaves 7.
  while (seen < out.version && !taken_.compare_exchange_weak(seen, out.version, std::memory_order_acq_rel)) {
  }
  // The map lock is free by now, so the listener may call `put`. Its own lock is held during the
  // call, and a take that finds it busy goes unannounced.
  if (auto listener = listener_.try_lock(); listener && !listener->failed() && **listener) (***listener)();
  return out;
}

void Depths::set(std::vector<DepthInput> inputs) {
  std::vector<DepthInput> old;
  {
    std::lock_guard held(lock_);
    old = std::exchange(inputs_, std::move(inputs));
  }
  // Raised after the list is in place, so whoever sees the new version also reads a list at least
  // that new.
  version_.fetch_add(1, std::memory_order_acq_rel);
}

std::vector<DepthInput> Depths::inputs() const {
  std::lock_guard held(lock_);
  return inputs_;
}

bool Depths::wanted() const {
  std::lock_guard held(lock_);
  return std::ranges::any_of(inputs_, [](const DepthInput& i) { return i.slot && i.slot->wanted(); });
}

}  // namespace zelmor_video::depth

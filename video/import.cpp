#include "video/import.hpp"

#include <algorithm>

namespace zelmor_video::import {

std::optional<Target> import_as(const gpu::Gpu& gpu, const Surface& surface, Format format,
                                std::uint32_t width, std::uint32_t height) {
  if (!surface.wrap) return std::nullopt;
  return surface.wrap(gpu, format, width, height);
}

std::shared_ptr<Target> wrapped(const gpu::Gpu& gpu, Wrappers& cache, std::size_t limit,
                                const Surface& surface, SurfaceKey key, Format format, bool moved,
                                bool* made) {
  if (made) *made = false;
  auto it = std::ranges::find(cache, key, &Wrapped::key);
  if (it != cache.end()) {
    std::shared_ptr<Target> target = it->target;
    if (moved) std::rotate(it, it + 1, cache.end());
    return target;
  }
  std::optional<Target> wrap = import_as(gpu, surface, format, key.width, key.height);
  if (!wrap) return nullptr;
  if (cache.size() >= limit) cache.erase(cache.begin());
  cache.push_back({key, std::make_shared<Target>(std::move(*wrap))});
  if (made) *made = true;
  return cache.back().target;
}

}  // namespace zelmor_video::import

// Source frames as textures the mix's shaders sample. A picture of the
// engine on the same device is used as it is; a platform surface is wrapped
// in place, its wrappers kept in a small cache; pictures in memory are
// uploaded (UYVY through the engine's UYVY pass); and whatever the frame's
// colour description asks for is brought to full-range BT.709 primaries
// with the sRGB curve by the primaries pass.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "video-in/gpu_image.hpp"
#include "video/gpu.hpp"

namespace zelmor_video::import {

using gpu::Format;
using gpu::Target;
using zelmor_video_in::gpu_image::Native;

// The native kind of a platform surface that a device can read in place:
// the handle is a `const Surface*`, valid while its image is held.
inline constexpr std::uint32_t kSurface = 2;

struct Surface {
  // Tells the platform's surfaces apart while they live.
  std::uint32_t id = 0;
  // A texture on the device that shows the surface's pixels without a
  // copy, or none where the device cannot reach this surface's memory.
  std::function<std::optional<Target>(const gpu::Gpu&, Format, std::uint32_t width, std::uint32_t height)>
      wrap;
};

// The surface behind a native form, or null when it is of another kind.
inline const Surface* surface_of(const Native& native) {
  return native.kind == kSurface ? static_cast<const Surface*>(native.handle) : nullptr;
}

// The texture labelled "zelmor-video iosurface" over the surface, made
// without a copy; none when the device cannot wrap it.
std::optional<Target> import_as(const gpu::Gpu& gpu, const Surface& surface, Format format,
                                std::uint32_t width, std::uint32_t height);

// Wrapped surfaces, least recently used first.
struct SurfaceKey {
  std::uint32_t id = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const SurfaceKey&) const = default;
};
struct Wrapped {
  SurfaceKey key;
  std::shared_ptr<Target> target;
};
using Wrappers = std::vector<Wrapped>;

// The wrapper of `key`, made with `import_as` when the cache lacks it
// (the oldest falls out when `limit` are held). `moved`: a cached one
// becomes the most recently used. `made` tells which of the two it was.
std::shared_ptr<Target> wrapped(const gpu::Gpu& gpu, Wrappers& cache, std::size_t limit,
                                const Surface& surface, SurfaceKey key, Format format, bool moved,
                                bool* made = nullptr);

}  // namespace zelmor_video::import

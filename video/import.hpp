// Source frames as textures the mix's shaders sample. A picture of the
// engine on the same device is used as it is; a platform surface is wrapped
// in place, its wrappers kept in a small cache; pictures in memory are
// uploaded (UYVY through the engine's UYVY pass); and whatever the frame's
// colour description asks for is brought to full-range BT.709 primaries
// with the sRGB curve by the primaries pass.
//
// `import` and `color` (`import::Source::ingest`: an engine picture of the
// same `Gpu` shared, platform surfaces — native kind 2, `import::Surface`,
// whose `wrap` a device fills in; none does yet — wrapped through a 12-entry
// cache, memory pictures uploaded with UYVY through the `uyvy` pass, then the
// `primaries` pass where the colour word asks; another `Gpu`'s engine pictures
// are read back on the thread "zelmor video read" and shown a turn later).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "video-in/gpu_image.hpp"
#include "video-in/ring.hpp"
#include "video/color.hpp"
#include "video/gpu.hpp"

namespace zelmor_video::import {

using gpu::Format;
using gpu::Target;
using zelmor_video_in::gpu_image::GpuImage;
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

// Wrapped surfaces a source keeps.
inline constexpr std::size_t kImports = 12;

// The picture a source shows now.
struct Picture {
  gpu::ViewRef view;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct ForeignRead;

// One source's import state, on the render thread only. Its targets,
// buffers and caches live as long as the engine keeps the source and are
// made again only when a size or format changes.
class Source {
 public:
  Source() = default;
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  Source(Source&&) noexcept;
  Source& operator=(Source&&) noexcept;
  ~Source();

  // The frame as this turn's picture; false when it gives none, and the
  // source then has none. A picture of another device's engine is read
  // back off this thread and shows on a later turn: until then the source
  // keeps the picture it had.
  bool ingest(const gpu::Gpu& gpu, gpu::device::Encoder& encoder,
              const zelmor_video_in::ring::VideoFrame& frame);
  // Pixels in memory as a texture (UYVY through the UYVY pass); none when
  // the bytes do not cover the stated size and stride.
  gpu::ViewRef upload(const gpu::Gpu& gpu, gpu::device::Encoder& encoder,
                      zelmor_video_in::ring::Layout layout, std::uint32_t color, std::uint32_t width,
                      std::uint32_t height, std::size_t stride, std::span<const std::uint8_t> bytes);

  const std::optional<Picture>& current() const { return current_; }
  const Wrappers& imports() const { return imports_; }
  // The texture pictures in memory were last written into.
  const std::optional<Target>& uploaded() const { return upload_; }

 private:
  // The colour step: the picture as it is, or through the primaries pass.
  Picture colour(const gpu::Gpu& gpu, gpu::device::Encoder& encoder, Picture picture, std::uint32_t color,
                 bool through_uyvy);
  std::optional<Picture> foreign(const gpu::Gpu& gpu, gpu::device::Encoder& encoder,
                                 const zelmor_video_in::ring::VideoFrame& frame, const GpuImage& image);

  gpu::Binds yuv_binds_;
  gpu::Binds color_binds_;
  std::optional<Picture> current_;
  std::optional<Target> upload_;
  std::optional<Target> rgb_;
  std::optional<Target> converted_;
  std::optional<std::pair<gpu::BufferRef, color::Yuv>> yuv_;
  std::optional<std::pair<gpu::BufferRef, std::array<std::uint8_t, 48>>> color_;
  Wrappers imports_;
  // Rows repacked where the device needs the stride whole texels wide.
  std::vector<std::uint8_t> repacked_;
  std::shared_ptr<ForeignRead> foreign_;
};

}  // namespace zelmor_video::import

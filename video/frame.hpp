// An engine picture as a frame carries it: the picture stays on the GPU in
// a `GpuFrame`, which the frame pools hold as a `GpuImage`, so that other
// mixes use the texture itself, previews draw it and outputs read it back.
#pragma once

#include <atomic>

#include "video-in/gpu_image.hpp"
#include "video/gpu.hpp"

namespace zelmor_video::frame {

using zelmor_video_in::gpu_image::GpuImage;
using zelmor_video_in::gpu_image::Native;

struct GpuFrame {
  // The device outlives every frame made on it.
  gpu::Gpu gpu;
  // Kind 1 with the texture's own handle, or kind 5 when the device gives none.
  Native native;
  gpu::Target target;

  static GpuFrame make(gpu::Gpu gpu, gpu::Target target);
};

// retain, release, native, thumbnail (the frame's own `Gpu::read`).
extern const zelmor_video_in::gpu_image::Ops VTABLE;

// The frame as an image holding one reference; the last release drops the
// frame, its target and its `Gpu`.
GpuImage image(GpuFrame frame);

// The engine picture an image holds; null for an image of another kind.
const GpuFrame* engine_picture(const GpuImage& image);

}  // namespace zelmor_video::frame
